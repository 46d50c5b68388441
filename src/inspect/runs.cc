// quorvane-inspect runs: the history of runs, and the months at a glance.
#include "journal/runs.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <optional>

#include "bbsdata/bbs_files.h"
#include "common/cp437.h"
#include "host/ascii.h"
#include "host/error.h"
#include "host/local_time.h"
#include "inspect/inspector.h"
#include "journal/history.h"
#include "journal/journal.h"

namespace quorvane {

namespace {

// A month's counts of users lowered and warned.
struct MonthCount {
  int year, month;
  uint32_t lowered = 0, warned = 0;
};

// The last twelve months, to now's, oldest first.
std::vector<MonthCount> LastTwelveMonths(const LocalTime& now) {
  std::vector<MonthCount> months;
  for (int back = 11; back >= 0; --back) {
    int year = now.year, month = now.month - back;
    while (month < 1) {
      month += 12;
      --year;
    }
    months.push_back(MonthCount{year, month});
  }
  return months;
}

// Ids and stamps are ASCII: the listing is gathered as it is and written
// a block at a time. It is written as it is read, so its columns have
// widths fixed beforehand: the widest id a run can have (a process
// number of 7 digits, Linux's largest) and counts of up to 7 digits.
constexpr size_t kIdWidth = 23;

// A run's line of the listing, appended to *listing.
void AppendRunLine(std::string* listing, const RunHistory& run) {
  *listing += run.id;
  if (run.id.size() < kIdWidth) listing->append(kIdWidth - run.id.size(), ' ');
  *listing += "  ";
  *listing += run.started;
  *listing += "  ";
  AppendDecimal(listing, run.lowered_count, 7);
  *listing += "  ";
  AppendDecimal(listing, run.warned, 6);
  *listing += "  ";
  AppendRunState(listing, run);
  if (run.undo_run) {
    *listing += " (an undo: ";
    *listing += Plural(run.put_back, "user");
    *listing += " restored)";
  }
  *listing += '\n';
}

// A night's users counted in its month, when that is one of months (which
// are consecutive: the place of a run's month is its distance from the
// first, first counted from year 0); an undo counts in none.
void CountInItsMonth(std::vector<MonthCount>* months, int64_t first, const RunHistory& run) {
  const std::string_view started = run.started;
  const std::optional<uint64_t> year = ReadDecimal(started.substr(0, 4));
  const std::optional<uint64_t> month = ReadDecimal(started.substr(5, 2));
  if (!year || !month || run.undo_run) return;
  const int64_t at = int64_t(*year) * 12 + int64_t(*month) - 1 - first;
  if (at < 0 || at >= int64_t(months->size())) return;
  (*months)[size_t(at)].lowered += run.undone ? 0 : run.lowered_count;
  (*months)[size_t(at)].warned += run.warned;
}

// One line a month: the counts, then one bar of both, lowered in full
// blocks and warned in shaded ones, scaled to the busiest month; the
// title first. terminal: the blocks of code page 437, else # and =.
std::vector<std::string> MonthLines(const std::vector<MonthCount>& months, bool terminal) {
  uint32_t most = 0;
  for (const MonthCount& m : months) most = std::max(most, m.lowered + m.warned);
  const char lowered_block = terminal ? char(219) : '#';  // a full block in code page 437
  const char warned_block = terminal ? char(177) : '=';   // a medium shade
  constexpr size_t kBarWidth = 38;
  std::vector<std::string> lines;
  lines.push_back("Users lowered (" + std::string(1, lowered_block) + ") and warned (" +
                  std::string(1, warned_block) + ") per month, the last twelve months:");
  for (const MonthCount& m : months) {
    // "2026-12  lowered     12  warned      3  ####=".
    std::string line;
    AppendDate(&line, m.year, m.month, 1, DateOrder::kMonthOnly);
    line += "  lowered ";
    AppendDecimal(&line, m.lowered, 6);
    line += "  warned ";
    AppendDecimal(&line, m.warned, 6);
    const auto width = [&](uint32_t count) {
      return most == 0 ? size_t(0) : (size_t(count) * kBarWidth + most - 1) / most;
    };
    const size_t lowered = width(m.lowered);
    const size_t warned = std::min(width(m.warned), kBarWidth - std::min(lowered, kBarWidth));
    if (lowered + warned > 0) {
      line += "  ";
      line.append(lowered, lowered_block);
      line.append(warned, warned_block);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace

int Inspector::Runs(const std::vector<std::string>& args) {
  if (args.size() != 1) throw Error::Usage("runs: give BBSDIR");
  Load(args[0]);
  const std::optional<Journal> journal = JournalOf(host_, paths_.user_base, constant_);
  if (journal) Line("Journal: " + journal->HostPath());
  Line("Runs of this BBS, newest first (the id is what quorvane --undo takes):");
  // Users lowered and warned per month, the last twelve months, counted as
  // the runs are listed.
  std::vector<MonthCount> months = LastTwelveMonths(host_->Now());
  const int64_t first = int64_t(months.front().year) * 12 + months.front().month - 1;
  Line("Run                      Started              Lowered  Warned  State");
  std::string listing;
  const auto list = [&](const RunHistory& run) {
    AppendRunLine(&listing, run);
    if (listing.size() >= 64 * 1024) {
      Out(listing);
      listing.clear();
    }
    CountInItsMonth(&months, first, run);
  };
  if (journal) ForEachRunNewestFirst(host_, *journal, list, {}, RunDetail::kListed);
  Out(listing);
  for (const std::string& line : MonthLines(months, host_->OutIsTerminal())) Line(line);
  return 0;
}

}  // namespace quorvane
