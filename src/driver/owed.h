// What earlier runs left, and the SysOp's messages (owed.cc).
#ifndef QUORVANE_DRIVER_OWED_H_
#define QUORVANE_DRIVER_OWED_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compose/sysop_messages.h"
#include "driver/remembered.h"
#include "driver/report.h"
#include "driver/run_state.h"

namespace quorvane {

// The SysOp's messages: a night's summary, the message of its warnings,
// and an undo's restored users.
enum class SysopKind : uint8_t { kSummary, kWarnings, kRestored };

// What a SysOp message's text is made of; each kind's writer reads its own.
struct SysopText {
  const NameList* names = nullptr;    // the users it lists; never null when posted
  uint16_t level = 0;                 // dropped to (summary) or put back (restored)
  uint16_t user_area = 0;             // summary, warnings: where the users were told
  int32_t warn_days = 0;              // warnings: how far ahead the night looked
  std::vector<std::string> notes;     // summary: lines the SysOp should read too
  std::string started;                // restored: when the undone run began
  uint32_t still_due = 0;             // restored: how many are due again
  std::vector<LeftAlone> left_alone;  // restored: those left as they are, and why
};

// What one kind of SysOp message is: its subject, the journal's kinds for
// its intent and for its posting, and the writer of its work file (which
// returns its lines as read back).
struct SysopMessageKind {
  std::string_view subject;
  LineKind intent_kind;
  LineKind done_kind;
  std::vector<std::string> (*write)(WorkFile* work, const SysopText& text);
};

// The kind's row of the one table of SysOp messages (owed.cc).
const SysopMessageKind& SysopMessageOf(SysopKind kind);

// A message to the SysOp, for the run covers.
struct SysopMessage {
  SysopKind kind = SysopKind::kSummary;
  std::string covers;  // the run whose message it is
  uint16_t area = 0;
  std::optional<OpenSysopIntent> begun;  // its posting was begun by an earlier run
  SysopText text;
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
