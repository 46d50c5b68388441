// The three index files that all areas share, in the message base directory:
//   MSGFAST.BBS   8-byte entries, one per message in order of posting:
//                 ToNameCrc (32-bit), Area (16-bit), MessageNumber (16-bit);
//   MSGEXPRT.BBS  1536 bytes, byte n-1 is 1 when area n has new mail;
//   MSGCOUNT.BBS  1536 16-bit words, word n-1 the message count of area n.
// Bytes past the 1536 and 3072 of the last two are never read or written.
#ifndef QUORVANE_MSGBASE_MESSAGE_INDEXES_H_
#define QUORVANE_MSGBASE_MESSAGE_INDEXES_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/host.h"

namespace quorvane {

inline constexpr size_t kFastIndexEntrySize = 4 + 2 + 2;
inline constexpr size_t kAreaFlagsSize = 1536;
inline constexpr size_t kAreaCountsSize = 1536 * 2;

// Brings the three files up to date for message number message_number of
// area (1..1536), sent to to_name as its header stores it. Each file is
// opened (created when missing), updated and closed before the next; every
// failure throws RunError; a missing or short MSGEXPRT.BBS or MSGCOUNT.BBS
// is no failure (what is missing of the record reads as zeros).
void UpdateMessageIndexes(Host* host, const std::string& msg_base_dir, const std::string& to_name,
                          uint16_t area, uint16_t message_number);

}  // namespace quorvane

#endif  // QUORVANE_MSGBASE_MESSAGE_INDEXES_H_
