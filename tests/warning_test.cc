// -W: warnings before a registration runs out, once per RegoDate, and the
// SysOp's second message.
#include <gtest/gtest.h>

#include <filesystem>

#include "driver/run.h"
#include "test_host.h"
#include "test_support.h"

namespace qt {
namespace {

namespace fs = std::filesystem;

const std::string kWarningTemplate =
    "Dear @FIRSTNAME@, on @REGODATE@ (@DAYSLEFT@ days) level @SECURITY@\r\n";

class WarningTest : public ::testing::Test {
 protected:
  WarningTest() : tree_(41) {
    users_ = {
        {"ALPHA ONE", 20, RegoWord(2026, 12, 23)},                    // 1 day left
        {"BRAVO TWO", 20, RegoWord(2026, 12, 29)},                    // 7 days: the last day of -W7
        {"CHARLIE THREE", 20, RegoWord(2026, 12, 30)},                // 8 days: not yet
        {"DELTA FOUR", 30, RegoWord(2026, 12, 24)},                   // another level
        {"ECHO FIVE", 20, RegoWord(2026, 12, 22)},                    // today: expired, not warned
        {"FOX SIX", 20, uint16_t(RegoWord(2027, 1, 1) | (12 << 5))},  // month 13: expired
    };
    tree_.Write(users_);
    tree_.WriteTemplate("@REGODATE@|@DAYSLEFT@|@SECURITY@\r\n");
    WriteText(tree_.work_dir() + "/USERWARN.TXT", kWarningTemplate);
  }
  RunResult Run(const std::string& now, const std::string& days = "-W7") {
    return RunQuorvane({"C:\\EZY", "-L10", "-E20", "-U3", "-S2", days}, tree_.work_dir(),
                       tree_.root(), now);
  }
  std::vector<std::string> Warned(const std::string& name) {
    std::vector<std::string> texts;
    for (const Posted& m : ReadArea(tree_.msg_dir(), 3)) {
      if (m.to == name && m.subject == "Expiry Warning") texts.push_back(m.text);
    }
    return texts;
  }
  void SetRego(size_t record, uint16_t rego) {
    Bytes ext = ReadFile(tree_.users_ext_path());
    ext[record * 320 + 130] = uint8_t(rego);
    ext[record * 320 + 131] = uint8_t(rego >> 8);
    WriteFile(tree_.users_ext_path(), ext);
  }

  BbsTree tree_;
  std::vector<User> users_;
};

TEST_F(WarningTest, WarnsOnceAheadAndTellsTheSysop) {
  const Bytes users_before = ReadFile(tree_.users_path());
  const RunResult r = Run("2026-12-22 10:20:31");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.lines,
            (std::vector<std::string>{
                kBannerLine, Rule(), BulletLine(" Using EzyCom v1.21g"),
                BulletLine(" Lowering users at level 20 to level 10; notices in area 3, "
                           "summary in area 2"),
                BulletLine(" Searching userfiles..."),
                "   \u25A0 Warned of RegoDate 12-23-2026 (ALPHA ONE)",
                "   \u25A0 Warned of RegoDate 12-29-2026 (BRAVO TWO)", UserLine("ECHO FIVE"),
                UserLine("FOX SIX"), BulletLine(" Warned 2 users of expiry within 7 days"),
                BulletLine(" Found 2 expired users, done!"), Rule()}));
  // The warnings, with both new macros; the notices know neither.
  EXPECT_EQ(Warned("ALPHA ONE"),
            std::vector<std::string>{"Dear ALPHA, on 12-23-2026 (1 days) level 20\r"});
  EXPECT_EQ(Warned("BRAVO TWO"),
            std::vector<std::string>{"Dear BRAVO, on 12-29-2026 (7 days) level 20\r"});
  const std::vector<Posted> area3 = ReadArea(tree_.msg_dir(), 3);
  ASSERT_EQ(area3.size(), 4u);
  EXPECT_EQ(area3[2].text, "||10\r");
  EXPECT_EQ(area3[2].subject, "Expiry Notice");
  // No warned user's record changes.
  const Bytes users = ReadFile(tree_.users_path());
  for (size_t record : {0, 1, 2, 3}) {
    EXPECT_TRUE(std::equal(users.begin() + long(record * 128),
                           users.begin() + long(record * 128 + 128),
                           users_before.begin() + long(record * 128)));
  }
  // The SysOp: the expiry summary, then the warnings, byte for byte.
  const std::vector<Posted> sysop = ReadArea(tree_.msg_dir(), 2);
  ASSERT_EQ(sysop.size(), 2u);
  EXPECT_EQ(sysop[0].subject, "Expired User(s)");
  EXPECT_EQ(sysop[1].to, "Sysop Name");
  EXPECT_EQ(sysop[1].from, "Quorvane v1.00a");
  EXPECT_EQ(sysop[1].subject, "Warned User(s)");
  EXPECT_EQ(sysop[1].text,
            "The following users have been warned in area #3 that their\r"
            "registration runs out within 7 days:\r"
            "\r"
            "ALPHA ONE & BRAVO TWO\r"
            "\r"
            "-- Quorvane v1.00a\r");
  EXPECT_FALSE(FileExists(tree_.work_dir() + "/SYSOPMSG.TXT"));
  EXPECT_TRUE(MessageBaseProblems(tree_.msg_dir()).empty());

  // The same day again: nobody is warned twice, no message is posted.
  const RunResult again = Run("2026-12-22 18:00:00");
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.lines.at(again.lines.size() - 3),
            BulletLine(" Warned 0 users of expiry within 7 days"));
  EXPECT_EQ(ReadArea(tree_.msg_dir(), 3).size(), 4u);
  EXPECT_EQ(ReadArea(tree_.msg_dir(), 2).size(), 2u);

  // The next day: ALPHA's day has come (expired, not warned), CHARLIE comes
  // into the window, BRAVO was warned already. One user: the singular.
  const RunResult next = Run("2026-12-23 03:00:00");
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_NE(next.out.find("Warned of RegoDate 12-30-2026 (CHARLIE THREE)"), std::string::npos);
  EXPECT_NE(next.out.find("Found expired RegoDate (ALPHA ONE)"), std::string::npos);
  EXPECT_EQ(Warned("BRAVO TWO").size(), 1u);
  EXPECT_EQ(Warned("ALPHA ONE").size(), 1u);
  EXPECT_EQ(ReadArea(tree_.msg_dir(), 2).back().text,
            "The following user has been warned in area #3 that his/her\r"
            "registration runs out within 7 days:\r"
            "\r"
            "CHARLIE THREE\r"
            "\r"
            "-- Quorvane v1.00a\r");

  // BRAVO renews before the date: a new RegoDate is warned of again.
  SetRego(1, RegoWord(2027, 1, 5));
  ASSERT_EQ(Run("2026-12-30 03:00:00").status, 0);
  EXPECT_EQ(Warned("BRAVO TWO"),
            (std::vector<std::string>{"Dear BRAVO, on 12-29-2026 (7 days) level 20\r",
                                      "Dear BRAVO, on 01-05-2027 (6 days) level 20\r"}));
  EXPECT_TRUE(Warned("DELTA FOUR").empty());
  EXPECT_TRUE(Warned("ECHO FIVE").empty());
  EXPECT_TRUE(Warned("FOX SIX").empty());
}

TEST_F(WarningTest, DaysLeftUpToTheFarthestAndOneDay) {
  SetRego(2, RegoWord(2036, 12, 19));  // the farthest -W reaches: 3650 days
  ASSERT_EQ(Run("2026-12-22 10:20:31", "-W3650").status, 0);
  EXPECT_EQ(Warned("CHARLIE THREE"),
            std::vector<std::string>{"Dear CHARLIE, on 12-19-2036 (3650 days) level 20\r"});
  EXPECT_EQ(ReadArea(tree_.msg_dir(), 2).back().text,
            "The following users have been warned in area #3 that their\r"
            "registration runs out within 3650 days:\r\rALPHA ONE, BRAVO TWO & CHARLIE THREE\r"
            "\r-- Quorvane v1.00a\r");
  // -W1: only tomorrow, and the singular day.
  BbsTree other(42);
  other.Write(users_);
  other.WriteTemplate("x\r\n");
  WriteText(other.work_dir() + "/USERWARN.TXT", kWarningTemplate);
  const RunResult one = RunQuorvane({"C:\\EZY", "-L10", "-E20", "-U3", "-S2", "-W1"},
                                    other.work_dir(), other.root(), "2026-12-22 10:20:31");
  ASSERT_EQ(one.status, 0);
  EXPECT_EQ(one.lines.at(one.lines.size() - 3),
            BulletLine(" Warned 1 user of expiry within 1 day"));
  EXPECT_NE(ReadArea(other.msg_dir(), 2)
                .back()
                .text.find("registration runs out within 1 day:\r\rALPHA ONE\r"),
            std::string::npos);
}

TEST_F(WarningTest, TheWarningTemplateIsNeededWithMinusWAndNeverOpenedWithout) {
  fs::remove(tree_.work_dir() + "/USERWARN.TXT");
  const auto before = SnapshotWithoutLog(tree_.root());
  const RunResult r = Run("2026-12-22 10:20:31");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.lines.at(r.lines.size() - 3), BulletLine(" Error: Cannot locate USERWARN.TXT"));
  // Nothing written but the journal's line of a night stopped before its
  // walk, which the history lists with its reason.
  EXPECT_TRUE(SnapshotWithoutLog(tree_.root()) == before);
  const RunResult runs = RunInspect({"runs", "C:\\EZY"}, tree_.work_dir(), tree_.root());
  EXPECT_NE(runs.out.find("  stopped 1 (Error: Cannot locate USERWARN.TXT)"), std::string::npos)
      << runs.out;

  // Without -W the file is never opened, and the run is as it always was.
  TestHost host(tree_.root());
  FaultHost watch(&host);
  const fs::path old = fs::current_path();
  fs::current_path(tree_.work_dir());
  EXPECT_EQ(quorvane::RunQuorvane({"C:\\EZY", "-L10", "-E20", "-U3", "-S2"}, &watch), 0);
  fs::current_path(old);
  for (const std::string& path : watch.paths) EXPECT_NE(path, "USERWARN.TXT");
  EXPECT_EQ(host.out.find("Warned"), std::string::npos);
  EXPECT_EQ(ReadArea(tree_.msg_dir(), 2).size(), 1u);
}

// The preview and the look ahead, against what the runs of the following
// days really do.
TEST(LookAheadTest, PreviewAndUpcomingAgreeWithTheRunsOfTheComingDays) {
  BbsTree tree(43);
  std::vector<User> users;
  // Level 20 users whose RegoDates fall over the next twelve days, some on
  // the same day, a few already past; others at level 30 on the same days.
  for (int i = 0; i < 60; ++i) {
    const int day = 22 + (i * 7) % 13 - 2;  // 12-20 .. 01-01
    const uint16_t rego = day <= 31 ? RegoWord(2026, 12, day) : RegoWord(2027, 1, day - 31);
    users.push_back({"USER " + std::to_string(i), uint16_t(i % 4 == 3 ? 30 : 20), rego});
  }
  tree.Write(users);
  tree.WriteTemplate("x\r\n");
  WriteText(tree.work_dir() + "/USERWARN.TXT", "@DAYSLEFT@\r\n");
  const std::string today = "2026-12-22 08:00:00";
  const RunResult upcoming =
      RunInspect({"upcoming", "C:\\EZY", "-E20", "-D10"}, tree.work_dir(), tree.root(), today);
  ASSERT_EQ(upcoming.status, 0) << upcoming.err;
  ASSERT_EQ(upcoming.lines.size(), 2u + 10 + 1);
  const RunResult preview =
      RunInspect({"users", "C:\\EZY", "-E20", "-W3"}, tree.work_dir(), tree.root(), today);
  ASSERT_EQ(preview.status, 0) << preview.err;
  std::vector<std::string> previewed;
  for (const std::string& line : preview.lines) {
    if (line.rfind("W ", 0) == 0) previewed.push_back(line.substr(9, 36));
  }
  for (std::string& name : previewed) name.erase(name.find_last_not_of(' ') + 1);

  // Tonight: the users past their date, and the warnings the preview named.
  RunResult run =
      RunQuorvane({"C:\\EZY", "-L10", "-E20", "-W3"}, tree.work_dir(), tree.root(), today);
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> warned;
  int expired = 0;
  for (const std::string& line : run.lines) {
    if (line.find("Warned of RegoDate") != std::string::npos) {
      warned.push_back(line.substr(line.find('(') + 1, line.size() - line.find('(') - 2));
    }
    expired += line.find("Found expired RegoDate") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(warned, previewed);
  EXPECT_FALSE(warned.empty());
  EXPECT_NE(upcoming.lines.back().find(std::to_string(expired) + " are past the date already"),
            std::string::npos)
      << upcoming.lines.back();
  // Each following day's run lowers exactly the users of that day's row.
  for (int d = 1; d <= 10; ++d) {
    const int day = 22 + d;
    char now[32];
    std::snprintf(now, sizeof now, "%04d-%02d-%02d 08:00:00", day <= 31 ? 2026 : 2027,
                  day <= 31 ? 12 : 1, day <= 31 ? day : day - 31);
    run = RunQuorvane({"C:\\EZY", "-L10", "-E20"}, tree.work_dir(), tree.root(), now);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string row = upcoming.lines.at(size_t(d) + 1);
    EXPECT_EQ(row.substr(0, 10), std::string(now).substr(0, 10));
    const int predicted = std::stoi(row.substr(10, 9));
    int lowered = 0;
    for (const std::string& line : run.lines) {
      lowered += line.find("Found expired RegoDate") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(lowered, predicted) << now;
  }
}

}  // namespace
}  // namespace qt
