#include "msgbase/message_header.h"

#include "common/coding.h"
#include "common/counted_string.h"

namespace quorvane {

std::array<uint8_t, MessageHeader::kSize> MessageHeader::Encode() const {
  std::array<uint8_t, kSize> bytes{};
  PutU32(bytes, kTextStartOffset, text_start);
  PutU32(bytes, kTextLengthOffset, text_length);
  bytes[kByte30Offset] = kByte30Value;
  PutU32(bytes, kFirstStampOffset, stamp);
  PutU32(bytes, kSecondStampOffset, stamp);
  PutCountedString(bytes, kToNameOffset, kNameCapacity, to_name);
  PutCountedString(bytes, kFromNameOffset, kNameCapacity, from_name);
  PutCountedString(bytes, kSubjectOffset, kSubjectCapacity, subject);
  return bytes;
}

MessageHeader MessageHeader::Decode(std::span<const uint8_t> record) {
  MessageHeader header;
  header.text_start = GetU32(record, kTextStartOffset);
  header.text_length = GetU32(record, kTextLengthOffset);
  header.stamp = GetU32(record, kFirstStampOffset);
  header.to_name = GetCountedString(record, kToNameOffset, kNameCapacity);
  header.from_name = GetCountedString(record, kFromNameOffset, kNameCapacity);
  header.subject = GetCountedString(record, kSubjectOffset, kSubjectCapacity);
  return header;
}

}  // namespace quorvane
