/*
 * Checks that date stamps survive being read and written back, that malformed or impossible ones
 * are refused, and that dates come out in three layouts.
 */
#include "host/local_time.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvane {
namespace {

TEST(LocalTimeTest, ReadsTheStampsItWrites) {
  const std::optional<LocalTime> t = ReadStamp("2026-12-22 10:20:31");
  // Stops the test on an empty result, which the lines below would dereference.
  ASSERT_TRUE(t);
  EXPECT_EQ((std::vector<int>{t->year, t->month, t->day, t->hour, t->minute, t->second}),
            (std::vector<int>{2026, 12, 22, 10, 20, 31}));
  EXPECT_EQ(StampText(*t), "2026-12-22 10:20:31");
  EXPECT_EQ(StampText(LocalTime{987, 1, 2, 3, 4, 5}), "0987-01-02 03:04:05");
  // A "T" may stand between date and time. 2000 is a leap year, being divisible by 400; 1900,
  // refused below, is not.
  EXPECT_TRUE(ReadStamp("2000-02-29T23:59:59"));
  for (const char* bad :
       {"", "2026-12-22", "2026-12-22 10:20", "2026-13-01 00:00:00", "2026-02-29 00:00:00",
        "1900-02-29 00:00:00", "2026-04-31 00:00:00", "2026-12-22 24:00:00", "2026-12-22 10:60:00",
        "2026-12-22 10:20:60", "2026/12/22 10:20:31", "2026-12-22 10:20:31 ", "+026-12-22 10:20:31",
        "2026-12-2x 10:20:31", "2026-00-22 10:20:31", "2026-12-00 10:20:31"}) {
    EXPECT_FALSE(ReadStamp(bad)) << bad;
  }
}

TEST(LocalTimeTest, DatesInEitherOrder) {
  std::string text;
  AppendDate(&text, 2026, 3, 9);
  EXPECT_EQ(text, "2026-03-09");
  text.clear();
  AppendDate(&text, 1999, 12, 31, DateOrder::kMonthFirst);
  EXPECT_EQ(text, "12-31-1999");
  text.clear();
  // The day is passed but left out of the text.
  AppendDate(&text, 2027, 1, 31, DateOrder::kMonthOnly);
  EXPECT_EQ(text, "2027-01");
}

}  // namespace
}  // namespace quorvane
