#include "driver/options.h"

#include "bbsdata/bbs_files.h"
#include "common/run_error.h"

namespace quorvane {

std::vector<std::string> SplitWords(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  for (const std::string& arg : args) {
    std::string word;
    for (char c : arg) {
      if (uint8_t(c) <= 32) {
        if (!word.empty()) words.push_back(std::move(word));
        word.clear();
      } else {
        word += c;
      }
    }
    if (!word.empty()) words.push_back(std::move(word));
  }
  return words;
}

bool IsHelpWord(std::string_view word) {
  return word == "-h" || word == "-H" || word == "-?" || word == "/?" || word == "/h" ||
         word == "/H" || word == "--help";
}

bool IsVersionWord(std::string_view word) { return word == "--version"; }

namespace {

[[noreturn]] void UnknownOption(const std::string& word) {
  Fatal("Error: Unknown option " + word + " (options are -L -E -U -S -W -N, see quorvane --help)");
}

}  // namespace

Options ParseOptions(const std::vector<std::string>& words) {
  Options options;
  options.bbs_dir = BbsDirectory(words.at(0));
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--dry-run") {
      options.dry_run = true;
      continue;
    }
    if (word.size() < 2 || (word[0] != '-' && word[0] != '/')) UnknownOption(word);
    uint16_t* setting = nullptr;
    const char letter = char(word[1] >= 'a' && word[1] <= 'z' ? word[1] - 32 : word[1]);
    switch (letter) {
      case 'E':
        setting = &options.only_level;
        break;
      case 'L':
        setting = &options.drop_level;
        break;
      case 'U':
        setting = &options.user_area;
        break;
      case 'S':
        setting = &options.sysop_area;
        break;
      case 'W':
        setting = &options.warn_days;
        break;
      case 'N':
        if (word.size() != 2) UnknownOption(word);
        options.dry_run = true;
        continue;
      default:
        UnknownOption(word);
    }
    const std::string form = std::string("-") + letter;
    const std::string right = form + " needs a number attached, as in " + form + "10";
    const std::string_view value = std::string_view(word).substr(2);
    if (value.empty()) Fatal("Error: " + right);
    const std::optional<uint16_t> number = ParseOptionValue(value);
    if (!number) Fatal("Error: Cannot read the number in " + word + ": " + right);
    *setting = *number;
  }
  return options;
}

}  // namespace quorvane
