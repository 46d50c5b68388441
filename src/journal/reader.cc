// Reading the journal for what a night still needs; before it is adopted,
// the logs of the version before.
#include "journal/reader.h"

#include <map>
#include <optional>
#include <unordered_set>

#include "bbsdata/bbs_files.h"
#include "bbsdata/records.h"
#include "host/error.h"
#include "journal/fold.h"
#include "journal/line_format.h"
#include "journal/log_lines.h"

namespace quorvane {

namespace {

// The decision of which BBS a start line of the version before names,
// each spelling looked up once: by identity (bbs=DEVICE:INODE), or, in
// older lines, by its directory.
class SameBbs {
 public:
  SameBbs(Host* host, const BbsIdentity& bbs) : host_(host), bbs_(bbs) {}
  bool operator()(const ParsedLine& line) {
    // bbs= is the version before's own key: no line of ours writes it.
    if (const std::optional<std::string_view> key = Field(line.fields, "bbs")) {
      return *key == bbs_.Key();
    }
    const std::optional<std::string_view> dir = line.values.dir;
    if (!dir) return false;
    const std::string spelling = UnescapeLogText(*dir);
    const auto it = spelling_is_ours_.find(spelling);
    if (it != spelling_is_ours_.end()) return it->second;
    const std::optional<BbsIdentity> found = IdentifyBbs(host_, spelling);
    const bool ours = found && *found == bbs_;
    spelling_is_ours_.emplace(spelling, ours);
    return ours;
  }

 private:
  Host* host_;
  const BbsIdentity& bbs_;
  std::map<std::string, bool> spelling_is_ours_;
};

}  // namespace

void ReadJournal(Host* host, const Journal& journal, bool with_archive, LogReader* reader,
                 const LineVisit& visit) {
  FileHandle log, archive;
  // Both opened before either is read: a rotation between the two opens
  // would leave the lines of the journal it replaced in neither.
  const Found at_log = OpenToRead(host, journal.log(), &log);
  const Found at_archive =
      with_archive ? OpenToRead(host, journal.archive(), &archive) : Found::kNothing;
  std::string covers;
  if (at_log == Found::kJournal) {
    for (FileHandle* file : {&archive, &log}) {
      if (file == &archive && at_archive != Found::kJournal) continue;
      ForEachLogLine(file, [&](std::string_view line) {
        if (RunRecord* owner = reader->Take(line, &covers)) visit(line, covers, owner);
      });
    }
    return;
  }
  log.Close();
  archive.Close();
  // The version before: its files in the current directory (which may be
  // this very directory), archive first, and of their runs only this BBS's.
  reader->KeepOnly(SameBbs(host, journal.bbs));
  std::unordered_set<std::string> seen;
  for (const std::string& path :
       {std::string(kWorkingDirectoryArchive), std::string(kWorkingDirectoryLog), journal.archive(),
        journal.log()}) {
    FileHandle file;
    if (OpenToRead(host, path, &file) != Found::kOther) continue;
    ForEachLogLine(&file, [&](std::string_view line) {
      if (!seen.emplace(line).second) return;
      if (RunRecord* owner = reader->Take(line, &covers)) visit(line, covers, owner);
    });
  }
}

RunLogState ReadRunLog(Host* host, const Journal& journal, int32_t today_day) {
  LogReader first;
  std::optional<LogReader> again;
  FileHandle log;
  if (OpenToRead(host, journal.log(), &log) == Found::kJournal) {
    RunsNotHeld not_held;
    ForEachLogLine(&log, [&](std::string_view line) {
      first.Take(line);
      not_held.Take(line);
    });
    // An undo of a run that had left the journal, stopped before its
    // Restored message: that run is read back from the archive, and the
    // journal read again after it, so that the message is owed now, not
    // only once a rotation carries the run back. Only then is the archive
    // read at all.
    if (std::set<std::string, std::less<>> owing = not_held.Owing(); !owing.empty()) {
      FileHandle archive;
      if (OpenToRead(host, journal.archive(), &archive) == Found::kJournal) {
        again.emplace();
        const uint64_t begin = AfterJournalLine(&archive);
        for (const auto& [id, lines] : LinesOfRuns(&archive, begin, std::move(owing))) {
          for (const std::string& line : lines) again->Take(line);
        }
        ForEachLogLine(&log, [&](std::string_view line) { again->Take(line); });
      }
    }
  } else {
    log.Close();
    ReadJournal(host, journal, false, &first,
                [](std::string_view, const std::string&, RunRecord*) {});
  }
  const LogReader& reader = again ? *again : first;
  RunLogState state;
  for (const RunRecord* record : reader.InOrder()) {
    if (record->history.archived) continue;
    Needs needs = NeedsOf(*record, today_day);
    state.open.insert(state.open.end(), needs.open.begin(), needs.open.end());
    for (size_t i = 0; i < record->warned.size(); ++i) {
      const auto& [name, rego] = record->warned[i];
      if (DayOfRegoText(rego) >= today_day) {
        state.warned.emplace(name, rego);
      }
    }
    if (!needs.unsummarized.empty()) {
      PendingRun run = record->Pending();
      run.users = std::move(needs.unsummarized);
      run.intent = record->summary_intent;
      state.pending.push_back(std::move(run));
    }
    if (!needs.restored_untold.empty() || !needs.left_alone_untold.empty()) {
      OwedRestore owed;
      owed.id = record->history.id;
      owed.started = record->history.started;
      owed.settings = record->history.settings;
      owed.restored = std::move(needs.restored_untold);
      for (const LoggedUser& user : needs.left_alone_untold) {
        owed.left_alone.emplace_back(user.name, record->history.left_alone.at(user.record));
      }
      owed.intent = record->history.undo_intent;
      state.restores.push_back(std::move(owed));
    }
    if (!needs.unreported.empty()) {
      PendingRun run = record->Pending();
      run.users.clear();
      run.warned = std::move(needs.unreported);
      run.intent = record->warnings_intent;
      state.pending_warnings.push_back(std::move(run));
    }
  }
  return state;
}

std::vector<std::string> NamesLowered(const PendingRun& run, const StillHolds& holds) {
  std::vector<std::string> names;
  for (const LoggedUser& user : run.users) {
    const std::string name = user.name.substr(0, UserRecord::kNameCapacity);
    // A done one: the journal says so, whatever became of the record since
    // (a pack, a renewal, an edit).
    if (user.done || holds(user.record, name, user.new_level)) names.push_back(name);
  }
  return names;
}

}  // namespace quorvane
