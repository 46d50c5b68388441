#include "msgbase/name_crc.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "host/ascii.h"

namespace quorvane {
namespace {

TEST(NameCrcTest, PublishedValues) {
  EXPECT_EQ(NameCrc(""), 0xFFFFFFFFu);
  EXPECT_EQ(NameCrc("SYSOP"), 0x821B6F06u);
  EXPECT_EQ(~NameCrc("SYSOP"), 0x7DE490F9u);      // the standard CRC-32
  EXPECT_EQ(~NameCrc("123456789"), 0xCBF43926u);  // the CRC-32 check value
  EXPECT_EQ(CrcExtend(NameCrc("SYS"), "OP"), NameCrc("SYSOP"));
}

TEST(NameCrcTest, UpperNameCrcIsTheCrcOfTheUpperCasedName) {
  // Every length around the four-byte steps, every byte value, a to z in
  // both cases.
  std::mt19937 random(7);
  for (size_t length = 0; length <= 40; ++length) {
    for (int round = 0; round < 50; ++round) {
      std::string name(length, ' ');
      for (char& c : name) c = round % 2 ? char(random()) : char('A' + random() % 58);
      std::string upper = name;
      for (char& c : upper) c = AsciiUpper(c);
      ASSERT_EQ(UpperNameCrc(name), NameCrc(upper)) << length << " " << round;
    }
  }
}

}  // namespace
}  // namespace quorvane
