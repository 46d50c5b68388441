// quorvane-inspect upcoming: who loses access on each of the coming days.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <optional>

#include "bbsdata/bbs_files.h"
#include "bbsdata/dates.h"
#include "host/ascii.h"
#include "host/error.h"
#include "host/local_time.h"
#include "inspect/inspector.h"

namespace quorvane {

// Counts the users at one level by the day their access ends, then prints a row with a bar for
// each day or week. The counting finishes before any row is printed, because the bars are scaled
// to the fullest row.
int Inspector::Upcoming(const std::vector<std::string>& args) {
  const RunWords words = ParseRunWords("upcoming", args);
  if (!words.only_level) throw Error::Usage("upcoming: give the level with -E");
  Load(words.dir);
  const int32_t today = TodayDayNumber(host_->Now());
  const ExpiryTest expiry(today, *words.only_level);
  // Day by day up to a month ahead, week by week beyond.
  const uint32_t step = words.look_ahead <= 31 ? 1 : 7;
  // Rounded up, so that a last, shorter week gets its row: 40 days ahead make (40 + 6) / 7 = 6
  // rows, the last for days 36 to 40.
  std::vector<uint32_t> rows((words.look_ahead + step - 1) / step, 0);
  uint32_t tonight = 0, total = 0;
  ForEachComing(*words.only_level, int32_t(words.look_ahead),
                [&](uint64_t, const uint8_t*, int32_t days) {
                  if (days == 0) {
                    ++tonight;
                  } else {
                    // Day 1 is the first day of row 0: by weeks, day 7 still falls in row 0 and
                    // day 8 in row 1.
                    ++rows[size_t(days - 1) / step];
                    ++total;
                  }
                });
  // The day a row stands for, as YYYY-MM-DD.
  const auto date_in = [today](int32_t days) {
    const CivilDate date = CivilDateOf(today + days);
    std::string text;
    AppendDate(&text, date.year, date.month, date.day);
    return text;
  };
  // A look-ahead of 0 leaves no rows, and max_element would then return an end that can't be read.
  const uint32_t most = rows.empty() ? 0 : *std::max_element(rows.begin(), rows.end());
  const std::string label_head = step == 1 ? "day         " : "week from   ";
  // Both heads are 12 characters, which leaves 60 for the bar: date, gap, count and blank take the
  // other 20 of 80 columns.
  const size_t bar_width = 80 - label_head.size() - 8;
  const char block = host_->OutIsTerminal() ? char(219) : '#';  // a full block in code page 437
  Line("Users at level " + std::to_string(*words.only_level) + " who lose access in the next " +
       Plural(words.look_ahead, "day") + ":");
  Line(label_head + "  users");
  for (size_t r = 0; r < rows.size(); ++r) {
    std::string count;
    AppendDecimal(&count, rows[r], 7);
    count += ' ';
    // Rounded up, so a row with even one user shows a block: 1 of at most 200 gives (60 + 199) /
    // 200 = 1.
    const size_t bar = most == 0 ? 0 : (size_t(rows[r]) * bar_width + most - 1) / most;
    Line(date_in(int32_t(r * step + 1)) + "  " + count + std::string(bar, block));
  }
  Line(Plural(total, "user") + (total == 1 ? " loses" : " lose") + " access within " +
       Plural(words.look_ahead, "day") + "; " + std::to_string(tonight) +
       (tonight == 1 ? " is" : " are") + " past the date already and would go in tonight's run.");
  return 0;
}

}  // namespace quorvane
