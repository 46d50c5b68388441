// Taking a BBS for a night and an undo alike (run.cc), and the undo
// (undo.cc).
#ifndef QUORVANE_DRIVER_NIGHT_H_
#define QUORVANE_DRIVER_NIGHT_H_

#include "driver/report.h"
#include "driver/run_state.h"

namespace quorvane {

// Taking a BBS, for a night and an undo alike (run.cc), once it is read
// (RunState::ReadTheBbs): its user files opened under the run lock (a lock
// held by another run or program stops the run, saying which) and a log of
// the version before adopted. Returns the user files, open until the run
// ends.
UserFiles& TakeTheBbs(RunState* run, Report* report);
// Erases the SYSOPMSG.TXT an earlier night or undo left in the working
// directory, once what was owed is posted (the journal, not the file, is
// what a later night posts from), and says so; a dry run only says so.
void TidyTheWorkFile(RunState* run, Report* report);
// The report's line of the BBS's version.
void TellTheBbs(const RunState& run, Report* report);

// quorvane BBSDIR --undo ID (undo.cc).
int Undo(RunState* run, Report* report);

}  // namespace quorvane

#endif  // QUORVANE_DRIVER_NIGHT_H_
