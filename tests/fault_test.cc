// Faults lose nothing: every file operation of a run made to fail in turn,
// and a real run killed at each of its writes, syncs, renames and opens. After each, every user is
// either as the BBS had it or lowered with the notice fully posted, the message base is sound, and
// a clean run afterwards ends as a clean run would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "driver/run.h"
#include "test_host.h"
#include "test_support.h"

namespace qt {
namespace {

constexpr uint16_t kDrop = 10;
constexpr uint16_t kUserArea = 3;

// Who a night on FaultUsers lowers.
const Expected kDueOnce{{"ALPHA BRAVO", "DELTA ECHO", "GOLF HOTEL"}, {}};

std::vector<User> FaultUsers() {
  return {{"ALPHA BRAVO", 20, 0, "a@", "x"},
          {"CHARLIE", 20, RegoWord(2030, 1, 1)},
          {"DELTA ECHO", 20, RegoWord(2026, 12, 1)},
          {"FOX", 30, 0},
          {"GOLF HOTEL", 20, RegoWord(1999, 12, 31)}};
}

// foreign: with two messages of another program in the notice and the
// SysOp areas, for the SysOp's message maintenance to purge.
std::unique_ptr<BbsTree> MakeTree(const std::vector<User>& users, bool foreign = false) {
  auto tree = std::make_unique<BbsTree>(11);
  tree->Write(users);
  // Existing message base files, so that a fault can hit a file with data.
  WriteFile(tree->msg_dir() + "/MSGEXPRT.BBS", tree->RandomBytes(1536));
  WriteFile(tree->msg_dir() + "/MSGCOUNT.BBS", Bytes(3072, 0));
  if (foreign) PostForeignMessages(tree->root(), {kUserArea, 2});
  tree->WriteTemplate("Dear @FIRSTNAME@,\r\nyou are now at level @SECURITY@.\r\n@BBSNAME@\r\n");
  return tree;
}

// How the sweep's faults fail: a full disk, an I/O error, or a write that
// stores half of what it was given. Each way is a test of its own, so that
// the three run side by side.
struct Mode {
  Fault fault;
  int error;
};

class FaultSweepTest : public testing::TestWithParam<Mode> {};

TEST_P(FaultSweepTest, EveryFileOperationFailingLosesNothing) {
  const Mode mode = GetParam();
  const std::vector<User> users = FaultUsers();
  // The clean run: its operations and its result.
  auto clean = MakeTree(users, true);
  TestHost clean_host(clean->root());
  FaultHost counter(&clean_host);
  ASSERT_EQ(RunInProcess(*clean, &counter, kArgs), 0) << clean_host.err;
  const std::vector<std::string> kinds = counter.kinds;
  const Bytes clean_users = ReadFile(clean->users_path());
  ASSERT_GT(kinds.size(), 60u);

  int points = 0;
  {
    for (size_t k = 1; k <= kinds.size(); ++k) {
      if (mode.fault == Fault::kShortWrite && kinds[k - 1] != "write") continue;
      SCOPED_TRACE("operation " + std::to_string(k) + " (" + kinds[k - 1] + "), error " +
                   std::to_string(mode.error));
      auto tree = MakeTree(users, true);
      const auto before = Snapshot(tree->root());
      TestHost host(tree->root());
      FaultHost faults(&host);
      faults.fail_at = long(k);
      faults.fault = mode.fault;
      faults.error = mode.error;
      const int status = RunInProcess(*tree, &faults, kArgs);
      ASSERT_EQ(faults.failed_kind, kinds[k - 1]) << "the run took another path";
      ++points;

      // A full disk or an I/O error is never "Cannot locate": even an open
      // that fails so stops the run with its own error number.
      // A full disk is status 101 however it shows, as a short write does.
      const int want = mode.fault == Fault::kShortWrite || mode.error == ENOSPC ? 101 : mode.error;
      EXPECT_EQ(status, want) << faults.failed_path << "\n" << host.out << host.err;
      EXPECT_NE(host.err.find(faults.failed_path), std::string::npos) << host.err;
      for (const char* same :
           {"EZY/CONFIG.EZY", "EZY/CONSTANT.EZY", "EZY/USERS/USERSEXT.BBS", "work/USERMSG.TXT"}) {
        EXPECT_EQ(ReadFile(tree->Host(same)), before.at(same)) << same;
      }
      ExpectNothingLost(tree->root(), before.at("EZY/USERS/USERS.BBS"), kDueOnce);
      // A run stopped in the summary leaves its work file; nothing else does.
      if (FileExists(tree->work_dir() + "/SYSOPMSG.TXT")) {
        EXPECT_NE(status, 0);
      }

      // The SysOp's message maintenance may run before the next night: a
      // purge of the notice or the SysOp area, in turn.
      PurgeMessages(tree->root(), Purge(k % kPurges));
      // Mended, the next run finishes the job, exactly once: it finishes what
      // the failed run began and posts what it could not; every due user has
      // one notice and is named in one summary. The nights after it change
      // nothing.
      int night = 0;
      ExpectTheNightsAfter(tree->root(), kDueOnce, [&] {
        TestHost again(tree->root());
        again.now.hour += ++night;
        return RunInProcess(*tree, &again, kArgs);
      });
      EXPECT_EQ(ReadFile(tree->users_path()), clean_users);
      if (HasFailure()) return;
    }
  }
  RecordProperty("fault_points", points);
  std::printf("fault points exercised: %d (%zu operations in a clean run)\n", points, kinds.size());
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultSweepTest,
                         testing::Values(Mode{Fault::kError, ENOSPC}, Mode{Fault::kError, EIO},
                                         Mode{Fault::kShortWrite, 0}),
                         [](const testing::TestParamInfo<Mode>& info) {
                           return info.param.fault == Fault::kShortWrite ? std::string("ShortWrite")
                                  : info.param.error == ENOSPC           ? std::string("DiskFull")
                                                                         : std::string("IoError");
                         });

// A run with -W, every file operation failing in turn: no warned user's
// record changes, and after a clean re-run every due user is warned once
// and the SysOp told of the warnings once. The operations are shared out
// among slices that run side by side, each taking every kWarningSlices-th.
constexpr int kWarningSlices = 3;
class WarningFaultTest : public testing::TestWithParam<int> {};

TEST_P(WarningFaultTest, EveryFileOperationFailingInAWarningRunLosesNoWarning) {
  const int slice = GetParam();
  std::vector<User> users = FaultUsers();
  users.push_back({"INDIA JULIET", 20, RegoWord(2026, 12, 25)});
  users.push_back({"KILO LIMA", 20, RegoWord(2026, 12, 28)});
  std::vector<std::string> args = kArgs;
  args.push_back("-W7");
  const auto make = [&users]() {
    auto tree = MakeTree(users, true);
    WriteText(tree->work_dir() + "/USERWARN.TXT", "Renew by @REGODATE@, @FIRSTNAME@.\r\n");
    return tree;
  };
  auto clean = make();
  TestHost clean_host(clean->root());
  FaultHost counter(&clean_host);
  ASSERT_EQ(RunInProcess(*clean, &counter, args), 0) << clean_host.err;
  const size_t operations = counter.kinds.size();
  int points = 0;
  for (size_t k = 1 + size_t(slice); k <= operations; k += kWarningSlices) {
    SCOPED_TRACE("operation " + std::to_string(k) + " (" + counter.kinds[k - 1] + ")");
    auto tree = make();
    const Bytes before = ReadFile(tree->users_path());
    TestHost host(tree->root());
    FaultHost faults(&host);
    faults.fail_at = long(k);
    RunInProcess(*tree, &faults, args);
    ASSERT_EQ(faults.failed_kind, counter.kinds[k - 1]) << "the run took another path";
    ++points;
    ExpectNothingLost(tree->root(), before, kDueOnce);  // the warned users' records included
    PurgeMessages(tree->root(), Purge((k / kWarningSlices) % kPurges));
    int night = 0;
    ExpectTheNightsAfter(tree->root(), Expected{kDueOnce.due, {"INDIA JULIET", "KILO LIMA"}}, [&] {
      TestHost again(tree->root());
      again.now.hour += ++night;
      return RunInProcess(*tree, &again, args);
    });
    const Bytes now = ReadFile(tree->users_path());
    for (size_t record : {5, 6}) {
      EXPECT_TRUE(std::equal(now.begin() + long(record * 128),
                             now.begin() + long(record * 128 + 128),
                             before.begin() + long(record * 128)))
          << "a warned user's record changed";
    }
    if (HasFailure()) return;
  }
  EXPECT_GT(points, 20);
  std::printf("warning run fault points: %d of %zu (slice %d)\n", points, operations, slice);
}

INSTANTIATE_TEST_SUITE_P(Slices, WarningFaultTest, testing::Range(0, kWarningSlices));

// A night stopped by a failing write whose files then fail to close as
// well (the run lock's among them, as it is let go on the way out) ends as
// the write's failure alone ends it, and the nights after finish it once: a
// close that fails while a run unwinds stops nothing and reports nothing.
TEST(FaultTest, ClosesFailingAsAStoppedRunUnwindsChangeNothingOfHowItEnds) {
  const auto stop = [](bool closes_fail, BbsTree* tree, int* status) {
    TestHost host(tree->root());
    FaultHost faults(&host);
    faults.error = quorvane::kIoError;
    bool stopped = false;
    faults.before = [&](long n, const std::string& kind, std::string_view path) {
      if (!stopped && kind == "write" && path.ends_with("USERS.BBS")) {
        stopped = true;
        faults.fail_at = n;
      } else if (stopped && closes_fail && kind == "close") {
        faults.fail_at = n;
      }
    };
    *status = RunInProcess(*tree, &faults, kArgs);
    return host.out;
  };
  auto alone = MakeTree(FaultUsers());
  auto with_closes = MakeTree(FaultUsers());
  int alone_status = 0, with_closes_status = 0;
  const std::string alone_out = stop(false, alone.get(), &alone_status);
  const std::string with_closes_out = stop(true, with_closes.get(), &with_closes_status);
  EXPECT_EQ(alone_status, quorvane::kIoError) << alone_out;
  EXPECT_EQ(with_closes_status, alone_status) << with_closes_out;
  EXPECT_EQ(with_closes_out, alone_out);
  int night = 0;
  ExpectTheNightsAfter(with_closes->root(), kDueOnce, [&] {
    TestHost again(with_closes->root());
    again.now.hour += ++night;
    return RunInProcess(*with_closes, &again, kArgs);
  });
}

// The redo at the start of the next run, after a run that failed between
// its notices and their levels: what is there is finished (the level
// written, counted, the summary owed), what changed since is dropped and
// not counted, and nobody is noticed twice.
TEST(FaultTest, TheRedoFinishesWhatIsThereAndDropsWhatChanged) {
  const std::vector<User> users = {{"ALPHA", 20, 0}, {"BRAVO", 20, 0}, {"CHARLIE", 20, 0}};
  long first_level_write = 0;
  {
    auto clean = MakeTree(users);
    TestHost host(clean->root());
    FaultHost counting(&host);
    ASSERT_EQ(RunInProcess(*clean, &counting, kArgs), 0) << host.out;
    for (size_t k = 0; k < counting.kinds.size() && first_level_write == 0; ++k) {
      const std::string& path = counting.paths[k];
      if (counting.kinds[k] == "write" && path.size() >= 10 &&
          path.compare(path.size() - 10, 10, "\\USERS.BBS") == 0) {
        first_level_write = long(k + 1);
      }
    }
    ASSERT_NE(first_level_write, 0);
  }
  auto tree = MakeTree(users);
  {
    TestHost host(tree->root());
    FaultHost faults(&host);
    faults.fail_at = first_level_write;
    faults.error = EIO;
    ASSERT_EQ(RunInProcess(*tree, &faults, kArgs), EIO) << host.out;
  }
  ASSERT_EQ(ReadArea(tree->msg_dir(), kUserArea).size(), 3u);  // the notices are there
  // BRAVO renews before the next night.
  Bytes records = ReadFile(tree->users_path());
  ASSERT_EQ(U16(records, 128 + 88), 20);
  records[128 + 88] = 30;
  WriteFile(tree->users_path(), records);
  const RunResult next = RunQuorvane(kArgs, tree->work_dir(), tree->root());
  EXPECT_EQ(next.status, 0) << next.out << next.err;
  EXPECT_NE(next.out.find(" Finished 2 messages an earlier run began"), std::string::npos)
      << next.out;
  EXPECT_NE(ReadText(tree->journal_path()).find(" record=1 why=changed name=BRAVO"),
            std::string::npos);
  records = ReadFile(tree->users_path());
  EXPECT_EQ(U16(records, 88), kDrop);
  EXPECT_EQ(U16(records, 128 + 88), 30);
  EXPECT_EQ(U16(records, 256 + 88), kDrop);
  EXPECT_EQ(ReadArea(tree->msg_dir(), kUserArea).size(), 3u);  // nobody noticed twice
  EXPECT_EQ(SummaryNameCounts(tree->msg_dir(), 2),
            (std::map<std::string, int>{{"ALPHA", 1}, {"CHARLIE", 1}}));
}

// A night that lowers three users, notices them and warns one, killed by
// SIGKILL right before each of its writes, syncs, renames and opens in
// turn (the same point every time: the kill is the program's own, at its
// Nth such operation); then three clean nights. What was killed loses
// nothing; the first night after finishes it exactly once; the second and
// third change nothing.
// The kill points in kKillSlices tests of their own, each every kKillSlices-th
// point from its own first, so that the slices run side by side.
constexpr int kKillSlices = 4;
class KillTest : public testing::TestWithParam<int> {};

TEST_P(KillTest, AKillAtEveryWriteSyncRenameAndOpenIsFinishedOnceAndNeverAgain) {
  std::vector<User> users = FaultUsers();
  users.push_back({"INDIA JULIET", 20, RegoWord(2026, 12, 25)});
  std::vector<std::string> args = kArgs;
  args.push_back("-W7");
  const auto make = [&users]() {
    auto tree = MakeTree(users, true);
    WriteText(tree->work_dir() + "/USERWARN.TXT", "Renew by @REGODATE@, @FIRSTNAME@.\r\n");
    return tree;
  };
  const Expected expected{kDueOnce.due, {"INDIA JULIET"}};
  // Runs the killable program on tree, killed at operation at (0: none).
  const auto run_killed = [&args](const BbsTree& tree, long at, const std::string& count) {
    std::map<std::string, std::string> env{{"QUORVANE_TEST_KILL_AT", std::to_string(at)}};
    if (!count.empty()) env["QUORVANE_TEST_COUNT"] = count;
    return RunChild(Child{QUORVANE_KILLED_BINARY,
                          args,
                          tree.work_dir(),
                          tree.root(),
                          "2026-12-22 10:20:31",
                          env,
                          {}});
  };
  long points = 0;
  {
    auto clean = make();
    const std::string count = clean->Host("count");
    const RunResult counted = run_killed(*clean, 0, count);
    ASSERT_EQ(counted.status, 0) << counted.err;
    ExpectExactlyOnce(clean->root(), expected);
    points = std::stol(ReadText(count));
  }
  ASSERT_GT(points, 30);
  // Each point twice: the nights after as the kill left the user files,
  // and after the SysOp's tools moved the records about (a pack, an
  // insert, a sort in turn) and purged messages of the notice or the SysOp
  // area (in turn), so that the redo finds its users by who they are and
  // its messages by what they hold.
  for (long at = 1 + GetParam(); at <= points && !HasFailure(); at += kKillSlices)
    for (const Shuffle shuffle : {Shuffle::kNone, Shuffle(1 + at % 3)}) {
      SCOPED_TRACE("killed before operation " + std::to_string(at) + ", shuffle " +
                   std::to_string(int(shuffle)));
      auto tree = make();
      const Bytes before = ReadFile(tree->users_path());
      const RunResult killed = run_killed(*tree, at, "");
      ASSERT_EQ(killed.signal, SIGKILL) << killed.status << killed.err;
      ExpectNothingLost(tree->root(), before, kDueOnce);
      ShuffleUsers(*tree, shuffle, 1);  // CHARLIE packed away, or NEW before him
      if (shuffle != Shuffle::kNone) PurgeMessages(tree->root(), Purge(1 + at % (kPurges - 1)));
      int night = 0;
      ExpectTheNightsAfter(tree->root(), expected, [&] {
        const std::string now = "2026-12-22 1" + std::to_string(1 + night++) + ":00:00";
        const RunResult r = RunQuorvane(args, tree->work_dir(), tree->root(), now);
        return r.status;
      });
      // What the nights left is a base the BBS reads whole, every message
      // in its indexes: quorvane-inspect agrees.
      const RunResult check = RunInspect({"check", "C:\\EZY"}, tree->work_dir(), tree->root());
      EXPECT_EQ(check.status, 0) << check.out;
      if (HasFailure()) break;
    }
  RecordProperty("kill_points", int(points));
  std::printf(
      "kill points: %ld (every write, sync, rename and open of the night), slice %d of %d\n",
      points, GetParam() + 1, kKillSlices);
}

INSTANTIATE_TEST_SUITE_P(Slices, KillTest, testing::Range(0, kKillSlices));

}  // namespace
}  // namespace qt
