// Day numbers and the expiry test.
//
// A RegoDate is a 16-bit word: bits 15-9 the year less 1980, bits 8-5 the
// month less 1, bits 4-0 the day less 1. (Not the DOS date form: month and
// day are stored one less.) Dates are carried with their full year, so the
// comparison with today holds on both sides of 2000.
#ifndef QUORVANE_BBSDATA_DATES_H_
#define QUORVANE_BBSDATA_DATES_H_

#include <cstdint>

#include "bbsdata/records.h"
#include "host/host.h"

namespace quorvane {

struct CivilDate {
  int32_t year;
  int32_t month;  // 1..16 as a RegoDate holds it; only 1..12 is a date
  int32_t day;    // 1..32 as a RegoDate holds it; only 1..31 is a date
};

// Julian Day Number of a Gregorian date (1 January 1980 is 2444240), or -1
// when month is outside 1..12 or day outside 1..31. The day is not compared
// with the length of its month: 30 February is 2 March (or 1 March).
int32_t DayNumber(const CivilDate& date);

CivilDate DecodeRegoDate(uint16_t rego_date);

// The day number of today's date.
int32_t TodayDayNumber(const LocalTime& now);

// True when the RegoDate's day number is not after today_day, compared as
// signed numbers: a RegoDate of today is expired, and so is one that is not
// a date at all (day number -1).
bool RegoDateExpired(uint16_t rego_date, int32_t today_day);

// The expiry test of one user: the RegoDate has been reached and the
// security level is only_level. quorvane and its preview both ask this.
bool UserExpired(const UserRecord& user, const UserExtRecord& user_ext,
                 int32_t today_day, uint16_t only_level);

}  // namespace quorvane

#endif  // QUORVANE_BBSDATA_DATES_H_
