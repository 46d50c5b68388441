// The runs as the journal tells them: what a night still needs of each,
// and each run's history.
#ifndef QUORVANE_JOURNAL_RUNS_H_
#define QUORVANE_JOURNAL_RUNS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "journal/line_format.h"

namespace quorvane {

// A run's settings as its start line gives them (-L, -E, -U, -S, -W): the
// one value every shape of a run below carries.
struct RunSettings {
  uint16_t drop_level = 0, only_level = 0, user_area = 0, sysop_area = 0, warn_days = 0;
};

// A user that a run logged as lowered: done ("lowered"), or, in a log of
// the version before, "lowering" (to be checked against the record).
struct LoggedUser {
  uint64_t record = 0;  // as the intent named it: the key of every line about the user
  std::string name;
  uint16_t new_level = 0;
  bool done = true;  // false: an old "lowering" line
  uint16_t old_level = 0;
  // Who the user is beyond the record number: the RegoDate as MM-DD-YYYY
  // (empty in lines written before it was logged), and where the notice
  // is (area and number, 0 when the journal does not say).
  std::string rego;
  uint16_t area = 0;
  uint16_t message = 0;
  // Where a redo or an undo last found the user, when a pack or a sort of
  // the user files had moved him from record.
  std::optional<uint64_t> moved;

  uint64_t where() const { return moved.value_or(record); }
};

// A message a run meant to post (a notice or a warning to a user) and did
// not log as done or dropped.
struct OpenIntent {
  std::string run;
  std::string started;  // the run's start, and its settings
  RunSettings settings;
  uint64_t record = 0;
  std::string name;
  bool warning = false;
  uint16_t old_level = 0, new_level = 0;  // a notice
  // A notice's levels are those of its run's start line (-E and -L): one
  // that says otherwise is no intent of that run.
  bool levels_of_its_run = true;
  std::string rego;  // MM-DD-YYYY (empty in a notice of the version before)
  uint16_t area = 0;
  uint64_t at = 0;      // the whole headers of the area when the intent was logged
  uint16_t posted = 0;  // a notice logged as posted: its number; the level is owed
};

// A message to the SysOp that a run meant to post and did not log as done.
struct OpenSysopIntent {
  uint16_t area = 0;
  uint64_t at = 0;
  std::string stamp;  // when it was logged: YYYY-MM-DD HH:MM:SS
};

// A run owed a SysOp message (its summary, or the message of its warnings),
// with its settings and the users it is to name, in walk order.
struct PendingRun {
  std::string id;
  std::string started;  // YYYY-MM-DD HH:MM:SS
  RunSettings settings;
  std::vector<LoggedUser> users;          // for the summary
  std::vector<std::string> warned;        // for the warnings' message
  std::optional<OpenSysopIntent> intent;  // its posting was begun
};

// One run as the journal tells it, for the history of runs and for an undo.
struct RunHistory {
  std::string id;
  std::string started;  // YYYY-MM-DD HH:MM:SS
  RunSettings settings;
  std::vector<LoggedUser> lowered;  // done, in walk order (none for an archived run)
  uint32_t lowered_count = 0;       // how many it lowered
  uint32_t warned = 0;
  std::vector<std::string> warned_names;  // each once, in walk order (none for an archived run)
  bool ended = false;                     // an end line: done, or status
  int status = 0;
  std::string reason;     // a run that stopped: the error its end line gives
  bool undo_run = false;  // the run was an undo of another
  uint32_t put_back = 0;  // an undo: how many users it restored
  bool archived = false;  // older than the archive keeps per user: told in one line
  // What undos of this run did: the records restored, and those left alone
  // for good, each with the why= of its unrestored line (gone, changed,
  // later). A user whose record was locked is in neither: a later undo
  // restores it.
  std::set<uint64_t> restored;
  std::map<uint64_t, Why> left_alone;
  std::set<uint64_t> restore_begun;  // restore intents not yet settled
  std::set<uint64_t> reported;       // named in a Restored message posted
  bool undone = false;               // none of its users is left to restore
  std::optional<OpenSysopIntent> undo_intent;
};

// A run's users that undos restored or left alone and no Restored message
// has named yet: the message is owed.
struct OwedRestore {
  std::string id;
  std::string started;  // YYYY-MM-DD HH:MM:SS
  RunSettings settings;
  std::vector<LoggedUser> restored;                     // in walk order
  std::vector<std::pair<std::string, Why>> left_alone;  // name, why
  std::optional<OpenSysopIntent> intent;                // its posting was begun
};

// What the journal remembers of the runs on one BBS.
struct RunLogState {
  // Messages begun and not finished, oldest first: the redo at the start
  // of the next run looks for each before anything is posted again.
  std::vector<OpenIntent> open;
  // The runs owed their summary, and those owed their warnings' message.
  std::vector<PendingRun> pending;
  std::vector<PendingRun> pending_warnings;
  // The runs owed a Restored message.
  std::vector<OwedRestore> restores;
  // The warnings given whose RegoDate is still to come: the user as he is
  // known whatever his record number (a pack moves him), his name and
  // RegoDate (as MM-DD-YYYY). Older ones can no longer matter.
  std::set<std::pair<std::string, std::string>> warned;

  bool WasWarned(const std::string& name, uint16_t rego_date) const;
};

// How long a run is told in full; the history tells an older run by its
// one ran line (its id, date, settings, counts and outcome), its lines
// passed over unread.
inline constexpr int32_t kArchiveDaysInFull = 400;

}  // namespace quorvane

#endif  // QUORVANE_JOURNAL_RUNS_H_
