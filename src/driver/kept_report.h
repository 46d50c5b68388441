// The nights' report a scheduled night keeps (--keep-report FILE): each
// run's report appended to a text file where the SysOp looks, a night's
// lines between an opening line (when it started, its command line) and a
// closing one (the exit status), in the system's own text (on Windows CR LF
// in the console's code page). Past kKeptReportLimit the oldest nights are
// dropped, whole, first; the newest night is always kept whole.
#ifndef QUORVANE_DRIVER_KEPT_REPORT_H_
#define QUORVANE_DRIVER_KEPT_REPORT_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace quorvane {

inline constexpr std::string_view kKeepReportWord = "--keep-report";
inline constexpr size_t kKeptReportLimit = size_t(1) << 20;
// What a night's opening line (then the date it started) and its status
// line (then "status") start with; the oldest nights are cut at an opening
// line.
inline constexpr std::string_view kNightOpening = "==== ";

// The FILE of "--keep-report FILE" among words (the last one given); empty
// when there is none.
std::string KeptReportFile(const std::vector<std::string>& words);

// Appends one night to file: the opening line made of its start and its
// words, the report (UTF-8 lines) and the closing line of status. Appended
// in place while the file stays within the limit; past it, the nights kept
// and this one are written to a new file that then replaces it (a cut at
// any moment leaves the old file or the new one whole). A night whose
// report cannot be kept says so on standard error; its status stays what
// the night's work made it.
void KeepTheReport(Host* host, const std::string& file, const std::string& opening,
                   const std::string& report, int status);

// The opening line's text (without "==== "): "2026-12-25 03:30:00
// quorvane C:\EZY -L10 ...".
std::string NightOpening(const LocalTime& started, const std::vector<std::string>& words);

}  // namespace quorvane

#endif  // QUORVANE_DRIVER_KEPT_REPORT_H_
