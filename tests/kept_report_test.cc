// --keep-report FILE: the nights a scheduled task keeps in a text file, run
// in this process on the system's own host (on Windows its text is CR LF in
// the console's code page, as that host makes it; the Windows check reads
// the shipped task's file back through code page 437 under Wine).
#include "driver/kept_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_host.h"
#include "test_support.h"

namespace qt {
namespace {

namespace fs = std::filesystem;

class KeptReportTest : public ::testing::Test {
 protected:
  KeptReportTest() : tree_(7) {
    tree_.Write({{"ALPHA BRAVO", 20, RegoWord(2026, 12, 1)},
                 {"CHARLIE", 20, RegoWord(2027, 3, 1)},
                 {"DELTA ECHO", 20, RegoWord(2026, 12, 20)}});
    tree_.WriteTemplate("Dear @FIRSTNAME@,\r\nyour level is now @SECURITY@.\r\n");
  }
  std::string kept_path() const { return tree_.work_dir() + "/NIGHTS.TXT"; }
  RunResult Night(const std::string& now, std::vector<std::string> args) {
    args.insert(args.begin(), "C:\\EZY");
    return RunOnFakeClock(tree_, args, tree_.work_dir(), now);
  }
  // One night as the file holds it: its opening line, the report, its
  // status line, as this system's text.
  static std::string Kept(const std::string& now, const std::vector<std::string>& args,
                          const std::string& report, const std::string& status) {
    std::string text = "==== " + now + " quorvane C:\\EZY";
    for (const std::string& arg : args) text += " " + arg;
    text += "\n" + report + "==== status " + status + "\n";
    TestHost host("");
    return host.AsLocalText(text);
  }

  BbsTree tree_;
};

const std::vector<std::string> kNight = {"-L10", "-E20",          "-U3",
                                         "-S2",  "--keep-report", "NIGHTS.TXT"};

// Each night appended after the ones before, its report as the console
// showed it; a night that fails keeps its error and its status; --quiet
// silences the console, not the file.
TEST_F(KeptReportTest, EachNightIsAppendedWithItsReportAndStatus) {
  const RunResult first = Night("2026-12-22 03:30:00", kNight);
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string one = Kept("2026-12-22 03:30:00", kNight, first.out, "0: done");
  EXPECT_EQ(ReadText(kept_path()), one);
  EXPECT_TRUE(HasLine(first, BulletLine(" Found 2 expired users, done!"))) << first.out;

  std::vector<std::string> quiet = kNight;
  quiet.push_back("--quiet");
  const RunResult second = Night("2026-12-23 03:30:00", quiet);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, "");
  const std::string kept_second = ReadText(kept_path()).substr(one.size());
  TestHost host("");
  EXPECT_NE(kept_second.find(host.AsLocalText(BulletLine(" Found 0 expired users, done!") + "\n")),
            std::string::npos)
      << kept_second;
  EXPECT_TRUE(ReadText(kept_path()).starts_with(one));

  fs::remove(tree_.work_dir() + "/USERMSG.TXT");
  const RunResult failed = Night("2026-12-24 03:30:00", kNight);
  EXPECT_EQ(failed.status, 1);
  const std::string text = ReadText(kept_path());
  const std::string three = Kept("2026-12-24 03:30:00", kNight, failed.out,
                                 "1: the night stopped, the lines above say why");
  ASSERT_GE(text.size(), three.size());
  EXPECT_EQ(text.substr(text.size() - three.size()), three);
  EXPECT_NE(text.find("Error: Cannot locate USERMSG.TXT"), std::string::npos) << text;
}

// Past the limit the oldest nights go first, whole: what is left starts at
// a night's opening line, keeps the later nights as they were, and ends
// with tonight's; the file never passes the limit.
TEST_F(KeptReportTest, PastTheLimitTheOldestNightsAreDroppedWhole) {
  TestHost host("");
  const std::string filler(200, 'x');
  std::vector<std::string> old;
  std::string before = host.AsLocalText("a line of the SysOp's own, before any night\n");
  for (int n = 0; before.size() < quorvane::kKeptReportLimit - 300; ++n) {
    std::string night =
        "==== 2026-01-01 03:30:" + std::to_string(n % 60) + " night " + std::to_string(n) + "\n";
    for (int line = 0; line < 1 + n % 7; ++line) night += filler + "\n";
    night += "==== status 0: done\n";
    old.push_back(host.AsLocalText(night));
    before += old.back();
  }
  WriteText(kept_path(), before);
  // Tonight's report (some 700 bytes) takes the file past the limit.
  const RunResult r = Night("2026-12-22 03:30:00", kNight);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = ReadText(kept_path());
  const std::string tonight = Kept("2026-12-22 03:30:00", kNight, r.out, "0: done");
  EXPECT_LE(text.size(), quorvane::kKeptReportLimit);
  ASSERT_TRUE(text.ends_with(tonight));
  const std::string rest = text.substr(0, text.size() - tonight.size());
  // The rest is the old nights from some night on, to the last, whole.
  std::string want;
  size_t first = old.size();
  while (first > 0 &&
         want.size() + old[first - 1].size() + tonight.size() <= quorvane::kKeptReportLimit) {
    want = old[--first] + want;
  }
  EXPECT_GT(first, 0u);
  EXPECT_LT(first, old.size());
  EXPECT_EQ(rest, want);
}

// The cut falls inside a night, past its opening line: that night goes
// whole, and the kept part starts at the next night's opening line, never
// at the status line that closes the night cut into.
TEST_F(KeptReportTest, ANightCutIntoGoesWholeAndItsStatusLineWithIt) {
  TestHost host("");
  // Old nights of 1000 bytes each as this system's text.
  std::vector<std::string> old;
  std::string before;
  for (int n = 0; before.size() < quorvane::kKeptReportLimit; ++n) {
    const std::string opening = host.AsLocalText("==== 2026-01-01 03:30:00 night\n");
    const std::string status = host.AsLocalText("==== status 0: done\n");
    const size_t line_end = host.AsLocalText("\n").size();
    std::string lines;
    size_t left = 1000 - opening.size() - status.size();
    while (left > 80 + line_end + 1 + line_end) {
      lines += host.AsLocalText(std::string(80, 'x') + "\n");
      left -= 80 + line_end;
    }
    lines += host.AsLocalText(std::string(left - line_end, 'x') + "\n");
    ASSERT_EQ(opening.size() + lines.size() + status.size(), 1000u);
    old.push_back(opening + lines + status);
    before += old.back();
  }
  // Tonight's size such that the room left for the old nights ends at that
  // offset into one of them: its middle, its first byte (the night fits
  // whole), its second, its last.
  const std::string opening = "2026-12-22 03:30:00 quorvane C:\\EZY";
  for (const size_t offset : {500u, 0u, 1u, 999u}) {
    std::string report = "\n";
    auto size_of_tonight = [&] {
      return host.AsLocalText("==== " + opening + "\n" + report + "==== status 0: done\n").size();
    };
    while ((before.size() - (quorvane::kKeptReportLimit - size_of_tonight())) % 1000 != offset) {
      report.insert(0, "r");
    }
    WriteText(kept_path(), before);
    quorvane::KeepTheReport(&host, kept_path(), opening, report, 0);
    const std::string text = ReadText(kept_path());
    const std::string tonight =
        host.AsLocalText("==== " + opening + "\n" + report + "==== status 0: done\n");
    ASSERT_TRUE(text.ends_with(tonight)) << offset;
    const size_t whole = (quorvane::kKeptReportLimit - tonight.size()) / 1000;
    std::string want;
    for (size_t n = old.size() - whole; n < old.size(); ++n) want += old[n];
    EXPECT_EQ(text.substr(0, text.size() - tonight.size()), want) << offset;
    EXPECT_LE(text.size(), quorvane::kKeptReportLimit) << offset;
  }
}

// A report that cannot be kept is said on standard error; the night's work
// and its status are the night's own.
TEST_F(KeptReportTest, AReportThatCannotBeKeptLeavesTheNightAlone) {
  fs::create_directory(kept_path());
  const RunResult r = Night("2026-12-22 03:30:00", kNight);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(HasLine(r, BulletLine(" Found 2 expired users, done!"))) << r.out;
  EXPECT_TRUE(r.err.starts_with("quorvane: the report was not kept in NIGHTS.TXT: ")) << r.err;
  EXPECT_EQ(ReadArea(tree_.msg_dir(), 3).size(), 2u);
}

TEST_F(KeptReportTest, TheOptionNeedsItsFile) {
  const RunResult r = Night("2026-12-22 03:30:00", {"-L10", "-E20", "--keep-report"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(HasLine(r, BulletLine(" Error: --keep-report needs the file that keeps each "
                                    "night's report, as in --keep-report NIGHTS.TXT")))
      << r.out;
  EXPECT_FALSE(FileExists(kept_path()));
}

}  // namespace
}  // namespace qt
