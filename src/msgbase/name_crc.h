// The checksum of a recipient's name in MSGFAST.BBS: a CRC-32 register
// (reflected polynomial 0xEDB88320) started at 0xFFFFFFFF and run over the
// bytes, with no final complement. It is the complement of the standard
// CRC-32 of the same bytes.
#ifndef QUORVANE_MSGBASE_NAME_CRC_H_
#define QUORVANE_MSGBASE_NAME_CRC_H_

#include <cstdint>
#include <string_view>

namespace quorvane {

// The register after feeding one more byte.
uint32_t CrcUpdate(uint8_t c, uint32_t crc);

// Feeds every byte of text into crc.
uint32_t CrcExtend(uint32_t crc, std::string_view text);

// CrcExtend(0xFFFFFFFF, text). The caller upper-cases the name first.
uint32_t NameCrc(std::string_view text);
// NameCrc of text with a to z upper-cased, as MSGFAST.BBS keeps a name's:
// without making the upper-cased copy.
uint32_t UpperNameCrc(std::string_view text);

}  // namespace quorvane

#endif  // QUORVANE_MSGBASE_NAME_CRC_H_
