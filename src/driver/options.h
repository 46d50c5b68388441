// The command line: the BBS directory, then -L, -E, -U and -S with their
// value attached, introduced by "-" or "/".
#ifndef QUORVANE_DRIVER_OPTIONS_H_
#define QUORVANE_DRIVER_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/run_state.h"

namespace quorvane {

// Splits the arguments into words at every character with a code up to 32,
// as the BBS's own command lines are split; empty words are dropped.
std::vector<std::string> SplitWords(const std::vector<std::string>& args);

// An option's value: an optional "+" or "-", then decimal digits within the
// signed 32-bit range, or "$" and hexadecimal digits of up to 32 significant
// bits (taken as that 32-bit pattern); nothing else, nothing after. Returns
// the value's low 16 bits, or nullopt when the text is no such number.
std::optional<uint16_t> ParseOptionValue(std::string_view text);

// Reads the options from words (words[0] is the BBS directory, taken as it
// stands) into a fresh Options: a word whose first character is "-" or "/"
// and whose second, upper-cased, is E, L, U or S sets that option to its
// value, or to 1 when the value is no number; every other word is ignored.
// The directory gets a backslash appended when it does not end in one.
Options ParseOptions(const std::vector<std::string>& words);

}  // namespace quorvane

#endif  // QUORVANE_DRIVER_OPTIONS_H_
