#include "host/error.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace quorvane {

bool HeldByAnother(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

bool CannotBeFound(int errno_value) {
  switch (errno_value) {
    case ENOENT:
    case ENOTDIR:
    case EISDIR:
    case EINVAL:
    case EACCES:
    case EPERM:
    case EROFS:
    case ELOOP:
    case ENAMETOOLONG:
      return true;
    default:
      return false;
  }
}

Error Error::Failure(int code, std::string operation, std::string dos_path, std::string detail) {
  std::string reason = std::move(detail);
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
  if (!dos_path.empty()) text += " " + dos_path;
  Error error(Kind::kRunTime, code, text + ": " + reason);
  // What every write refuses (see OpenMode): said in the file's name.
  if (code == ELOOP && !dos_path.empty()) {
    error.why_ = dos_path + " is a symbolic link: quorvane writes only regular files";
  }
  error.operation_ = std::move(operation);
  error.path_ = std::move(dos_path);
  error.detail_ = std::move(reason);
  return error;
}

Error Error::Fatal(std::string message, std::string why) {
  Error error(Kind::kFatal, 1, std::move(message));
  error.why_ = std::move(why);
  return error;
}

Error Error::Usage(std::string message) { return Error(Kind::kUsage, 1, std::move(message)); }

void Fatal(std::string message, std::string why) {
  throw Error::Fatal(std::move(message), std::move(why));
}

Error CurrentError() {
  try {
    throw;
  } catch (const Error& error) {
    return error;
  } catch (const std::bad_alloc&) {
    return Error::Failure(kNoMemory, "allocating memory", "");
  }
}

}  // namespace quorvane
