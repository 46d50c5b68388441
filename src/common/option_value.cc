/*
 * Reads numeric options such as -L10 off a command line. ReadNumericOption matches a word to a
 * rule by its second character, takes the number from the word's tail or from the next word,
 * parses it with ParseOptionValue and holds it to the rule's range. LooksLikeOption puts a word
 * through the same matching and parsing, so that a path beginning with a slash can be told from an
 * option.
 */
#include "common/option_value.h"

#include "host/ascii.h"
#include "host/error.h"

namespace quorvane {

std::optional<int64_t> ParseOptionValue(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  const bool hex = !text.empty() && text[0] == '$';
  if (hex) text.remove_prefix(1);
  const std::optional<uint64_t> magnitude = hex ? ReadHex(text) : ReadDecimal(text);
  if (!magnitude) return std::nullopt;
  // Both limits apply to the unsigned magnitude, before the sign: $FFFFFFFF gives 4294967295, not
  // -1, and -$10 gives -16.
  if (hex ? *magnitude > 0xFFFFFFFFu : *magnitude > 2147483648u) return std::nullopt;
  // -2147483648 is the one decimal magnitude that only the negative side
  // holds.
  if (!hex && !negative && *magnitude > 2147483647u) return std::nullopt;
  return negative ? -int64_t(*magnitude) : int64_t(*magnitude);
}

namespace {

char UpperLetter(char c) { return AsciiUpper(c); }

const OptionRule* RuleOf(std::string_view word, std::span<const OptionRule> rules) {
  if (word.size() < 2 || (word[0] != '-' && word[0] != '/')) return nullptr;
  for (const OptionRule& rule : rules) {
    if (rule.letter == UpperLetter(word[1])) return &rule;
  }
  return nullptr;
}

}  // namespace

std::optional<std::pair<char, uint32_t>> ReadNumericOption(const std::vector<std::string>& words,
                                                           size_t* at,
                                                           std::span<const OptionRule> rules) {
  const std::string& word = words.at(*at);
  const OptionRule* rule = RuleOf(word, rules);
  if (rule == nullptr) return std::nullopt;
  const std::string form = std::string("-") + rule->letter;
  const std::string right = form + " needs a number, as in " + form + "10 or " + form + " 10";
  std::string shown = word;
  std::string_view value = std::string_view(word).substr(2);
  // The words to step over, added to *at after the range check, so a throw leaves the index where
  // it was.
  size_t taken = 1;
  // In "-L -5" the next word parses, so -5 is taken and then fails the range check; in "-L -N" it
  // does not, and the number counts as missing.
  if (value.empty()) {
    // "-L 10": the number as the next word, when the next word is one.
    if (*at + 1 >= words.size() || !ParseOptionValue(words[*at + 1])) {
      throw Error::Usage(right);
    }
    value = words[*at + 1];
    shown = word + " " + words[*at + 1];
    taken = 2;
  }
  const std::optional<int64_t> number = ParseOptionValue(value);
  if (!number) throw Error::Usage("Cannot read the number in " + shown + ": " + right);
  if (*number < rule->low || *number > rule->high) {
    throw Error::Usage(shown + " is out of range: " + form + " takes " +
                       std::string(rule->meaning) + " from " + std::to_string(rule->low) + " to " +
                       std::to_string(rule->high));
  }
  *at += taken;
  // The cast keeps the value as long as the rule's range lies within 0 to 4294967295, as those of
  // RunOptionRules do.
  return std::make_pair(rule->letter, uint32_t(*number));
}

std::span<const OptionRule> RunOptionRules() {
  static constexpr OptionRule kRules[] = {
      {'L', 0, 65535, "a security level"}, {'E', 0, 65535, "a security level"},
      {'U', 1, 1536, "a message area"},    {'S', 1, 1536, "a message area"},
      {'W', 0, 3650, "a number of days"},
  };
  return kRules;
}

bool LooksLikeOption(std::string_view word, std::span<const OptionRule> rules) {
  if (word.empty()) return false;
  if (word[0] == '-') return true;
  if (word[0] != '/' || word.size() < 2) return false;
  if (word.size() == 2 && UpperLetter(word[1]) == 'N') return true;
  // "/U5" is an option; "/usr/x" fits the letter U too, but "sr/x" is no number, so it stays a
  // path.
  return RuleOf(word, rules) != nullptr && ParseOptionValue(word.substr(2)).has_value();
}

bool IsDryRunWord(std::string_view word) {
  return word == "--dry-run" ||
         (word.size() == 2 && (word[0] == '-' || word[0] == '/') && AsciiUpper(word[1]) == 'N');
}

bool IsQuietWord(std::string_view word) { return word == "--quiet"; }

}  // namespace quorvane
