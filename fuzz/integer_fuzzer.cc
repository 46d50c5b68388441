// The integer syntax of option values, against a reference reading.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "common/option_value.h"
#include "fuzz_support.h"

namespace {

// An independent reading: strtoll for decimal, strtoull for hexadecimal,
// each checked for the syntax the options take.
std::optional<int64_t> Reference(const std::string& text) {
  // Reads in the order sign, then $, then digits, so "-$1F" gives -31 while "$-1F" is refused.
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const bool hex = i < text.size() && text[i] == '$';
  if (hex) ++i;
  const std::string digits = text.substr(i);
  // A bare "+", "-" or "$" ends here, as does the empty text.
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    // The digits are checked by hand because strtoll and strtoull would also take leading blanks,
    // a second sign or a 0x prefix, and would stop quietly at the first bad character.
    const bool ok = hex ? std::isxdigit(static_cast<unsigned char>(c)) : (c >= '0' && c <= '9');
    if (!ok) return std::nullopt;
  }
  errno = 0;
  if (hex) {
    const unsigned long long v = std::strtoull(digits.c_str(), nullptr, 16);
    // The bound is on the magnitude, before the sign: "-$FFFFFFFF" is accepted as -4294967295, far
    // below the decimal minimum.
    if (errno != 0 || v > 0xFFFFFFFFull) return std::nullopt;
    return negative ? -int64_t(v) : int64_t(v);
  }
  const long long v = std::strtoll(digits.c_str(), nullptr, 10);
  if (errno != 0) return std::nullopt;
  const long long signed_value = negative ? -v : v;
  // The range is tested after the sign is applied, so "-2147483648" passes and "2147483648" does
  // not.
  if (signed_value < -2147483648LL || signed_value > 2147483647LL) return std::nullopt;
  return int64_t(signed_value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find('\0') != std::string::npos) return 0;
  FUZZ_CHECK(quorvane::ParseOptionValue(text) == Reference(text));
  return 0;
}
