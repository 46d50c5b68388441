/*
 * Feeds literal input to the helpers for counted strings, code page 437 text, packed DOS times,
 * DOS paths and clock settings, and compares the output with values fixed in advance. Drive
 * variables come from a lambda and times are literals, so the expected results don't depend on the
 * machine's environment or clock. The tests share no state and can run in any order. Most of the
 * inputs sit on an edge: a full field, a damaged length byte, the first and last packable year, or
 * a date that doesn't exist.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "bbsdata/records.h"
#include "common/counted_string.h"
#include "common/cp437.h"
#include "common/packed_date_time.h"
#include "host/dos_path.h"
#include "host/posix_host.h"

namespace quorvane {
namespace {

TEST(CountedStringTest, ReadsItsLengthAndNoMore) {
  std::array<uint8_t, 8> field = {3, 'a', 'b', 'c', 'd', 'e', 'f', 'g'};
  EXPECT_EQ(GetCountedString(field, 0, 7), "abc");
  field[0] = 0;
  EXPECT_EQ(GetCountedString(field, 0, 7), "");
}

TEST(CountedStringTest, LengthOverCapacityReadsAsCapacity) {
  UserRecord user;
  user.bytes.fill('x');
  user.bytes[0] = 200;   // damaged: Name holds at most 35
  user.bytes[36] = 255;  // Alias at most 51
  EXPECT_EQ(user.Name(), std::string(35, 'x'));
  EXPECT_EQ(user.Alias(), std::string(51, 'x'));
  ConstantRecord constant;
  // The fill also sets each length byte: 'v' is 118, more than any of the four capacities read
  // below, so every one of them has to be clamped.
  constant.bytes.fill('v');
  EXPECT_EQ(constant.VersionText(), std::string(8, 'v'));
  EXPECT_EQ(constant.BbsName(), std::string(40, 'v'));
  EXPECT_EQ(constant.SysopName(), std::string(35, 'v'));
  EXPECT_EQ(constant.BbsLocation(), std::string(35, 'v'));
  UserExtRecord ext;
  ext.bytes.fill('l');
  // The fill alone would not test the clamp here: 'l' is 108, a valid length in a field of 129.
  ext.bytes[0] = 250;
  EXPECT_EQ(ext.Location(), std::string(129, 'l'));
}

TEST(CountedStringTest, PutCutsAndZeroesTheRest) {
  std::array<uint8_t, 6> field;
  // The non-zero fill makes any byte that Put fails to write show up in the comparison.
  field.fill(0xEE);
  PutCountedString(field, 0, 5, "abcdefg");
  EXPECT_EQ(field, (std::array<uint8_t, 6>{5, 'a', 'b', 'c', 'd', 'e'}));
  PutCountedString(field, 0, 5, "z");
  EXPECT_EQ(field, (std::array<uint8_t, 6>{1, 'z', 0, 0, 0, 0}));
}

TEST(TextTest, AppendKeeps255AndUpperCaseOnlyAtoZ) {
  std::string text(250, 'a');
  AppendText(&text, "0123456789");
  EXPECT_EQ(text, std::string(250, 'a') + "01234");
  AppendText(&text, "more");
  EXPECT_EQ(text.size(), 255u);
  // The backquote and the brace are the neighbours of a and z in ASCII, so a range test that is
  // off by one at either end would change them.
  EXPECT_EQ(UpperCase("abz{`@\x84 AZ"), "ABZ{`@\x84 AZ");
}

TEST(Cp437Test, ShowsEveryByteAsAGlyph) {
  EXPECT_EQ(Cp437ToUtf8("Plain ~"), "Plain ~");
  EXPECT_EQ(Cp437ToUtf8("\xC4\xFE"), "\u2500\u25A0");
  EXPECT_EQ(Cp437ToUtf8(std::string("\x00\x01\x07\x1B\x1F\x7F", 6)),
            " \u263A\u2022\u2190\u25BC\u2302");
  EXPECT_EQ(Cp437ToUtf8("\x80\x9B\xE1\xFF"), "\u00C7\u00A2\u00DF\u00A0");
  // No byte leaves as a control character.
  std::string all;
  for (int b = 0; b < 256; ++b) all += char(b);
  for (char c : Cp437ToUtf8(all)) {
    // Where char is signed, the UTF-8 bytes from 0x80 up would be negative and fail the test
    // against 0x20.
    const uint8_t u = uint8_t(c);
    EXPECT_TRUE(u >= 0x20 && u != 0x7F) << int(u);
  }
}

TEST(PackedDateTimeTest, DosForm) {
  // 12:34:57 keeps 12:34:56; the date word is the high half.
  // Worked by hand: time 12*2048 + 34*32 + 28 = 25692 (0x645C), date
  // 46*512 + 12*32 + 22 = 23958 (0x5D96).
  EXPECT_EQ(PackDateTime(LocalTime{2026, 12, 22, 12, 34, 57}), 0x5D96645Cu);
  // The year field counts from 1980, so the date word is 0*512 + 1*32 + 1 = 33 (0x21), and one
  // second halves to 0.
  EXPECT_EQ(PackDateTime(LocalTime{1980, 1, 1, 0, 0, 1}), 0x00210000u);
  // The last year that fits seven bits: 127*512 + 12*32 + 31 = 0xFF9F, and 23*2048 + 59*32 + 29 =
  // 0xBF7D.
  EXPECT_EQ(PackDateTime(LocalTime{2107, 12, 31, 23, 59, 59}), 0xFF9FBF7Du);
  // Unpacked, each field comes back (seconds even).
  const LocalTime t = UnpackDateTime(0x5D96645Cu);
  EXPECT_EQ((std::vector<int>{t.year, t.month, t.day, t.hour, t.minute, t.second}),
            (std::vector<int>{2026, 12, 22, 12, 34, 56}));
}

TEST(DosPathTest, Mapping) {
  const EnvLookup env = [](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "QUORVANE_DRIVE_C") return "/srv/bbs";
    if (std::string(name) == "QUORVANE_DRIVE_E") return "";
    return std::nullopt;
  };
  EXPECT_EQ(MapDosPath("C:\\EZY\\USERS.BBS", env), "/srv/bbs/EZY/USERS.BBS");
  EXPECT_EQ(MapDosPath("c:\\EZY\\", env), "/srv/bbs/EZY/");
  EXPECT_EQ(MapDosPath("C:EZY\\X", env), "/srv/bbs/EZY/X");
  EXPECT_EQ(MapDosPath("USERMSG.TXT", env), "USERMSG.TXT");
  EXPECT_EQ(MapDosPath("/srv/bbs/EZY\\CONFIG.EZY", env), "/srv/bbs/EZY/CONFIG.EZY");
  EXPECT_EQ(MapDosPath("D:\\EZY\\", env), std::nullopt);  // no variable
  EXPECT_EQ(MapDosPath("E:\\EZY\\", env), std::nullopt);  // empty variable
  // The explicit length of 6 carries the NUL into the call; a plain literal would end at "C:\A"
  // and map normally.
  EXPECT_EQ(MapDosPath(std::string_view("C:\\A\0B", 6), env), std::nullopt);
  EXPECT_TRUE(SameNameIgnoringCase("Users.Bbs", "USERS.BBS"));
  EXPECT_FALSE(SameNameIgnoringCase("\x84", "\x8E"));  // only a to z fold
}

TEST(LocalTimeTest, ParsesTheClockSetting) {
  LocalTime t;
  ASSERT_TRUE(ParseLocalTime("2026-12-22 10:20:31", &t));
  EXPECT_EQ(t.year, 2026);
  EXPECT_EQ(t.month, 12);
  EXPECT_EQ(t.day, 22);
  EXPECT_EQ(t.hour, 10);
  EXPECT_EQ(t.minute, 20);
  EXPECT_EQ(t.second, 31);
  EXPECT_TRUE(ParseLocalTime("2000-02-29T23:59:59", &t));
  // Covers missing parts, fields just past their range, days the month lacks, wrong separators, a
  // trailing blank and a sign in place of a digit. 1900 is no leap year, while 2000 above is one.
  for (const char* bad : {"", "2026-12-22", "2026-12-22 10:20", "2026-13-01 00:00:00",
                          "2026-02-29 00:00:00", "1900-02-29 00:00:00", "2026-04-31 00:00:00",
                          "2026-12-22 24:00:00", "2026-12-22 10:60:00", "2026-12-22 10:20:60",
                          "2026/12/22 10:20:31", "2026-12-22 10:20:31 ", "+026-12-22 10:20:31"}) {
    EXPECT_FALSE(ParseLocalTime(bad, &t)) << bad;
  }
}

}  // namespace
}  // namespace quorvane
