/*
 * Builds and converts the 8-byte entries of the shared fast index; For ignores the case of a to z,
 * so "Bob" and "BOB" get the same checksum.
 */
#include "msgbase/message_indexes.h"

#include "common/coding.h"
#include "host/ascii.h"
#include "msgbase/name_crc.h"

namespace quorvane {

FastIndexEntry FastIndexEntry::For(std::string_view to_name, uint16_t area,
                                   uint16_t message_number) {
  return FastIndexEntry{UpperNameCrc(to_name), area, message_number};
}

std::array<uint8_t, FastIndexEntry::kSize> FastIndexEntry::Encode() const {
  std::array<uint8_t, kSize> bytes{};
  PutU32(bytes, kToNameCrcOffset, to_name_crc);
  PutU16(bytes, kAreaOffset, area);
  // Low byte first: area 3, message 258 ends the entry with 03 00 02 01.
  PutU16(bytes, kMessageNumberOffset, message_number);
  return bytes;
}

FastIndexEntry FastIndexEntry::Decode(std::span<const uint8_t> bytes) {
  return FastIndexEntry{GetU32(bytes, kToNameCrcOffset), GetU16(bytes, kAreaOffset),
                        GetU16(bytes, kMessageNumberOffset)};
}

}  // namespace quorvane
