// Macros in template lines: "@NAME@" is replaced by a value from the records
// in memory. The "@" characters pair up from the left; a name that is none of
// the ten macros vanishes with both of its "@"; an odd last "@" is dropped.
// Inserted values are not scanned again.
#ifndef QUORVANE_COMPOSE_EXPAND_MACROS_H_
#define QUORVANE_COMPOSE_EXPAND_MACROS_H_

#include <string>

#include "driver/run_state.h"

namespace quorvane {

// Replaces *line (at most 255 characters) by its expansion, which keeps its
// first 255 characters. Values come from run's current UserRecord and
// UserExtRecord and from its ConstantRecord.
void ExpandMacros(const RunState& run, std::string* line);

}  // namespace quorvane

#endif  // QUORVANE_COMPOSE_EXPAND_MACROS_H_
