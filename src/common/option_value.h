// The number syntax of option values, shared by quorvane and
// quorvane-inspect so that a command line can be pasted from one to the other.
#ifndef QUORVANE_COMMON_OPTION_VALUE_H_
#define QUORVANE_COMMON_OPTION_VALUE_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane {

// An option's value: an optional "+" or "-", then decimal digits within the
// signed 32-bit range, or "$" and hexadecimal digits of up to 32 significant
// bits; nothing else, nothing after. Returns the value (never wrapped: the
// caller checks it against the range of what it means), or nullopt when
// the text is no such number.
std::optional<int64_t> ParseOptionValue(std::string_view text);

// One numeric option of a command line: its letter (upper case), the range
// its number must lie in, and what the number is ("a security level").
struct OptionRule {
  char letter;
  int64_t low;
  int64_t high;
  std::string_view meaning;
};

// The grammar of both programs' numeric options: "-" or "/", the letter in
// either case, and the number attached ("-L10") or as the next word
// ("-L 10"). When words[*at] is such an option of one of rules, returns its
// letter and value and moves *at past the words it took; nullopt when the
// word is no option of these letters. Throws a usage Error for a number that
// is missing, cannot be read or lies outside the rule's range.
std::optional<std::pair<char, uint32_t>> ReadNumericOption(const std::vector<std::string>& words,
                                                           size_t* at,
                                                           std::span<const OptionRule> rules);

// The numeric options of a run (-L, -E, -U, -S, -W) with their ranges:
// quorvane reads them, and quorvane-inspect takes the same words.
std::span<const OptionRule> RunOptionRules();

// The words of a run that take no number: -N (either case, "-" or "/") or
// --dry-run, and --quiet. quorvane reads them; quorvane-inspect takes them
// and ignores them (it never writes, and its output is what is asked for).
bool IsDryRunWord(std::string_view word);
bool IsQuietWord(std::string_view word);

// Whether word is an option of rules (or -N) rather than a path: anything
// that starts with "-", and "/" with a rule's letter and a number, or "/N".
bool LooksLikeOption(std::string_view word, std::span<const OptionRule> rules);

}  // namespace quorvane

#endif  // QUORVANE_COMMON_OPTION_VALUE_H_
