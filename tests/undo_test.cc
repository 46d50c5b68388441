// Undo a night: quorvane BBSDIR --undo ID puts a run's lowering back, once,
// and quorvane-inspect runs shows the history of runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "driver/run.h"
#include "memory_host.h"
#include "test_host.h"
#include "test_support.h"

namespace qt {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kNames = {"ALPHA", "BRAVO", "CHARLIE", "DELTA", "ECHO"};

std::vector<User> FiveDue() {
  std::vector<User> users;
  for (const std::string& name : kNames) users.push_back({name, 20, kLongAgo});
  users.push_back({"LATER", 20, RegoWord(2027, 6, 1)});
  return users;
}

// The id of the run whose start line is the first in the journal (after
// the journal line).
std::string FirstRunId(const BbsTree& tree) {
  const std::string log = ReadText(tree.journal_path());
  return IdOfLineAt(log, log.find("\r\n") + 2);
}

// How many "Restored User(s)" messages name each user.
std::map<std::string, int> RestoredNames(const BbsTree& tree) {
  std::map<std::string, int> names;
  for (const Posted& m : ReadArea(tree.msg_dir(), 2)) {
    if (m.subject != "Restored User(s)") continue;
    const size_t start = m.text.find("\r\r") + 2;
    CountNamesOfLine(m.text.substr(start, m.text.find('\r', start) - start), &names);
  }
  return names;
}

// The SysOp renews a user: a RegoDate years ahead in USERSEXT.BBS (320-byte
// records, the RegoDate at 130).
void Renew(const BbsTree& tree, size_t record) {
  Bytes ext = ReadFile(tree.users_ext_path());
  const uint16_t rego = RegoWord(2030, 1, 1);
  ext[record * 320 + 130] = uint8_t(rego);
  ext[record * 320 + 131] = uint8_t(rego >> 8);
  WriteFile(tree.users_ext_path(), ext);
}

// The one line of runs that tells of the run id.
std::string RunsLineOf(const BbsTree& tree, const std::string& id) {
  const RunResult runs = RunInspect({"runs", "C:\\EZY"}, tree.work_dir(), tree.root(), kNow);
  for (const std::string& line : runs.lines) {
    if (line.rfind(id + "  ", 0) == 0) return line;
  }
  return "";
}

TEST(UndoTest, ANightIsPutBackOnceAndTheHistoryTellsIt) {
  BbsTree tree(91);
  tree.Write(FiveDue());
  tree.WriteTemplate("x\r\n");
  ASSERT_EQ(RunQuorvane(kArgs, tree.work_dir(), tree.root(), kNow).status, 0);
  const std::string id = FirstRunId(tree);
  // BRAVO renews the next morning.
  Bytes users = ReadFile(tree.users_path());
  users[128 + 88] = 30;
  WriteFile(tree.users_path(), users);

  const RunResult runs = RunInspect({"runs", "C:\\EZY"}, tree.work_dir(), tree.root(), kNow);
  ASSERT_EQ(runs.status, 0) << runs.err;
  ASSERT_GE(runs.lines.size(), 3u);
  EXPECT_EQ(runs.lines[0],
            "Journal: " + fs::canonical(tree.Host("EZY/USERS")).string() + "/QUORVANE.LOG");
  EXPECT_EQ(runs.lines[2], "Run                      Started              Lowered  Warned  State");
  EXPECT_EQ(runs.lines[3], RunsLine(id, "2026-12-22 10:20:31", 5, 0, "done"));
  // The month's bar is the longest (38 blocks, '#' when not a terminal);
  // a month without runs is one line without a bar.
  EXPECT_NE(
      runs.out.find("\n2026-12  lowered      5  warned      0  " + std::string(38, '#') + "\n"),
      std::string::npos)
      << runs.out;
  EXPECT_NE(runs.out.find("\n2026-11  lowered      0  warned      0\n"), std::string::npos)
      << runs.out;

  // A dry undo changes no byte.
  const auto before = Snapshot(tree.root());
  const RunResult dry = RunQuorvane({"C:\\EZY", "--undo", id, "-N"}, tree.work_dir(), tree.root(),
                                    "2026-12-23 09:00:00");
  EXPECT_EQ(dry.status, 0) << dry.out;
  EXPECT_TRUE(Snapshot(tree.root()) == before);

  const RunResult undo =
      RunQuorvane({"C:\\EZY", "--undo", id}, tree.work_dir(), tree.root(), "2026-12-23 09:00:00");
  EXPECT_EQ(undo.status, 0) << undo.out << undo.err;
  users = ReadFile(tree.users_path());
  for (size_t r = 0; r < 5; ++r) EXPECT_EQ(U16(users, r * 128 + 88), r == 1 ? 30 : 20) << r;
  EXPECT_NE(undo.out.find("   \u25A0 Left alone, renewed or changed since (level 30) (BRAVO)"),
            std::string::npos)
      << undo.out;
  EXPECT_EQ(RestoredNames(tree),
            (std::map<std::string, int>{{"ALPHA", 1}, {"CHARLIE", 1}, {"DELTA", 1}, {"ECHO", 1}}));
  const std::vector<Posted> sysop = ReadArea(tree.msg_dir(), 2);
  ASSERT_EQ(sysop.size(), 2u);  // the night's summary and the undo's message
  EXPECT_NE(sysop[1].text.find("BRAVO: renewed or changed since (level 30)"), std::string::npos)
      << sysop[1].text;
  EXPECT_EQ(ReadArea(tree.msg_dir(), 3).size(), 5u);  // the notices stay

  // A second undo changes no user and posts nothing.
  const auto after = SnapshotWithoutLog(tree.root());
  const RunResult again =
      RunQuorvane({"C:\\EZY", "--undo", id}, tree.work_dir(), tree.root(), "2026-12-23 09:05:00");
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.out.find("The run was undone already"), std::string::npos) << again.out;
  EXPECT_TRUE(SnapshotWithoutLog(tree.root()) == after);
  const RunResult undone = RunInspect({"runs", "C:\\EZY"}, tree.work_dir(), tree.root(), kNow);
  EXPECT_NE(undone.out.find(RunsLine(id, "2026-12-22 10:20:31", 5, 0, "undone")), std::string::npos)
      << undone.out;
  // The undo's own line says how many it put back (BRAVO was left alone).
  EXPECT_NE(undone.out.find("done (an undo: 4 users restored)"), std::string::npos) << undone.out;

  // An unknown id is refused, and nothing is opened for writing.
  const auto now = Snapshot(tree.root());
  const RunResult unknown =
      RunQuorvane({"C:\\EZY", "--undo", "R20200101000000-1"}, tree.work_dir(), tree.root(), kNow);
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.out.find("Error: No run R20200101000000-1 of this BBS"), std::string::npos);
  // The hint quotes the DOS path for the shell, as it would be typed.
  EXPECT_NE(unknown.out.find("quorvane-inspect runs 'C:\\EZY' lists the runs and their ids"),
            std::string::npos)
      << unknown.out;
  EXPECT_TRUE(Snapshot(tree.root()) == now);
}

// An owed summary of a run undone since never names a restored user.
TEST(UndoTest, AnOwedSummaryOfAnUndoneRunNamesNobodyRestored) {
  BbsTree tree(92);
  tree.Write(FiveDue());
  tree.WriteTemplate("x\r\n");
  ASSERT_EQ(RunWithAreaLocked(tree, 2, kArgs, tree.work_dir(), kNow).status, 33);
  const std::string id = FirstRunId(tree);
  // The undo's own message goes to area 2, which the node no longer holds.
  const RunResult undo =
      RunQuorvane({"C:\\EZY", "--undo", id}, tree.work_dir(), tree.root(), "2026-12-22 11:00:00");
  EXPECT_EQ(undo.status, 0) << undo.out;
  const RunResult night = RunQuorvane(kArgs, tree.work_dir(), tree.root(), "2026-12-23 01:00:00");
  EXPECT_EQ(night.status, 0) << night.out;
  // The users are at 20 again and due: the night lowers them anew, once.
  EXPECT_EQ(SummaryNameCounts(tree.msg_dir(), 2),
            (std::map<std::string, int>{
                {"ALPHA", 1}, {"BRAVO", 1}, {"CHARLIE", 1}, {"DELTA", 1}, {"ECHO", 1}}));
}

// After an undo stopped and the undo again: each of the five is restored
// and named in one Restored message; the SysOp renews them, and the two
// nights after post nothing and change nothing.
void ExpectRestoredOnceAndNothingAfter(const BbsTree& tree) {
  const Bytes users = ReadFile(tree.users_path());
  for (size_t r = 0; r < 5; ++r) EXPECT_EQ(U16(users, r * 128 + 88), 20) << r;
  std::map<std::string, int> want;
  for (const std::string& name : kNames) want[name] = 1;
  EXPECT_EQ(RestoredNames(tree), want);
  for (size_t r = 0; r < 5; ++r) Renew(tree, r);
  const auto renewed = SnapshotWithoutLog(tree.root());
  for (const char* night : {"2026-12-24 01:00:00", "2026-12-25 01:00:00"}) {
    const RunResult r = RunQuorvane(kArgs, tree.work_dir(), tree.root(), night);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
  EXPECT_TRUE(SnapshotWithoutLog(tree.root()) == renewed) << "a night after posted or changed";
}

// Every file operation of an undo failing in turn, then the undo again:
// each user restored once and named once, and the nights after quiet.
// Where a node's record lock keeps readers out (Windows), the undo meets a
// read that fails: that user is left for a later undo, as a locked record
// is, and the others are restored; the next undo restores him.
TEST(UndoTest, ARecordTheUndoCannotReadIsLeftForTheNextUndo) {
  BbsTree tree(95);
  tree.Write({{"ALPHA", 20, kLongAgo}, {"BRAVO", 20, kLongAgo}, {"CHARLIE", 20, kLongAgo}});
  tree.WriteTemplate("x\r\n");
  ASSERT_EQ(RunOnFakeClock(tree, kArgs, tree.work_dir(), kNow).status, 0);
  const std::string id = FirstRunId(tree);
  TestHost host(tree.root());
  host.now = {2026, 12, 23, 9, 0, 0};
  MandatoryLockHost locked(&host, 128, 256);
  EXPECT_EQ(RunInProcess(tree, &locked, {"C:\\EZY", "--undo", id}), 0) << host.out << host.err;
  Bytes users = ReadFile(tree.users_path());
  EXPECT_EQ(U16(users, 88), 20);
  EXPECT_EQ(U16(users, 128 + 88), 10);
  EXPECT_EQ(U16(users, 256 + 88), 20);
  EXPECT_NE(host.err.find("Left alone, its record stays locked (BRAVO): undo again later"),
            std::string::npos)
      << host.err;
  locked.held = false;
  host.out.clear();
  EXPECT_EQ(RunInProcess(tree, &locked, {"C:\\EZY", "--undo", id}), 0) << host.out << host.err;
  users = ReadFile(tree.users_path());
  EXPECT_EQ(U16(users, 128 + 88), 20);
}

// The sweeps' points in kUndoSlices tests of their own, each every kUndoSlices-th
// point from its own first, so that the slices run side by side.
constexpr int kUndoSlices = 4;
class UndoSweepTest : public testing::TestWithParam<int> {};

TEST_P(UndoSweepTest, EveryFaultOfAnUndoThenTheUndoAgainRestoresEachUserOnce) {
  const auto make = []() {
    auto tree = std::make_unique<BbsTree>(93);
    tree->Write(FiveDue());
    tree->WriteTemplate("x\r\n");
    PostForeignMessages(tree->root(), {3, 2});
    TestHost host(tree->root());
    EXPECT_EQ(RunInProcess(*tree, &host, kArgs), 0) << host.out;
    return tree;
  };
  long operations = 0;
  std::string id;
  {
    auto clean = make();
    id = FirstRunId(*clean);
    TestHost host(clean->root());
    host.now = {2026, 12, 23, 9, 0, 0};
    FaultHost counter(&host);
    ASSERT_EQ(RunInProcess(*clean, &counter, {"C:\\EZY", "--undo", id}), 0) << host.out;
    operations = counter.operations;
  }
  ASSERT_GT(operations, 20);
  for (long k = 1 + GetParam(); k <= operations; k += kUndoSlices) {
    SCOPED_TRACE("operation " + std::to_string(k));
    auto tree = make();
    ASSERT_EQ(FirstRunId(*tree), id);
    TestHost host(tree->root());
    host.now = {2026, 12, 23, 9, 0, 0};
    FaultHost faults(&host);
    faults.fail_at = k;
    RunInProcess(*tree, &faults, {"C:\\EZY", "--undo", FirstRunId(*tree)});
    // The SysOp's message maintenance before the undo again, in turn.
    PurgeMessages(tree->root(), Purge(k % kPurges));
    TestHost again(tree->root());
    again.now = {2026, 12, 23, 9, 5, 0};
    EXPECT_EQ(RunInProcess(*tree, &again, {"C:\\EZY", "--undo", FirstRunId(*tree)}), 0)
        << again.out;
    ExpectRestoredOnceAndNothingAfter(*tree);
    if (HasFailure()) return;
  }
  std::printf("undo fault points: %ld, slice %d of %d\n", operations, GetParam() + 1, kUndoSlices);
}

// A power cut just after a batch's levels were made durable takes its
// posted and done lines (they ride on the journal's next sync): the next
// night knows the batch by its messages and settles each user, and an undo
// of the cut night then puts every one of them back, once.
TEST(UndoTest, ANightCutAfterItsLevelsIsUndoneWholeAfterTheNightThatFinishedIt) {
  BbsTree tree(97);
  tree.Write(FiveDue());
  tree.WriteTemplate("x\r\n");
  MemoryHost::Disk start;
  start.Load(tree.root());
  MemoryHost clean(start);
  ASSERT_EQ(quorvane::RunQuorvane(kArgs, &clean), 0) << clean.out;
  const auto synced =
      std::find(clean.touched.begin(), clean.touched.end(), "sync C:/EZY/USERS/USERS.BBS");
  ASSERT_NE(synced, clean.touched.end());
  MemoryHost cut(start);
  cut.cut_after = long(synced - clean.touched.begin()) + 1;
  quorvane::RunQuorvane(kArgs, &cut);
  cut.Survivor([](const std::string&, long) { return false; }).Store(tree.root());
  const Bytes users = ReadFile(tree.users_path());
  for (size_t r = 0; r < 5; ++r) ASSERT_EQ(U16(users, r * 128 + 88), 10) << r;
  ASSERT_EQ(ReadText(tree.journal_path()).find(" posted "), std::string::npos);
  const std::string id = FirstRunId(tree);

  const RunResult night = RunQuorvane(kArgs, tree.work_dir(), tree.root(), "2026-12-22 11:00:00");
  ASSERT_EQ(night.status, 0) << night.out << night.err;
  // Each user settled by a line of the next night that covers the cut one.
  std::map<std::string, int> settled;
  std::istringstream log(ReadText(tree.journal_path()));
  for (std::string line; std::getline(log, line);) {
    const size_t name = line.find(" name=");
    if (line.find(" lowered covers=" + id + " ") != std::string::npos &&
        name != std::string::npos) {
      ++settled[line.substr(name + 6, line.size() - name - 7)];  // less the CR
    }
  }
  std::map<std::string, int> each_once;
  for (const std::string& name : kNames) each_once[name] = 1;
  EXPECT_EQ(settled, each_once);
  EXPECT_EQ(ReadArea(tree.msg_dir(), 3).size(), 5u);  // no notice posted twice
  const RunResult undo =
      RunQuorvane({"C:\\EZY", "--undo", id}, tree.work_dir(), tree.root(), "2026-12-23 09:00:00");
  EXPECT_EQ(undo.status, 0) << undo.out << undo.err;
  ExpectRestoredOnceAndNothingAfter(tree);
}

// The id of an undo, given to --undo: an undo is not undone; the answer
// says how to lower those users again, with status 1 and nothing changed.
TEST(UndoTest, AnUndoIsNotUndone) {
  BbsTree tree(93);
  tree.Write(FiveDue());
  tree.WriteTemplate("x\r\n");
  ASSERT_EQ(RunQuorvane(kArgs, tree.work_dir(), tree.root(), kNow).status, 0);
  const std::string id = FirstRunId(tree);
  ASSERT_EQ(
      RunQuorvane({"C:\\EZY", "--undo", id}, tree.work_dir(), tree.root(), "2026-12-23 09:00:00")
          .status,
      0);
  const std::string log = ReadText(tree.journal_path());
  const size_t start = log.find(" start L=10 E=20 U=3 S=2 W=0 undo=" + id);
  ASSERT_NE(start, std::string::npos) << log;
  const std::string undo_id = IdOfLineAt(log, start);
  const auto before = Snapshot(tree.root());
  const RunResult again = RunQuorvane({"C:\\EZY", "--undo", undo_id}, tree.work_dir(), tree.root(),
                                      "2026-12-23 10:00:00");
  EXPECT_EQ(again.status, 1) << again.out;
  EXPECT_NE(again.out.find(" Error: " + undo_id + " is an undo, and an undo cannot be undone"),
            std::string::npos)
      << again.out;
  EXPECT_NE(again.out.find("run a night with that run's options: quorvane 'C:\\EZY' -L10 -E20 "
                           "-U3 -S2"),
            std::string::npos)
      << again.out;
  EXPECT_TRUE(Snapshot(tree.root()) == before);
}

// A node holds BRAVO's record while the night is undone: ALPHA and CHARLIE
// are put back, BRAVO is left alone and said so, and the run is not undone
// yet; once the node lets go, a second undo puts BRAVO back; the SysOp
// hears of each user once over both, with how many are still due; a third
// undo changes nothing.
TEST(UndoTest, AUserWhoseRecordIsLockedIsRestoredByTheNextUndo) {
  BbsTree tree(94);
  tree.Write({{"ALPHA", 20, kLongAgo}, {"BRAVO", 20, kLongAgo}, {"CHARLIE", 20, kLongAgo}});
  tree.WriteTemplate("x\r\n");
  ASSERT_EQ(RunQuorvane(kArgs, tree.work_dir(), tree.root(), kNow).status, 0);
  const std::string id = FirstRunId(tree);
  const std::string users_path = tree.users_path();
  Node node([&](Node& n) {
    if (!LockRange(users_path, 128, 128)) ::_exit(2);
    n.Tell();
    n.AwaitWord();
  });
  node.AwaitTell();
  const RunResult first =
      RunQuorvane({"C:\\EZY", "--undo", id}, tree.work_dir(), tree.root(), "2026-12-23 09:00:00");
  node.Say();
  ASSERT_EQ(node.Join(), 0);
  EXPECT_EQ(first.status, 0) << first.out << first.err;
  Bytes users = ReadFile(tree.users_path());
  EXPECT_EQ(U16(users, 88), 20);
  EXPECT_EQ(U16(users, 128 + 88), 10);
  EXPECT_EQ(U16(users, 256 + 88), 20);
  EXPECT_TRUE(
      HasLine(first, "   \u25A0 Left alone, its record stays locked (BRAVO): undo again later"))
      << first.out;
  EXPECT_TRUE(HasLine(first, BulletLine(" 2 of them are still due: the next night with -E20 lowers "
                                        "them again unless their RegoDate is renewed")))
      << first.out;
  EXPECT_EQ(RunsLineOf(tree, id), RunsLine(id, "2026-12-22 10:20:31", 3, 0, "undone in part"));

  const RunResult second =
      RunQuorvane({"C:\\EZY", "--undo", id}, tree.work_dir(), tree.root(), "2026-12-23 09:05:00");
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_TRUE(HasLine(second, "   \u25A0 Restored to level 20 (BRAVO)")) << second.out;
  EXPECT_EQ(U16(ReadFile(tree.users_path()), 128 + 88), 20);
  EXPECT_EQ(RestoredNames(tree),
            (std::map<std::string, int>{{"ALPHA", 1}, {"BRAVO", 1}, {"CHARLIE", 1}}));
  const std::vector<Posted> sysop = ReadArea(tree.msg_dir(), 2);
  ASSERT_EQ(sysop.size(), 3u);  // the summary and one message of each undo
  EXPECT_NE(sysop[1].text.find("2 of them are still due:\r"), std::string::npos) << sysop[1].text;
  EXPECT_NE(sysop[1].text.find("BRAVO: its record stays locked: undo again later"),
            std::string::npos)
      << sysop[1].text;
  EXPECT_NE(sysop[2].text.find("1 of them is still due:\r"), std::string::npos) << sysop[2].text;

  const auto after = SnapshotWithoutLog(tree.root());
  const RunResult third =
      RunQuorvane({"C:\\EZY", "--undo", id}, tree.work_dir(), tree.root(), "2026-12-23 09:10:00");
  EXPECT_EQ(third.status, 0);
  EXPECT_NE(third.out.find("The run was undone already"), std::string::npos) << third.out;
  EXPECT_TRUE(SnapshotWithoutLog(tree.root()) == after);
  EXPECT_EQ(RunsLineOf(tree, id), RunsLine(id, "2026-12-22 10:20:31", 3, 0, "undone"));
}

// An undo whose SysOp area is full puts every level back and stops before
// its message; once the SysOp has packed the area (and renewed the three),
// the next night posts that message, once, and the nights after nothing.
TEST(UndoTest, TheRestoredMessageAFullAreaStoppedIsPostedByTheNextNight) {
  BbsTree tree(95);
  tree.Write({{"ALPHA", 20, kLongAgo}, {"BRAVO", 20, kLongAgo}, {"CHARLIE", 20, kLongAgo}});
  tree.WriteTemplate("x\r\n");
  ASSERT_EQ(RunQuorvane(kArgs, tree.work_dir(), tree.root(), kNow).status, 0);
  const std::string id = FirstRunId(tree);
  const std::string headers = tree.msg_dir() + "/AREA1/MH00002.BBS";
  const Bytes packed = ReadFile(headers);
  fs::resize_file(headers, 65535 * 186);
  const RunResult undo =
      RunQuorvane({"C:\\EZY", "--undo", id}, tree.work_dir(), tree.root(), "2026-12-23 09:00:00");
  EXPECT_EQ(undo.status, 1) << undo.out;
  Bytes users = ReadFile(tree.users_path());
  for (size_t r = 0; r < 3; ++r) EXPECT_EQ(U16(users, r * 128 + 88), 20) << r;
  WriteFile(headers, packed);
  for (size_t r = 0; r < 3; ++r) Renew(tree, r);
  const Bytes notices = ReadFile(tree.msg_dir() + "/AREA1/MH00003.BBS");
  const RunResult night = RunQuorvane(kArgs, tree.work_dir(), tree.root(), "2026-12-24 01:00:00");
  EXPECT_EQ(night.status, 0) << night.out << night.err;
  EXPECT_EQ(RestoredNames(tree),
            (std::map<std::string, int>{{"ALPHA", 1}, {"BRAVO", 1}, {"CHARLIE", 1}}));
  users = ReadFile(tree.users_path());
  for (size_t r = 0; r < 3; ++r) EXPECT_EQ(U16(users, r * 128 + 88), 20) << r;
  EXPECT_TRUE(ReadFile(tree.msg_dir() + "/AREA1/MH00003.BBS") == notices);
  EXPECT_EQ(RunsLineOf(tree, id), RunsLine(id, "2026-12-22 10:20:31", 3, 0, "undone"));
  const auto settled = SnapshotWithoutLog(tree.root());
  for (const char* later : {"2026-12-25 01:00:00", "2026-12-26 01:00:00"}) {
    EXPECT_EQ(RunQuorvane(kArgs, tree.work_dir(), tree.root(), later).status, 0);
  }
  EXPECT_TRUE(SnapshotWithoutLog(tree.root()) == settled);
}

// A user a later night lowered again (the SysOp had put him back by hand)
// is that night's work: undoing the first night leaves him lowered and
// names the second; undoing the second puts him back.
TEST(UndoTest, AUserALaterNightLoweredAgainIsThatNightsToUndo) {
  BbsTree tree(96);
  tree.Write({{"ALPHA", 20, kLongAgo}, {"BRAVO", 20, kLongAgo}});
  tree.WriteTemplate("x\r\n");
  ASSERT_EQ(RunQuorvane(kArgs, tree.work_dir(), tree.root(), "2026-12-22 01:00:00").status, 0);
  const std::string first = FirstRunId(tree);
  Bytes users = ReadFile(tree.users_path());
  users[88] = 20;  // ALPHA put back by hand
  WriteFile(tree.users_path(), users);
  ASSERT_EQ(RunQuorvane(kArgs, tree.work_dir(), tree.root(), "2026-12-23 01:00:00").status, 0);
  const std::string second = LastRunId(tree);
  ASSERT_NE(first, second);
  const RunResult undo = RunQuorvane({"C:\\EZY", "--undo", first}, tree.work_dir(), tree.root(),
                                     "2026-12-23 09:00:00");
  EXPECT_EQ(undo.status, 0) << undo.out << undo.err;
  users = ReadFile(tree.users_path());
  EXPECT_EQ(U16(users, 88), 10);
  EXPECT_EQ(U16(users, 128 + 88), 20);
  EXPECT_TRUE(HasLine(undo,
                      "   \u25A0 Left alone, lowered again by the run of 2026-12-23 "
                      "01:00:00 (" +
                          second + ") (ALPHA): undo that run"))
      << undo.out;
  EXPECT_EQ(RunsLineOf(tree, first), RunsLine(first, "2026-12-22 01:00:00", 2, 0, "undone"));
  const RunResult later = RunQuorvane({"C:\\EZY", "--undo", second}, tree.work_dir(), tree.root(),
                                      "2026-12-23 09:05:00");
  EXPECT_EQ(later.status, 0) << later.out << later.err;
  EXPECT_EQ(U16(ReadFile(tree.users_path()), 88), 20);
  EXPECT_EQ(RestoredNames(tree), (std::map<std::string, int>{{"ALPHA", 1}, {"BRAVO", 1}}));
}

// A node renews BRAVO just before the undo takes his record's lock (between
// the undo's first look and its lock): the undo reads the record again
// under the lock and leaves him as the node left him.
TEST(UndoTest, ARecordChangedJustBeforeItsLockIsLeftAsItIs) {
  const auto make = []() {
    auto tree = std::make_unique<BbsTree>(97);
    tree->Write({{"ALPHA", 20, kLongAgo}, {"BRAVO", 20, kLongAgo}, {"CHARLIE", 20, kLongAgo}});
    tree->WriteTemplate("x\r\n");
    TestHost host(tree->root());
    EXPECT_EQ(RunInProcess(*tree, &host, kArgs), 0) << host.out;
    return tree;
  };
  const auto is_users = [](std::string_view path) {
    return path.size() >= 10 && path.substr(path.size() - 10) == "\\USERS.BBS";
  };
  // The undo's record locks of USERS.BBS come last, one per user in turn:
  // BRAVO's is the one before the last.
  long bravo_lock = 0;
  {
    auto clean = make();
    TestHost host(clean->root());
    FaultHost counter(&host);
    std::vector<long> locks;
    counter.before = [&](long n, const std::string& kind, std::string_view path) {
      if (kind == "lock" && is_users(path)) locks.push_back(n);
    };
    ASSERT_EQ(RunInProcess(*clean, &counter, {"C:\\EZY", "--undo", FirstRunId(*clean)}), 0);
    ASSERT_GE(locks.size(), 3u);
    bravo_lock = locks[locks.size() - 2];
  }
  auto tree = make();
  TestHost host(tree->root());
  FaultHost node(&host);
  node.before = [&](long n, const std::string&, std::string_view) {
    if (n != bravo_lock) return;
    Bytes users = ReadFile(tree->users_path());
    users[128 + 88] = 30;
    WriteFile(tree->users_path(), users);
  };
  EXPECT_EQ(RunInProcess(*tree, &node, {"C:\\EZY", "--undo", FirstRunId(*tree)}), 0) << host.out;
  const Bytes users = ReadFile(tree->users_path());
  EXPECT_EQ(U16(users, 88), 20);
  EXPECT_EQ(U16(users, 128 + 88), 30);
  EXPECT_EQ(U16(users, 256 + 88), 20);
  EXPECT_NE(host.out.find("Left alone, renewed or changed since (level 30) (BRAVO)"),
            std::string::npos)
      << host.out;
}

// An undo killed by SIGKILL right before each of its writes, syncs, renames
// and opens in turn, then the undo again: each user restored once and named
// once, and the nights after quiet.
TEST_P(UndoSweepTest, AnUndoKilledAtEveryWriteSyncRenameAndOpenIsFinishedOnce) {
  const auto make = []() {
    auto tree = std::make_unique<BbsTree>(98);
    tree->Write(FiveDue());
    tree->WriteTemplate("x\r\n");
    PostForeignMessages(tree->root(), {3, 2});
    EXPECT_EQ(RunQuorvane(kArgs, tree->work_dir(), tree->root(), kNow).status, 0);
    return tree;
  };
  const auto run_killed = [](const BbsTree& tree, long at, const std::string& count) {
    std::map<std::string, std::string> env{{"QUORVANE_TEST_KILL_AT", std::to_string(at)}};
    if (!count.empty()) env["QUORVANE_TEST_COUNT"] = count;
    return RunChild(Child{QUORVANE_KILLED_BINARY,
                          {"C:\\EZY", "--undo", FirstRunId(tree)},
                          tree.work_dir(),
                          tree.root(),
                          "2026-12-23 09:00:00",
                          env,
                          {}});
  };
  long points = 0;
  {
    auto clean = make();
    const std::string count = clean->Host("count");
    const RunResult counted = run_killed(*clean, 0, count);
    ASSERT_EQ(counted.status, 0) << counted.err;
    points = std::stol(ReadText(count));
  }
  ASSERT_GT(points, 10);
  for (long at = 1 + GetParam(); at <= points; at += kUndoSlices) {
    SCOPED_TRACE("killed before operation " + std::to_string(at));
    auto tree = make();
    const RunResult killed = run_killed(*tree, at, "");
    ASSERT_EQ(killed.signal, SIGKILL) << killed.status << killed.err;
    PurgeMessages(tree->root(), Purge(at % kPurges));
    const RunResult again = RunQuorvane({"C:\\EZY", "--undo", FirstRunId(*tree)}, tree->work_dir(),
                                        tree->root(), "2026-12-23 09:05:00");
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    ExpectRestoredOnceAndNothingAfter(*tree);
    if (HasFailure()) break;
  }
  std::printf("undo kill points: %ld, slice %d of %d\n", points, GetParam() + 1, kUndoSlices);
}

INSTANTIATE_TEST_SUITE_P(Slices, UndoSweepTest, testing::Range(0, kUndoSlices));

}  // namespace
}  // namespace qt
