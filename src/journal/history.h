// The history of a BBS's runs, from its journal and its archive.
#ifndef QUORVANE_JOURNAL_HISTORY_H_
#define QUORVANE_JOURNAL_HISTORY_H_

#include <functional>
#include <string_view>

#include "host/host.h"
#include "journal/journal.h"
#include "journal/runs.h"

namespace quorvane {

// Every run the journal and its archive tell of, newest first, handed to
// visit one at a time: what quorvane-inspect runs lists and what --undo
// looks in. The journal is read whole, the archive backwards from its end a
// run at a time (a run older than kArchiveDaysInFull by its ran line
// alone), so that the memory holds the journal and one run, however old
// the BBS. A run told in both (a rotation cut short) is handed over once,
// as the journal tells it. in_full_since, a date (YYYY-MM-DD), has every
// run that started on it or later told in full, however old: what an undo
// of an old run reads (that run's users, and those of every run after it).
//
// With kListed the visit needs only what a list of runs shows (its id,
// start, counts and state): a run the archive tells by a ran line is then
// told by it whatever its age, its lines looked at only for what the ran
// line cannot tell (a user restored, the error it stopped with, lines of it
// still in the journal), and read in full only where they tell such.
enum class RunDetail { kInFull, kListed };
void ForEachRunNewestFirst(Host* host, const Journal& journal,
                           const std::function<void(const RunHistory&)>& visit,
                           std::string_view in_full_since = {},
                           RunDetail detail = RunDetail::kInFull);

}  // namespace quorvane

#endif  // QUORVANE_JOURNAL_HISTORY_H_
