// The three index files that all areas share, in the message base directory.
// Read by the BBS: every size and offset here must stay as it is.
//   MSGFAST.BBS   8-byte FastIndexEntry records, one per message in order
//                 of posting;
//   MSGEXPRT.BBS  AreaFlags, 1536 bytes: byte n-1 is 1 when area n has new
//                 mail;
//   MSGCOUNT.BBS  AreaCounts, 1536 16-bit words: word n-1 the message count
//                 of area n.
// Bytes past the 1536 and 3072 of the last two are never read or written.
#ifndef QUORVANE_MSGBASE_MESSAGE_INDEXES_H_
#define QUORVANE_MSGBASE_MESSAGE_INDEXES_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorvane {

// One entry of MSGFAST.BBS: ToNameCrc (32-bit), Area (16-bit),
// MessageNumber (16-bit), little-endian.
struct FastIndexEntry {
  static constexpr size_t kToNameCrcOffset = 0;
  static constexpr size_t kAreaOffset = 4;
  static constexpr size_t kMessageNumberOffset = 6;
  static constexpr size_t kSize = 4 + 2 + 2;

  uint32_t to_name_crc = 0;  // NameCrc of the upper-cased ToName
  uint16_t area = 0;
  uint16_t message_number = 0;  // from 1, the header's record in its area

  // The entry of a message to to_name (as its header stores it).
  static FastIndexEntry For(std::string_view to_name, uint16_t area, uint16_t message_number);

  std::array<uint8_t, kSize> Encode() const;
  static FastIndexEntry Decode(std::span<const uint8_t> bytes);
};
static_assert(FastIndexEntry::kSize == 8);

inline constexpr size_t kAreaFlagsSize = 1536;
inline constexpr size_t kAreaCountsSize = 1536 * 2;

// Offsets of area n's byte in AreaFlags and word in AreaCounts.
inline constexpr size_t AreaFlagOffset(uint16_t area) { return size_t(area) - 1; }
inline constexpr size_t AreaCountOffset(uint16_t area) { return 2 * (size_t(area) - 1); }

}  // namespace quorvane

#endif  // QUORVANE_MSGBASE_MESSAGE_INDEXES_H_
