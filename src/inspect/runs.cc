// quorvane-inspect runs: the history of runs, and the months at a glance.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <optional>

#include "bbsdata/bbs_files.h"
#include "bbsdata/run_log.h"
#include "host/ascii.h"
#include "host/error.h"
#include "host/local_time.h"
#include "inspect/inspector.h"

namespace quorvane {

int Inspector::Runs(const std::vector<std::string>& args) {
  if (args.size() != 1) throw Error::Usage("runs: give BBSDIR");
  Load(args[0]);
  const std::optional<BbsIdentity> bbs = IdentifyUserBase(host_, config_.UserBaseDir());
  const std::optional<Journal> journal =
      bbs ? std::optional<Journal>(Journal{config_.UserBaseDir(), *bbs}) : std::nullopt;
  if (journal) Line("Journal: " + journal->HostPath());
  Line("Runs of this BBS, newest first (the id is what quorvane --undo takes):");
  // Users lowered and warned per month, the last twelve months, counted as
  // the runs are listed.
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
  // The months are consecutive: the place of a run's month is its
  // distance from the first.
  const int64_t first = int64_t(months.front().year) * 12 + months.front().month - 1;
  // Ids and stamps are ASCII: the listing is gathered as it is and written
  // a block at a time.
  std::string listing;
  const auto list = [&](const RunHistory& run) {
    listing += run.id;
    listing += "  ";
    listing += run.started;
    listing += "  lowered ";
    AppendDecimal(&listing, run.lowered_count);
    listing += "  warned ";
    AppendDecimal(&listing, run.warned);
    listing += "  ";
    if (run.undone) {
      listing += "undone";
    } else if (!run.restored.empty()) {
      listing += "undone in part";  // a user whose record was locked is left to a later undo
    } else if (!run.ended) {
      listing += "stopped";
    } else if (run.status != 0) {
      listing += "stopped ";
      AppendDecimal(&listing, uint64_t(run.status));
    } else {
      listing += "done";
    }
    if (run.undo_run) listing += " (an undo)";
    listing += '\n';
    if (listing.size() >= 64 * 1024) {
      Out(listing);
      listing.clear();
    }
    const std::string_view started = run.started;
    const std::optional<uint64_t> year = ReadDecimal(started.substr(0, 4));
    const std::optional<uint64_t> month = ReadDecimal(started.substr(5, 2));
    if (!year || !month || run.undo_run) return;
    const int64_t at = int64_t(*year) * 12 + int64_t(*month) - 1 - first;
    if (at < 0 || at >= int64_t(months.size())) return;
    months[size_t(at)].lowered += run.undone ? 0 : run.lowered_count;
    months[size_t(at)].warned += run.warned;
  };
  if (journal) ForEachRunNewestFirst(host_, *journal, list);
  Out(listing);
  uint32_t most = 0;
  for (const Month& m : months) most = std::max({most, m.lowered, m.warned});
  const char block = host_->OutIsTerminal() ? char(219) : '#';  // a full block in code page 437
  constexpr size_t kBarWidth = 56;
  Line("Users lowered and warned per month, the last twelve months:");
  for (const Month& m : months) {
    for (const bool warned : {false, true}) {
      const uint32_t count = warned ? m.warned : m.lowered;
      // "2026-12  lowered     12", then "         warned       3".
      std::string label;
      if (warned) {
        label = "       ";
      } else {
        AppendDate(&label, m.year, m.month, 1, DateOrder::kMonthOnly);
      }
      label += warned ? "  warned  " : "  lowered ";
      AppendDecimal(&label, count, 6);
      const size_t bar = most == 0 ? 0 : (size_t(count) * kBarWidth + most - 1) / most;
      Line(label + (bar == 0 ? std::string() : " " + std::string(bar, block)));
    }
  }
  return 0;
}

}  // namespace quorvane
