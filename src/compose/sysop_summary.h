// The summary message to the SysOp after a run in which users expired.
#ifndef QUORVANE_COMPOSE_SYSOP_SUMMARY_H_
#define QUORVANE_COMPOSE_SYSOP_SUMMARY_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "driver/run_state.h"

namespace quorvane {

// Hands the summary's text to write piece by piece, every line ending in
// CR LF: the level the users were dropped to, their names joined by ", " and
// a final " & " and broken into lines of at most 78 characters between names,
// and the area in which they were notified. names must hold at least one.
void WriteSummaryText(const ExpiredNames& names, uint16_t drop_level, uint16_t user_area,
                      const std::function<void(std::string_view)>& write);

// Writes the summary into SYSOPMSG.TXT in the current directory (an old one
// is replaced), posts it to ConstantRecord.SysopName in the SysOp area with
// its lines as written (user names are not macro-expanded), and erases the
// file. Failures throw RunError; SYSOPMSG.TXT then stays behind.
void ComposeSysopSummary(RunState* run);

}  // namespace quorvane

#endif  // QUORVANE_COMPOSE_SYSOP_SUMMARY_H_
