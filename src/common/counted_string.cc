/*
 * Reads and writes length-prefixed text in fixed-size record fields, cutting what does not fit
 * instead of failing.
 */
#include "common/counted_string.h"

#include <algorithm>

namespace quorvane {

std::string GetCountedString(std::span<const uint8_t> record, size_t offset, size_t capacity) {
  return std::string(CountedStringView(record, offset, capacity));
}

std::string_view CountedStringView(std::span<const uint8_t> record, size_t offset,
                                   size_t capacity) {
  // With capacity 8, a length byte of 200 gives 8 characters.
  const size_t length = std::min<size_t>(record[offset], capacity);
  return {reinterpret_cast<const char*>(record.data() + offset + 1), length};
}

void PutCountedString(std::span<uint8_t> record, size_t offset, size_t capacity,
                      std::string_view text) {
  const size_t length = std::min(text.size(), capacity);
  // The length fits its one byte only while capacity is at most 255.
  record[offset] = uint8_t(length);
  std::copy_n(text.data(), length, record.begin() + offset + 1);
  std::fill_n(record.begin() + offset + 1 + length, capacity - length, 0);
}

void AppendText(std::string* text, std::string_view tail) {
  // Without this return, a text already longer than kMaxText would make the subtraction below wrap
  // around.
  if (text->size() >= kMaxText) return;
  text->append(tail.substr(0, kMaxText - text->size()));
}

}  // namespace quorvane
