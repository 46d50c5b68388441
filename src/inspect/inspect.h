// quorvane-inspect's entry: the command dispatched, the one catch.
#ifndef QUORVANE_INSPECT_INSPECT_H_
#define QUORVANE_INSPECT_INSPECT_H_

#include <string>
#include <vector>

#include "host/host.h"

namespace quorvane {

// Runs one command with its arguments (without the program's own path) and
// returns the exit status: 0 done, 1 a problem found or a file that cannot
// be read, 2 bad usage.
int RunInspect(const std::vector<std::string>& args, Host* host);

}  // namespace quorvane

#endif  // QUORVANE_INSPECT_INSPECT_H_
