/*
 * Byte strings go in and the lines read back are compared with lists written by hand, once for
 * each of three line-end rules. ReadLines does the reading for the tests, so each input passes
 * through both a file handle and a string in memory. The small cases pin one rule each, and the
 * last test puts over 200 KiB through the three rules to reach the joins between blocks.
 */
#include "common/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/file_handle.h"
#include "memory_host.h"

namespace quorvane {
namespace {

using Lines = std::vector<std::string>;

// Every line of a file made of bytes, read through a host in memory; the
// same bytes read as a text in memory must give the same lines.
Lines ReadLines(const std::string& bytes, LineEnds ends, size_t longest = kMaxText) {
  qt::MemoryHost host;
  host.Put("T.TXT", qt::B(bytes));
  FileHandle file = FileHandle::Open(&host, "T.TXT", OpenMode::kReadOnly);
  LineReader reader(&file, ends, longest);
  Lines lines;
  for (std::string line; reader.NextLine(&line);) lines.push_back(line);
  LineReader in_memory(bytes, ends, longest);
  Lines again;
  for (std::string line; in_memory.NextLine(&line);) again.push_back(line);
  // A mismatch here does not stop the helper: the caller still compares the lines read through the
  // file.
  EXPECT_EQ(again, lines);
  return lines;
}

// In "a\rb\r\r\n" the first CR ends "a", the second ends "b", and the third, with its LF, ends an
// empty line. A CR takes at most one LF with it, so in "\r\n\n" the second LF is text.
TEST(LineReaderTest, DosTextRules) {
  const std::string long_line(300, 'x');
  struct Case {
    std::string bytes;
    Lines lines;
    const char* why;
  } const cases[] = {
      {"", {}, "empty file: no line"},
      {"Hello\r\nWorld", {"Hello", "World"}, "last line without a line end"},
      {"Hello\r\nWorld\r\n", {"Hello", "World"}, "no empty line after the last CR LF"},
      {"a\rb\r\r\n", {"a", "b", ""}, "CR alone ends a line"},
      {"a\nb\nc", {"a\nb\nc"}, "a lone LF is an ordinary character"},
      {"\r\n\r\n", {"", ""}, "empty lines"},
      {"one\r\ntw\x1Ao\r\nthree", {"one", "tw"}, "Ctrl-Z ends the text"},
      {"one\r\n\x1A\r\nmore", {"one"}, "Ctrl-Z at a line start adds no line"},
      {long_line + "\r\nnext", {std::string(255, 'x'), "next"}, "255 kept, rest skipped"},
      {long_line + "\x1A"
                   "after",
       {std::string(255, 'x')},
       "Ctrl-Z in the skipped part"},
      {"\r\n\n", {"", "\n"}, "LF after CR LF starts a line"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadLines(c.bytes, LineEnds::kDosText), c.lines) << c.why;
  }
}

TEST(LineReaderTest, ExactCrLfKeepsEveryByteOfALine) {
  // The literal is split after \x1A because a hex escape takes in every hex digit that follows,
  // and "c" is one.
  EXPECT_EQ(ReadLines("a\rb\x1A"
                      "c\nd\r\ne\r\n",
                      LineEnds::kExactCrLf),
            (Lines{"a\rb\x1A"
                   "c\nd",
                   "e"}));
  EXPECT_EQ(ReadLines("", LineEnds::kExactCrLf), Lines{});
}

TEST(LineReaderTest, LogLinesPassOverWhatIsNoneOfOurs) {
  // 40 is over the limit of 32 passed below, so the whole line is dropped, where DOS text would
  // keep its start.
  const std::string long_line(40, 'x');
  struct Case {
    std::string bytes;
    Lines lines;
    const char* why;
  } const cases[] = {
      {"one\r\ntwo\r\n", {"one", "two"}, "whole lines"},
      {"one\r\ntw", {"one"}, "a torn last line is not handed over"},
      {"one\r\ntwo\r", {"one"}, "nor one torn between CR and LF"},
      {long_line + "\r\nthree\r\n", {"three"}, "a line over the longest is passed over"},
      {std::string(32, 'y') + "\r\n", {std::string(32, 'y')}, "the longest is kept"},
      {"a\nb\r\n", {"a\nb"}, "a lone LF is part of the line"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadLines(c.bytes, LineEnds::kLogLines, 32), c.lines) << c.why;
  }
}

TEST(LineReaderTest, LinesAcrossBlocksComeBackWhole) {
  // Lines of every length from 0 to 300 bytes, over 64 KiB in all, so that
  // line ends, CR LF pairs and long lines fall on every side of each block
  // boundary.
  std::string bytes;
  Lines expected, cut;
  // The size is tested only between rounds. Round 0 steps the length by 1, round 1 by 2, and so
  // on, which keeps shifting where line ends fall.
  for (int round = 0; bytes.size() < 200 * 1024; ++round) {
    for (size_t length = 0; length <= 300; length += 1 + size_t(round)) {
      const std::string line(length, char('a' + length % 26));
      bytes += line + "\r\n";
      expected.push_back(line);
      // substr leaves lines of up to 255 bytes as they are; one of 300 loses its last 45.
      cut.push_back(line.substr(0, 255));
    }
  }
  EXPECT_EQ(ReadLines(bytes, LineEnds::kExactCrLf, 300), expected);
  EXPECT_EQ(ReadLines(bytes, LineEnds::kDosText), cut);
  // Lengths 256 to 300 vanish here instead of being cut, and 255 itself stays.
  Lines whole;
  for (const std::string& line : expected) {
    if (line.size() <= 255) whole.push_back(line);
  }
  EXPECT_EQ(ReadLines(bytes, LineEnds::kLogLines, 255), whole);
}

}  // namespace
}  // namespace quorvane
