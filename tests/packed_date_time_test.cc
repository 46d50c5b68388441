#include "common/packed_date_time.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvane {
namespace {

TEST(PackedDateTimeTest, DosForm) {
  // 12:34:57 keeps 12:34:56; the date word is the high half.
  // Worked by hand: time 12*2048 + 34*32 + 28 = 25692 (0x645C), date
  // 46*512 + 12*32 + 22 = 23958 (0x5D96).
  EXPECT_EQ(PackDateTime(LocalTime{2026, 12, 22, 12, 34, 57}), 0x5D96645Cu);
  EXPECT_EQ(PackDateTime(LocalTime{1980, 1, 1, 0, 0, 1}), 0x00210000u);
  EXPECT_EQ(PackDateTime(LocalTime{2107, 12, 31, 23, 59, 59}), 0xFF9FBF7Du);
  // Unpacked, each field comes back (seconds even).
  const LocalTime t = UnpackDateTime(0x5D96645Cu);
  EXPECT_EQ((std::vector<int>{t.year, t.month, t.day, t.hour, t.minute, t.second}),
            (std::vector<int>{2026, 12, 22, 12, 34, 56}));
}

}  // namespace
}  // namespace quorvane
