// One run of quorvane from the command line to the exit status (run.cc),
// the one place an Error is caught.
#ifndef QUORVANE_DRIVER_RUN_H_
#define QUORVANE_DRIVER_RUN_H_

#include <string>
#include <vector>

#include "host/host.h"

namespace quorvane {

// Runs with the command-line arguments (without the program's own path) on
// host and returns the exit status: 0 when the run completes or help was
// asked for, 1 after Fatal, else the run-time error's number. Every early end
// of the run comes back here, and only here is it reported.
int RunQuorvane(const std::vector<std::string>& args, Host* host);

}  // namespace quorvane

#endif  // QUORVANE_DRIVER_RUN_H_
