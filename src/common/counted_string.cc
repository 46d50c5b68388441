#include "common/counted_string.h"

#include <algorithm>

#include "host/dos_path.h"

namespace quorvane {

std::string GetCountedString(std::span<const uint8_t> record, size_t offset, size_t capacity) {
  const size_t length = std::min<size_t>(record[offset], capacity);
  const uint8_t* first = record.data() + offset + 1;
  return std::string(reinterpret_cast<const char*>(first), length);
}

void PutCountedString(std::span<uint8_t> record, size_t offset, size_t capacity,
                      std::string_view text) {
  const size_t length = std::min(text.size(), capacity);
  record[offset] = uint8_t(length);
  std::copy_n(text.data(), length, record.begin() + offset + 1);
  std::fill_n(record.begin() + offset + 1 + length, capacity - length, 0);
}

void AppendText(std::string* text, std::string_view tail) {
  if (text->size() >= kMaxText) return;
  text->append(tail.substr(0, kMaxText - text->size()));
}

std::string UpperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    c = AsciiUpper(c);
  }
  return upper;
}

std::string DecimalText(uint64_t value) { return std::to_string(value); }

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

}  // namespace quorvane
