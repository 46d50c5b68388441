// What earlier runs left, and the SysOp's messages (owed.cc).
#ifndef QUORVANE_DRIVER_OWED_H_
#define QUORVANE_DRIVER_OWED_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/remembered.h"
#include "driver/report.h"
#include "driver/run_state.h"

namespace quorvane {

// A message to the SysOp: a summary, the message of a night's warnings, or
// an undo's restored users.
struct SysopMessage {
  std::string_view subject;
  LineKind intent_kind;  // the journal's kind for its intent
  LineKind done_kind;    // and for its posting
  std::string covers;    // the run whose message it is
  uint16_t area = 0;
  size_t names = 0;
  std::optional<OpenSysopIntent> begun;  // its posting was begun by an earlier run
  std::function<std::vector<std::string>(WorkFile*)>
      write;  // writes the work file, returns its lines
};

// Posts a message to the SysOp, exactly once, its intent and its done line
// in the journal (owed.cc); returns its number (0 in a dry run).
uint16_t PostSysopMessage(RunState* run, const SysopMessage& message);

// The SysOp messages earlier runs owe: what the journal held at the start,
// and what the redo settled since.
struct Owed {
  std::vector<PendingRun> summaries;
  std::vector<PendingRun> warnings;
};

// Finishes what the journal says an earlier run began (owed.cc), and
// returns what is owed now; the warnings it finds posted join what the walk
// counts as warned.
Owed Redo(RunState* run, UserFiles* users, Report* report, Remembered* remembered);

// Posts the SysOp messages that earlier runs on this BBS owe (owed.cc).
void PostWhatIsOwed(RunState* run, UserFiles* users, Report* report, const Owed& owed);

// The Restored messages undos owe (they stopped after putting levels
// back, before their message), each posted once (owed.cc); a night and an
// undo both post them.
void PostTheRestoresOwed(RunState* run, UserFiles* users, Report* report,
                         const std::vector<OwedRestore>& owed);
// How many of the users an undo restored are still due: their record holds
// their name and a RegoDate that has passed, so the next night with that
// run's -E lowers them again.
uint32_t RestoredStillDue(const RunState& run, UserFiles* users, const OwedRestore& restore);
// What the SysOp is told of a user an undo left alone for good, from the
// why= of its unrestored line.
std::string LeftAloneText(Why why);

}  // namespace quorvane

#endif  // QUORVANE_DRIVER_OWED_H_
