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

}  // namespace quorvane
