// quorvane: lowers the security level of users whose registration has run
// out, and tells them and the SysOp through the BBS's message base.
#include <memory>
#include <string>
#include <vector>

#include "driver/run.h"
#include "host/native_host.h"

int main(int argc, char** argv) {
  // Before anything is opened (see PrepareTheProcess).
  quorvane::PrepareTheProcess();
  quorvane::StopSayingSoOnSignals();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::unique_ptr<quorvane::Host> host = quorvane::MakeNativeHost();
  return quorvane::RunQuorvane(args, host.get());
}
