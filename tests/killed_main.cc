// quorvane killed at a chosen operation: the real program on the real file
// system, which dies by SIGKILL right before its Nth write, sync, rename or
// open (QUORVANE_TEST_KILL_AT=N), so that a test can kill a night at every
// point in turn and the same point every time. Without a kill point it runs
// to the end and writes how many such operations it made to the file that
// QUORVANE_TEST_COUNT names.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "driver/run.h"
#include "host/posix_host.h"
#include "test_host.h"

int main(int argc, char** argv) {
  quorvane::EnsureStandardDescriptors();
  ::signal(SIGPIPE, SIG_IGN);
  const char* kill_at = std::getenv("QUORVANE_TEST_KILL_AT");
  const long at = kill_at != nullptr ? std::atol(kill_at) : 0;
  quorvane::PosixHost host;
  qt::FaultHost counter(&host);
  long counted = 0;
  counter.before = [&](long, const std::string& kind, std::string_view) {
    if (kind != "write" && kind != "sync" && kind != "syncdir" && kind != "rename" &&
        kind != "open") {
      return;
    }
    if (++counted == at) ::kill(::getpid(), SIGKILL);
  };
  const int status =
      quorvane::RunQuorvane(std::vector<std::string>(argv + 1, argv + argc), &counter);
  if (const char* count = std::getenv("QUORVANE_TEST_COUNT")) std::ofstream(count) << counted;
  return status;
}
