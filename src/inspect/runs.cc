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
  const std::vector<RunHistory> history =
      journal ? ReadRunHistory(host_, *journal) : std::vector<RunHistory>{};
  if (journal) Line("Journal: " + journal->HostPath());
  Line("Runs of this BBS, newest first (the id is what quorvane --undo takes):");
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    const RunHistory& run = *it;
    std::string outcome = run.undone        ? "undone"
                          : !run.ended      ? "stopped"
                          : run.status != 0 ? "stopped " + std::to_string(run.status)
                                            : "done";
    if (run.undo_run) outcome += " (an undo)";
    std::string line = run.id + "  " + run.started + "  lowered ";
    AppendDecimal(&line, run.lowered_count);
    line += "  warned ";
    AppendDecimal(&line, run.warned);
    Line(line + "  " + outcome);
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
    const std::optional<LocalTime> started = ReadStamp(run.started.substr(0, 19));
    if (!started) continue;
    const int year = started->year, month = started->month;
    for (Month& m : months) {
      if (m.year == year && m.month == month && !run.undo_run) {
        m.lowered += run.undone ? 0 : run.lowered_count;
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
