/*
 * Sorts the host's error numbers into the questions callers ask (not there, disk full, write
 * refused, lock held) and builds the Error objects that carry a failure to the program's entry.
 * One set of predicates is compiled for Windows and another for POSIX; what follows them is
 * shared. Both Failure overloads settle a code and a reason, then hand over to Failed, which
 * composes the message and fills the fields. Fatal, FatalOpen and Usage bypass it and carry code 1
 * with no system error number.
 */
#include "host/error.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "host/system_errors.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace quorvane {

// The system's own numbers: errno values on POSIX, the error codes of
// Windows (those of DOS: 2 not found, 5 access denied, 33 lock violation)
// there.
#ifdef _WIN32

bool HeldByAnother(int error) { return error == ERROR_LOCK_VIOLATION; }

bool IsNotFound(int error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool IsDiskFull(int error) { return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL; }

bool IsWriteRefused(int error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT;
}

// Wider than IsNotFound: a refused permission, a malformed name or a refused link counts too. A
// number outside the list, such as a lock violation, gives false and stays a run-time error of the
// open.
bool CannotBeFound(int error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_BAD_FILE_TYPE:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_WRITE_PROTECT:
    case kLinkRefused:
      return true;
    default:
      return false;
  }
}

std::string ErrorText(int error) {
  char text[512];
  // No insert arguments are passed, so IGNORE_INSERTS is needed: without it a system text with
  // placeholders would make the call look for them.
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           DWORD(error), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text,
                           sizeof text, nullptr);
  // Zero means no text was produced, for instance for an unknown number; the number itself then
  // serves, so the reason is not empty.
  if (n == 0) return "error " + std::to_string(error);
  // The system's text ends in a full stop and a line break.
  while (n > 0 &&
         (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ' || text[n - 1] == '.')) {
    --n;
  }
  return std::string(text, n);
}

#else

bool HeldByAnother(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

bool IsNotFound(int error) { return error == ENOENT; }

bool IsDiskFull(int error) { return error == ENOSPC || error == EDQUOT; }

bool IsWriteRefused(int error) { return error == EACCES || error == EPERM || error == EROFS; }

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

std::string ErrorText(int error) { return std::strerror(error); }

// The shared code below compares against these constants, so a POSIX system whose errno values
// differ stops the build here.
static_assert(kLinkNotFollowed == ENOLINK);
static_assert(kNotFound == ENOENT && kLinkRefused == ELOOP && kIoError == EIO &&
              kDiskFull == ENOSPC && kLockHeld == EAGAIN);

#endif

int NotFoundError() { return kNotFound; }

bool IsLinkRefused(int error) { return error == kLinkRefused; }

int FileReplacedError() { return kFileReplaced; }

Error Error::Failure(int system_error, std::string operation, std::string dos_path,
                     std::string detail) {
  // The words come from the original number, before the code may change: ENOSPC gives code 101,
  // yet the reason still speaks of the full disk and system_error() still returns ENOSPC.
  std::string reason = detail.empty() ? ErrorText(system_error) : std::move(detail);
  // A full disk ends the run with one status however the system said it
  // (a write stored in part, or refused): the short write's.
  const int code = IsDiskFull(system_error) ? int(ProgramError::kShortWrite) : system_error;
  // dos_path is moved from here on, which is why the checks below read error.path_.
  Error error =
      Failed(code, system_error, std::move(operation), std::move(dos_path), std::move(reason));
  // What every write refuses (see OpenMode): said in the file's name.
  if (system_error == kLinkRefused && !error.path_.empty()) {
    error.why_ = error.path_ + " is a symbolic link: quorvane writes only regular files";
  }
  if (system_error == kLinkNotFollowed && !error.path_.empty()) {
    error.why_ = "the way to " + error.path_ +
                 " passes a directory link that is not root's or stands in a directory that "
                 "a user other than root may write: run as root, quorvane follows no such link";
  }
  return error;
}

Error Error::Failure(ProgramError own, std::string operation, std::string dos_path,
                     std::string detail) {
  std::string reason = std::move(detail);
  if (reason.empty()) {
    // Each enumerator has its case; a new one without a case would leave the reason empty and the
    // message ending in a bare colon.
    switch (own) {
      case ProgramError::kShortRead:
        reason = "short read";
        break;
      case ProgramError::kShortWrite:
        reason = "short write";
        break;
      case ProgramError::kNoMemory:
        reason = "out of memory";
        break;
      case ProgramError::kLockViolation:
        reason = "lock violation";
        break;
    }
  }
  return Failed(int(own), 0, std::move(operation), std::move(dos_path), std::move(reason));
}

Error Error::Failed(int code, int system_error, std::string operation, std::string dos_path,
                    std::string reason) {
  // The text must be complete before the strings are moved into the fields below. An empty path
  // drops out with its blank: "run-time error 203 allocating memory: out of memory".
  std::string text = "run-time error " + std::to_string(code) + " " + operation;
  if (!dos_path.empty()) text += " " + dos_path;
  Error error(Kind::kRunTime, code, text + ": " + reason);
  error.system_error_ = system_error;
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

Error Error::FatalOpen(std::string message, std::string dos_path, std::string why) {
  Error error = Fatal(std::move(message), std::move(why));
  // Only path() gives the file; the message is not extended with it.
  error.path_ = std::move(dos_path);
  return error;
}

Error Error::Usage(std::string message) { return Error(Kind::kUsage, 1, std::move(message)); }

void Fatal(std::string message, std::string why) {
  throw Error::Fatal(std::move(message), std::move(why));
}

Error CurrentError() {
  try {
    // Rethrows the exception in flight so that its type can be matched; with none being handled,
    // this would terminate the program.
    throw;
  } catch (const Error& error) {
    return error;
  } catch (const std::bad_alloc&) {
    return Error::Failure(ProgramError::kNoMemory, "allocating memory", "");
  }
}

}  // namespace quorvane
