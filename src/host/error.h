// The one error type of the program. Every way a run or an inspection ends
// early is an Error: a failing file or memory operation (made here from the
// errno value the host returned, once, for every caller), a condition the
// program checks itself, or a command line it cannot take. Each program's
// entry catches it once, and alone reports it and chooses the exit status.
#ifndef QUORVANE_HOST_ERROR_H_
#define QUORVANE_HOST_ERROR_H_

#include <exception>
#include <string>
#include <utility>

namespace quorvane {

// The program's own run-time failures, kept apart from the system's error
// numbers (which they would otherwise share: 100 is also a system's
// "network is down"). Each is shown, and ends the run, with its number.
enum class ProgramError {
  kShortRead = 100,
  kShortWrite = 101,
  kNoMemory = 203,
  // A lock another program held for longer than the run may wait (DOS's
  // lock violation).
  kLockViolation = 33,
};

// Whether error says the file or a directory on its way is not there.
bool IsNotFound(int error);
// The system's number for a file that is not there.
int NotFoundError();
// Whether error is an open for writing refused because the name is a link.
bool IsLinkRefused(int error);
// The system's number for a file the run holds open that another file has
// replaced at its name since (a rename over it).
int FileReplacedError();

// Whether error refuses an open for writing for want of a permission or of
// a writable file system (the file may well be there).
bool IsWriteRefused(int error);

// Whether error says the disk (or the user's quota on it) has no room.
bool IsDiskFull(int error);

// The system's words for its error number.
std::string ErrorText(int error);

// Whether an open that failed with errno_value means the file is not there
// for us (a missing file or directory, not a regular file, access denied, a
// read-only file that must be written): what the report calls "Cannot
// locate". Any other failure (an I/O error, too many open files) is the
// run-time error of that open.
bool CannotBeFound(int errno_value);

// Whether a lock's try failed only because another program holds the lock
// (the host's one answer for it, whatever the kind of lock): the caller
// waits, tries again or leaves the user; any other failure is an error.
bool HeldByAnother(int error);

class Error : public std::exception {
 public:
  enum class Kind {
    kRunTime,  // a file or memory operation failed: code() is its error number
    kFatal,    // a condition the program checks itself
    kUsage,    // a command line word that breaks the grammar
  };

  // A failing operation ("reading", "writing", "opening", ...) on the file
  // at dos_path (empty for memory), with the system's error number the host
  // gave (its words the system's), or one of the program's own. detail,
  // when given, replaces the generic reason.
  static Error Failure(int system_error, std::string operation, std::string dos_path,
                       std::string detail = {});
  static Error Failure(ProgramError own, std::string operation, std::string dos_path,
                       std::string detail = {});
  // A check of our own that failed: the message for the console, and where
  // one is known, a second line that says why in words a SysOp can act on.
  static Error Fatal(std::string message, std::string why = {});
  // The same, of a file the run cannot open as it must (dos_path, which
  // path() gives): its entry says, too, what becomes of the run.
  static Error FatalOpen(std::string message, std::string dos_path, std::string why);
  // A command line the program cannot take: what is wrong and the right
  // form, without any program's prefix.
  static Error Usage(std::string message);

  Kind kind() const { return kind_; }
  // The run-time error number shown and the exit status (the system's or
  // the program's own); 1 for the others.
  int code() const { return code_; }
  // The system's error number of a run-time error the host met; 0 for
  // one of the program's own and for the other kinds.
  int system_error() const { return system_error_; }
  const std::string& operation() const { return operation_; }
  const std::string& path() const { return path_; }
  // Why the operation failed: the detail given, or the words for its
  // number ("short write", "No space left on device").
  const std::string& detail() const { return detail_; }
  const std::string& why() const { return why_; }
  // The same error with a line that says why (where a file is on the host).
  // Says why, after what the error said of itself already (a link).
  Error Because(std::string why) && {
    why_ = why_.empty() ? std::move(why) : why_ + "; " + why;
    return std::move(*this);
  }
  // One line: "run-time error 101 writing C:\EZY\USERS.BBS: short write"
  // (code page 437 bytes of the path as they are), the fatal message, or
  // the usage message.
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  Error(Kind kind, int code, std::string message) noexcept
      : kind_(kind), code_(code), message_(std::move(message)) {}

  static Error Failed(int code, int system_error, std::string operation, std::string dos_path,
                      std::string reason);

  Kind kind_;
  int code_;
  int system_error_ = 0;
  std::string message_;
  std::string operation_;
  std::string path_;
  std::string detail_;
  std::string why_;
};

// Ends the run with message (the report and the exit status are the
// entry's).
[[noreturn]] void Fatal(std::string message, std::string why = {});

// The exception being handled, as an Error: memory that ran out is
// run-time error 203. Called only inside a catch block; anything else is
// thrown on.
Error CurrentError();

}  // namespace quorvane

#endif  // QUORVANE_HOST_ERROR_H_
