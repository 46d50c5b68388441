/*
 * Builds the one-line text of a run-time error, where a given detail takes the place of the code's
 * own reason, and throws the FatalError that ends a run.
 */
#include "common/run_error.h"

#include <cstring>

namespace quorvane {

std::string RunError::Describe() const {
  std::string reason = detail;
  if (reason.empty()) switch (code) {
      case kShortRead:
        reason = "short read";
        break;
      case kShortWrite:
        reason = "short write";
        break;
      case kNoMemory:
        reason = "out of memory";
        break;
      default:
        reason = std::strerror(code);
    }
  std::string text = "run-time error " + std::to_string(code) + " " + operation;
  // Without a path, its leading blank is left out too.
  if (!path.empty()) text += " " + path;
  return text + ": " + reason;
}

void Fatal(std::string message, std::string why) {
  throw FatalError{std::move(message), std::move(why)};
}

}  // namespace quorvane
