// quorvane: lowers the security level of users whose registration has run
// out, and tells them and the SysOp through the BBS's message base.
#include <csignal>
#include <string>
#include <vector>

#include "driver/run.h"
#include "host/posix_host.h"

int main(int argc, char** argv) {
  // Before anything is opened: a scheduler may start us with descriptor 1
  // closed, and USERS.BBS would then become the console.
  quorvane::EnsureStandardDescriptors();
  // A write past the file size limit (ulimit -f) fails as a write, with its
  // error number, instead of killing the run between two files.
  std::signal(SIGXFSZ, SIG_IGN);
  // The report is not the job: a reader of standard output that goes away
  // (a pipe into head, a tee that dies) must not stop the run half-way.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  quorvane::PosixHost host;
  return quorvane::RunQuorvane(args, &host);
}
