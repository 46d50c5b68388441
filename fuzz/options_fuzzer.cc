// The command line: arguments split at NUL bytes of the input.
#include <cstdint>
#include <string>
#include <vector>

#include "driver/options.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += char(data[i]);
    }
  }
  const std::vector<std::string> words = quorvane::SplitWords(args);
  for (const std::string& word : words) {
    FUZZ_CHECK(!word.empty());
    for (char c : word) FUZZ_CHECK(uint8_t(c) > 32);
  }
  if (words.empty()) return 0;
  const quorvane::Options options = quorvane::ParseOptions(words);
  FUZZ_CHECK(!options.bbs_dir.empty() && options.bbs_dir.back() == '\\');
  FUZZ_CHECK(options.bbs_dir.compare(0, words[0].size(), words[0]) == 0);
  return 0;
}
