#include "compose/expand_macros.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "common/counted_string.h"
#include "compose/message_template.h"

namespace quorvane {
namespace {

class ExpandMacrosTest : public ::testing::Test {
 protected:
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
  // The line expanded alone, and as a template's line filled in: the two
  // must agree, as the night fills templates and the tests expand lines.
  std::string Expand(std::string line) {
    const MacroValues values = MacroValuesOf(run_.user, run_.user_ext, run_.constant);
    MessageTemplate message_template;
    message_template.AddLine(line);
    std::vector<std::string> filled;
    FillTemplate(message_template, values,
                 [&](std::string_view text) { filled.emplace_back(text); });
    ExpandMacros(values, &line);
    EXPECT_EQ(filled, std::vector<std::string>{line});
    // Filled again from values made over another user's for the macros the
    // template names only, as a night makes them: the same line, so that
    // nothing it names is left from the user before.
    MacroValues sparse = BbsMacroValues(run_.constant);
    UserRecord other;
    UserExtRecord other_ext;
    PutCountedString(other.bytes, 0, 35, "STALE NAME");
    PutCountedString(other.bytes, 36, 51, "Stale");
    other.SetSecurity(99);
    PutCountedString(other_ext.bytes, 0, 129, "Nowhere");
    SetUserMacroValues(other, other_ext, &sparse);
    SetUserMacroValues(run_.user, run_.user_ext, &sparse, message_template.used());
    std::vector<std::string> refilled;
    FillTemplate(message_template, sparse,
                 [&](std::string_view text) { refilled.emplace_back(text); });
    EXPECT_EQ(refilled, filled);
    // Filled in part first, as a night fills what is the same in all its
    // messages (the BBS's fields, the notice's level), then the rest: the
    // same line, whatever is filled first.
    constexpr MacroSet kTheBbs = MacroBit(Macro::kSysopName) | MacroBit(Macro::kSysopAlias) |
                                 MacroBit(Macro::kBbsName) | MacroBit(Macro::kBbsLocation);
    for (const MacroSet fixed : {MacroSet(0), kTheBbs, kTheBbs | MacroBit(Macro::kSecurity),
                                 MacroBit(Macro::kFullName), kEveryMacro}) {
      SCOPED_TRACE(fixed);
      MessageTemplate prefilled = message_template;
      prefilled.FillIn(values, fixed);
      EXPECT_EQ(prefilled.used() & fixed, 0u);
      EXPECT_EQ(prefilled.line_count(), message_template.line_count());
      EXPECT_EQ(prefilled.plain_size(), message_template.plain_size());
      std::vector<std::string> partly;
      FillTemplate(prefilled, sparse, [&](std::string_view text) { partly.emplace_back(text); });
      EXPECT_EQ(partly, filled);
    }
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

TEST_F(ExpandMacrosTest, NamesWithoutOrWithTwoSpaces) {
  SetName("CHARLIE");
  EXPECT_EQ(Expand("[@FIRSTNAME@][@LASTNAME@]"), "[][CHARLIE]");
  SetName("DELTA  ECHO");
  EXPECT_EQ(Expand("[@FIRSTNAME@][@LASTNAME@]"), "[DELTA][ ECHO]");
}

TEST_F(ExpandMacrosTest, ValuesAreInsertedAsStoredAndNotScannedAgain) {
  SetName("J@ne @SYSOPNAME@ \xE1 ");
  EXPECT_EQ(Expand("<@FULLNAME@>"), "<J@ne @SYSOPNAME@ \xE1 >");
  PutCountedString(run_.user.bytes, 36, 51, "@ALIAS@");
  EXPECT_EQ(Expand("@ALIAS@"), "@ALIAS@");
  // A BBS's field filled in before the user's is not scanned either.
  PutCountedString(run_.constant.bytes, 9, 40, "@FULLNAME@ @SYSOPNAME");
  EXPECT_EQ(Expand("@BBSNAME@|@SYSOPNAME@|@ALIAS@"), "@FULLNAME@ @SYSOPNAME|Sam Sysop|@ALIAS@");
}

// The location holds 25 characters; the user's counters and the SysOp's
// comment about him follow it in the record. A length byte above 25 (a
// damaged record, or another program's) reads as 25: none of what follows
// reaches the user's notice.
TEST_F(ExpandMacrosTest, TheLocationReadsAtMostItsRoom) {
  const std::string location = "Hill Valley, far far away";  // 25 characters
  const std::string comment = "SYSOP: owes me money";
  run_.user_ext.bytes[0] = 129;
  std::copy(location.begin(), location.end(), run_.user_ext.bytes.begin() + 1);
  std::copy(comment.begin(), comment.end(), run_.user_ext.bytes.begin() + 26);
  EXPECT_EQ(Expand("From @LOCATION@."), "From " + location + ".");
  run_.user_ext.bytes[0] = 5;
  EXPECT_EQ(Expand("From @LOCATION@."), "From Hill .");
}

TEST_F(ExpandMacrosTest, SecurityExtremes) {
  run_.user.SetSecurity(0);
  EXPECT_EQ(Expand("@SECURITY@"), "0");
  run_.user.SetSecurity(65535);
  EXPECT_EQ(Expand("@SECURITY@"), "65535");
}

TEST_F(ExpandMacrosTest, ResultKeeps255Characters) {
  SetName(std::string(35, 'N'));
  std::string line;
  for (int i = 0; i < 20; ++i) line += "@FULLNAME@";  // 200 characters
  EXPECT_EQ(Expand(line), std::string(255, 'N'));
  EXPECT_EQ(Expand(std::string(250, '-') + "@FULLNAME@tail"), std::string(250, '-') + "NNNNN");
  // A line longer than a piece holds (one given whole, not read from a
  // file), a BBS's field in its middle.
  EXPECT_EQ(Expand(std::string(70000, '-') + "@BBSNAME@" + std::string(70000, '+')),
            std::string(255, '-'));
}

}  // namespace
}  // namespace quorvane
