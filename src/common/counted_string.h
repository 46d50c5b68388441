// CountedString: one length byte, then up to capacity character bytes
// (capacity + 1 bytes in all). Bytes past the length carry no meaning.
//
// Texts are byte strings in code page 437, held in std::string; nothing here
// converts, trims or re-cases them.
#ifndef QUORVANE_COMMON_COUNTED_STRING_H_
#define QUORVANE_COMMON_COUNTED_STRING_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quorvane {

// The longest text the program handles; joining texts keeps this many.
inline constexpr size_t kMaxText = 255;

// Reads the CountedString of the given capacity at offset. A length byte
// larger than the capacity (a damaged record) reads as the capacity, so the
// text never reaches past its field.
std::string GetCountedString(std::span<const uint8_t> record, size_t offset, size_t capacity);
// The same text in place, viewed in the record.
std::string_view CountedStringView(std::span<const uint8_t> record, size_t offset, size_t capacity);

// Writes text at offset as a CountedString of the given capacity: cut to the
// capacity, the bytes past it set to zero.
void PutCountedString(std::span<uint8_t> record, size_t offset, size_t capacity,
                      std::string_view text);

// Appends tail to *text, keeping the first kMaxText characters.
void AppendText(std::string* text, std::string_view tail);

}  // namespace quorvane

#endif  // QUORVANE_COMMON_COUNTED_STRING_H_
