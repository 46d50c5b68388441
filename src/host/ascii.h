// The ASCII that the BBS's files, our log and both command lines are
// written in: the one upper-casing and the one decimal and hexadecimal
// reader of the program, and the decimal writer of the log lines and the
// padded numbers. Every layer above uses these; none has a digit loop of
// its own.
#ifndef QUORVANE_HOST_ASCII_H_
#define QUORVANE_HOST_ASCII_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// a to z as A to Z, every other byte as it is (DOS names, macro names,
// option letters, the names MSGFAST.BBS keeps the CRC of).
constexpr char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

// The value of text when it is one or more decimal digits and nothing else
// (leading zeros allowed); nullopt for anything else, or a value past 64
// bits.
std::optional<uint64_t> ReadDecimal(std::string_view text);

// The same for hexadecimal digits, either case.
std::optional<uint64_t> ReadHex(std::string_view text);

// Appends value in decimal to *out, padded on the left with pad to at
// least width characters.
void AppendDecimal(std::string* out, uint64_t value, size_t width = 0, char pad = ' ');

// Decimal digits of value: no sign, blanks or leading zeros.
std::string DecimalText(uint64_t value);

}  // namespace quorvane

#endif  // QUORVANE_HOST_ASCII_H_
