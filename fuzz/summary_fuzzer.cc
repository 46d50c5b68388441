// The summary's text for any names (split at NUL bytes, cut to 35).
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
  // Read back as the message base holds it (each line ended by CR): a name
  // never written is never listed, and each name written is, when every
  // name is of letters and digits alone (no form the lines read two ways).
  // A summary of many names is read back in the tests.
  if (clean && names.size() <= 24) {
    std::string stored;
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find("\r\n", at);
      stored.append(text, at, end - at).push_back('\r');
      at = end + 2;
    }
    constexpr std::string_view kAbsent = "#NEVER-WRITTEN#";
    std::vector<std::string> looked_for;
    bool plain = true, absent = true;
    for (size_t i = 0; i < names.size(); ++i) {
      looked_for.emplace_back(names[i]);
      plain &= !names[i].empty() && std::all_of(names[i].begin(), names[i].end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
      });
      absent &= names[i] != kAbsent;
    }
    looked_for.emplace_back(kAbsent);
    std::vector<bool> listed(looked_for.size(), false);
    ListedNames(looked_for).Mark(stored, &listed);
    if (absent) FUZZ_CHECK(!listed.back());
    if (plain) FUZZ_CHECK(std::all_of(listed.begin(), listed.end() - 1, [](bool b) { return b; }));
  }
  return 0;
}
