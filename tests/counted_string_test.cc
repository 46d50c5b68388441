/*
 * Checks text fields stored as a length byte followed by characters: reading caps the length at
 * the field's capacity, writing cuts the text and zeroes the rest, and appending stops at 255
 * characters.
 */
#include "common/counted_string.h"

#include <gtest/gtest.h>

#include <array>

#include "bbsdata/records.h"

namespace quorvane {
namespace {

TEST(CountedStringTest, ReadsItsLengthAndNoMore) {
  // The capacity of 7 leaves out the length byte, so the text may fill bytes 1 to 7.
  std::array<uint8_t, 8> field = {3, 'a', 'b', 'c', 'd', 'e', 'f', 'g'};
  EXPECT_EQ(GetCountedString(field, 0, 7), "abc");
  field[0] = 0;
  EXPECT_EQ(GetCountedString(field, 0, 7), "");
}

TEST(CountedStringTest, LengthOverCapacityReadsAsCapacity) {
  UserRecord user;
  user.bytes.fill('x');
  user.bytes[0] = 200;   // damaged: Name holds at most 35
  user.bytes[36] = 255;  // Alias at most 35
  EXPECT_EQ(user.Name(), std::string(35, 'x'));
  EXPECT_EQ(user.Alias(), std::string(35, 'x'));  // never the password behind it
  ConstantRecord constant;
  // The fill sets the length bytes too: 'v' is 118, above each capacity below, so every field
  // reads full.
  constant.bytes.fill('v');
  EXPECT_EQ(constant.VersionText(), std::string(8, 'v'));
  EXPECT_EQ(constant.BbsName(), std::string(40, 'v'));
  EXPECT_EQ(constant.SysopName(), std::string(35, 'v'));
  EXPECT_EQ(constant.BbsLocation(), std::string(35, 'v'));
  UserExtRecord ext;
  ext.bytes.fill('l');
  ext.bytes[0] = 250;
  EXPECT_EQ(ext.Location(), std::string(25, 'l'));  // never the counters and comment behind it
}

TEST(CountedStringTest, PutCutsAndZeroesTheRest) {
  std::array<uint8_t, 6> field;
  field.fill(0xEE);
  PutCountedString(field, 0, 5, "abcdefg");
  EXPECT_EQ(field, (std::array<uint8_t, 6>{5, 'a', 'b', 'c', 'd', 'e'}));
  // The shorter text must clear 'b' to 'e', or the old value would stay in the record.
  PutCountedString(field, 0, 5, "z");
  EXPECT_EQ(field, (std::array<uint8_t, 6>{1, 'z', 0, 0, 0, 0}));
}

TEST(CountedStringTest, AppendTextKeeps255) {
  std::string text(250, 'a');
  // Only 5 of the 10 characters fit after 250.
  AppendText(&text, "0123456789");
  EXPECT_EQ(text, std::string(250, 'a') + "01234");
  AppendText(&text, "more");
  EXPECT_EQ(text.size(), 255u);
}

}  // namespace
}  // namespace quorvane
