/*
 * Converts between a message header's fields and its fixed 186-byte record. Encode and EncodeInto
 * build a record from nothing, EncodeLike from a ready-made one, and Decode reads one back,
 * keeping only the fields the struct has.
 */
#include "msgbase/message_header.h"

#include <algorithm>

#include "common/coding.h"
#include "common/counted_string.h"

namespace quorvane {

std::array<uint8_t, MessageHeader::kSize> MessageHeader::Encode() const {
  std::array<uint8_t, kSize> bytes;
  // The array starts uninitialised; EncodeInto's zero fill sets every byte of it.
  EncodeInto(bytes, text_start, text_length, stamp, to_name, from_name, subject);
  return bytes;
}

void MessageHeader::EncodeInto(std::span<uint8_t> record, uint32_t text_start, uint32_t text_length,
                               uint32_t stamp, std::string_view to_name, std::string_view from_name,
                               std::string_view subject) {
  // Must come first: bytes 0..3, 12..29, 31 and 32 get no later write, and a reused buffer would
  // leave old data there.
  std::fill_n(record.begin(), kSize, 0);
  PutU32(record, kTextStartOffset, text_start);
  PutU32(record, kTextLengthOffset, text_length);
  record[kByte30Offset] = kByte30Value;
  PutU32(record, kFirstStampOffset, stamp);
  PutU32(record, kSecondStampOffset, stamp);
  PutCountedString(record, kToNameOffset, kNameCapacity, to_name);
  PutCountedString(record, kFromNameOffset, kNameCapacity, from_name);
  PutCountedString(record, kSubjectOffset, kSubjectCapacity, subject);
}

void MessageHeader::EncodeLike(std::span<uint8_t> record, std::span<const uint8_t> prototype,
                               uint32_t text_start, uint32_t text_length,
                               std::string_view to_name) {
  std::copy_n(prototype.begin(), kSize, record.begin());
  PutU32(record, kTextStartOffset, text_start);
  PutU32(record, kTextLengthOffset, text_length);
  // A 5-character name takes bytes 41..46; 47..76 stay zero because the prototype's to-name was
  // empty.
  PutCountedString(record, kToNameOffset, kNameCapacity, to_name);
}

MessageHeader MessageHeader::Decode(std::span<const uint8_t> record) {
  MessageHeader header;
  header.text_start = GetU32(record, kTextStartOffset);
  header.text_length = GetU32(record, kTextLengthOffset);
  // The second stamp is not compared, so encoding the result again writes the first into both
  // places.
  header.stamp = GetU32(record, kFirstStampOffset);
  header.to_name = GetCountedString(record, kToNameOffset, kNameCapacity);
  header.from_name = GetCountedString(record, kFromNameOffset, kNameCapacity);
  header.subject = GetCountedString(record, kSubjectOffset, kSubjectCapacity);
  return header;
}

}  // namespace quorvane
