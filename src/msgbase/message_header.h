// MessageHeader: one 186-byte record of an area's header file MHnnnnn.BBS.
// Record k (from 1) is message number k of the area. Read by the BBS: every
// offset and fixed value here must stay as it is.
#ifndef QUORVANE_MSGBASE_MESSAGE_HEADER_H_
#define QUORVANE_MSGBASE_MESSAGE_HEADER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_handle.h"

namespace quorvane {

struct MessageHeader {
  // Offsets: Word0 (2), Word2 (2), TextStart (4), TextLength (4), Block12
  // (8), Block20 (8), Word28 (2), Byte30, Byte31, Byte32, FirstStamp (4),
  // SecondStamp (4), ToName (1 + 35), FromName (1 + 35), Subject (1 + 72).
  static constexpr size_t kTextStartOffset = 4;
  static constexpr size_t kTextLengthOffset = 8;
  static constexpr size_t kByte30Offset = 30;
  static constexpr size_t kFirstStampOffset = 33;
  static constexpr size_t kSecondStampOffset = 37;
  static constexpr size_t kToNameOffset = 41;
  static constexpr size_t kFromNameOffset = 77;
  static constexpr size_t kSubjectOffset = 113;
  static constexpr size_t kNameCapacity = 35;
  static constexpr size_t kSubjectCapacity = 72;
  static constexpr size_t kSize =
      2 + 2 + 4 + 4 + 8 + 8 + 2 + 1 + 1 + 1 + 4 + 4 + (1 + 35) + (1 + 35) + (1 + 72);
  // What every posting writes into Byte30 (bits 3 and 6 set). The layout
  // names the byte by its place and gives it no meaning, so neither do we:
  // a name of our own would claim a meaning nobody has checked.
  static constexpr uint8_t kByte30Value = 0x48;

  uint32_t text_start = 0;
  uint32_t text_length = 0;
  uint32_t stamp = 0;     // PackedDateTime, stored twice
  std::string to_name;    // cut to 35 when encoded
  std::string from_name;  // cut to 35 when encoded
  std::string subject;    // cut to 72 when encoded

  // Every byte of the record: the fields above, zeros everywhere else
  // (including past the three texts), 0x48 at byte 30.
  std::array<uint8_t, kSize> Encode() const;
  // The same written into record (kSize bytes) from the fields' values, the
  // texts cut as Encode cuts them: how a batch's headers are made in place.
  static void EncodeInto(std::span<uint8_t> record, uint32_t text_start, uint32_t text_length,
                         uint32_t stamp, std::string_view to_name, std::string_view from_name,
                         std::string_view subject);
  // The same from prototype, a header EncodeInto made with an empty
  // to-name and a text at 0 of 0 bytes: its from-name, subject and stamps
  // (a batch's messages share them), the text's place and the to-name
  // written over them.
  static void EncodeLike(std::span<uint8_t> record, std::span<const uint8_t> prototype,
                         uint32_t text_start, uint32_t text_length, std::string_view to_name);

  // The fields above from the record's bytes (record.size() == kSize); a
  // length byte past a text's capacity reads as the capacity. FirstStamp is
  // taken as the stamp.
  static MessageHeader Decode(std::span<const uint8_t> record);
};
// Where a header's text lies in its area's text file of text_size bytes:
// within it, past its end, or nowhere (no byte at all). A text within is
// whole when its last byte is the NUL that closes every text: the one
// definition of a whole message, for the poster's redo and the check.
enum class TextPlace { kWithin, kOutside, kEmpty };
constexpr TextPlace PlaceOfText(uint64_t start, uint64_t length, uint64_t text_size) {
  if (start + length > text_size) return TextPlace::kOutside;
  return length == 0 ? TextPlace::kEmpty : TextPlace::kWithin;
}
inline constexpr uint8_t kTextEnd = 0;

static_assert(MessageHeader::kSize == 186);
static_assert(MessageHeader::kFirstStampOffset == 2 + 2 + 4 + 4 + 8 + 8 + 2 + 1 + 1 + 1);
static_assert(MessageHeader::kToNameOffset == MessageHeader::kSecondStampOffset + 4);
static_assert(MessageHeader::kFromNameOffset == MessageHeader::kToNameOffset + 1 + 35);
static_assert(MessageHeader::kSubjectOffset == MessageHeader::kFromNameOffset + 1 + 35);

// Reads headers first+1 .. count of an open header file in blocks, handing
// each decoded header and its number (from 1) to visit: how posting finds
// its own messages and quorvane-inspect area shows an area.
template <typename Visit>
void ForEachHeader(FileHandle* headers, uint64_t first, uint64_t count, Visit visit) {
  std::vector<uint8_t> block(2048 * MessageHeader::kSize);
  ForEachRecord(headers, MessageHeader::kSize, first, count, block,
                [&](uint64_t k, std::span<const uint8_t> bytes) {
                  visit(k + 1, MessageHeader::Decode(bytes));
                });
}

}  // namespace quorvane

#endif  // QUORVANE_MSGBASE_MESSAGE_HEADER_H_
