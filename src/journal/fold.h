// The fold of the journal's lines into the runs they tell of: one handler
// per kind of line, and the one rule of what a night still needs of a run,
// shared by the redo, the owed messages, the rotation, the history and
// quorvane-inspect.
#ifndef QUORVANE_JOURNAL_FOLD_H_
#define QUORVANE_JOURNAL_FOLD_H_

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/host.h"
#include "journal/ids.h"
#include "journal/journal.h"
#include "journal/line_format.h"
#include "journal/runs.h"

namespace quorvane {

// What the journal says of one run, line by line.
struct RunRecord {
  // Its settings; run.users: every user it lowered, in order. Its id and
  // start are history's, given to a copy by Pending.
  PendingRun run;
  RunHistory history;
  // Intents by record number, open until done or dropped; their run and
  // start left empty, as they are history's (NeedsOf fills them in).
  std::map<uint64_t, OpenIntent> open_notices, open_warnings;
  std::set<uint64_t> lowered_records;  // who is in run.users already
  // How many of run.users a summary (or a nosummary) has settled: a user
  // whose level a later redo writes is owed a summary of its own.
  size_t users_summarized = 0;
  std::optional<OpenSysopIntent> summary_intent;
  std::vector<std::pair<std::string, std::string>> warned;  // name, rego, of every warning
  size_t warned_summarized = 0;
  std::optional<OpenSysopIntent> warnings_intent;
  size_t order = 0;

  PendingRun Pending() const {
    PendingRun pending = run;
    pending.id = history.id;
    pending.started = history.started;
    return pending;
  }
};

// What a night still needs of one run: the one rule that the redo, the
// owed messages, the rotation and inspect share.
struct Needs {
  std::vector<OpenIntent> open;          // in the order the run posted them
  std::vector<LoggedUser> unsummarized;  // lowered and named by no summary yet
  std::vector<std::string> unreported;   // warned, and in no warnings' message yet
  bool future_warning = false;           // a warning whose RegoDate is to come
  bool restore_begun = false;            // an undo's restore intent not yet settled
  // Restored or left alone by an undo, and in no Restored message yet.
  std::vector<LoggedUser> restored_untold, left_alone_untold;
  bool Any() const {
    return !open.empty() || !unsummarized.empty() || !unreported.empty() || future_warning ||
           restore_begun || !restored_untold.empty() || !left_alone_untold.empty();
  }
};

Needs NeedsOf(const RunRecord& record, int32_t today_day);

// What a ran line tells of its run (all but its id and start), from its
// fields (the text after its kind), read in one pass without splitting
// them first: the oldest runs are listed from these alone, a line each.
// Returns its full= (0 when it has none).
uint64_t ReadRanFields(std::string_view fields, RunHistory* history);

// Reads lines into the runs they tell of: one handler per kind of line,
// each returning the run whose line it is (the run a settling line covers),
// or nullptr for a line of no run of ours.
class LogReader {
 public:
  // Every run, or (KeepOnly) those whose start line keep accepts.
  LogReader() = default;
  void KeepOnly(std::function<bool(const ParsedLine&)> keep) { keep_ = std::move(keep); }

  // Takes one line. *covers_added, when given, is set to the run a line of
  // the version before settles though it does not say so (a redo of that
  // version wrote its own id): the line that says so has " covers=RUN"
  // after its kind.
  RunRecord* Take(std::string_view text, std::string* covers_added = nullptr);

  const std::vector<RunRecord*>& InOrder() const { return order_; }

  RunRecord* Find(std::string_view id) {
    const auto it = by_id_.find(id);
    return it == by_id_.end() ? nullptr : it->second;
  }

 private:
  using Handler = RunRecord* (LogReader::*)(const ParsedLine&);
  static const std::array<Handler, kLineKindCount> kHandlers;

  // The run a line settles: the one it names in covers=, else its own.
  RunRecord* Covered(const ParsedLine& line);

  // The run whose intent for record a settling line of a user settles: the
  // one it names in covers=; else its own run when that has the intent;
  // else (a redo of the version before) the oldest run with that intent.
  RunRecord* SettledBy(const ParsedLine& line, uint64_t record);

  RunRecord* OnJournal(const ParsedLine&) { return nullptr; }

  RunRecord* OnStart(const ParsedLine& line);
  RunRecord* OnRan(const ParsedLine& line);
  RunRecord* OnIntent(const ParsedLine& line);

  // "posted area=3 at=41 first=42 count=9": the batch whose intents say
  // at=41 is on the disk as messages 42 to 50 in walk order (a warning is
  // then done, a notice owes its level). "posted record=R msg=M": one
  // notice, in logs of the version before batches.
  RunRecord* OnPosted(const ParsedLine& line);

  // "lowered area=3 at=41": every posted notice of that batch has its level
  // on the disk. "lowered [covers=RUN] record=R ...": one user's, written by
  // a redo (or by a run of the version before batches).
  RunRecord* OnLowered(const ParsedLine& line);
  RunRecord* OnLowering(const ParsedLine& line);
  RunRecord* OnLoweredUser(const ParsedLine& line, uint64_t number, bool done);
  RunRecord* OnWarned(const ParsedLine& line);
  RunRecord* OnDropped(const ParsedLine& line);
  RunRecord* OnSysopIntent(const ParsedLine& line);

  // A summary settles the users lowered before it; a warnings' message the
  // warnings given before it.
  RunRecord* OnSysopPosted(const ParsedLine& line);
  RunRecord* OnLocked(const ParsedLine& line) { return Find(line.id); }

  RunRecord* OnRestoring(const ParsedLine& line);
  RunRecord* OnEnd(const ParsedLine& line);

  RunRecord& Add(const ParsedLine& line);

  // A user lowered, once however often its line is read.
  static void AddLowered(RunRecord* record, LoggedUser user);

  std::function<bool(const ParsedLine&)> keep_;
  std::deque<RunRecord> records_;  // as first read; the pointers stay valid
  std::unordered_map<std::string_view, RunRecord*> by_id_;
  std::vector<RunRecord*> order_;  // as first read
  std::string* covers_added_ = nullptr;
};

// The line as the journal keeps it, a line the reader took: with
// " covers=RUN" after its kind when the reader found the run it settles,
// and its check (a line of the version before gets one as it is carried).
std::string Resolved(std::string_view line, const std::string& covers_added);

// The history of the runs a reader has read, taken from it: the reader is
// spent (its runs moved out, its lookup by id no longer to be asked).
std::vector<RunHistory> HistoryOf(LogReader* reader);

// A run told in full by the archive: its lines, oldest first, and the
// journal's lines that settle something of it (an undo's), read as the
// journal's own reader reads them.
std::optional<RunHistory> RunOfLines(const std::vector<std::string>& lines,
                                     const std::vector<std::string>* later, std::string_view id);

// Every line of the files a reader of the journal reads, in order: the
// archive (when with_archive) and the journal; before the journal is
// adopted, this BBS's lines of the logs of the version before (archive and
// log both, whatever with_archive says: adoption carries both), each line
// once (a rotation of that version left lines in both files). visit(line,
// owner) gets each line that belongs to a run of ours, as the journal
// keeps it, and the reader that took it.
using LineVisit =
    std::function<void(std::string_view line, const std::string& covers_added, RunRecord* owner)>;
void ReadJournal(Host* host, const Journal& journal, bool with_archive, LogReader* reader,
                 const LineVisit& visit);

// The runs a journal's lines settle something of without holding them (an
// undo of a run that had left the journal for the archive), taken a line at
// a time: all of them, and those still owed their Restored message (an
// undo's lines of the run after its last undone line).
class RunsNotHeld {
 public:
  void Take(std::string_view line);
  std::set<std::string, std::less<>> All() const;
  std::set<std::string, std::less<>> Owing() const;

 private:
  IdSet held_;
  IdMap<bool> not_held_;  // by id: owed
};

// The lines of the runs ids from the archive, read backwards from its end
// (begin: AfterJournalLine) until each run's start line (or the one line of
// a run told so) is reached, the blocks of other runs passed over: by id,
// oldest first.
std::map<std::string, std::vector<std::string>, std::less<>> LinesOfRuns(
    FileHandle* archive, uint64_t begin, std::set<std::string, std::less<>> ids);

}  // namespace quorvane

#endif  // QUORVANE_JOURNAL_FOLD_H_
