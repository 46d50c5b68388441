/*
 * Checks the date arithmetic that decides whether a registration has run out. A packed RegoDate is
 * decoded to a civil date, turned into a day number and compared with today's; the first tests fix
 * each of those steps with worked values. The later ones then use the same functions as the
 * reference for ExpiryTest, which must give the same answer for every possible 16-bit word.
 */
#include "bbsdata/dates.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvane {
namespace {

struct DayCase {
  CivilDate date;
  int32_t day_number;
  const char* why;
};

// Any day from 1 to 31 is accepted in any month, and the surplus runs on into the next one; a
// month or day outside its range gives -1.
TEST(DayNumberTest, WorkedValues) {
  const DayCase cases[] = {
      {{1980, 1, 1}, 2444240, "RegoDate 0"},
      {{1995, 6, 30}, 2449899, "the word 1EBD"},
      {{1995, 7, 1}, 2449900, "one day later"},
      {{1900, 1, 1}, 2415021, "first day of the two-digit century"},
      {{1999, 12, 31}, 2451544, "last day of it"},
      {{2000, 1, 1}, 2451545, "the next day"},
      {{1999, 2, 30}, 2451240, "30 February counts on into March"},
      {{1999, 3, 2}, 2451240, "...to 2 March"},
      {{1999, 4, 31}, 2451300, "31 April is 1 May"},
      {{1999, 5, 1}, 2451300, ""},
      {{1900, 2, 29}, 2415080, "1900 is no leap year"},
      {{1900, 3, 1}, 2415080, ""},
      {{2000, 2, 29}, 2451604, "2000 is one"},
      {{1900, 12, 31}, 2415385, ""},
      {{1996, 3, 5}, 2450148, ""},
      {{2026, 12, 22}, 2461397, ""},
      {{2107, 12, 31}, 2490990, "the last RegoDate year"},
      {{1999, 0, 1}, -1, "month 0"},
      {{1999, 13, 1}, -1, "month 13"},
      {{1999, 16, 1}, -1, "month 16"},
      {{1999, 1, 0}, -1, "day 0"},
      {{1999, 1, 32}, -1, "day 32"},
  };
  for (const DayCase& c : cases) {
    EXPECT_EQ(DayNumber(c.date), c.day_number)
        << c.date.year << "-" << c.date.month << "-" << c.date.day << " " << c.why;
  }
}

TEST(RegoDateTest, DecodesFieldsOneLessThanTheirValue) {
  const CivilDate zero = DecodeRegoDate(0);
  EXPECT_EQ(zero.year, 1980);
  EXPECT_EQ(zero.month, 1);
  EXPECT_EQ(zero.day, 1);
  const CivilDate d = DecodeRegoDate(0x1EBD);  // year 15, month 5, day 29
  EXPECT_EQ(d.year, 1995);
  EXPECT_EQ(d.month, 6);
  EXPECT_EQ(d.day, 30);
  // Decoding doesn't validate: all bits set give month 15 + 1 = 16 and day 31 + 1 = 32, and it is
  // DayNumber that turns such a date into -1.
  const CivilDate top = DecodeRegoDate(0xFFFF);
  EXPECT_EQ(top.year, 2107);
  EXPECT_EQ(top.month, 16);
  EXPECT_EQ(top.day, 32);
}

// Takes the raw fields, so month and day are one less than the date meant: Word(15, 5, 29) is 30
// June 1995, 0x1EBD. Nothing is masked, so a field that is too large would spill into its
// neighbour.
uint16_t Word(int year_field, int month_field, int day_field) {
  return uint16_t((year_field << 9) | (month_field << 5) | day_field);
}

TEST(RegoDateTest, ExpiredOnItsDayAndBeforeNotAfter) {
  const int32_t june30_1995 = DayNumber({1995, 6, 30});
  EXPECT_TRUE(RegoDateExpired(0x1EBD, june30_1995));
  EXPECT_FALSE(RegoDateExpired(Word(15, 6, 0), june30_1995));  // 1 July
  EXPECT_TRUE(RegoDateExpired(0, june30_1995));
  // Not dates: day number -1, before any today.
  EXPECT_TRUE(RegoDateExpired(Word(15, 12, 0), june30_1995));  // month 13
  EXPECT_TRUE(RegoDateExpired(Word(15, 0, 31), june30_1995));  // day 32
}

TEST(RegoDateTest, ComparesAcrossTheYear2000) {
  const uint16_t jan1_2000 = Word(20, 0, 0);
  EXPECT_FALSE(RegoDateExpired(jan1_2000, DayNumber({1999, 12, 31})));
  EXPECT_TRUE(RegoDateExpired(jan1_2000, DayNumber({2000, 1, 1})));
  // One second before midnight still counts as the 22nd.
  const int32_t today = TodayDayNumber(LocalTime{2026, 12, 22, 23, 59, 59});
  EXPECT_EQ(today, 2461397);
  EXPECT_TRUE(RegoDateExpired(Word(46, 11, 21), today));   // 2026-12-22
  EXPECT_FALSE(RegoDateExpired(Word(46, 11, 22), today));  // 2026-12-23
  EXPECT_TRUE(RegoDateExpired(Word(19, 11, 30), today));   // 1999-12-31
  EXPECT_FALSE(RegoDateExpired(Word(127, 0, 0), today));   // 2107-01-01
}

TEST(ExpiryTestTest, TableAgreesWithTheDayNumberOfEveryRegoDate) {
  // -1 is the day number of a word that is no date, so -2 and 0 lie on either side of it; the
  // extremes would expose overflow in the comparison.
  std::vector<int32_t> days = {INT32_MIN, -2, -1, 0, INT32_MAX};
  for (const LocalTime today :
       {LocalTime{1980, 1, 1}, LocalTime{1995, 6, 30}, LocalTime{2000, 2, 29},
        LocalTime{2026, 3, 2}, LocalTime{2026, 12, 22}, LocalTime{2107, 12, 31},
        LocalTime{2200, 1, 1}, LocalTime{1979, 12, 31}}) {
    days.push_back(TodayDayNumber(today));
  }
  for (const int32_t today_day : days) {
    // The days warned ahead: none, one, a month's end crossed, more than a
    // month, a year and more.
    for (const int32_t within : {0, 1, 7, 31, 45, 400}) {
      const ExpiryTest expiry(today_day, 20, within);
      // The counter is wider than the word, since a uint16_t would wrap from 0xFFFF to 0 and the
      // loop would never end.
      for (uint32_t word = 0; word <= 0xFFFF; ++word) {
        const uint16_t rego = uint16_t(word);
        const bool due = RegoDateExpired(rego, today_day);
        // ASSERT stops at the first mismatch; the loops make about five million passes, and each
        // could otherwise report a failure.
        ASSERT_EQ(expiry.RegoDateDue(rego), due)
            << std::hex << word << " on day " << std::dec << today_day;
        // What the walk reads further: the due, and who is to be warned.
        const int32_t day_number = DayNumber(DecodeRegoDate(rego));
        // Widened because subtracting INT32_MIN would overflow 32 bits. This days hides the vector
        // of the same name.
        const int64_t days = int64_t(day_number) - today_day;
        // Due and warned exclude each other. With 7 days ahead on 22 December 2026, the 23rd to
        // the 29th are warned and the 30th is not; with 0, nobody is.
        const bool warned = !due && day_number >= 0 && days >= 1 && days <= within;
        ASSERT_EQ(expiry.DateWanted(rego), due || warned)
            << std::hex << word << " on day " << std::dec << today_day << ", " << within
            << " days ahead";
        if (today_day >= 0) {
          ASSERT_EQ(expiry.DaysLeft(rego, within) > 0, warned) << std::hex << word;
        }
      }
    }
  }
}

TEST(ExpiryTestTest, LevelMustMatchToo) {
  const ExpiryTest expiry(DayNumber({2026, 12, 22}), 20);
  UserRecord user;
  UserExtRecord ext;  // RegoDate 0: 1 January 1980, due
  user.SetSecurity(20);
  EXPECT_TRUE(expiry.Expired(user.bytes.data(), ext.bytes.data()));
  user.SetSecurity(21);
  EXPECT_FALSE(expiry.Expired(user.bytes.data(), ext.bytes.data()));
  // 32788 is 0x8014, whose low byte is again 20, so comparing one byte of the level would wrongly
  // match.
  user.SetSecurity(20 + 65536 / 2);
  EXPECT_FALSE(expiry.Expired(user.bytes.data(), ext.bytes.data()));
}

}  // namespace
}  // namespace quorvane
