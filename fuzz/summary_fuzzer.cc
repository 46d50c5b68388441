// The summary's text for any names (split at NUL bytes, cut to 35).
#include <cstdint>
#include <string>

#include "compose/sysop_messages.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvane;
  if (size < 4) return 0;
  const uint16_t drop = uint16_t(data[0] | data[1] << 8);
  const uint16_t area = uint16_t(data[2] | data[3] << 8);
  NameList names;
  std::string name;
  bool clean = true;  // no name holds CR or LF, so the lines can be counted
  for (size_t i = 4; i <= size; ++i) {
    if (i == size || data[i] == 0) {
      names.Reserve(1);
      names.Add(name);
      name.clear();
    } else {
      clean &= data[i] != '\r' && data[i] != '\n';
      name += char(data[i]);
    }
  }
  std::string text;
  WriteSummaryText(names, drop, area, [&text](std::string_view piece) { text += piece; });
  FUZZ_CHECK(text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0);
  FUZZ_CHECK(text.size() >= 20 &&
             text.compare(text.size() - 20, 20, "-- Quorvane v1.00a\r\n") == 0);
  if (clean) {
    size_t start = 0;
    while (start < text.size()) {
      const size_t end = text.find("\r\n", start);
      FUZZ_CHECK(end != std::string::npos && end - start <= 78);
      start = end + 2;
    }
  }
  return 0;
}
