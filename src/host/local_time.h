// Local civil time, and the one way it is written as text and read back:
// the log's stamps, the dates of the reports and messages, and the fixed
// clock a test may set.
#ifndef QUORVANE_HOST_LOCAL_TIME_H_
#define QUORVANE_HOST_LOCAL_TIME_H_

#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// Local civil time, to the second.
struct LocalTime {
  int year = 1980;  // full year, e.g. 2026
  int month = 1;    // 1..12
  int day = 1;      // 1..31
  int hour = 0;     // 0..23
  int minute = 0;   // 0..59
  int second = 0;   // 0..59
};

// How a date is written: "2026-12-23" (reports, the log), "12-23-2026"
// (the RegoDate the BBS's own screens show, in the messages and the log's
// warning lines), or only its month, "2026-12" (the history's chart).
enum class DateOrder { kYearFirst, kMonthFirst, kMonthOnly };

// Appends the date, each part zero-padded (the year to four digits).
void AppendDate(std::string* out, int year, int month, int day,
                DateOrder order = DateOrder::kYearFirst);

// "YYYY-MM-DD HH:MM:SS".
std::string StampText(const LocalTime& time);

// Reads "YYYY-MM-DD HH:MM:SS" (or with "T" between date and time) of a real
// calendar time; nullopt for anything else.
std::optional<LocalTime> ReadStamp(std::string_view text);

}  // namespace quorvane

#endif  // QUORVANE_HOST_LOCAL_TIME_H_
