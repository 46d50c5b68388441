// quorvane-inspect users: the users as quorvane sees them, and whom a run would expire or
// warn.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <optional>

#include "bbsdata/bbs_files.h"
#include "bbsdata/dates.h"
#include "bbsdata/records.h"
#include "common/coding.h"
#include "common/cp437.h"
#include "host/ascii.h"
#include "host/dos_path.h"
#include "host/local_time.h"
#include "inspect/inspector.h"
#include "journal/journal.h"
#include "journal/reader.h"
#include "journal/runs.h"

namespace quorvane {

namespace {

// A line for each run whose summary still waits, with how many users it
// lowered are still waiting for it.
std::vector<std::string> SummariesWaiting(const RunLogState& remembered, UserFiles* files) {
  std::vector<std::string> lines;
  for (const PendingRun& run : remembered.pending) {
    const size_t waiting =
        NamesLowered(run, [&](uint64_t record, std::string_view name, uint16_t level) {
          return files->Holds(record, name, level);
        }).size();
    if (waiting == 0) continue;
    lines.push_back(Plural(waiting, "user") + " lowered by the run of " + run.started +
                    (waiting == 1 ? " is" : " are") + " still waiting for the SysOp summary; " +
                    "quorvane's next run posts it.");
  }
  return lines;
}

// *when made the listing's text of a RegoDate: the date and how far from
// today, or what in it is not a date.
void SetRegoDateText(std::string* when, uint16_t rego, int32_t today) {
  const CivilDate date = DecodeRegoDate(rego);
  when->clear();
  if (date.month > 12) {
    *when = "month " + std::to_string(date.month) + " (not a date: due)";
  } else if (date.day > 31) {
    *when = "day " + std::to_string(date.day) + " (not a date: due)";
  } else {
    AppendDate(when, date.year, date.month, date.day);
    *when += "  ";
    const int32_t days = DayNumber(date) - today;
    if (days == 0) {
      *when += "today";
    } else {
      if (days > 0) *when += "in ";
      AppendDecimal(when, uint64_t(days < 0 ? -days : days), 0);
      *when += (days == 1 || days == -1) ? " day" : " days";
      if (days < 0) *when += " ago";
    }
  }
}

// Writes one user's line from at on, where there is room for the longest
// line, and returns its end: mark ("* ", "W " or none), the record, the
// name in its 36 columns, the level, the RegoDate's text, and the days
// left of a user warned (0: none).
char* WriteUserLine(char* at, std::string_view mark, uint64_t record, std::string_view name_bytes,
                    uint16_t level, std::string_view when, int32_t warned_days_left) {
  const auto put = [&at](std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    at += text.size();
  };
  // The blanks that pad a name to its 36 columns: all 36 written at once
  // (room is there), as many kept as the name leaves.
  static constexpr std::array<char, 36> kBlanks = [] {
    std::array<char, 36> blanks{};
    blanks.fill(' ');
    return blanks;
  }();
  put(mark);
  at = WriteDecimal(at, record, 5);
  put("  ");
  at = WriteCp437AsUtf8(at, name_bytes);
  std::memcpy(at, kBlanks.data(), kBlanks.size());
  if (name_bytes.size() < 36) at += 36 - name_bytes.size();
  put("  ");
  at = WriteDecimal(at, level, 5);
  put("  ");
  put(when);
  if (warned_days_left > 0) {
    put("  warned: ");
    put(Plural(uint64_t(warned_days_left), "day"));
    put(" left");
  }
  *at++ = '\n';
  return at;
}

}  // namespace

int Inspector::Users(const std::vector<std::string>& args) {
  const RunWords words = ParseRunWords("users", args);
  const std::string& dir = words.dir;
  const std::optional<uint16_t> only_level = words.only_level;
  Load(dir);
  const int32_t today = TodayDayNumber(host_->Now());
  UserFiles files(host_, paths_.user_base, OpenMode::kReadOnly);
  // What the journal beside USERS.BBS says is still owed.
  const std::optional<Journal> journal = JournalOf(host_, paths_.user_base, constant_);
  const RunLogState remembered = journal ? ReadRunLog(host_, *journal, today) : RunLogState{};
  for (const std::string& line : SummariesWaiting(remembered, &files)) Line(line);
  const ExpiryTest expiry(today, only_level.value_or(0));
  uint32_t record = 0, marked = 0, warned = 0;
  Line(std::string(only_level ? "  " : "") +
       "  rec  name                                  level  RegoDate    from today");
  // A line a user, written through a pointer into a block of the listing
  // with room for a whole line, and the block written out when full: a
  // million users are a million lines, and a check of room on every
  // append would cost more than the bytes.
  constexpr size_t kBlock = 64 * 1024;
  constexpr size_t kLongestLine = 1024;  // a name of 35 bytes is at most 105 of UTF-8
  const std::unique_ptr<char[]> block(new char[kBlock + kLongestLine]);
  char* at = block.get();
  std::string when;
  uint16_t when_rego = 0;
  while (const size_t count = files.NextBlock()) {
    for (size_t i = 0; i < count; ++i, ++record) {
      const uint8_t* user = files.block_user(i);
      const uint8_t* user_ext = files.block_user_ext(i);
      const uint16_t rego = UserExtRecord::RegoDateAt(user_ext);
      // Users often share a RegoDate: its text is made again only when it
      // changes.
      if (when.empty() || rego != when_rego) {
        when_rego = rego;
        SetRegoDateText(&when, rego, today);
      }
      const std::string_view name_bytes = UserRecord::NameBytesAt(user);
      int32_t days_left = 0;
      bool warns = false;
      std::string_view mark = "";  // none without a level
      if (only_level) {
        // A record marked deleted is no user: the night passes it over.
        const bool deleted = UserRecord::DeletedAt(user);
        const bool expires = !deleted && expiry.Expired(user, user_ext);
        // The run's own predicate and the log's memory: the users it would
        // warn, with their days left.
        days_left = expires || deleted ? 0 : expiry.DueAWarning(user, user_ext, words.warn_days);
        warns = days_left > 0 && !remembered.WasWarned(std::string(name_bytes), rego);
        marked += expires ? 1 : 0;
        warned += warns ? 1 : 0;
        mark = expires ? "* " : warns ? "W " : "  ";
      }
      at = WriteUserLine(at, mark, record, name_bytes, UserRecord::SecurityAt(user), when,
                         warns ? days_left : 0);
      if (size_t(at - block.get()) >= kBlock) {
        host_->WriteOut(std::string_view(block.get(), size_t(at - block.get())));
        at = block.get();
      }
    }
  }
  host_->WriteOut(std::string_view(block.get(), size_t(at - block.get())));
  files.Close();
  if (only_level) {
    Line(std::to_string(marked) + " of " + Plural(record, "user") +
         " would be expired today by quorvane with -E" + std::to_string(*only_level));
    if (words.warn_days > 0) {
      Line(Plural(warned, "user") + " would be warned today by quorvane with -W" +
           std::to_string(words.warn_days));
    }
  }
  return 0;
}

}  // namespace quorvane
