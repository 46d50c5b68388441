// Day numbers and the expiry test.
//
// A RegoDate is a 16-bit word: bits 15-9 the year less 1980, bits 8-5 the
// month less 1, bits 4-0 the day less 1. (Not the DOS date form: month and
// day are stored one less.) Dates are carried with their full year, so the
// comparison with today holds on both sides of 2000.
#ifndef QUORVANE_BBSDATA_DATES_H_
#define QUORVANE_BBSDATA_DATES_H_

#include <array>
#include <cstdint>
#include <string>

#include "bbsdata/records.h"
#include "common/coding.h"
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

// The Gregorian date of a Julian Day Number: the inverse of DayNumber for a
// valid date (Richards' algorithm).
CivilDate CivilDateOf(int32_t day_number);

// The RegoDate as MM-DD-YYYY, its fields as stored (so 02-30-2027 stays
// that, the date DayNumber counts as 2 March).
std::string RegoDateText(uint16_t rego_date);

// The day number of today's date.
int32_t TodayDayNumber(const LocalTime& now);

// True when the RegoDate's day number is not after today_day, compared as
// signed numbers: a RegoDate of today is expired, and so is one that is not
// a date at all (day number -1).
bool RegoDateExpired(uint16_t rego_date, int32_t today_day);

// The expiry test of one user: the RegoDate has been reached and the
// security level is only_level. quorvane and its preview both ask it, of the
// records' bytes as they lie in the read buffer, once per user; so it costs
// a table look-up, not a day number computed from scratch.
class ExpiryTest {
 public:
  // warn_within: the days ahead the night warns (0: none), which only
  // DateWanted looks at.
  ExpiryTest(int32_t today_day, uint16_t only_level, int32_t warn_within = 0);

  uint16_t only_level() const { return only_level_; }

  // The same result as RegoDateExpired(rego_date, today_day).
  bool RegoDateDue(uint16_t rego_date) const {
    // The day field's bit in its month's mask. The walk tests every record
    // so.
    return ((due_days_[rego_date >> 5] >> (rego_date & 0x1F)) & 1) != 0;
  }

  // Whether a user at the level with this RegoDate is due or to be warned:
  // RegoDateDue, or DaysLeft(rego_date, warn_within) > 0. What the walk asks
  // of a RegoDate before it reads the user's record.
  bool DateWanted(uint16_t rego_date) const {
    return ((wanted_days_[rego_date >> 5] >> (rego_date & 0x1F)) & 1) != 0;
  }

  // user and user_ext are the bytes of a UserRecord and its UserExtRecord.
  bool Expired(const uint8_t* user, const uint8_t* user_ext) const {
    return UserRecord::SecurityAt(user) == only_level_ &&
           RegoDateDue(UserExtRecord::RegoDateAt(user_ext));
  }

  // The whole days from today to the RegoDate when it is a date after
  // today and at most within_days after it, else 0.
  int32_t DaysLeft(uint16_t rego_date, int32_t within_days) const {
    const int32_t base = month_base_[rego_date >> 5];
    const int32_t day = (rego_date & 0x1F) + 1;
    if (base < 0 || day > 31) return 0;  // no date: expired, never warned
    const int32_t days = base + day - today_day_;
    return days >= 1 && days <= within_days ? days : 0;
  }

  // The days left of a user at the level whose RegoDate comes within
  // within_days (see DaysLeft); 0 for every other user.
  int32_t DueAWarning(const uint8_t* user, const uint8_t* user_ext, int32_t within_days) const {
    if (within_days <= 0 || UserRecord::SecurityAt(user) != only_level_) {
      return 0;
    }
    return DaysLeft(UserExtRecord::RegoDateAt(user_ext), within_days);
  }

 private:
  int32_t today_day_;
  uint16_t only_level_;
  // The day number of the first day of each year and month of a RegoDate
  // (the word's bits 15-5), less one; -1 where the month is 13 to 16. The
  // day number grows by one with each day of the month, so a RegoDate's day
  // number is this plus its day.
  std::array<int32_t, 2048> month_base_;
  // For each year and month, a bit for each of its day fields (bit 0 the
  // 1st, bit 30 the 31st) that is due today: its day number is today's or
  // before. Bit 31 (day 32) and every day of months 13 to 16 are no date,
  // day number -1: due on every today from -1 on, as RegoDateExpired has it.
  std::array<uint32_t, 2048> due_days_;
  // The same, with the bits of the day fields warn_within days ahead or
  // fewer (but not today's or before) set as well.
  std::array<uint32_t, 2048> wanted_days_;
};

}  // namespace quorvane

#endif  // QUORVANE_BBSDATA_DATES_H_
