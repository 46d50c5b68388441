// The four BBS records and the message header, from any bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "bbsdata/records.h"
#include "fuzz_support.h"
#include "msgbase/message_header.h"
#include "msgbase/name_crc.h"

// Copies as much of the input as fits in one record, from its first byte: longer input is cut,
// shorter input overwrites only the front. Every record below is thus filled from the same bytes.
template <typename Record>
Record Fill(const uint8_t* data, size_t size) {
  Record record;
  std::memcpy(record.bytes.data(), data, std::min(size, record.bytes.size()));
  return record;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvane;
  const ConfigRecord config = Fill<ConfigRecord>(data, size);
  FUZZ_CHECK(config.MsgBaseDir().size() <= 255 && config.UserBaseDir().size() <= 255);
  const ConstantRecord constant = Fill<ConstantRecord>(data, size);
  FUZZ_CHECK(constant.VersionText().size() <= 8 && constant.BbsName().size() <= 40);
  FUZZ_CHECK(constant.SysopName().size() <= 35 && constant.SysopAlias().size() <= 35 &&
             constant.BbsLocation().size() <= 35);
  UserRecord user = Fill<UserRecord>(data, size);
  const UserRecord original = user;
  FUZZ_CHECK(user.Name().size() <= 35 && user.Alias().size() <= 35);
  // The sum is an int, so the cast wraps level 65535 to 0, and the new level always differs from
  // the old.
  user.SetSecurity(uint16_t(user.Security() + 1));
  for (size_t i = 0; i < UserRecord::kSize; ++i) {
    if (i != 88 && i != 89) FUZZ_CHECK(user.bytes[i] == original.bytes[i]);
  }
  const UserExtRecord ext = Fill<UserExtRecord>(data, size);
  FUZZ_CHECK(ext.Location().size() <= 25);

  MessageHeader header;
  // Up to 35 + 40 = 75 bytes, so Encode also meets names past the 35 that the check on byte 41
  // allows.
  header.to_name = user.Name() + constant.BbsName();
  header.from_name = ext.Location();
  header.subject = ext.Location();
  header.text_start = uint32_t(size);
  const auto bytes = header.Encode();
  FUZZ_CHECK(bytes[30] == 0x48 && bytes[41] <= 35 && bytes[77] <= 35 && bytes[113] <= 72);
  // The result is dropped: this only runs the CRC over the uncut name, whatever bytes it holds.
  NameCrc(header.to_name);
  return 0;
}
