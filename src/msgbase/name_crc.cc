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

// Four bytes at a time: kSliced[k][b] is the register's change for byte b
// followed by k zero bytes, so that a 32-bit word is folded in with four
// lookups that do not wait on each other.
constexpr std::array<std::array<uint32_t, 256>, 4> MakeSlicedTables() {
  std::array<std::array<uint32_t, 256>, 4> tables{};
  tables[0] = MakeCrcTable();
  for (size_t k = 1; k < 4; ++k) {
    for (uint32_t b = 0; b < 256; ++b) {
      const uint32_t previous = tables[k - 1][b];
      tables[k][b] = tables[0][previous & 0xFF] ^ (previous >> 8);
    }
  }
  return tables;
}

constexpr std::array<std::array<uint32_t, 256>, 4> kSliced = MakeSlicedTables();

}  // namespace

uint32_t CrcUpdate(uint8_t c, uint32_t crc) { return kCrcTable[(crc ^ c) & 0xFF] ^ (crc >> 8); }

uint32_t CrcExtend(uint32_t crc, std::string_view text) {
  for (char c : text) crc = CrcUpdate(uint8_t(c), crc);
  return crc;
}

uint32_t NameCrc(std::string_view text) { return CrcExtend(0xFFFFFFFFu, text); }

uint32_t UpperNameCrc(std::string_view text) {
  uint32_t crc = 0xFFFFFFFFu;
  size_t i = 0;
  for (; i + 4 <= text.size(); i += 4) {
    const uint32_t word = uint32_t(uint8_t(text[i])) | uint32_t(uint8_t(text[i + 1])) << 8 |
                          uint32_t(uint8_t(text[i + 2])) << 16 |
                          uint32_t(uint8_t(text[i + 3])) << 24;
    crc ^= AsciiUpperFour(word);
    crc = kSliced[3][crc & 0xFF] ^ kSliced[2][(crc >> 8) & 0xFF] ^ kSliced[1][(crc >> 16) & 0xFF] ^
          kSliced[0][crc >> 24];
  }
  for (; i < text.size(); ++i) crc = CrcUpdate(uint8_t(AsciiUpper(text[i])), crc);
  return crc;
}

}  // namespace quorvane
