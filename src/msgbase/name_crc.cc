#include "msgbase/name_crc.h"

#include <array>

#include "host/ascii.h"

namespace quorvane {
namespace {

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t entry = i;
    for (int bit = 0; bit < 8; ++bit) {
      entry = (entry & 1) ? (entry >> 1) ^ 0xEDB88320u : entry >> 1;
    }
    table[i] = entry;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();
static_assert(kCrcTable[1] == 0x77073096u);
static_assert(kCrcTable[255] == 0x2D02EF8Du);

}  // namespace

uint32_t CrcUpdate(uint8_t c, uint32_t crc) { return kCrcTable[(crc ^ c) & 0xFF] ^ (crc >> 8); }

uint32_t CrcExtend(uint32_t crc, std::string_view text) {
  for (char c : text) crc = CrcUpdate(uint8_t(c), crc);
  return crc;
}

uint32_t NameCrc(std::string_view text) { return CrcExtend(0xFFFFFFFFu, text); }

uint32_t UpperNameCrc(std::string_view text) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const char c : text) crc = CrcUpdate(uint8_t(AsciiUpper(c)), crc);
  return crc;
}

}  // namespace quorvane
