// The ASCII that the BBS's files, our log and both command lines are
// written in: the one upper-casing and the one decimal and hexadecimal
// reader of the program, and the decimal writer of the log lines and the
// padded numbers. Every layer above uses these; none has a digit loop of
// its own.
#ifndef QUORVANE_HOST_ASCII_H_
#define QUORVANE_HOST_ASCII_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// a to z as A to Z, every other byte as it is (DOS names, macro names,
// option letters, the names MSGFAST.BBS keeps the CRC of).
constexpr char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

// AsciiUpper of each of the four bytes of word at once (for a loop that
// takes a text four bytes at a time).
constexpr uint32_t AsciiUpperFour(uint32_t word) {
  // Bit 7 of each byte worked out apart (no sum carries out of a byte):
  // set in at_least_a where the byte's low seven bits are 'a' (97) or
  // more, in above_z where they are past 'z' (122); a byte with bit 7 set
  // is no letter.
  const uint32_t low7 = word & 0x7F7F7F7Fu;
  const uint32_t at_least_a = low7 + 0x1F1F1F1Fu;  // 97 + 31 = 128
  const uint32_t above_z = low7 + 0x05050505u;     // 123 + 5 = 128
  const uint32_t lower = at_least_a & ~above_z & ~word & 0x80808080u;
  return word ^ (lower >> 2);  // clears bit 5 (0x20) of each lower-case letter
}
static_assert(AsciiUpperFour(0x7A61607Bu) == 0x5A41607Bu);  // "{`az" read little-endian
static_assert(AsciiUpperFour(0xE1C1FAE0u) == 0xE1C1FAE0u);  // no byte past 127 changes

// The value of text when it is one or more decimal digits and nothing else
// (leading zeros allowed); nullopt for anything else, or a value past 64
// bits. Inline for the journal's readers, which read a dozen numbers a
// line: a text of up to 19 digits never passes 64 bits, and only a longer
// one takes the checked loop.
std::optional<uint64_t> ReadLongDecimal(std::string_view text);
inline std::optional<uint64_t> ReadDecimal(std::string_view text) {
  if (text.empty() || text.size() > 19) return ReadLongDecimal(text);
  uint64_t value = 0;
  for (const char c : text) {
    const unsigned digit = unsigned(uint8_t(c)) - unsigned('0');
    if (digit > 9) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The same for hexadecimal digits, either case.
std::optional<uint64_t> ReadHex(std::string_view text);

// Appends value in decimal to *out, padded on the left with pad to at
// least width characters.
void AppendDecimal(std::string* out, uint64_t value, size_t width = 0, char pad = ' ');
// The same, written from out on (room for kDecimalRoom bytes, or width if
// more): the end of what was written. Inline: a listing writes millions.
inline constexpr size_t kDecimalRoom = 20;
// "00" to "99", two bytes each: the digits written two at a time.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";
inline char* WriteDecimal(char* out, uint64_t value, size_t width = 0, char pad = ' ') {
  // How many digits (a compare for each, no division), the padding, then
  // the digits from the last, two to a division.
  size_t count = 1;
  for (uint64_t bound = 10; count < kDecimalRoom && value >= bound; bound *= 10) ++count;
  if (count < width) {
    std::memset(out, pad, width - count);
    out += width - count;
  }
  char* const end = out + count;
  char* at = end;
  while (value >= 100) {
    const size_t pair = size_t(value % 100) * 2;
    value /= 100;
    at -= 2;
    std::memcpy(at, kDigitPairs + pair, 2);
  }
  if (value >= 10) {
    std::memcpy(at - 2, kDigitPairs + value * 2, 2);
  } else {
    at[-1] = char('0' + value);
  }
  return end;
}

// Decimal digits of value: no sign, blanks or leading zeros.
std::string DecimalText(uint64_t value);

// A count and its word, the word with an "s" unless the count is 1: "1
// user", "3 users", "0 messages". The one way every report says how many.
std::string Plural(uint64_t count, std::string_view word);

// A word as a command line shows it for the shell to take back as it
// stands: in single quotes when it holds anything but letters, digits and
// "_./:=-" (a DOS path's backslashes), with a single quote written '\''.
std::string ShellWord(std::string_view word);

// The one of candidates that word most likely meant (at most two letters
// added, dropped, changed or swapped, case aside), or empty: what "did you
// mean" suggests.
std::string NearestWord(std::string_view word, std::initializer_list<std::string_view> candidates);

}  // namespace quorvane

#endif  // QUORVANE_HOST_ASCII_H_
