// quorvane-inspect: preview, read back and check what quorvane does.
#include <string>
#include <vector>

#include "host/posix_host.h"
#include "inspect/inspect.h"

int main(int argc, char** argv) {
  // No file we open may become the console: see quorvane's main.
  quorvane::EnsureStandardDescriptors();
  std::vector<std::string> args(argv + 1, argv + argc);
  quorvane::PosixHost host;
  return quorvane::RunInspect(args, &host);
}
