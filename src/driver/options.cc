#include "driver/options.h"

#include "bbsdata/bbs_files.h"
#include "driver/kept_report.h"
#include "host/ascii.h"
#include "host/error.h"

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
  const std::string meant =
      NearestWord(word, {"--dry-run", "--quiet", "--undo", "--keep-report", "--version", "--help"});
  throw Error::Usage(
      "Unknown option " + word + (meant.empty() ? std::string() : ": did you mean " + meant + "?") +
      " (options are -L -E -U -S -W -N --quiet --undo --keep-report, see quorvane --help)");
}

// Whether a path's last name is CONFIG.EZY, in any case.
bool NamesTheConfigFile(std::string_view path) {
  constexpr std::string_view kConfig = "CONFIG.EZY";
  if (path.size() < kConfig.size()) return false;
  const size_t start = path.size() - kConfig.size();
  for (size_t i = 0; i < kConfig.size(); ++i) {
    if (AsciiUpper(path[start + i]) != kConfig[i]) return false;
  }
  return start == 0 || path[start - 1] == '\\' || path[start - 1] == '/' || path[start - 1] == ':';
}

}  // namespace

std::string TypedDirectory(std::string bbs_dir) {
  const bool root = bbs_dir.size() == 3 && bbs_dir[1] == ':';
  if (!root && bbs_dir.size() > 1 && (bbs_dir.back() == '\\' || bbs_dir.back() == '/')) {
    bbs_dir.pop_back();
  }
  return bbs_dir;
}

Options ParseOptions(const std::vector<std::string>& words) {
  Options options;
  if (LooksLikeOption(words.at(0), RunOptionRules())) {
    throw Error::Usage("The BBS directory comes first, as in QUORVANE C:\\EZY -L10 -E20 -U3 -S1");
  }
  // The usage screen of old said "path to CONFIG.EZY": the file itself,
  // given for its directory, is named as such.
  const std::string& first = words.at(0);
  if (NamesTheConfigFile(first)) {
    throw Error::Usage(first +
                       " is the file: give the directory that holds CONFIG.EZY, as in QUORVANE "
                       "C:\\EZY -L10 -E20 -U3 -S1");
  }
  options.bbs_dir = BbsDirectory(first);
  bool numbers_given = false;
  for (size_t i = 1; i < words.size();) {
    const std::string& word = words[i];
    if (word == "--undo") {
      if (i + 1 >= words.size() || words[i + 1].empty() || words[i + 1][0] != 'R') {
        throw Error::Usage(
            "--undo needs the id of a run, as quorvane-inspect runs lists it (--undo "
            "R20261222102031-4711)");
      }
      options.undo = words[i + 1];
      i += 2;
      continue;
    }
    if (word == kKeepReportWord) {  // read by RunQuorvane, before the options
      if (i + 1 >= words.size()) {
        throw Error::Usage(
            "--keep-report needs the file that keeps each night's report, as in --keep-report "
            "NIGHTS.TXT");
      }
      i += 2;
      continue;
    }
    if (IsQuietWord(word)) {  // read by RunQuorvane, before the options
      ++i;
      continue;
    }
    if (IsDryRunWord(word)) {
      options.dry_run = true;
      ++i;
      continue;
    }
    const std::optional<std::pair<char, uint32_t>> option =
        ReadNumericOption(words, &i, RunOptionRules());
    if (!option) UnknownOption(word);
    numbers_given = true;
    const uint16_t value = uint16_t(option->second);
    switch (option->first) {
      case 'L':
        options.drop_level = value;
        break;
      case 'E':
        options.only_level = value;
        break;
      case 'U':
        options.user_area = value;
        break;
      case 'S':
        options.sysop_area = value;
        break;
      case 'W':
        options.warn_days = value;
        break;
    }
  }
  if (!options.undo.empty()) {
    // An undo puts back what that run did, with its own levels and areas:
    // a number given here would be ignored, so it is refused.
    if (numbers_given) {
      throw Error::Usage(
          "--undo takes the run's own levels and areas: give only the directory, "
          "--undo ID, -N, --quiet and --keep-report FILE");
    }
    return options;
  }
  if (options.drop_level == options.only_level) {
    const std::string level = DecimalText(options.drop_level);
    throw Error::Usage(
        "-L" + level + " and -E" + level +
        " are the same level: nothing would change, and every night would post the same "
        "notices");
  }
  return options;
}

}  // namespace quorvane
