// The command line: arguments split at NUL bytes of the input.
#include <cstdint>
#include <string>
#include <vector>

#include "driver/options.h"
#include "fuzz_support.h"
#include "host/error.h"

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
  try {
    const quorvane::Options options = quorvane::ParseOptions(words);
    FUZZ_CHECK(!options.bbs_dir.empty() &&
               (options.bbs_dir.back() == '\\' || options.bbs_dir.back() == '/'));
    FUZZ_CHECK(options.bbs_dir.compare(0, words[0].size(), words[0]) == 0);
    // Every number in its range: nothing wrapped.
    FUZZ_CHECK(options.user_area >= 1 && options.user_area <= 1536);
    FUZZ_CHECK(options.sysop_area >= 1 && options.sysop_area <= 1536);
    FUZZ_CHECK(options.warn_days <= 3650);
    // An undo takes that run's levels; every other run two different ones.
    FUZZ_CHECK(!options.undo.empty() || options.drop_level != options.only_level);
  } catch (const quorvane::Error& error) {
    // A word not understood: a usage error whose message names it, or says
    // what is wrong with the whole line.
    FUZZ_CHECK(error.kind() == quorvane::Error::Kind::kUsage);
    const std::string& message = error.message();
    bool named = message.find("comes first") != std::string::npos ||
                 message.find("are the same level") != std::string::npos ||
                 message.starts_with("-E is missing: ") ||
                 message.find("--undo") != std::string::npos;
    for (size_t i = 1; i < words.size(); ++i) {
      named |= message.find(words[i]) != std::string::npos ||
               message.find("needs a number") != std::string::npos;
    }
    FUZZ_CHECK(named);
  }
  return 0;
}
