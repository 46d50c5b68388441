#include "driver/options.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(OptionValueTest, IntegerSyntax) {
  struct Case {
    const char* text;
    std::optional<uint16_t> value;
  } const cases[] = {
      {"100", 100},
      {"0", 0},
      {"+7", 7},
      {"-1", 65535},    // low 16 bits
      {"70000", 4464},  // 70000 mod 65536
      {"65536", 0},
      {"$64", 100},
      {"$ff", 255},
      {"$FfFf", 65535},
      {"-$1", 65535},
      {"+$10", 16},
      {"$FFFFFFFF", 65535},          // 32 significant bits
      {"$00000000064", 100},         // leading zeros are not significant
      {"$100000000", std::nullopt},  // 33 bits
      {"2147483647", 65535},
      {"2147483648", std::nullopt},  // past signed 32 bits
      {"-2147483648", 0},
      {"-2147483649", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"$", std::nullopt},
      {"-$", std::nullopt},
      {"x", std::nullopt},
      {"12x", std::nullopt},
      {"1 ", std::nullopt},
      {" 1", std::nullopt},
      {"$G", std::nullopt},
      {"+-1", std::nullopt},
      {"1.5", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseOptionValue(c.text), c.value) << "\"" << c.text << "\"";
  }
}

Options Parse(std::vector<std::string> args) { return ParseOptions(SplitWords(args)); }

TEST(OptionsTest, Defaults) {
  const Options o = Parse({"D:\\EZY"});
  EXPECT_EQ(o.bbs_dir, "D:\\EZY\\");
  EXPECT_EQ(o.drop_level, 1);
  EXPECT_EQ(o.only_level, 0);
  EXPECT_EQ(o.user_area, 1);
  EXPECT_EQ(o.sysop_area, 1);
}

TEST(OptionsTest, Cases) {
  struct Case {
    std::vector<std::string> args;
    uint16_t drop, only, user, sysop;
    const char* why;
  } const cases[] = {
      {{"D", "-L100", "-E200", "-U3", "-S1"}, 100, 200, 3, 1, "the usage example"},
      {{"D", "-l100"}, 100, 0, 1, 1, "lower-case letter"},
      {{"D", "/L100"}, 100, 0, 1, 1, "slash"},
      {{"D", "/l100"}, 100, 0, 1, 1, ""},
      {{"D", "-L"}, 1, 0, 1, 1, "no value"},
      {{"D", "-Lx"}, 1, 0, 1, 1, ""},
      {{"D", "-L12x"}, 1, 0, 1, 1, ""},
      {{"D", "-L+"}, 1, 0, 1, 1, ""},
      {{"D", "-L$"}, 1, 0, 1, 1, ""},
      {{"D", "-L$64"}, 100, 0, 1, 1, "hexadecimal"},
      {{"D", "-L70000"}, 4464, 0, 1, 1, ""},
      {{"D", "-L-1"}, 65535, 0, 1, 1, ""},
      {{"D", "-Ex"}, 1, 1, 1, 1, "a bad -E selects level 1, not 0"},
      {{"D", "-E"}, 1, 1, 1, 1, ""},
      {{"D", "-L", "100"}, 1, 0, 1, 1, "two words: 100 is ignored"},
      {{"D", "-L 100"}, 1, 0, 1, 1, "split at the blank as well"},
      {{"D", "-X5", "E5", "--E5"}, 1, 0, 1, 1, "ignored words"},
      {{"D", "-L5", "-L7"}, 7, 0, 1, 1, "a later option wins"},
      {{"D", "-", "/"}, 1, 0, 1, 1, "no option letter"},
      {{"D", "-u1536", "/s$600"}, 1, 0, 1536, 1536, ""},
      {{"D", "-U0"}, 1, 0, 0, 1, "no range test here"},
  };
  for (const Case& c : cases) {
    const Options o = Parse(c.args);
    EXPECT_EQ(o.drop_level, c.drop) << c.why;
    EXPECT_EQ(o.only_level, c.only) << c.why;
    EXPECT_EQ(o.user_area, c.user) << c.why;
    EXPECT_EQ(o.sysop_area, c.sysop) << c.why;
  }
}

TEST(OptionsTest, DirectoryGetsOneBackslash) {
  EXPECT_EQ(Parse({"D:\\EZY"}).bbs_dir, "D:\\EZY\\");
  EXPECT_EQ(Parse({"D:\\EZY\\"}).bbs_dir, "D:\\EZY\\");
  EXPECT_EQ(Parse({"D:/EZY/"}).bbs_dir, "D:/EZY/\\");
  EXPECT_EQ(Parse({"-L100"}).bbs_dir, "-L100\\");  // always the directory
  EXPECT_EQ(Parse({"/srv/bbs"}).bbs_dir, "/srv/bbs\\");
}

TEST(OptionsTest, SplitsAtEveryCodeUpTo32) {
  const std::vector<std::string> words = SplitWords({"a b",
                                                     "\tc\x01"
                                                     "d",
                                                     "", "e\x20",
                                                     std::string("f\x7F"
                                                                 "g")});
  EXPECT_EQ(words, (std::vector<std::string>{"a", "b", "c", "d", "e",
                                             "f\x7F"
                                             "g"}));
}

}  // namespace
}  // namespace quorvane
