#include "host/ascii.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {
namespace {

TEST(AsciiTest, UpperCaseOnlyAToZ) {
  std::string text = "abz{`@\x84 AZ";
  for (char& c : text) c = AsciiUpper(c);
  EXPECT_EQ(text, "ABZ{`@\x84 AZ");
}

TEST(AsciiTest, FourBytesAtOnceAsEachAlone) {
  for (int b = 0; b < 256; ++b) {
    for (int at = 0; at < 4; ++at) {
      // The byte among neighbours that are letters and not.
      const uint32_t others = at % 2 ? 0x7A40617Bu : 0x60FF5B41u;
      const uint32_t word = (others & ~(0xFFu << (8 * at))) | uint32_t(b) << (8 * at);
      uint32_t want = 0;
      for (int k = 0; k < 4; ++k) {
        want |= uint32_t(uint8_t(AsciiUpper(char((word >> (8 * k)) & 0xFF)))) << (8 * k);
      }
      ASSERT_EQ(AsciiUpperFour(word), want) << b << " at " << at;
    }
  }
}

TEST(AsciiTest, NumbersReadAndWritten) {
  struct Case {
    const char* text;
    std::optional<uint64_t> decimal, hex;
  };
  const Case cases[] = {
      {"0", 0, 0},
      {"0009", 9, 9},
      {"65535", 65535, 0x65535},
      {"18446744073709551615", UINT64_MAX, std::nullopt},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"00000000000000000000000012", 12, 0x12},
      {"ffffFFFFffffFFFF", std::nullopt, UINT64_MAX},
      {"1ffffFFFFffffFFFF", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"+1", std::nullopt, std::nullopt},
      {"-1", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt},
      {"1g", std::nullopt, std::nullopt},
      {"a", std::nullopt, 10},
      // The digits' neighbours, a byte past 127, and the longest text that
      // takes the short path.
      {"/", std::nullopt, std::nullopt},
      {"1:", std::nullopt, std::nullopt},
      {"\xB1", std::nullopt, std::nullopt},
      {"9999999999999999999", 9999999999999999999u, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadDecimal(c.text), c.decimal) << c.text;
    EXPECT_EQ(ReadHex(c.text), c.hex) << c.text;
  }
  std::string out;
  AppendDecimal(&out, 0);
  AppendDecimal(&out, 7, 3, '0');
  AppendDecimal(&out, 12345, 3);
  AppendDecimal(&out, 42, 5);
  AppendDecimal(&out, UINT64_MAX);
  EXPECT_EQ(out, "000712345   4218446744073709551615");
  EXPECT_EQ(DecimalText(1536), "1536");
  // Wider than the longest number: the padding before all the digits.
  out.clear();
  AppendDecimal(&out, 99, 24, '.');
  EXPECT_EQ(out, std::string(22, '.') + "99");
  // Written through a pointer: the same bytes, ending where they end.
  char room[32];
  std::memset(room, '#', sizeof room);
  const char* end = quorvane::WriteDecimal(room, 12345, 7);
  EXPECT_EQ(std::string(room, size_t(end - room)), "  12345");
  EXPECT_EQ(room[7], '#');
  // Every count of digits, at its first and last value and between.
  for (uint64_t power = 1, digits = 1; digits <= 20; ++digits, power *= 10) {
    for (const uint64_t value : {power, power + power / 2 + 7, digits < 20 ? power * 10 - 1 : 0}) {
      if (value == 0 && digits == 20) continue;
      std::memset(room, '#', sizeof room);
      end = quorvane::WriteDecimal(room, value);
      EXPECT_EQ(std::string(room, size_t(end - room)), std::to_string(value));
      EXPECT_EQ(*end, '#');
    }
  }
  end = quorvane::WriteDecimal(room, UINT64_MAX);
  EXPECT_EQ(std::string(room, size_t(end - room)), "18446744073709551615");
}

// A word as the shell takes it back: plain words as they are, anything else
// in single quotes; and the near miss a user most likely meant.
TEST(AsciiTest, ShellWordsAndNearMisses) {
  using quorvane::NearestWord;
  using quorvane::ShellWord;
  EXPECT_EQ(ShellWord("R20261222-4711"), "R20261222-4711");
  EXPECT_EQ(ShellWord("/srv/bbs/EZY"), "/srv/bbs/EZY");
  EXPECT_EQ(ShellWord("C:\\EZY"), "'C:\\EZY'");
  EXPECT_EQ(ShellWord("My BBS"), "'My BBS'");
  EXPECT_EQ(ShellWord("it's"), "'it'\\''s'");
  EXPECT_EQ(ShellWord(""), "''");
  for (const auto& [typed, meant] :
       std::vector<std::pair<const char*, const char*>>{{"--dryrun", "--dry-run"},
                                                        {"--qiuet", "--quiet"},
                                                        {"--UNDO", "--undo"},
                                                        {"--versoin", "--version"},
                                                        {"--frobnicate", ""},
                                                        {"-x", ""}}) {
    EXPECT_EQ(NearestWord(typed, {"--dry-run", "--quiet", "--undo", "--version", "--help"}), meant)
        << typed;
  }
}

}  // namespace
}  // namespace quorvane
