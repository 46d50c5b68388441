// The run log: what a run appends, what a later run reads back, and the
// SysOp summary that no fault can lose.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "bbsdata/dates.h"
#include "journal/history.h"
#include "journal/journal.h"
#include "journal/line_format.h"
#include "journal/reader.h"
#include "journal/runs.h"
#include "journal/writer.h"
#include "memory_host.h"
#include "test_support.h"

namespace qt {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> LogLines(const BbsTree& tree) {
  const std::string text = ReadText(tree.journal_path());
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
    bool checked = false;
    lines.push_back(Unsealed(text.substr(start, end - start), &checked));
    EXPECT_TRUE(checked) << "a line without its check: " << lines.back();
    start = end + 2;
  }
  EXPECT_EQ(start, text.size()) << "the log ends in a line without CR LF";
  return lines;
}

// The fields of a start line after the four levels and areas, for the BBS
// of tree: home= the directory of USERS.BBS (where the journal is), dir= as
// given.
std::string StartTail(const BbsTree& tree, int warn_days = 0) {
  return " W=" + std::to_string(warn_days) +
         " home=" + fs::canonical(tree.Host("EZY/USERS")).string() + " dir=C:\\EZY\\";
}

// The journal line that heads a journal made at stamp.
std::string JournalHead(const BbsTree& tree, const std::string& stamp) {
  return stamp + " - journal" + SignField(tree) +
         " home=" + fs::canonical(tree.Host("EZY/USERS")).string();
}

// The run id of a line: its third field.
std::string RunOf(const std::string& line) { return IdOfLineAt(line, 0); }

TEST(RunLogTest, EscapingIsReversibleAndKeepsEveryLineWhole) {
  const std::string every = [] {
    std::string bytes;
    for (int c = 0; c < 256; ++c) bytes += char(c);
    return bytes;
  }();
  const std::string escaped = quorvane::EscapeLogText(every);
  EXPECT_EQ(escaped.find_first_of("\r\n\x1A"), std::string::npos);
  EXPECT_EQ(quorvane::UnescapeLogText(escaped), every);
  EXPECT_EQ(quorvane::EscapeLogText("50% OFF\r\n"), "50%25 OFF%0D%0A");
  EXPECT_EQ(quorvane::UnescapeLogText("100%"), "100%");  // a lone % stands
}

TEST(RunLogTest, TwoRunsAppendTheirLinesAsDocumented) {
  BbsTree tree(31);
  tree.Write({{"ALPHA BRAVO", 20, 0}, {"CR\rLF\n50%", 20, 0}, {"LATER", 20, RegoWord(2030, 1, 1)}});
  tree.WriteTemplate("x\r\n");
  ASSERT_EQ(RunQuorvane(kArgs, tree.work_dir(), tree.root(), "2026-12-22 10:20:31").status, 0);
  ASSERT_EQ(RunQuorvane(kArgs, tree.work_dir(), tree.root(), "2026-12-23 01:02:03").status, 0);
  const std::vector<std::string> lines = LogLines(tree);
  ASSERT_EQ(lines.size(), 11u);
  const std::string first = RunOf(lines[1]), second = RunOf(lines[9]);
  EXPECT_EQ(first.rfind("R20261222102031-", 0), 0u) << first;
  EXPECT_EQ(second.rfind("R20261223010203-", 0), 0u) << second;
  const std::string at = "2026-12-22 10:20:31 " + first + " ";
  EXPECT_EQ(
      lines,
      (std::vector<std::string>{
          // The journal, made by the first run.
          JournalHead(tree, "2026-12-22 10:20:31"),
          at + "start L=10 E=20 U=3 S=2" + StartTail(tree),
          // The batch's intents, where area 3 ended (0 headers) ...
          at + "notice record=0 old=20 new=10 area=3 at=0 rego=01-01-1980 name=ALPHA BRAVO",
          at + "notice record=1 old=20 new=10 area=3 at=0 rego=01-01-1980 name=CR%0DLF%0A50%25",
          // ... posted as messages 1 and 2, once they are on the disk ...
          at + "posted area=3 at=0 first=1 count=2",
          // ... and done, once the levels are too;
          at + "lowered area=3 at=0",
          // the summary's intent, and done.
          at + "sumintent covers=" + first + " area=2 at=0 names=2",
          at + "summary covers=" + first + " area=2 msg=1 names=2",
          at + "end lowered=2 done",
          "2026-12-23 01:02:03 " + second + " start L=10 E=20 U=3 S=2" + StartTail(tree),
          "2026-12-23 01:02:03 " + second + " end lowered=0 done",
      }));
}

// A run of the version before the journal that died after lowering two
// users, as the log it kept in the current directory tells, with garbage,
// another program's line, another BBS's run and a torn last line around
// them: the first night makes the journal of this BBS's lines.
class LeftSummaryTest : public ::testing::Test {
 protected:
  LeftSummaryTest() : tree_(32) {
    tree_.Write({{"ONE", 10, 0},
                 {"TWO", 20, 0},
                 {"THREE", 10, 0},
                 {"FOUR", 20, 0},
                 {"FIVE", 10, 0},
                 {"ODD\x1A%", 10, 0}});
    tree_.WriteTemplate("x\r\n");
    const std::string dead = "2026-12-21 23:00:00 R20261221230000-99 ";
    WriteText(
        tree_.work_dir() + "/QUORVANE.LOG",
        dead + "start L=10 E=20 U=3 S=4 dir=C:\\EZY\\\r\n" + dead +
            "lowering record=0 old=20 new=10 area=3 msg=1 name=ONE\r\n" +
            "\x01\x02 garbage \xFF\r\n" +
            "2026-12-21 23:00:00 R20261221230000-99 lowering record=x name=TWO\r\n" + dead +
            "lowering record=2 old=20 new=10 area=3 msg=2 name=THREE\r\n" +
            "someone else's line\r\n" + dead +
            "lowering record=5 old=20 new=10 area=3 msg=3 name=ODD%1A%25\r\n" +
            // Logged, but the record was never written (FOUR is at 20).
            dead + "lowering record=3 old=20 new=10 area=3 msg=4 name=FOUR\r\n" +
            // The run of another BBS: not ours to post.
            "2026-12-21 23:00:00 R20261221230000-98 start L=10 E=20 U=3 S=4 dir=D:\\BBS\\\r\n" +
            "2026-12-21 23:00:00 R20261221230000-98 lowering record=4 old=20 new=10 area=3 "
            "msg=5 name=FIVE\r\n" +
            dead + "lowering record=4 old=20 new=10 area=3 msg=5 name=FIVE");  // torn
  }
  BbsTree tree_;
};

TEST_F(LeftSummaryTest, TheNextRunPostsItOnceNamingWhoWasReallyLowered) {
  // The preview says what is owed before the night comes.
  const RunResult preview =
      RunInspect({"users", "C:\\EZY", "-E20"}, tree_.work_dir(), tree_.root());
  ASSERT_EQ(preview.status, 0) << preview.err;
  EXPECT_EQ(preview.lines.at(0),
            "3 users lowered by the run of 2026-12-21 23:00:00 are still waiting for the SysOp "
            "summary; quorvane's next run posts it.");

  // A dry run tells the same, and posts nothing.
  const auto before = Snapshot(tree_.root());
  RunResult r =
      RunQuorvane({"C:\\EZY", "-L10", "-E20", "-U3", "-S2", "-N"}, tree_.work_dir(), tree_.root());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.lines.at(4),
            BulletLine(" Would post the summary left by the run of 2026-12-21 23:00:00 (3 users)"));
  EXPECT_TRUE(Snapshot(tree_.root()) == before);

  r = RunQuorvane({"C:\\EZY", "-L10", "-E20", "-U3", "-S2"}, tree_.work_dir(), tree_.root());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.lines.at(4),
            BulletLine(" Posted the summary left by the run of 2026-12-21 23:00:00 (3 users)"));
  EXPECT_EQ(r.lines.at(5), BulletLine(" Searching userfiles..."));
  // In that run's SysOp area (4), with its level and user area.
  const std::vector<Posted> left = ReadArea(tree_.msg_dir(), 4);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].to, "Sysop Name");
  EXPECT_EQ(left[0].subject, "Expired User(s)");
  EXPECT_EQ(left[0].text,
            "The following users have had their security dropped down to 10 due to the\r"
            "expiry of their regodates:\r\rONE, THREE & ODD %\r\r They have been notified of "
            "\rtheir loss of access via area #3.\r\r-- Quorvane v1.00a\r");
  // This run's own summary names the users it lowered itself.
  ASSERT_EQ(ReadArea(tree_.msg_dir(), 2).size(), 1u);
  EXPECT_NE(ReadArea(tree_.msg_dir(), 2)[0].text.find("\r\rTWO & FOUR\r\r"), std::string::npos);
  EXPECT_FALSE(FileExists(tree_.work_dir() + "/SYSOPMSG.TXT"));

  // Posted exactly once: the next run posts nothing more.
  r = RunQuorvane({"C:\\EZY", "-L10", "-E20", "-U3", "-S2"}, tree_.work_dir(), tree_.root());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.lines.at(4), BulletLine(" Searching userfiles..."));
  EXPECT_EQ(ReadArea(tree_.msg_dir(), 4).size(), 1u);
  EXPECT_EQ(RunInspect({"users", "C:\\EZY", "-E20"}, tree_.work_dir(), tree_.root())
                .lines.at(0)
                .find("waiting"),
            std::string::npos);
}

TEST_F(LeftSummaryTest, ADeletedLogLosesOnlyTheSummaryAndStartsAfresh) {
  fs::remove(tree_.work_dir() + "/QUORVANE.LOG");
  const RunResult r = RunQuorvane(kArgs, tree_.work_dir(), tree_.root());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ReadArea(tree_.msg_dir(), 4).empty());
  const std::vector<std::string> lines = LogLines(tree_);
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], JournalHead(tree_, "2026-12-22 10:20:31"));
  EXPECT_NE(lines[1].find(" start L=10 E=20 U=3 S=2" + StartTail(tree_)), std::string::npos)
      << lines[1];
}

TEST_F(LeftSummaryTest, AJournalThatCannotBeWrittenStopsTheRunBeforeAnyRecord) {
  const Bytes users = ReadFile(tree_.users_path());
  WriteText(tree_.journal_path(), JournalHead(tree_, "2026-12-21 00:00:00") + "\r\n");
  ::chmod((tree_.journal_path()).c_str(), 0444);
  RunResult r = RunQuorvane(kArgs, tree_.work_dir(), tree_.root());
  EXPECT_EQ(r.status, 13);
  // The journal's host path, where the SysOp can find it.
  EXPECT_EQ(r.err,
            "quorvane: run-time error 13 opening C:\\EZY\\USERS\\QUORVANE.LOG: Permission "
            "denied\nquorvane: Permission denied: the file " +
                fs::canonical(tree_.Host("EZY/USERS")).string() +
                "/QUORVANE.LOG is read-only, and it must be opened for writing; the journal is " +
                fs::canonical(tree_.Host("EZY/USERS")).string() +
                "/QUORVANE.LOG; no user and no message was touched: run the night again once that "
                "is mended\n");
  EXPECT_TRUE(ReadFile(tree_.users_path()) == users);
  EXPECT_TRUE(ReadArea(tree_.msg_dir(), 3).empty());
  // A log that is a link is not written through.
  fs::remove(tree_.journal_path());
  WriteText(tree_.Host("elsewhere"), "kept");
  fs::create_symlink(tree_.Host("elsewhere"), tree_.journal_path());
  r = RunQuorvane(kArgs, tree_.work_dir(), tree_.root());
  EXPECT_EQ(r.status, 40);  // ELOOP
  EXPECT_EQ(ReadText(tree_.Host("elsewhere")), "kept");
  EXPECT_TRUE(ReadFile(tree_.users_path()) == users);
}

// The journal as the log module writes and reads it, on a host in memory:
// what a batch logged is what the next run's reader finds owed, step by
// step, and a torn last line costs only itself.
TEST(RunLogModuleTest, WhatABatchLoggedIsWhatTheReaderFindsOwed) {
  using quorvane::BbsIdentity;
  using quorvane::Journal;
  using quorvane::ReadRunLog;
  using quorvane::RunLog;
  using quorvane::RunLogState;
  MemoryHost host;
  const std::string head = "2026-12-21 22:00:00 - journal home=/memory/EZY/USERS\r\n";
  host.Put("C:\\EZY\\USERS\\QUORVANE.LOG",
           B(head + "2026-12-21 23:00:00 R20261221230000-9 start L=1"));  // torn
  const Journal bbs{"C:\\EZY\\USERS\\", BbsIdentity{1, 2, "/memory/EZY/USERS"}, ""};
  const int32_t today = quorvane::TodayDayNumber(host.now);
  RunLog log(&host, bbs, quorvane::LocalTime{2026, 12, 22, 1, 2, 3}, 4711);
  EXPECT_EQ(log.id(), "R20261222010203-4711");
  log.Start("C:\\EZY\\", 10, 20, 3, 2, 0);
  log.NoticeIntent(4, "ALPHA", "01-01-2026", 20, 10, 3, 7);
  log.NoticeIntent(9, "BRA\rVO", "", 20, 10, 3, 7);
  log.Sync();
  // The intents alone: both notices are to be looked for from header 7.
  RunLogState state = ReadRunLog(&host, bbs, today);
  ASSERT_EQ(state.open.size(), 2u);
  EXPECT_EQ(state.open[1].record, 9u);
  EXPECT_EQ(state.open[1].name, "BRA\rVO");
  EXPECT_EQ(state.open[1].at, 7u);
  EXPECT_EQ(state.open[1].posted, 0);
  EXPECT_EQ(state.open[0].rego, "01-01-2026");  // who he is beyond his record number
  // Posted: the numbers are known, the levels owed.
  log.PostedBatch(3, 7, 8, 2);
  log.Sync();
  state = ReadRunLog(&host, bbs, today);
  ASSERT_EQ(state.open.size(), 2u);
  EXPECT_EQ(state.open[0].posted, 8);
  EXPECT_EQ(state.open[1].posted, 9);
  EXPECT_TRUE(state.pending.empty());
  // Lowered: nothing open, and the run owes a summary naming both.
  log.LoweredBatch(3, 7);
  log.End(2);
  log.Close();
  state = ReadRunLog(&host, bbs, today);
  EXPECT_TRUE(state.open.empty());
  ASSERT_EQ(state.pending.size(), 1u);
  EXPECT_EQ(state.pending[0].id, "R20261222010203-4711");
  ASSERT_EQ(state.pending[0].users.size(), 2u);
  EXPECT_EQ(state.pending[0].users[0].name, "ALPHA");
  EXPECT_EQ(state.pending[0].users[1].new_level, 10);
  EXPECT_EQ(state.pending[0].users[0].rego, "01-01-2026");
  EXPECT_EQ(state.pending[0].users[0].message, 8);
  // The torn line was ended before this run's first: the run's lines are
  // whole, and the torn one is read as no line of any run.
  const Bytes text = host.Current("C:\\EZY\\USERS\\QUORVANE.LOG");
  const std::string all(text.begin(), text.end());
  const size_t ended = head.size() + std::string("2026-12-21 23:00:00 R20261221230000-9 ").size();
  EXPECT_EQ(all.find("start L=1\r\n" + quorvane::StampText(host.now) + " #"), ended) << all;
  const std::string after =
      all.substr(ended + 11, all.find("\r\n", ended + 11) - ended - 11);  // the head views it
  const std::optional<quorvane::LineHead> first = quorvane::HeadOf(after);
  ASSERT_TRUE(first) << all;
  EXPECT_EQ(first->id, "R20261222010203-4711");
  EXPECT_EQ(first->kind, quorvane::LineKind::kStart);
}

// The runs of an archive of any age, newest first, as runs lists them and
// --undo looks in them. What an archive of the version before holds: the
// one-line runs at its head, read backwards a block at a time (a line end
// split across two blocks, a line too long to be ours among them), then
// runs told in full. Then what rotations appended: each run's lines and its
// ran line (full= its lines' bytes): a recent one told in full, an old one
// by its ran line alone (its lines passed over unread), one appended twice
// (a rotation a power cut undid) told once, an undo whose lines went with
// the run it undid, and a last line torn. The journal: a run the archive
// tells too, told once, and an undo of a run the archive tells in one line.
TEST(RunLogModuleTest, TheRunsOfAnArchiveOfAnyAgeComeNewestFirst) {
  using quorvane::BbsIdentity;
  using quorvane::Journal;
  using quorvane::RunHistory;
  MemoryHost host;
  const std::string head = "2026-12-21 22:00:00 - journal home=/memory/EZY/USERS\r\n";
  const auto ran_id = [](int i) {
    return "R2012" + std::to_string(100000 + i) + "-" + std::to_string(i * 37);
  };
  const auto ran_line = [&](int i, const std::string& pad) {
    return "2012-01-01 01:00:00 " + ran_id(i) +
           " ran L=10 E=20 U=3 S=2 W=0 lowered=" + std::to_string(i % 7) +
           " warned=" + std::to_string(i % 3) +
           " ended=1 status=" + std::to_string(i % 5 == 0 ? 12 : 0) + " undone=0 undo=0" + pad +
           "\r\n";
  };
  constexpr int kRan = 2000, kLong = 700;
  std::vector<std::string> prefix;
  for (int i = 0; i < kRan; ++i) {
    prefix.push_back(ran_line(i, ""));
    if (i == kLong) prefix.push_back(std::string(5000, 'x') + "\r\n");
  }
  // The last line padded so that the block before the last begins between
  // the CR and the LF of a line.
  size_t size = head.size();
  for (const std::string& line : prefix) size += line.size();
  const size_t boundary = size - 64 * 1024;
  size_t lf = head.size();
  for (const std::string& line : prefix) {
    lf += line.size();
    if (lf - 1 >= boundary + 8) break;
  }
  const size_t pad = (lf - 1) - boundary;
  prefix.back() = ran_line(kRan - 1, " p=" + std::string(pad - 3, 'p'));
  std::string archive = head;
  for (const std::string& line : prefix) archive += line;
  ASSERT_EQ(archive[archive.size() - 64 * 1024 - 1], '\r');
  ASSERT_EQ(archive[archive.size() - 64 * 1024], '\n');
  const auto full_run = [](const std::string& id, const std::string& stamp) {
    return stamp + " " + id +
           " start L=10 E=20 U=3 S=2 W=0 home=/memory/EZY/USERS dir=C:\\EZY\\\r\n" + stamp + " " +
           id + " notice record=4 old=20 new=10 area=3 at=0 name=ALPHA\r\n" + stamp + " " + id +
           " posted area=3 at=0 first=1 count=1\r\n" + stamp + " " + id +
           " lowered area=3 at=0\r\n" + stamp + " " + id + " end lowered=1 done\r\n";
  };
  archive +=
      full_run("RFULLA-1", "2026-06-01 01:00:00") + full_run("RFULLB-2", "2026-07-01 01:00:00");
  archive +=
      "2013-01-01 01:00:00 RLATE-3 ran L=10 E=20 U=3 S=2 W=0 lowered=9 warned=0 ended=1 "
      "status=0 undone=0 undo=0\r\n";
  // The journal: the last one-line run told in full again, and an undo of
  // the sixth.
  const std::string twice = ran_id(kRan - 1);
  std::string log = head + full_run(twice, "2012-01-01 01:00:00");
  log += "2026-12-22 01:00:00 RUNDO-4 start L=10 E=20 U=3 S=2 W=0 undo=" + ran_id(5) +
         " home=/memory/EZY/USERS dir=C:\\EZY\\\r\n";
  log += "2026-12-22 01:00:00 RUNDO-4 undone covers=" + ran_id(5) + " area=2 msg=1 names=0\r\n";
  log += "2026-12-22 01:00:00 RUNDO-4 end lowered=0 done\r\n";
  // What rotations appended.
  const auto block = [](const std::string& lines, const std::string& ran) {
    return lines + ran + " full=" + std::to_string(lines.size()) + "\r\n";
  };
  const auto ran_of = [](const std::string& id, const std::string& stamp, const std::string& tail) {
    return stamp + " " + id + " ran L=10 E=20 U=3 S=2 W=0 lowered=1 warned=0 ended=1 status=0 " +
           tail;
  };
  const std::string recent = full_run("RNEW-5", "2026-08-01 01:00:00");
  const std::string recent_ran = ran_of("RNEW-5", "2026-08-01 01:00:00", "undone=0 undo=0");
  std::string unread = full_run("ROLD-6", "2014-01-01 01:00:00");
  unread.replace(unread.find("name=ALPHA"), 10, "name=UNREAD");
  archive += block(recent, recent_ran);
  archive += block(unread, ran_of("ROLD-6", "2014-01-01 01:00:00", "undone=0 undo=0"));
  archive += block(recent, recent_ran);
  const std::string undo_at = "2026-09-01 01:00:00 RUNDO-7 ";
  archive += block(undo_at +
                       "start L=10 E=20 U=3 S=2 W=0 undo=RNEW-5 home=/memory/EZY/USERS "
                       "dir=C:\\EZY\\\r\n" +
                       undo_at + "end lowered=0 done\r\n",
                   "2026-09-01 01:00:00 RUNDO-7 ran L=10 E=20 U=3 S=2 W=0 lowered=0 warned=0 "
                   "ended=1 status=0 undone=0 undo=1 restored=1");
  archive += block(undo_at + "restore covers=RNEW-5 record=4 from=10 to=20 name=ALPHA\r\n" +
                       undo_at + "restored covers=RNEW-5 record=4 name=ALPHA\r\n" + undo_at +
                       "undone covers=RNEW-5 area=2 msg=2 names=1\r\n",
                   ran_of("RNEW-5", "2026-08-01 01:00:00", "undone=1 undo=0"));
  archive += "2026-12-01 01:00:00 RTORN-8 sta";
  host.Put("C:\\EZY\\USERS\\QUORVANE.OLD", B(archive));
  host.Put("C:\\EZY\\USERS\\QUORVANE.LOG", B(log));
  const Journal bbs{"C:\\EZY\\USERS\\", BbsIdentity{1, 2, "/memory/EZY/USERS"}, ""};
  std::vector<RunHistory> runs;
  quorvane::ForEachRunNewestFirst(&host, bbs, [&](const RunHistory& run) { runs.push_back(run); });
  // The journal's runs where their starts put them among the archive's.
  std::vector<std::string> want = {"RUNDO-4", "RUNDO-7",  "RNEW-5",   "ROLD-6",
                                   "RLATE-3", "RFULLB-2", "RFULLA-1", twice};
  for (int i = kRan - 2; i >= 0; --i) want.push_back(ran_id(i));
  std::vector<std::string> got;
  for (const RunHistory& run : runs) got.push_back(run.id);
  ASSERT_EQ(got, want);
  EXPECT_TRUE(runs[0].undo_run);
  EXPECT_TRUE(runs[1].undo_run);
  EXPECT_EQ(runs[1].put_back, 1u);
  ASSERT_EQ(runs[2].lowered.size(), 1u);  // told in full, and undone by RUNDO-7
  EXPECT_EQ(runs[2].lowered[0].name, "ALPHA");
  EXPECT_TRUE(runs[2].undone);
  EXPECT_EQ(runs[2].restored, (std::set<uint64_t>{4}));
  EXPECT_TRUE(runs[3].archived);  // older than the archive keeps in full
  EXPECT_TRUE(runs[3].lowered.empty());
  EXPECT_EQ(runs[3].lowered_count, 1u);
  EXPECT_EQ(runs[4].lowered_count, 9u);
  ASSERT_EQ(runs[7].lowered.size(), 1u);  // as the journal tells it
  EXPECT_EQ(runs[7].lowered[0].name, "ALPHA");
  for (size_t at = 8; at < runs.size(); ++at) {
    const int i = kRan - 2 - int(at - 8);
    SCOPED_TRACE(runs[at].id);
    EXPECT_TRUE(runs[at].archived);
    EXPECT_EQ(runs[at].lowered_count, uint32_t(i % 7));
    EXPECT_EQ(runs[at].warned, uint32_t(i % 3));
    EXPECT_EQ(runs[at].status, i % 5 == 0 ? 12 : 0);
    EXPECT_EQ(runs[at].undone, i == 5);
    EXPECT_EQ(runs[at].started, "2012-01-01 01:00:00");
  }
  // Listed (what quorvane-inspect runs shows of each), every run comes in
  // its place with the same counts and state, however little of its lines
  // was read: a recent run told by its ran line alone (the undo RUNDO-7),
  // one whose lines tell of a user restored (RNEW-5) read in full. So too
  // when a tool has made the archive's line ends LF alone, so that every
  // full= counts more bytes than its run's lines hold.
  const auto listed_as_in_full = [&] {
    std::vector<RunHistory> in_full, listed;
    quorvane::ForEachRunNewestFirst(&host, bbs,
                                    [&](const RunHistory& run) { in_full.push_back(run); });
    quorvane::ForEachRunNewestFirst(
        &host, bbs, [&](const RunHistory& run) { listed.push_back(run); }, {},
        quorvane::RunDetail::kListed);
    EXPECT_EQ(listed.size(), in_full.size());
    for (size_t at = 0; at < std::min(listed.size(), in_full.size()); ++at) {
      const RunHistory &a = in_full[at], &b = listed[at];
      SCOPED_TRACE(a.id);
      EXPECT_EQ(b.id, a.id);
      EXPECT_EQ(b.started, a.started);
      EXPECT_EQ(b.lowered_count, a.lowered_count);
      EXPECT_EQ(b.warned, a.warned);
      EXPECT_EQ(b.ended, a.ended);
      EXPECT_EQ(b.status, a.status);
      EXPECT_EQ(b.reason, a.reason);
      EXPECT_EQ(b.undo_run, a.undo_run);
      EXPECT_EQ(b.put_back, a.put_back);
      EXPECT_EQ(b.undone, a.undone);
      EXPECT_EQ(b.restored.empty(), a.restored.empty());
    }
    return listed;
  };
  const std::vector<RunHistory> listed = listed_as_in_full();
  ASSERT_EQ(listed.size(), runs.size());
  EXPECT_FALSE(runs[1].archived);
  EXPECT_TRUE(listed[1].archived);   // RUNDO-7, by its ran line
  EXPECT_FALSE(listed[2].archived);  // RNEW-5, in full
  std::string lf_alone;
  for (size_t at = 0; at < archive.size(); ++at) {
    if (!(archive[at] == '\r' && at + 1 < archive.size() && archive[at + 1] == '\n')) {
      lf_alone += archive[at];
    }
  }
  host.Put("C:\\EZY\\USERS\\QUORVANE.OLD", B(lf_alone));
  listed_as_in_full();
}

// The journal's one description and the code agree: doc/journal.md's table
// of kinds holds, row by row, the kinds and keys of kLineKeys; and every
// line the writer writes has its kind's keys in the order of one of its
// rows.
std::vector<std::string> KeysOf(std::string_view keys) {
  std::vector<std::string> out;
  std::string word;
  for (const char c : std::string(keys) + " ") {
    if (c == ' ') {
      if (!word.empty()) out.push_back(word);
      word.clear();
    } else if (c != '[' && c != ']') {
      word += c;
    }
  }
  return out;
}

TEST(RunLogModuleTest, TheTableOfKindsAndKeysIsTheDocumentsAndTheWritersToo) {
  using quorvane::kLineKeys;
  using quorvane::LineWord;
  // The document's rows: "| `kind` | fields | ...", the keys being every
  // "key=" in backquotes in the fields, each once, in order; a row of two
  // kinds "as" two others takes their keys.
  std::ifstream doc(std::string(QUORVANE_SOURCE_DIR) + "/doc/journal.md");
  ASSERT_TRUE(doc) << "doc/journal.md";
  std::vector<std::pair<std::string, std::vector<std::string>>> rows;
  for (std::string line; std::getline(doc, line);) {
    if (line.rfind("| `", 0) != 0) continue;
    const size_t cut = line.find(" | ", 2);
    const std::string kinds = line.substr(2, cut - 2);
    const std::string fields = line.substr(cut + 3, line.find(" | ", cut + 3) - cut - 3);
    std::vector<std::string> names, keys;
    for (size_t at = kinds.find('`'); at != std::string::npos; at = kinds.find('`', at + 1)) {
      const size_t end = kinds.find('`', at + 1);
      names.push_back(kinds.substr(at + 1, end - at - 1));
      at = end;
    }
    if (fields.rfind("as ", 0) == 0) {
      std::vector<std::string> like;
      for (size_t at = fields.find('`'); at != std::string::npos; at = fields.find('`', at + 1)) {
        const size_t end = fields.find('`', at + 1);
        like.push_back(fields.substr(at + 1, end - at - 1));
        at = end;
      }
      ASSERT_EQ(like.size(), names.size()) << line;
      for (size_t i = 0; i < names.size(); ++i) {
        const auto same = std::find_if(rows.begin(), rows.end(),
                                       [&](const auto& row) { return row.first == like[i]; });
        ASSERT_NE(same, rows.end()) << like[i];
        rows.emplace_back(names[i], same->second);
      }
      continue;
    }
    for (size_t at = fields.find('`'); at != std::string::npos; at = fields.find('`', at + 1)) {
      const size_t end = fields.find('`', at + 1);
      const std::string quoted = fields.substr(at + 1, end - at - 1);
      for (size_t eq = quoted.find('='); eq != std::string::npos; eq = quoted.find('=', eq + 1)) {
        size_t from = eq;
        while (from > 0 && std::isalpha(static_cast<unsigned char>(quoted[from - 1]))) --from;
        const std::string key = quoted.substr(from, eq - from);
        if (!key.empty() && std::find(keys.begin(), keys.end(), key) == keys.end()) {
          keys.push_back(key);
        }
      }
      at = end;
    }
    ASSERT_EQ(names.size(), 1u) << line;
    rows.emplace_back(names[0], keys);
  }
  ASSERT_EQ(rows.size(), kLineKeys.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].first, LineWord(kLineKeys[i].kind)) << "row " << i;
    EXPECT_EQ(rows[i].second, KeysOf(kLineKeys[i].keys)) << rows[i].first;
  }

  // The writer: a run's every kind of line, each in the order of a row of
  // its kind (with the keys a row brackets there or not).
  MemoryHost host;
  host.Put("C:\\EZY\\USERS\\USERS.BBS", {});
  const quorvane::Journal bbs{"C:\\EZY\\USERS\\", quorvane::BbsIdentity{1, 2, "/memory/EZY/USERS"},
                              "0123456789abcdef"};
  quorvane::RunLog log(&host, bbs, quorvane::LocalTime{2026, 12, 22, 1, 0, 0}, 4711);
  log.Start("C:\\EZY\\", 10, 20, 3, 2, 7);
  log.NoticeIntent(4, "ALPHA", "01-02-2026", 20, 10, 3, 41);
  log.WarningIntent(5, "BRAVO", "12-30-2026", 3, 41);
  log.PostedBatch(3, 41, 42, 2);
  log.LoweredBatch(3, 41);
  log.Lowered("R1", 4, 9, "ALPHA", "01-02-2026", 3, 42, 20);
  log.Lowered("R1", 4, std::nullopt, "ALPHA", "", 3, 42, 20);
  log.Warned("R1", 5, "BRAVO", "12-30-2026", 3, 43);
  log.Dropped("R1", 6, "CHARLIE", quorvane::Why::kUnposted);
  log.SysopIntent(quorvane::LineKind::kSumIntent, "R1", 2, 7, 1);
  log.SysopPosted(quorvane::LineKind::kSummary, "R1", 2, 8, 1);
  log.NoSummary("R1");
  log.SysopIntent(quorvane::LineKind::kWSumIntent, "R1", 2, 8, 1);
  log.SysopPosted(quorvane::LineKind::kWarnSummary, "R1", 2, 9, 1);
  log.Locked(7, "DELTA");
  log.RestoreIntent("R1", 4, 9, "ALPHA", 10, 20);
  log.Restored("R1", 4, std::nullopt, "ALPHA");
  log.Unrestored("R1", 5, "BRAVO", quorvane::Why::kGone);
  log.SysopIntent(quorvane::LineKind::kUndoIntent, "R1", 2, 9, 1);
  log.SysopPosted(quorvane::LineKind::kUndone, "R1", 2, 10, 1);
  log.End(1);
  log.Close();
  const Bytes written = host.Current("C:\\EZY\\USERS\\QUORVANE.LOG");
  const std::string text(written.begin(), written.end());
  std::set<std::string> kinds_written;
  size_t lines = 0;
  for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    const std::string line = text.substr(at, end - at);
    ++lines;
    const std::optional<quorvane::LineHead> head = quorvane::HeadOf(line);
    ASSERT_TRUE(head && head->checked) << line;
    std::istringstream words{std::string(head->fields)};
    const std::string kind(head->word);
    std::string word;
    std::vector<std::string> keys;
    while (words >> word) {
      const size_t eq = word.find('=');
      if (eq != std::string::npos && eq > 0) keys.push_back(word.substr(0, eq));
      if (word.rfind("name=", 0) == 0 || word.rfind("dir=", 0) == 0) break;
    }
    kinds_written.insert(kind);
    bool fits = false;
    for (const quorvane::LineKeys& row : kLineKeys) {
      if (LineWord(row.kind) != kind) continue;
      // The row's keys with its bracketed ones there or not, in order.
      std::vector<std::string> want;
      std::string word_of_row;
      size_t k = 0;
      bool ok = true;
      std::istringstream row_words{std::string(row.keys)};
      while (row_words >> word_of_row) {
        const bool optional = word_of_row.front() == '[';
        const std::string key =
            optional ? word_of_row.substr(1, word_of_row.size() - 2) : word_of_row;
        if (k < keys.size() && keys[k] == key) {
          ++k;
        } else if (!optional) {
          ok = false;
        }
      }
      fits = fits || (ok && k == keys.size());
    }
    EXPECT_TRUE(fits) << line;
  }
  // Every kind the writer has, but the one of the version before and the
  // archive's one-line runs.
  EXPECT_EQ(kinds_written.size(), quorvane::kLineKindCount - 2) << text;
  EXPECT_GT(lines, 20u);
}

// Every row of the key table through the codec and back: its fields, set
// from a line of that row, are encoded as that line again, with each
// bracketed key there and not there. A key the decoder does not know, or
// the encoder writes out of the row's order, shows as a difference.
TEST(RunLogModuleTest, EveryRowOfTheKeyTableDecodesAndEncodesToTheSameLine) {
  // A value of each text key, escaped as it stands in a line; every other
  // key is a number.
  const std::map<std::string, std::string> texts = {{"covers", "R20261222010000-4711"},
                                                    {"rego", "01-02-2026"},
                                                    {"why", "changed"},
                                                    {"undo", "R20261221010000-9"},
                                                    {"sign", "0123456789abcdef"},
                                                    {"home", "/srv/my%20bbs/USERS"},
                                                    {"dir", "C:\\EZY\\ with=blank"},
                                                    {"name", "A%25B C=D%09E"}};
  for (const quorvane::LineKeys& row : quorvane::kLineKeys) {
    const std::vector<std::string> keys = KeysOf(row.keys);
    for (const bool with_bracketed : {true, false}) {
      std::string line;
      uint64_t number = 7;
      for (const std::string& key : keys) {
        const bool bracketed = row.keys.find("[" + key + "]") != std::string_view::npos;
        if (bracketed && !with_bracketed) continue;
        const auto text = texts.find(key);
        line += " " + key + "=" + (text != texts.end() ? text->second : std::to_string(number++));
      }
      quorvane::LineFields fields =
          quorvane::DecodeFields(quorvane::FieldList(std::string_view(line).substr(1)));
      // Decoded, the escaped texts stand as written; encoded, they are
      // texts to escape.
      std::vector<std::string> unescaped;
      unescaped.reserve(3);
      for (std::optional<std::string_view>* text : {&fields.name, &fields.dir, &fields.home}) {
        if (!*text) continue;
        unescaped.push_back(quorvane::UnescapeLogText(**text));
        *text = unescaped.back();
      }
      std::string encoded;
      quorvane::EncodeFields(row.kind, fields, &encoded);
      EXPECT_EQ(encoded, line) << quorvane::LineWord(row.kind) << ": " << row.keys;
    }
  }
  // What a decoded text is: the escaped form, as it stands.
  const quorvane::LineFields name =
      quorvane::DecodeFields(quorvane::FieldList("record=4 name=A%25B C=D"));
  EXPECT_EQ(quorvane::UnescapeLogText(name.name.value_or("")), "A%B C=D");
  EXPECT_EQ(name.record, 4u);
}

// An intent's fields encoded with those its batch shares made once write
// what the table's encoder writes of them all, in the row's order, for
// every split of a row into the fields that stay and those of each line:
// names with blanks, "%", control bytes, an empty one, a long record.
TEST(RunLogTest, AShapeOfSharedFieldsWritesWhatTheEncoderWrites) {
  struct Case {
    quorvane::LineKind kind;
    std::vector<std::string> fixed;  // the keys that stay
  };
  using quorvane::LineKind;
  const std::vector<Case> cases = {
      {LineKind::kNotice, {"old", "new", "area", "at"}},
      {LineKind::kNotice, {}},
      {LineKind::kNotice, {"record", "old", "new", "area", "at", "rego", "name"}},
      {LineKind::kNotice, {"new", "rego"}},
      {LineKind::kWarning, {"area", "at"}},
      {LineKind::kWarning, {"record", "name"}},
  };
  const std::vector<std::string> names = {"USER 1", "A%B\tC=D", "", std::string("x\x7F\x01y"),
                                          "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ"};
  for (const Case& c : cases) {
    for (const std::string& name : names) {
      SCOPED_TRACE(std::string(quorvane::LineWord(c.kind)) + " " + name);
      const quorvane::LineFields all{.record = 123456789012,
                                     .old_level = 20,
                                     .new_level = 10,
                                     .area = 65535,
                                     .at = 0,
                                     .rego = "06-30-1995",
                                     .name = name};
      // The fields split: those of c.fixed into the shape, the rest into
      // each line's.
      quorvane::LineFields fixed, each = all;
      const auto keep = [&](const char* key, auto member) {
        if (std::find(c.fixed.begin(), c.fixed.end(), key) == c.fixed.end()) return;
        fixed.*member = all.*member;
        (each.*member).reset();
      };
      keep("record", &quorvane::LineFields::record);
      keep("old", &quorvane::LineFields::old_level);
      keep("new", &quorvane::LineFields::new_level);
      keep("area", &quorvane::LineFields::area);
      keep("at", &quorvane::LineFields::at);
      keep("rego", &quorvane::LineFields::rego);
      keep("name", &quorvane::LineFields::name);
      std::string expected = "head", shaped = "head";
      quorvane::EncodeFields(c.kind, all, &expected);
      const quorvane::FieldsShape shape(c.kind, fixed);
      shape.Encode(each, &shaped);
      EXPECT_EQ(shaped, expected);
      // Used again, it writes the same.
      shaped = "head";
      shape.Encode(each, &shaped);
      EXPECT_EQ(shaped, expected);
    }
  }
}

}  // namespace
}  // namespace qt
