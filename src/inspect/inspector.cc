#include "inspect/inspector.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <optional>

#include "bbsdata/dates.h"
#include "common/option_value.h"
#include "host/ascii.h"
#include "host/error.h"
#include "journal/runs.h"

namespace quorvane {

uint32_t ParseNumber(const std::string& text, const char* what, uint32_t low, uint32_t high) {
  const std::optional<uint64_t> read = ReadDecimal(text);
  if (!read) throw Error::Usage(std::string("bad ") + what + ": " + text);
  const uint64_t value = *read;
  if (value < low || value > high) {
    throw Error::Usage(std::string(what) + " must lie in " + std::to_string(low) + ".." +
                       std::to_string(high) + ": " + text);
  }
  return uint32_t(value);
}

RunWords ParseRunWords(const char* command, const std::vector<std::string>& args) {
  // quorvane's own options in its own grammar, and -D of the look ahead.
  std::vector<OptionRule> rules(RunOptionRules().begin(), RunOptionRules().end());
  rules.push_back(OptionRule{'D', 1, 3660, "a number of days"});
  RunWords words;
  for (size_t i = 0; i < args.size();) {
    const std::string& arg = args[i];
    if (IsDryRunWord(arg) || IsQuietWord(arg)) {
      ++i;  // a dry run is what inspect always is, and it says what is asked
      continue;
    }
    std::optional<std::pair<char, uint32_t>> option;
    try {
      option = ReadNumericOption(args, &i, rules);
    } catch (const Error& error) {
      throw Error::Usage(std::string(command) + ": " + error.message());  // which command
    }
    if (option) {
      const uint16_t number = uint16_t(option->second);
      if (option->first == 'E') words.only_level = number;
      if (option->first == 'W') words.warn_days = number;
      if (option->first == 'D') words.look_ahead = number;
      // -L, -U and -S do not change who is due: taken and ignored.
      continue;
    }
    if (words.dir.empty() && !LooksLikeOption(arg, rules)) {
      words.dir = arg;
      ++i;
      continue;
    }
    throw Error::Usage(std::string(command) + ": unexpected argument " + arg);
  }
  if (words.dir.empty()) throw Error::Usage(std::string(command) + ": no BBSDIR given");
  return words;
}

void AppendRunState(std::string* out, const RunHistory& run) {
  if (run.undone) {
    *out += "undone";
  } else if (!run.restored.empty()) {
    *out += "undone in part";  // a user whose record was locked is left to a later undo
  } else if (!run.ended) {
    *out += "stopped";
  } else if (run.status != 0) {
    *out += "stopped ";
    AppendDecimal(out, uint64_t(run.status));
    if (!run.reason.empty()) {
      *out += " (";
      AppendCp437AsUtf8(out, run.reason);
      *out += ')';
    }
  } else {
    *out += "done";
  }
}

void Inspector::ForEachComing(uint16_t level, int32_t within,
                              const std::function<void(uint64_t, const uint8_t*, int32_t)>& visit) {
  const ExpiryTest expiry(TodayDayNumber(host_->Now()), level, within);
  UserFiles files(host_, paths_.user_base, OpenMode::kReadOnly);
  // As the night walks: only the pairs that may be due or warned are read
  // whole.
  while (files.NextCandidates(expiry) != 0) {
    for (const uint32_t i : files.candidates()) {
      const uint8_t* user = files.block_user(i);
      const uint8_t* ext = files.block_user_ext(i);
      if (UserRecord::DeletedAt(user)) continue;  // no user: the night passes it over
      if (expiry.Expired(user, ext)) {
        visit(files.block_first() + i, user, 0);
      } else if (const int32_t days = expiry.DueAWarning(user, ext, within); days > 0) {
        visit(files.block_first() + i, user, days);
      }
    }
  }
  files.Close();
}

}  // namespace quorvane
