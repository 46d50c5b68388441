// The two ways a run ends early. Both unwind to the program's entry, which
// alone reports them and chooses the exit status.
#ifndef QUORVANE_COMMON_RUN_ERROR_H_
#define QUORVANE_COMMON_RUN_ERROR_H_

#include <string>

namespace quorvane {

// Run-time error numbers of our own; any other number is an errno value.
inline constexpr int kShortRead = 100;
inline constexpr int kShortWrite = 101;
inline constexpr int kNoMemory = 203;
// A lock another program held for longer than the run may wait (DOS's
// lock violation).
inline constexpr int kLockViolation = 33;

// A failing file or memory operation: its error number (the exit status),
// what was being done, and the DOS path of the file.
struct RunError {
  int code;
  std::string operation;    // "reading", "writing", "opening", ...
  std::string path;         // DOS path as formed; empty for memory
  std::string detail = {};  // replaces the generic reason when not empty

  // One line, e.g. "run-time error 101 writing C:\EZY\USERS.BBS: short
  // write". Code page 437 bytes of the path are left as they are.
  std::string Describe() const;
};

// A condition the program checks itself: the message for the console, and
// where one is known, a second line that says why in words a SysOp can act
// on.
struct FatalError {
  std::string message;
  std::string why = {};
};

// Ends the run with message (Fatal's report and exit status are the entry's).
[[noreturn]] void Fatal(std::string message, std::string why = {});

}  // namespace quorvane

#endif  // QUORVANE_COMMON_RUN_ERROR_H_
