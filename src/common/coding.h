// Little-endian integers in byte buffers, by explicit shifts: the BBS files
// are little-endian whatever the host is.
#ifndef QUORVANE_COMMON_CODING_H_
#define QUORVANE_COMMON_CODING_H_

#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvane {

inline uint16_t GetU16(std::span<const uint8_t> bytes, size_t offset) {
  return uint16_t(bytes[offset] | (bytes[offset + 1] << 8));
}

inline uint32_t GetU32(std::span<const uint8_t> bytes, size_t offset) {
  return uint32_t(bytes[offset]) | (uint32_t(bytes[offset + 1]) << 8) |
         (uint32_t(bytes[offset + 2]) << 16) | (uint32_t(bytes[offset + 3]) << 24);
}

inline void PutU16(std::span<uint8_t> bytes, size_t offset, uint16_t value) {
  bytes[offset] = uint8_t(value);
  bytes[offset + 1] = uint8_t(value >> 8);
}

inline void PutU32(std::span<uint8_t> bytes, size_t offset, uint32_t value) {
  bytes[offset] = uint8_t(value);
  bytes[offset + 1] = uint8_t(value >> 8);
  bytes[offset + 2] = uint8_t(value >> 16);
  bytes[offset + 3] = uint8_t(value >> 24);
}

}  // namespace quorvane

#endif  // QUORVANE_COMMON_CODING_H_
