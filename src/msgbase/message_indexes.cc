#include "msgbase/message_indexes.h"

#include <array>

#include "common/coding.h"
#include "common/counted_string.h"
#include "common/file_handle.h"
#include "msgbase/name_crc.h"

namespace quorvane {
namespace {

// Reads the first record (what there is of it: a missing tail stays zero),
// lets change alter it, and writes the whole record back at offset 0. A
// short file is no error, but a failing read is: writing back zeros for
// bytes that could not be read would wipe the other areas' entries.
template <size_t kSize, typename Change>
void RewriteFirstRecord(Host* host, std::string path, Change change) {
  FileHandle file = FileHandle::Open(host, std::move(path), OpenMode::kOpenOrCreate);
  std::array<uint8_t, kSize> record{};
  file.Read(0, record);
  change(record);
  file.Write(0, record);
  file.Close();
}

}  // namespace

void UpdateMessageIndexes(Host* host, const std::string& msg_base_dir, const std::string& to_name,
                          uint16_t area, uint16_t message_number) {
  {
    FileHandle fast = FileHandle::Open(host, msg_base_dir + "MSGFAST.BBS", OpenMode::kOpenOrCreate);
    // A partial entry at the end is overwritten, as a record file would.
    const uint64_t end = fast.Size() / kFastIndexEntrySize * kFastIndexEntrySize;
    std::array<uint8_t, kFastIndexEntrySize> entry{};
    PutU32(entry, 0, NameCrc(UpperCase(to_name)));
    PutU16(entry, 4, area);
    PutU16(entry, 6, message_number);
    fast.Write(end, entry);
    fast.Close();
  }
  RewriteFirstRecord<kAreaFlagsSize>(host, msg_base_dir + "MSGEXPRT.BBS",
                                     [area](std::span<uint8_t> flags) { flags[area - 1] = 1; });
  RewriteFirstRecord<kAreaCountsSize>(host, msg_base_dir + "MSGCOUNT.BBS",
                                      [area, message_number](std::span<uint8_t> counts) {
                                        PutU16(counts, 2 * (area - 1), message_number);
                                      });
}

}  // namespace quorvane
