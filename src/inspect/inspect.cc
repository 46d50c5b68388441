#include "inspect/inspect.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <optional>

#include "bbsdata/bbs_files.h"
#include "bbsdata/dates.h"
#include "bbsdata/records.h"
#include "bbsdata/run_log.h"
#include "common/coding.h"
#include "common/counted_string.h"
#include "common/cp437.h"
#include "common/file_handle.h"
#include "common/option_value.h"
#include "common/packed_date_time.h"
#include "common/run_error.h"
#include "host/dos_path.h"
#include "inspect/sample_bbs.h"
#include "msgbase/area_paths.h"
#include "msgbase/base_check.h"
#include "msgbase/message_header.h"
#include "msgbase/message_indexes.h"

namespace quorvane {
namespace {

constexpr int kProblems = 1;
constexpr int kUsage = 2;

constexpr const char* kHelp =
    "Usage: quorvane-inspect COMMAND ARGUMENTS\n"
    "Looks at a BBS as quorvane sees it; changes nothing.\n"
    "\n"
    "  users BBSDIR [-E LEVEL]   list the users: record, name, level, RegoDate and\n"
    "                            days from today; with -E, mark those that\n"
    "                            'quorvane BBSDIR -ELEVEL' would expire today\n"
    "                            (-L, -U, -S and -N of quorvane are taken too,\n"
    "                            and ignored)\n"
    "  users BBSDIR -E LEVEL -W DAYS\n"
    "                            also mark those a run with -W would warn\n"
    "  upcoming BBSDIR -E LEVEL [-D DAYS]\n"
    "                            how many users at the level lose access on each\n"
    "                            of the next DAYS days (28; weeks past 31), and\n"
    "                            how many tonight's run would expire\n"
    "  area BBSDIR N [--last K]  show the messages of area N (or its last K)\n"
    "  runs BBSDIR               the runs of the BBS, newest first, each with its\n"
    "                            id (what quorvane --undo takes), and a chart of\n"
    "                            users lowered and warned per month\n"
    "  check BBSDIR              check the user files and the message base; exit\n"
    "                            status 1 when a problem is found\n"
    "  sample DIR [--users N]    write a small sample BBS under DIR (a new folder)\n"
    "\n"
    "BBSDIR is the directory of CONFIG.EZY, as given to quorvane. DOS paths on a\n"
    "drive X: are found through QUORVANE_DRIVE_X; QUORVANE_NOW sets today.\n"
    "Exit status: 0 done, 1 problems found or a file could not be read,\n"
    "2 bad usage. quorvane-inspect --version shows the version.\n";

class UsageError {
 public:
  explicit UsageError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

class Inspector {
 public:
  explicit Inspector(Host* host) : host_(host) {}

  int Users(const std::vector<std::string>& args);
  int Area(const std::vector<std::string>& args);
  int Check(const std::vector<std::string>& args);
  int Upcoming(const std::vector<std::string>& args);
  int Runs(const std::vector<std::string>& args);
  int Sample(const std::vector<std::string>& args);

 private:
  // Text of the BBS (code page 437) as UTF-8, control bytes as glyphs.
  void Out(const std::string& utf8) { host_->WriteOut(utf8); }
  void Line(const std::string& cp437) { Out(Cp437ToUtf8(cp437) + "\n"); }

  // The BBS directory as quorvane forms it from its first argument.
  void Load(const std::string& arg) {
    LoadBbsConfig(host_, BbsDirectory(arg), &config_, &constant_);
  }
  void Problem(const std::string& text) {
    Line(text);
    ++problems_;
  }
  // Size of the file at path, or nullopt when it cannot be opened.
  std::optional<uint64_t> SizeOf(const std::string& path) {
    FileHandle file;
    if (FileHandle::TryOpen(host_, path, OpenMode::kReadOnly, &file) != 0) return std::nullopt;
    return file.Size();
  }
  void CheckUsers();

  Host* host_;
  ConfigRecord config_;
  ConstantRecord constant_;
  uint64_t problems_ = 0;
};

uint32_t ParseNumber(const std::string& text, const char* what, uint32_t low, uint32_t high) {
  uint32_t value = 0;
  if (text.empty() || text.size() > 9) throw UsageError(std::string("bad ") + what + ": " + text);
  for (char c : text) {
    if (c < '0' || c > '9') throw UsageError(std::string("bad ") + what + ": " + text);
    value = value * 10 + uint32_t(c - '0');
  }
  if (value < low || value > high) {
    throw UsageError(std::string(what) + " must lie in " + std::to_string(low) + ".." +
                     std::to_string(high) + ": " + text);
  }
  return value;
}

std::string DateText(int year, int month, int day) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  return text;
}

// The words of users and upcoming: BBSDIR, -E, -W, -D, and quorvane's own
// words, so that its command line can be pasted here as it stands.
struct RunWords {
  std::string dir;
  std::optional<uint16_t> only_level;
  uint16_t warn_days = 0;
  uint32_t look_ahead = 28;
};

RunWords ParseRunWords(const char* command, const std::vector<std::string>& args) {
  // quorvane's own options in its own grammar, and -D of the look ahead.
  std::vector<OptionRule> rules(RunOptionRules().begin(), RunOptionRules().end());
  rules.push_back(OptionRule{'D', 1, 3660, "a number of days"});
  RunWords words;
  for (size_t i = 0; i < args.size();) {
    const std::string& arg = args[i];
    if (arg == "--dry-run" ||
        (arg.size() == 2 && (arg[0] == '-' || arg[0] == '/') && (arg[1] | 0x20) == 'n')) {
      ++i;  // a dry run is what inspect always is
      continue;
    }
    std::optional<std::pair<char, uint32_t>> option;
    try {
      option = ReadNumericOption(args, &i, rules);
    } catch (const OptionError& error) {
      throw UsageError(std::string(command) + ": " + error.message.substr(7));  // without "Error: "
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
    throw UsageError(std::string(command) + ": unexpected argument " + arg);
  }
  if (words.dir.empty()) throw UsageError(std::string(command) + ": no BBSDIR given");
  return words;
}

int Inspector::Users(const std::vector<std::string>& args) {
  const RunWords words = ParseRunWords("users", args);
  const std::string& dir = words.dir;
  const std::optional<uint16_t> only_level = words.only_level;
  Load(dir);
  const int32_t today = TodayDayNumber(host_->Now());
  UserFiles files(host_, config_.UserBaseDir(), OpenMode::kReadOnly);
  // What the run log of the current directory says is still owed.
  const std::optional<BbsIdentity> bbs = IdentifyUserBase(host_, config_.UserBaseDir());
  const RunLogState remembered = bbs ? ReadRunLog(host_, *bbs, today) : RunLogState{};
  for (const PendingRun& run : remembered.pending) {
    const size_t waiting = NamesLowered(run, &files).size();
    if (waiting == 0) continue;
    Line(std::to_string(waiting) + (waiting == 1 ? " user" : " users") + " lowered by the run of " +
         run.started + (waiting == 1 ? " is" : " are") + " still waiting for the SysOp summary; " +
         "quorvane's next run posts it.");
  }
  const ExpiryTest expiry(today, only_level.value_or(0));
  uint32_t record = 0, marked = 0, warned = 0;
  Line(std::string(only_level ? "  " : "") +
       "  rec  name                                  level  RegoDate    from today");
  // A line a user, built in place in one buffer and written a block at a
  // time: a million users are a million lines.
  std::string out, when;
  uint16_t when_rego = 0;
  out.reserve(128 * 1024);
  const auto number = [](std::string* text, uint64_t value, size_t width) {
    char digits[20];
    size_t n = 0;
    do {
      digits[n++] = char('0' + value % 10);
      value /= 10;
    } while (value != 0);
    if (n < width) text->append(width - n, ' ');
    while (n > 0) *text += digits[--n];
  };
  const auto two = [](std::string* text, int value) {
    *text += char('0' + value / 10 % 10);
    *text += char('0' + value % 10);
  };
  while (const size_t count = files.NextBlock()) {
    for (size_t i = 0; i < count; ++i, ++record) {
      const uint8_t* user = files.block_user(i);
      const uint8_t* user_ext = files.block_user_ext(i);
      const uint16_t rego =
          GetU16({user_ext, UserExtRecord::kSize}, UserExtRecord::kRegoDateOffset);
      const CivilDate date = DecodeRegoDate(rego);
      // Users often share a RegoDate: its text is made again only when it
      // changes.
      if (when.empty() || rego != when_rego) {
        when.clear();
        when_rego = rego;
        if (date.month > 12) {
          when = "month " + std::to_string(date.month) + " (not a date: due)";
        } else if (date.day > 31) {
          when = "day " + std::to_string(date.day) + " (not a date: due)";
        } else {
          number(&when, uint64_t(date.year), 4);
          when += '-';
          two(&when, date.month);
          when += '-';
          two(&when, date.day);
          when += "  ";
          const int32_t days = DayNumber(date) - today;
          if (days == 0) {
            when += "today";
          } else {
            if (days > 0) when += "in ";
            number(&when, uint64_t(days < 0 ? -days : days), 0);
            when += (days == 1 || days == -1) ? " day" : " days";
            if (days < 0) when += " ago";
          }
        }
      }
      const std::string_view name_bytes(
          reinterpret_cast<const char*>(user) + 1,
          std::min<size_t>(user[UserRecord::kNameOffset], UserRecord::kNameCapacity));
      int32_t days_left = 0;
      bool warns = false;
      if (only_level) {
        const bool expires = expiry.Expired(user, user_ext);
        // The run's own predicate and the log's memory: the users it would
        // warn, with their days left.
        days_left = expires ? 0 : expiry.DueAWarning(user, user_ext, words.warn_days);
        warns = days_left > 0 && !remembered.WasWarned(record, std::string(name_bytes), rego);
        marked += expires ? 1 : 0;
        warned += warns ? 1 : 0;
        out += expires ? "* " : warns ? "W " : "  ";
      }
      number(&out, record, 5);
      out += "  ";
      AppendCp437AsUtf8(&out, name_bytes);
      if (name_bytes.size() < 36) out.append(36 - name_bytes.size(), ' ');
      out += "  ";
      number(&out, GetU16({user, UserRecord::kSize}, UserRecord::kSecurityOffset), 5);
      out += "  ";
      out += when;
      if (warns) {
        out += "  warned: ";
        number(&out, uint64_t(days_left), 0);
        out += days_left == 1 ? " day left" : " days left";
      }
      out += '\n';
      if (out.size() >= 64 * 1024) {
        Out(out);
        out.clear();
      }
    }
  }
  Out(out);
  files.Close();
  if (only_level) {
    Line(std::to_string(marked) + " of " + std::to_string(record) + " user" +
         (record == 1 ? "" : "s") + " would be expired today by quorvane with -E" +
         std::to_string(*only_level));
    if (words.warn_days > 0) {
      Line(std::to_string(warned) + (warned == 1 ? " user" : " users") +
           " would be warned today by quorvane with -W" + std::to_string(words.warn_days));
    }
  }
  return 0;
}

int Inspector::Upcoming(const std::vector<std::string>& args) {
  const RunWords words = ParseRunWords("upcoming", args);
  if (!words.only_level) throw UsageError("upcoming: give the level with -E");
  Load(words.dir);
  const int32_t today = TodayDayNumber(host_->Now());
  const ExpiryTest expiry(today, *words.only_level);
  // Day by day up to a month ahead, week by week beyond.
  const uint32_t step = words.look_ahead <= 31 ? 1 : 7;
  std::vector<uint32_t> rows((words.look_ahead + step - 1) / step, 0);
  uint32_t tonight = 0, total = 0;
  UserFiles files(host_, config_.UserBaseDir(), OpenMode::kReadOnly);
  while (const size_t count = files.NextBlock()) {
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* user = files.block_user(i);
      const uint8_t* ext = files.block_user_ext(i);
      if (expiry.Expired(user, ext)) {
        ++tonight;
      } else if (const int32_t days = expiry.DueAWarning(user, ext, int32_t(words.look_ahead));
                 days > 0) {
        ++rows[size_t(days - 1) / step];
        ++total;
      }
    }
  }
  files.Close();
  // The day a row stands for, as YYYY-MM-DD.
  const auto date_in = [today](int32_t days) {
    const CivilDate date = CivilDateOf(today + days);
    return DateText(date.year, date.month, date.day);
  };
  const uint32_t most = rows.empty() ? 0 : *std::max_element(rows.begin(), rows.end());
  const std::string label_head = step == 1 ? "day         " : "week from   ";
  const size_t bar_width = 80 - label_head.size() - 8;
  const char block = host_->OutIsTerminal() ? char(219) : '#';  // a full block in code page 437
  Line("Users at level " + std::to_string(*words.only_level) + " who lose access in the next " +
       std::to_string(words.look_ahead) + (words.look_ahead == 1 ? " day" : " days") + ":");
  Line(label_head + "  users");
  for (size_t r = 0; r < rows.size(); ++r) {
    char count[16];
    std::snprintf(count, sizeof count, "%7u ", rows[r]);
    const size_t bar = most == 0 ? 0 : (size_t(rows[r]) * bar_width + most - 1) / most;
    Line(date_in(int32_t(r * step + 1)) + "  " + count + std::string(bar, block));
  }
  Line(std::to_string(total) + (total == 1 ? " user loses" : " users lose") + " access within " +
       std::to_string(words.look_ahead) + (words.look_ahead == 1 ? " day" : " days") + "; " +
       std::to_string(tonight) + (tonight == 1 ? " is" : " are") +
       " past the date already and would go in tonight's run.");
  return 0;
}

int Inspector::Runs(const std::vector<std::string>& args) {
  if (args.size() != 1) throw UsageError("runs: give BBSDIR");
  Load(args[0]);
  const std::optional<BbsIdentity> bbs = IdentifyUserBase(host_, config_.UserBaseDir());
  const std::vector<RunHistory> history =
      bbs ? ReadRunHistory(host_, *bbs) : std::vector<RunHistory>{};
  Line("Runs of this BBS, newest first (the id is what quorvane --undo takes):");
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    const RunHistory& run = *it;
    std::string outcome = run.undone        ? "undone"
                          : !run.ended      ? "stopped"
                          : run.status != 0 ? "stopped " + std::to_string(run.status)
                                            : "done";
    if (run.undo_run) outcome += " (an undo)";
    char counts[64];
    std::snprintf(counts, sizeof counts, "lowered %u  warned %u  ", unsigned(run.lowered.size()),
                  unsigned(run.warned));
    Line(run.id + "  " + run.started + "  " + counts + outcome);
  }
  // Users lowered and warned per month, the last twelve months.
  const LocalTime now = host_->Now();
  struct Month {
    int year, month;
    uint32_t lowered = 0, warned = 0;
  };
  std::vector<Month> months;
  for (int back = 11; back >= 0; --back) {
    int year = now.year, month = now.month - back;
    while (month < 1) {
      month += 12;
      --year;
    }
    months.push_back(Month{year, month});
  }
  for (const RunHistory& run : history) {
    const int year = std::atoi(run.started.substr(0, 4).c_str());
    const int month = std::atoi(run.started.substr(5, 2).c_str());
    for (Month& m : months) {
      if (m.year == year && m.month == month && !run.undo_run) {
        m.lowered += run.undone ? 0 : uint32_t(run.lowered.size());
        m.warned += run.warned;
      }
    }
  }
  uint32_t most = 0;
  for (const Month& m : months) most = std::max({most, m.lowered, m.warned});
  const char block = host_->OutIsTerminal() ? char(219) : '#';  // a full block in code page 437
  constexpr size_t kBarWidth = 56;
  Line("Users lowered and warned per month, the last twelve months:");
  for (const Month& m : months) {
    for (const bool warned : {false, true}) {
      const uint32_t count = warned ? m.warned : m.lowered;
      char label[48];
      std::snprintf(label, sizeof label, "%s  %-7s %6u",
                    warned ? "       "
                           : (std::to_string(m.year) + "-" + (m.month < 10 ? "0" : "") +
                              std::to_string(m.month))
                                 .c_str(),
                    warned ? "warned" : "lowered", count);
      const size_t bar = most == 0 ? 0 : (size_t(count) * kBarWidth + most - 1) / most;
      Line(label + (bar == 0 ? std::string() : " " + std::string(bar, block)));
    }
  }
  return 0;
}

int Inspector::Area(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  std::optional<uint32_t> last;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--last" && i + 1 < args.size()) {
      last = ParseNumber(args[++i], "count", 1, 65535);
    } else if (!args[i].empty() && args[i][0] == '-' && args[i].size() > 1 && args[i][1] == '-') {
      throw UsageError("area: unknown option " + args[i]);
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.size() != 2) throw UsageError("area: give BBSDIR and an area number");
  const uint16_t area = uint16_t(ParseNumber(positional[1], "area", kFirstArea, kLastArea));
  Load(positional[0]);
  const AreaPaths paths = AreaPathsFor(config_.MsgBaseDir(), area);
  FileHandle headers, texts;
  if (FileHandle::TryOpen(host_, paths.header_file, OpenMode::kReadOnly, &headers) != 0) {
    Line("Area " + std::to_string(area) + " has no messages (" + paths.header_file + ")");
    return 0;
  }
  const uint64_t count = headers.Size() / MessageHeader::kSize;
  const bool have_texts =
      FileHandle::TryOpen(host_, paths.text_file, OpenMode::kReadOnly, &texts) == 0;
  const uint64_t first = last && *last < count ? count - *last : 0;
  Line("Area " + std::to_string(area) + ": " + std::to_string(count) + " message" +
       (count == 1 ? "" : "s"));
  ForEachHeader(&headers, first, count, [&](uint64_t number, const MessageHeader& header) {
    const LocalTime t = UnpackDateTime(header.stamp);
    char when[48];
    std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    Line("");
    Line(std::string("#") + std::to_string(number) + "  " + when);
    Line("From:    " + header.from_name);
    Line("To:      " + header.to_name);
    Line("Subject: " + header.subject);
    if (!have_texts || header.text_length > (1u << 24)) {
      Line("(text cannot be shown)");
      return;
    }
    std::string text(header.text_length, '\0');
    const size_t got = texts.Read(header.text_start,
                                  std::span(reinterpret_cast<uint8_t*>(text.data()), text.size()));
    text.resize(got);
    if (!text.empty() && text.back() == '\0') text.pop_back();
    size_t pos = 0;
    while (pos < text.size()) {
      size_t cr = text.find('\r', pos);
      if (cr == std::string::npos) cr = text.size();
      std::string line = "  ";
      line.append(text, pos, cr - pos);
      Line(line);
      pos = cr + 1;
    }
  });
  return 0;
}

void Inspector::CheckUsers() {
  const std::string base = config_.UserBaseDir();
  const std::optional<uint64_t> users = SizeOf(base + "USERS.BBS");
  const std::optional<uint64_t> ext = SizeOf(base + "USERSEXT.BBS");
  if (!users) Problem(base + "USERS.BBS: cannot be opened");
  if (!ext) Problem(base + "USERSEXT.BBS: cannot be opened");
  if (users && *users % UserRecord::kSize != 0) {
    Problem(base + "USERS.BBS: length " + std::to_string(*users) +
            " is not a whole number of 128-byte records");
  }
  if (ext && *ext % UserExtRecord::kSize != 0) {
    Problem(base + "USERSEXT.BBS: length " + std::to_string(*ext) +
            " is not a whole number of 320-byte records");
  }
  if (users && ext && *ext / UserExtRecord::kSize < *users / UserRecord::kSize) {
    Problem(base + "USERSEXT.BBS: " + std::to_string(*ext / UserExtRecord::kSize) +
            " records for " + std::to_string(*users / UserRecord::kSize) + " users");
  }
}

int Inspector::Check(const std::vector<std::string>& args) {
  if (args.size() != 1) throw UsageError("check: give BBSDIR");
  Load(args[0]);
  CheckUsers();
  MessageBaseCheck check(host_, config_.MsgBaseDir());
  uint64_t notes = 0;
  check.Run([&](const Finding& finding) {
    if (finding.problems == 0) {
      Line("Note: " + finding.text);
      ++notes;
    } else {
      Line(finding.text);
      problems_ += finding.problems;
    }
  });
  const uint64_t messages = check.messages();
  if (problems_ == 0) {
    Line("No problems found: " + std::to_string(messages) +
         (messages == 1 ? " message" : " messages") + " in " + std::to_string(check.areas()) +
         (check.areas() == 1 ? " area." : " areas.") +
         (notes == 0   ? ""
          : notes == 1 ? " One note."
                       : " " + std::to_string(notes) + " notes."));
    return 0;
  }
  Line(std::to_string(problems_) + (problems_ == 1 ? " problem" : " problems") + " found.");
  return kProblems;
}

int Inspector::Sample(const std::vector<std::string>& args) {
  std::string dir;
  uint32_t users = 12;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--users" && i + 1 < args.size()) {
      users = ParseNumber(args[++i], "user count", 1, 10000000);
    } else if (dir.empty() && !args[i].empty() && args[i][0] != '-') {
      dir = args[i];
    } else {
      throw UsageError("sample: unexpected argument " + args[i]);
    }
  }
  if (dir.empty()) throw UsageError("sample: no DIR given");
  FileHandle existing;
  if (FileHandle::TryOpen(host_, dir + "/EZY/CONFIG.EZY", OpenMode::kReadOnly, &existing) == 0) {
    throw UsageError("sample: " + dir + " holds a BBS already");
  }
  const SampleSummary summary = WriteSampleBbs(host_, dir, users, host_->Now());
  Out("Wrote a sample BBS of " + std::to_string(summary.users) + " users under " + dir + "; " +
      std::to_string(summary.due) + " of them are due at level 20.\n");
  Out("Try it:\n");
  Out("  export QUORVANE_DRIVE_C=" + dir + "\n");
  Out("  cd " + dir + " && quorvane C:\\\\EZY -L10 -E20 -U2 -S1\n");
  return 0;
}

}  // namespace

int RunInspect(const std::vector<std::string>& args, Host* host) {
  Inspector inspector(host);
  int status = 0;
  try {
    if (args.empty()) {
      host->WriteErr(kHelp);  // called wrongly: the usage goes with the errors
      status = kUsage;
    } else if (args[0] == "--help" || args[0] == "-h") {
      host->WriteOut(kHelp);
    } else if (args[0] == "--version") {
      host->WriteOut("quorvane-inspect, of Quorvane v1.00a\n");
    } else {
      const std::vector<std::string> rest(args.begin() + 1, args.end());
      for (const std::string& arg : rest) {
        if (arg == "--help" || arg == "-h") {
          host->WriteOut(kHelp);
          host->FlushOut();
          return 0;
        }
      }
      const std::string& command = args[0];
      if (command == "users") {
        status = inspector.Users(rest);
      } else if (command == "area") {
        status = inspector.Area(rest);
      } else if (command == "upcoming") {
        status = inspector.Upcoming(rest);
      } else if (command == "runs") {
        status = inspector.Runs(rest);
      } else if (command == "check") {
        status = inspector.Check(rest);
      } else if (command == "sample") {
        status = inspector.Sample(rest);
      } else {
        throw UsageError("unknown command " + command);
      }
    }
  } catch (const UsageError& error) {
    host->WriteErr("quorvane-inspect: " + Cp437ToUtf8(error.message()) +
                   " (see quorvane-inspect --help)\n");
    status = kUsage;
  } catch (const FatalError& fatal) {
    std::string err = "quorvane-inspect: " + Cp437ToUtf8(fatal.message) + "\n";
    if (!fatal.why.empty()) err += "quorvane-inspect: " + Cp437ToUtf8(fatal.why) + "\n";
    host->WriteErr(err);
    status = kProblems;
  } catch (const RunError& error) {
    host->WriteErr("quorvane-inspect: " + Cp437ToUtf8(error.Describe()) + "\n");
    status = kProblems;
  } catch (const std::bad_alloc&) {
    host->WriteErr("quorvane-inspect: out of memory\n");
    status = kProblems;
  }
  host->FlushOut();
  return status;
}

}  // namespace quorvane
