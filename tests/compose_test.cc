/*
 * Checks the two kinds of text the program composes: template lines with @NAME@ macros filled in,
 * and the summary that lists users whose security was lowered. The macro tests write counted
 * strings into three records, build the macro values from them and expand one line at a time. The
 * summary tests pass names through a NameList to WriteSummaryText, gather the pieces it emits and
 * compare either the whole text or just its name lines. Both helpers for the summary also check
 * the line ends, so a stray CR or LF fails whichever test meets it.
 */
#include <gtest/gtest.h>

#include "common/counted_string.h"
#include "compose/expand_macros.h"
#include "compose/sysop_summary.h"
#include "test_host.h"

namespace quorvane {
namespace {

// Each test gets a fresh fixture with these default values and changes just the field it is about.
class ExpandMacrosTest : public ::testing::Test {
 protected:
  // Offsets and capacities must match the record layouts. A counted field takes its capacity plus
  // one length byte, so in the constant record the field at 9 with capacity 40 ends where the one
  // at 50 begins, and 50 + 36 = 86, 86 + 36 = 122.
  ExpandMacrosTest() {
    SetName("ALPHA BRAVO");
    PutCountedString(run_.user.bytes, 36, 51, "Ace");
    run_.user.SetSecurity(10);
    PutCountedString(run_.user_ext.bytes, 0, 129, "Hill Valley");
    PutCountedString(run_.constant.bytes, 9, 40, "The Board");
    PutCountedString(run_.constant.bytes, 50, 35, "Sam Sysop");
    PutCountedString(run_.constant.bytes, 86, 35, "Sammy");
    PutCountedString(run_.constant.bytes, 122, 35, "Townsville");
  }
  void SetName(const std::string& name) { PutCountedString(run_.user.bytes, 0, 35, name); }
  // The line is taken by value because ExpandMacros edits it in place. The macro values are built
  // again on every call, so a SetName or SetSecurity made between two calls takes effect.
  std::string Expand(std::string line) {
    ExpandMacros(MacroValuesOf(run_.user, run_.user_ext, run_.constant), &line);
    return line;
  }

  // The three records the macro values are made from.
  struct {
    UserRecord user;
    UserExtRecord user_ext;
    ConstantRecord constant;
  } run_;
};

TEST_F(ExpandMacrosTest, TemplateLines) {
  // The cases fix how "@" pairs up, from left to right. A pair is replaced by its value, or by
  // nothing when the name between is unknown or empty; an "@" without a partner is dropped and the
  // text after it stays. So "a@b@c@d" loses "@b@", keeps "c", then loses the lone "@", giving
  // "acd".
  struct Case {
    const char* line;
    const char* expanded;
  } const cases[] = {
      {"Dear @FIRSTNAME@,", "Dear ALPHA,"},
      {"Dear @firstname@, and Dear @FirstName@,", "Dear ALPHA, and Dear ALPHA,"},
      {"Mr @LASTNAME@", "Mr BRAVO"},
      {"Your level is now @SECURITY@", "Your level is now 10"},
      {"@FIRSTNAME@@LASTNAME@", "ALPHABRAVO"},
      {"a@b", "ab"},
      {"a@@b", "ab"},
      {"a@XYZ@b", "ab"},
      {"Hi @FULLNAME", "Hi FULLNAME"},
      {"a@b@c@d", "acd"},
      {"x@ FULLNAME@y", "xy"},
      {"", ""},
      {"no macro here", "no macro here"},
      {"@FULLNAME@", "ALPHA BRAVO"},
      {"@alias@/@Location@", "Ace/Hill Valley"},
      {"@SYSOPNAME@ @SYSOPALIAS@ @BBSNAME@ @BBSLOCATION@", "Sam Sysop Sammy The Board Townsville"},
      {"@FULLNAME @", ""},   // the space belongs to the name
      {"@\x84lias@x", "x"},  // only a to z are upper-cased
      {"end @SECURITY@", "end 10"},
      {"@@@FULLNAME@", "ALPHA BRAVO"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expand(c.line), c.expanded) << c.line;
}

// The name splits at its first space. Without one, the whole name counts as the last name and the
// first name is empty; with two, the second space stays at the front of the last name.
TEST_F(ExpandMacrosTest, NamesWithoutOrWithTwoSpaces) {
  SetName("CHARLIE");
  EXPECT_EQ(Expand("[@FIRSTNAME@][@LASTNAME@]"), "[][CHARLIE]");
  SetName("DELTA  ECHO");
  EXPECT_EQ(Expand("[@FIRSTNAME@][@LASTNAME@]"), "[DELTA][ ECHO]");
}

TEST_F(ExpandMacrosTest, ValuesAreInsertedAsStoredAndNotScannedAgain) {
  SetName("J@ne @SYSOPNAME@ \xE1 ");
  EXPECT_EQ(Expand("<@FULLNAME@>"), "<J@ne @SYSOPNAME@ \xE1 >");
  // The alias is its own macro here, so scanning an inserted value again would never come to an
  // end.
  PutCountedString(run_.user.bytes, 36, 51, "@ALIAS@");
  EXPECT_EQ(Expand("@ALIAS@"), "@ALIAS@");
}

TEST_F(ExpandMacrosTest, SecurityExtremes) {
  run_.user.SetSecurity(0);
  EXPECT_EQ(Expand("@SECURITY@"), "0");
  // The largest 16-bit level must print unsigned, not as -1.
  run_.user.SetSecurity(65535);
  EXPECT_EQ(Expand("@SECURITY@"), "65535");
}

TEST_F(ExpandMacrosTest, ResultKeeps255Characters) {
  SetName(std::string(35, 'N'));
  std::string line;
  for (int i = 0; i < 20; ++i) line += "@FULLNAME@";  // 200 characters
  // Twenty names of 35 would make 700 characters; the result stops at 255, which is seven whole
  // names and ten characters of the eighth.
  EXPECT_EQ(Expand(line), std::string(255, 'N'));
  // The limit can fall inside a value: 250 dashes leave room for five characters of the name, and
  // the "tail" after it is lost.
  EXPECT_EQ(Expand(std::string(250, '-') + "@FULLNAME@tail"), std::string(250, '-') + "NNNNN");
}

// The summary's text for names, with CR LF shown as "\n".
std::string Summary(const std::vector<std::string>& names, uint16_t drop = 10, uint16_t area = 3) {
  NameList list;
  for (const std::string& name : names) {
    // Room is reserved before each Add, one name at a time.
    list.ReserveOne();
    list.Add(name);
  }
  std::string text;
  WriteSummaryText(list, drop, area, [&text](std::string_view piece) { text += piece; });
  // NameLines relies on this final line end. For a text shorter than two characters the
  // subtraction would wrap and substr would throw.
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  std::string shown;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "\r\n") == 0) {
      shown += '\n';
      // Steps over the LF, so that a CR LF pair counts as one line end and the checks below see
      // unpaired ones alone.
      ++i;
    } else {
      EXPECT_NE(text[i], '\r');
      EXPECT_NE(text[i], '\n');
      shown += text[i];
    }
  }
  return shown;
}

// The name lines alone.
std::vector<std::string> NameLines(const std::vector<std::string>& names) {
  const std::string text = Summary(names);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    // Always finds a newline, because the text ends with one; the last step therefore leaves start
    // equal to the size and ends the loop.
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // Three lines before the name lines, five after them.
  return std::vector<std::string>(lines.begin() + 3, lines.end() - 5);
}

TEST(SysopSummaryTest, ThreeUsers) {
  EXPECT_EQ(Summary({"USER ONE", "USER TWO", "USER THREE"}),
            "The following users have had their security dropped down to 10 due to the\n"
            "expiry of their regodates:\n"
            "\n"
            "USER ONE, USER TWO & USER THREE\n"
            "\n"
            " They have been notified of \n"
            "their loss of access via area #3.\n"
            "\n"
            "-- Quorvane v1.00a\n");
}

TEST(SysopSummaryTest, OneUserIsSingular) {
  // Zero and 65535 are the ends of the 16-bit range for the level and the area number, and both
  // must print in full.
  EXPECT_EQ(Summary({"USER ONE"}, 0, 65535),
            "The following user has had his/her security dropped down to 0 due to the\n"
            "expiry of his/her regodate:\n"
            "\n"
            "USER ONE\n"
            "\n"
            " He/she has been notified of \n"
            "his/her loss of access via area #65535.\n"
            "\n"
            "-- Quorvane v1.00a\n");
}

TEST(SysopSummaryTest, NameLineBreaking) {
  const std::string a20(20, 'a'), b20(20, 'b'), c20(20, 'c'), d20(20, 'd'), e20(20, 'e');
  EXPECT_EQ(NameLines({"ONE", "TWO"}), (std::vector<std::string>{"ONE & TWO"}));
  // Three names of 20 with two separators take 64 characters; a fourth would make 86, so it starts
  // the next line and its separator is dropped.
  EXPECT_EQ(NameLines({a20, b20, c20, d20, e20}),
            (std::vector<std::string>{a20 + ", " + b20 + ", " + c20, d20 + " & " + e20}));

  const std::string n1(35, '1'), n2(35, '2'), n3(35, '3'), n4(35, '4'), n5(35, '5');
  EXPECT_EQ(NameLines({n1, n2, n3, n4}),
            (std::vector<std::string>{n1 + ", " + n2, n3 + " & " + n4}));
  // The fifth name starts its own line and loses its separator, so this list has no "&" at all.
  EXPECT_EQ(NameLines({n1, n2, n3, n4, n5}),
            (std::vector<std::string>{n1 + ", " + n2, n3 + ", " + n4, n5}));

  // A pending line of 42 characters (", " 20 ", " 18) and a name of 35 share
  // a line of 77; as the last name, with " & ", of 78. At 43 it moves on.
  const std::string a18(18, 'a'), a19(19, 'a');
  EXPECT_EQ(NameLines({a20, a18, n1, n2}),
            (std::vector<std::string>{a20 + ", " + a18 + ", " + n1, n2}));
  EXPECT_EQ((a20 + ", " + a18 + ", " + n1).size(), 77u);
  EXPECT_EQ(NameLines({a20, a18, n1}), (std::vector<std::string>{a20 + ", " + a18 + " & " + n1}));
  EXPECT_EQ((a20 + ", " + a18 + " & " + n1).size(), 78u);
  EXPECT_EQ(NameLines({a20, a19, n1}), (std::vector<std::string>{a20 + ", " + a19, n1}));
}

TEST(SysopSummaryTest, StrippingAndEmptyNames) {
  // Leading blanks, commas and "&" of a line's first name go with its separator.
  EXPECT_EQ(NameLines({"  &  X", "Y"}), (std::vector<std::string>{"X & Y"}));
  // The passes run once each, in order: a comma after an "&" stays.
  EXPECT_EQ(NameLines({" ,&  X", "Y"}), (std::vector<std::string>{",&  X & Y"}));
  // An empty name still gets its line, left blank, so the summary keeps its shape.
  EXPECT_EQ(NameLines({""}), (std::vector<std::string>{""}));
  // Trailing blanks stay.
  EXPECT_EQ(NameLines({"A ", "B "}), (std::vector<std::string>{"A  & B "}));
}

TEST(SysopSummaryTest, ThousandsOfNamesAllWrittenInOrder) {
  for (int count : {1000, 1500}) {
    std::vector<std::string> names;
    // These names hold no comma or "&", so each separator found below was put there by the
    // summary.
    for (int i = 0; i < count; ++i) names.push_back("USER " + std::to_string(i));
    std::vector<std::string> found;
    int ampersands = 0;
    for (const std::string& line : NameLines(names)) {
      EXPECT_LE(line.size(), 78u);
      size_t start = 0;
      while (start <= line.size()) {
        const size_t comma = line.find(", ", start);
        const size_t amp = line.find(" & ", start);
        // A separator that isn't found gives npos, the largest size_t, so the minimum picks the
        // one that was found, or npos when the line has no more.
        const size_t end = std::min(comma, amp);
        found.push_back(line.substr(start, end - start));
        // Has to come before the "&" test: at the end of a line amp is npos too and would be
        // counted as an ampersand.
        if (end == std::string::npos) break;
        if (end == amp) ++ampersands;
        start = end + (end == amp ? 3 : 2);
      }
    }
    EXPECT_EQ(found, names);
    // There may be none, when the last name falls at the start of a line.
    EXPECT_LE(ampersands, 1);
  }
}

}  // namespace
}  // namespace quorvane
