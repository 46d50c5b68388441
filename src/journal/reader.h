// What the journal holds that a night still needs.
#ifndef QUORVANE_JOURNAL_READER_H_
#define QUORVANE_JOURNAL_READER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "journal/journal.h"
#include "journal/runs.h"

namespace quorvane {

// What the journal holds that a night still needs (open intents, owed
// messages, warnings whose RegoDate is to come), read from QUORVANE.LOG;
// today_day prunes the warnings whose RegoDate has passed. A line it cannot
// read (garbage, a torn line, another program's text) is skipped. A journal
// that cannot be opened but exists, or a failing read, throws an Error.
// Before the journal is adopted, the lines of this BBS in the log of the
// current directory are read instead, as adoption would carry them.
RunLogState ReadRunLog(Host* host, const Journal& journal, int32_t today_day);

// The names of the run's users that a summary names: every done one, and
// each old "lowering" one (the version before logged the level as it was
// about to be written) whose record at that number still holds that name
// and the new level, as holds(record, name, level) finds it: the journal
// reads no user file, its caller does.
using StillHolds = std::function<bool(uint64_t record, std::string_view name, uint16_t level)>;
std::vector<std::string> NamesLowered(const PendingRun& run, const StillHolds& holds);

}  // namespace quorvane

#endif  // QUORVANE_JOURNAL_READER_H_
