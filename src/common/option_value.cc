#include "common/option_value.h"

namespace quorvane {

std::optional<uint16_t> ParseOptionValue(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  uint64_t magnitude = 0;
  if (!text.empty() && text[0] == '$') {
    text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text) {
      int digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else {
        return std::nullopt;
      }
      magnitude = magnitude * 16 + uint64_t(digit);
      if (magnitude > 0xFFFFFFFFu) return std::nullopt;  // over 32 bits
    }
  } else {
    if (text.empty()) return std::nullopt;
    for (char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
      magnitude = magnitude * 10 + uint64_t(c - '0');
      if (magnitude > 2147483648u) return std::nullopt;
    }
    // -2147483648 is the one magnitude that only the negative side holds.
    if (!negative && magnitude > 2147483647u) return std::nullopt;
  }
  const uint64_t value = negative ? (0 - magnitude) : magnitude;
  return uint16_t(value & 0xFFFF);
}

}  // namespace quorvane
