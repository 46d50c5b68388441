// A template read line by line, every line expanded; the first 1959 bytes
// give the records the macros read from, the rest is the template.
#include <cstdint>
#include <cstring>
#include <string>

#include "common/dos_text_reader.h"
#include "common/file_handle.h"
#include "compose/expand_macros.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvane;
  const size_t records = UserRecord::kSize + UserExtRecord::kSize + ConstantRecord::kSize;
  const bool exact = size > 0 && (data[0] & 1);
  MemoryHost host(std::string(reinterpret_cast<const char*>(data), size));
  UserRecord user;
  UserExtRecord user_ext;
  ConstantRecord constant;
  if (size >= records) {
    std::memcpy(user.bytes.data(), data, UserRecord::kSize);
    std::memcpy(user_ext.bytes.data(), data + UserRecord::kSize, UserExtRecord::kSize);
    std::memcpy(constant.bytes.data(), data + UserRecord::kSize + UserExtRecord::kSize,
                ConstantRecord::kSize);
  }
  const MacroValues values = MacroValuesOf(user, user_ext, constant);
  FileHandle file = FileHandle::Open(&host, "USERMSG.TXT", OpenMode::kReadOnly);
  DosTextReader reader(&file, exact ? LineEnds::kExactCrLf : LineEnds::kDosText);
  std::string line;
  size_t consumed = 0;
  while (reader.NextLine(&line)) {
    FUZZ_CHECK(line.size() <= 255);
    if (!exact) FUZZ_CHECK(line.find('\r') == std::string::npos);
    ExpandMacros(values, &line);
    FUZZ_CHECK(line.size() <= 255);
    FUZZ_CHECK(++consumed <= size + 1);
  }
  file.Close();
  return 0;
}
