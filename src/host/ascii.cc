#include "host/ascii.h"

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
    if (digit < 0 || value > kBiggest || value * kBase > UINT64_MAX - uint64_t(digit)) {
      return std::nullopt;
    }
    value = value * kBase + uint64_t(digit);
  }
  return value;
}

}  // namespace

std::optional<uint64_t> ReadDecimal(std::string_view text) { return ReadDigits<10>(text); }

std::optional<uint64_t> ReadHex(std::string_view text) { return ReadDigits<16>(text); }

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

std::string Plural(uint64_t count, std::string_view word) {
  std::string text = DecimalText(count);
  text += ' ';
  text += word;
  if (count != 1) text += 's';
  return text;
}

}  // namespace quorvane
