#include "driver/options.h"

#include "bbsdata/bbs_files.h"
#include "driver/kept_report.h"
#include "host/ascii.h"
#include "host/error.h"

namespace quorvane {

// Spaces and control characters both separate words, even inside one argument: "C:\EZY -L10" gives
// two. Empty arguments give none.
std::vector<std::string> SplitWords(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  for (const std::string& arg : args) {
    std::string word;
    for (char c : arg) {
      // The cast keeps bytes above 127 from counting as negative, and so as separators, where char
      // is signed.
      if (uint8_t(c) <= 32) {
        if (!word.empty()) words.push_back(std::move(word));
        // A moved-from string has no specified content, so it is emptied before the next word.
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
  // The match must be a whole name: in C:\EZY\CONFIG.EZY it starts at 7, after a backslash, while
  // MYCONFIG.EZY has a Y before it and fails. Testing start == 0 first avoids reading before the
  // path.
  return start == 0 || path[start - 1] == '\\' || path[start - 1] == '/' || path[start - 1] == ':';
}

// Whether word is the undo option in any case of its letters, "--" or "/".
bool IsUndoWord(std::string_view word) {
  constexpr std::string_view kUndo = "undo";
  const size_t dashes = word.starts_with("--") ? 2 : word.starts_with("/") ? 1 : 0;
  if (dashes == 0 || word.size() != dashes + kUndo.size()) return false;
  for (size_t i = 0; i < kUndo.size(); ++i) {
    if (AsciiUpper(word[dashes + i]) != AsciiUpper(kUndo[i])) return false;
  }
  return true;
}

// --undo ID, /undo ID or --undo=ID (the id in any case, kept upper case as
// the journal writes it) at words[i]: how many words it took, or nothing
// when words[i] is no undo.
std::optional<size_t> ReadUndo(const std::vector<std::string>& words, size_t i, std::string* id) {
  const std::string& word = words[i];
  const size_t equals = word.find('=');
  const bool attached = equals != std::string::npos;
  if (!IsUndoWord(std::string_view(word).substr(0, attached ? equals : word.size()))) {
    return std::nullopt;
  }
  std::string given = attached ? word.substr(equals + 1) : i + 1 < words.size() ? words[i + 1] : "";
  for (char& c : given) c = AsciiUpper(c);
  if (given.empty() || given[0] != 'R') {
    throw Error::Usage(
        "--undo needs the id of a run, as quorvane-inspect runs lists it (--undo "
        "R20261222102031-4711)");
  }
  *id = std::move(given);
  return attached ? 1 : 2;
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
  bool numbers_given = false, only_level_given = false;
  for (size_t i = 1; i < words.size();) {
    const std::string& word = words[i];
    if (const std::optional<size_t> taken = ReadUndo(words, i, &options.undo)) {
      i += *taken;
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
        only_level_given = true;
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
  // Without -E the night would take the users at level 0, and every -L
  // above it raises them: a night that raises users is one the SysOp asks
  // for in so many words, never one he gets by leaving -E out.
  if (!only_level_given && options.drop_level > options.only_level) {
    throw Error::Usage(
        "-E is missing: -E picks the level of the users a night lowers, as in -E20 "
        "-L10 (the users at level 20 drop to level 10); without it the night "
        "would raise every user at level 0 to level " +
        DecimalText(options.drop_level));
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
