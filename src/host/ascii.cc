/*
 * Turns text into unsigned 64-bit numbers and back, and shapes words for messages and command
 * lines. Both readers run through one template, which gives nullopt instead of a partial or
 * wrapped value. Decimal text is laid out in a stack buffer by the header's WriteDecimal, and the
 * string-building functions sit on top of that. No function keeps state between calls.
 */
#include "host/ascii.h"

#include <algorithm>
#include <vector>

namespace quorvane {
namespace {

// The value of one digit in base (10 or 16), or -1.
template <int kBase>
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if constexpr (kBase == 16) {
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  }
  return -1;
}

// The base is a constant, so that the overflow test costs no division.
template <int kBase>
std::optional<uint64_t> ReadDigits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  constexpr uint64_t kBiggest = UINT64_MAX / kBase;  // times kBase still fits
  // So many digits never pass 64 bits (19 decimal, 15 hexadecimal).
  constexpr size_t kAlwaysFits = kBase == 10 ? 19 : 15;
  uint64_t value = 0;
  if (text.size() <= kAlwaysFits) {
    for (const char c : text) {
      const int digit = DigitValue<kBase>(c);
      if (digit < 0) return std::nullopt;
      value = value * kBase + uint64_t(digit);
    }
    return value;
  }
  for (const char c : text) {
    const int digit = DigitValue<kBase>(c);
    // The order matters: value is held against kBiggest first, so the product in the last test
    // cannot wrap. In decimal, 18446744073709551615 passes, but a final 6 gives 1610 > 1609 in the
    // last four digits and is refused.
    if (digit < 0 || value > kBiggest || value * kBase > UINT64_MAX - uint64_t(digit)) {
      return std::nullopt;
    }
    value = value * kBase + uint64_t(digit);
  }
  return value;
}

}  // namespace

std::optional<uint64_t> ReadLongDecimal(std::string_view text) { return ReadDigits<10>(text); }

std::optional<uint64_t> ReadHex(std::string_view text) { return ReadDigits<16>(text); }

void AppendDecimal(std::string* out, uint64_t value, size_t width, char pad) {
  char text[kDecimalRoom];
  // Padding beyond the buffer goes straight to out, so WriteDecimal never writes past text: width
  // 25 appends 5 pads here and 20 characters below.
  if (width > kDecimalRoom) {
    out->append(width - kDecimalRoom, pad);
    width = kDecimalRoom;
  }
  out->append(text, size_t(WriteDecimal(text, value, width, pad) - text));
}

std::string DecimalText(uint64_t value) {
  std::string text;
  AppendDecimal(&text, value);
  return text;
}

std::string ShellWord(std::string_view word) {
  // An empty word counts as not plain and comes out as '', since bare it would vanish from the
  // command line.
  bool plain = !word.empty();
  for (const char c : word) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '.' || c == '/' || c == ':' || c == '=' || c == '-';
    plain = plain && safe;
  }
  if (plain) return std::string(word);
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string NearestWord(std::string_view word, std::initializer_list<std::string_view> candidates) {
  // Optimal string alignment distance, upper case for lower.
  const auto distance = [](std::string_view a, std::string_view b) {
    // d[i][j] is the distance between the first i characters of a and the first j of b.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
      for (size_t j = 1; j <= b.size(); ++j) {
        const size_t cost = AsciiUpper(a[i - 1]) == AsciiUpper(b[j - 1]) ? 0 : 1;
        d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
        // Two neighbours swapped cost one edit, not two: "teh" is 1 from "the".
        if (i > 1 && j > 1 && AsciiUpper(a[i - 1]) == AsciiUpper(b[j - 2]) &&
            AsciiUpper(a[i - 2]) == AsciiUpper(b[j - 1])) {
          d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
      }
    }
    return d[a.size()][b.size()];
  };
  std::string best;
  // One past the largest distance accepted; on a tie the earlier candidate stays.
  size_t best_distance = 3;
  if (word.size() > 64) return best;
  for (const std::string_view candidate : candidates) {
    const size_t d = distance(word, candidate);
    // The second test stops a short candidate from matching when every letter differs: "xy" is 2
    // from "ab", and 2 < 2 fails.
    if (d < best_distance && d < std::max<size_t>(candidate.size(), 2)) {
      best_distance = d;
      best = std::string(candidate);
    }
  }
  return best;
}

std::string Plural(uint64_t count, std::string_view word) {
  std::string text = DecimalText(count);
  text += ' ';
  text += word;
  if (count != 1) text += 's';
  return text;
}

}  // namespace quorvane
