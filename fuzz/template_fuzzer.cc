// A template read line by line, every line expanded; the first 1959 bytes
// give the records the macros read from, the rest is the template.
#include <cstdint>
#include <cstring>
#include <string>

#include "common/file_handle.h"
#include "common/line_reader.h"
#include "compose/expand_macros.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvane;
  const size_t records = UserRecord::kSize + UserExtRecord::kSize + ConstantRecord::kSize;
  // The first byte chooses how lines end.
  const LineEnds ends = size == 0          ? LineEnds::kDosText
                        : data[0] % 3 == 1 ? LineEnds::kExactCrLf
                        : data[0] % 3 == 2 ? LineEnds::kLogLines
                                           : LineEnds::kDosText;
  const bool exact = ends != LineEnds::kDosText;
  // The file is given the whole input, so the bytes that fill the records are also read as
  // template lines.
  MemoryHost host(std::string(reinterpret_cast<const char*>(data), size));
  UserRecord user;
  UserExtRecord user_ext;
  ConstantRecord constant;
  // A shorter input skips the copies, and the macros then expand from records as their
  // constructors left them.
  if (size >= records) {
    std::memcpy(user.bytes.data(), data, UserRecord::kSize);
    std::memcpy(user_ext.bytes.data(), data + UserRecord::kSize, UserExtRecord::kSize);
    std::memcpy(constant.bytes.data(), data + UserRecord::kSize + UserExtRecord::kSize,
                ConstantRecord::kSize);
  }
  const MacroValues values = MacroValuesOf(user, user_ext, constant);
  FileHandle file = FileHandle::Open(&host, "USERMSG.TXT", OpenMode::kReadOnly);
  LineReader reader(&file, ends);
  std::string line;
  size_t consumed = 0;
  while (reader.NextLine(&line)) {
    FUZZ_CHECK(line.size() <= 255);
    if (!exact) FUZZ_CHECK(line.find('\r') == std::string::npos);
    // Expansion works in place, and the limit of 255 is checked on both sides of it because a
    // macro's value can be longer than the macro.
    ExpandMacros(values, &line);
    FUZZ_CHECK(line.size() <= 255);
    // Bounds the number of lines by the input's length plus one, so a reader that returns lines
    // without moving forward fails here and does not loop for ever.
    FUZZ_CHECK(++consumed <= size + 1);
  }
  file.Close();
  return 0;
}
