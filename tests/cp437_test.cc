#include "common/cp437.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane {
namespace {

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
    const uint8_t u = uint8_t(c);
    EXPECT_TRUE(u >= 0x20 && u != 0x7F) << int(u);
  }
  // Written through a pointer, the same bytes, ending where they end: the
  // room of three bytes a byte is never passed.
  // Plain runs are copied eight bytes at a time: texts that start plain and
  // hold a byte of each kind at each place of a word.
  std::vector<std::string> texts = {all, "ALICE ANDERSSON", "SEVEN77"};
  for (size_t at = 0; at < 17; ++at) {
    for (const char odd : {'\x00', '\x1F', '\x7F', '\x80', '\xFF', '~', ' '}) {
      std::string text(17, 'A');
      text[at] = odd;
      texts.push_back(text);
    }
  }
  for (const std::string& text : texts) {
    // Held against each byte alone (shorter than a word: never a run).
    std::string expected;
    size_t plain = text.size();
    for (size_t i = 0; i < text.size(); ++i) {
      expected += Cp437ToUtf8(text.substr(i, 1));
      if (plain == text.size() && (text[i] < 0x20 || text[i] > 0x7E)) plain = i;
    }
    std::string room(text.size() * kUtf8PerCp437 + 1, '#');
    const char* end = WriteCp437AsUtf8(room.data(), text);
    EXPECT_EQ(std::string(room.data(), size_t(end - room.data())), expected) << text;
    EXPECT_EQ(room.back(), '#');
    EXPECT_EQ(PlainAsciiPrefix(text), plain) << text;
  }
}

}  // namespace
}  // namespace quorvane
