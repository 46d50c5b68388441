#include "host/ascii.h"

namespace quorvane {
namespace {

// The value of one digit in base (10 or 16), or -1.
int DigitValue(char c, int base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16) {
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  }
  return -1;
}

std::optional<uint64_t> ReadDigits(std::string_view text, int base) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    const int digit = DigitValue(c, base);
    if (digit < 0 || value > (UINT64_MAX - uint64_t(digit)) / uint64_t(base)) return std::nullopt;
    value = value * uint64_t(base) + uint64_t(digit);
  }
  return value;
}

}  // namespace

std::optional<uint64_t> ReadDecimal(std::string_view text) { return ReadDigits(text, 10); }

std::optional<uint64_t> ReadHex(std::string_view text) { return ReadDigits(text, 16); }

void AppendDecimal(std::string* out, uint64_t value, size_t width, char pad) {
  char digits[20];
  size_t n = 0;
  do {
    digits[n++] = char('0' + value % 10);
    value /= 10;
  } while (value != 0);
  if (n < width) out->append(width - n, pad);
  while (n > 0) *out += digits[--n];
}

std::string DecimalText(uint64_t value) {
  std::string text;
  AppendDecimal(&text, value);
  return text;
}

}  // namespace quorvane
