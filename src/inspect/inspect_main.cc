// quorvane-inspect: preview, read back and check what quorvane does.
#include <memory>
#include <string>
#include <vector>

#include "host/native_host.h"
#include "inspect/inspect.h"

int main(int argc, char** argv) {
  // No file we open may become the console: see PrepareTheProcess.
  quorvane::PrepareTheProcess();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::unique_ptr<quorvane::Host> host = quorvane::MakeNativeHost();
  return quorvane::RunInspect(args, host.get());
}
