// The command line: the BBS directory, then -L, -E, -U, -S and -W with their
// value attached, introduced by "-" or "/", -N (--dry-run), --quiet, and
// --undo ID.
#ifndef QUORVANE_DRIVER_OPTIONS_H_
#define QUORVANE_DRIVER_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/option_value.h"

namespace quorvane {

// The command line's settings.
struct Options {
  std::string bbs_dir;      // ends in a backslash once the options are read
  uint16_t drop_level = 1;  // -L
  uint16_t only_level = 0;  // -E
  uint16_t user_area = 1;   // -U
  uint16_t sysop_area = 1;  // -S
  uint16_t warn_days = 0;   // -W: warn users due within this many days; 0: none
  bool dry_run = false;     // -N, --dry-run: stop each step short of writing
  std::string undo;         // --undo ID: put that run's lowering back
};

// Splits the arguments into words at every character with a code up to 32,
// as the BBS's own command lines are split; empty words are dropped.
std::vector<std::string> SplitWords(const std::vector<std::string>& args);

// -h, -?, /?, /h and --help (either case of h), which show the usage screen
// wherever they stand; --version prints the version alone, one line.
bool IsHelpWord(std::string_view word);
bool IsVersionWord(std::string_view word);

// The BBS directory as a SysOp types it, for the words of a hint or an
// error: without the separator the run appends (C:\EZY, not C:\EZY\), but
// for a drive's root (C:\).
std::string TypedDirectory(std::string bbs_dir);

// Reads the options from words (words[0] is the BBS directory, taken as it
// stands, a backslash appended when it does not end in one). Every later
// word must be an option: "-" or "/", a letter E, L, U or S in either case
// and a number attached (W too), -N / --dry-run, --quiet, --undo ID. Anything else ends the run
// with a usage Error naming the word and the right form; a later option with the
// same letter overrides an earlier one.
Options ParseOptions(const std::vector<std::string>& words);

}  // namespace quorvane

#endif  // QUORVANE_DRIVER_OPTIONS_H_
