// Faults lose nothing: every file operation of a run made to fail in turn,
// and real runs killed at random points. After each, every user is either
// as the BBS had it or lowered with the notice fully posted, the message
// base is sound, and a clean run afterwards ends as a clean run would.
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
const std::vector<std::string> kArgs = {"C:\\EZY", "-L10", "-E20", "-U3", "-S2"};

std::vector<User> FaultUsers() {
  return {{"ALPHA BRAVO", 20, 0, "a@", "x"},
          {"CHARLIE", 20, RegoWord(2030, 1, 1)},
          {"DELTA ECHO", 20, RegoWord(2026, 12, 1)},
          {"FOX", 30, 0},
          {"GOLF HOTEL", 20, RegoWord(1999, 12, 31)}};
}

std::unique_ptr<BbsTree> MakeTree(const std::vector<User>& users) {
  auto tree = std::make_unique<BbsTree>(11);
  tree->Write(users);
  // Existing message base files, so that a fault can hit a file with data.
  WriteFile(tree->msg_dir() + "/MSGEXPRT.BBS", tree->RandomBytes(1536));
  WriteFile(tree->msg_dir() + "/MSGCOUNT.BBS", Bytes(3072, 0));
  tree->WriteTemplate("Dear @FIRSTNAME@,\r\nyou are now at level @SECURITY@.\r\n@BBSNAME@\r\n");
  return tree;
}

// Every record of USERS.BBS is as before, or lowered in bytes 88-89 alone
// and then its user's notice is complete in the user area: header, text
// ending in NUL, MSGFAST.BBS entry. Returns the names lowered.
std::vector<std::string> ExpectNothingLost(const BbsTree& tree, const Bytes& before) {
  const Bytes now = ReadFile(tree.users_path());
  EXPECT_EQ(now.size(), before.size());
  const std::vector<Posted> notices = ReadArea(tree.msg_dir(), kUserArea);
  const Bytes fast = FileExists(tree.msg_dir() + "/MSGFAST.BBS")
                         ? ReadFile(tree.msg_dir() + "/MSGFAST.BBS")
                         : Bytes{};
  std::vector<std::string> lowered;
  for (size_t r = 0; r * 128 < std::min(now.size(), before.size()); ++r) {
    Bytes a(before.begin() + long(r * 128), before.begin() + long(r * 128 + 128));
    Bytes b(now.begin() + long(r * 128), now.begin() + long(r * 128 + 128));
    if (a == b) continue;
    EXPECT_EQ(U16(b, 88), kDrop) << "record " << r;
    a[88] = b[88];
    a[89] = b[89];
    EXPECT_EQ(a, b) << "record " << r << " changed outside bytes 88-89";
    const std::string name = Counted(b, 0);
    lowered.push_back(name);
    bool found = false;
    for (const Posted& m : notices) {
      if (m.to != name || m.subject != "Expiry Notice" || m.text.empty()) continue;
      for (size_t i = 0; i + 8 <= fast.size(); i += 8) {
        if (U16(fast, i + 4) == kUserArea && U16(fast, i + 6) == m.number) found = true;
      }
    }
    EXPECT_TRUE(found) << name << " was lowered without a complete notice";
  }
  EXPECT_EQ(MessageBaseProblems(tree.msg_dir(), true), std::vector<std::string>{});
  return lowered;
}

// How many posted SysOp summaries (area 2) name each user.
std::map<std::string, int> SummaryCounts(const BbsTree& tree) {
  return SummaryNameCounts(tree.msg_dir(), 2);
}

// Every record that differs from before has its intent ("notice") in the
// log: no record is rewritten that the journal does not know of.
void ExpectEveryRewriteLogged(const BbsTree& tree, const Bytes& before) {
  const Bytes now = ReadFile(tree.users_path());
  // The journal, with what a rotation moved to QUORVANE.OLD.
  std::string log;
  for (const std::string& path : {tree.archive_path(), tree.journal_path()}) {
    if (FileExists(path)) log += ReadText(path);
  }
  for (size_t r = 0; r * 128 < now.size(); ++r) {
    if (std::equal(now.begin() + long(r * 128), now.begin() + long(r * 128 + 128),
                   before.begin() + long(r * 128))) {
      continue;
    }
    EXPECT_NE(log.find(" notice record=" + std::to_string(r) + " "), std::string::npos)
        << "record " << r << " was rewritten without its log line";
  }
}

TEST(FaultTest, EveryFileOperationFailingLosesNothing) {
  const std::vector<User> users = FaultUsers();
  // The clean run: its operations and its result.
  auto clean = MakeTree(users);
  TestHost clean_host(clean->root());
  FaultHost counter(&clean_host);
  ASSERT_EQ(RunInProcess(*clean, &counter, kArgs), 0) << clean_host.err;
  const std::vector<std::string> kinds = counter.kinds;
  const Bytes clean_users = ReadFile(clean->users_path());
  ASSERT_GT(kinds.size(), 60u);

  struct Mode {
    Fault fault;
    int error;
  } const modes[] = {{Fault::kError, ENOSPC}, {Fault::kError, EIO}, {Fault::kShortWrite, 0}};
  int points = 0;
  for (const Mode& mode : modes) {
    for (size_t k = 1; k <= kinds.size(); ++k) {
      if (mode.fault == Fault::kShortWrite && kinds[k - 1] != "write") continue;
      SCOPED_TRACE("operation " + std::to_string(k) + " (" + kinds[k - 1] + "), error " +
                   std::to_string(mode.error));
      auto tree = MakeTree(users);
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
      const int want = mode.fault == Fault::kShortWrite ? 101 : mode.error;
      EXPECT_EQ(status, want) << faults.failed_path << "\n" << host.out << host.err;
      EXPECT_NE(host.err.find(faults.failed_path), std::string::npos) << host.err;
      for (const char* same :
           {"EZY/CONFIG.EZY", "EZY/CONSTANT.EZY", "EZY/USERS/USERSEXT.BBS", "work/USERMSG.TXT"}) {
        EXPECT_EQ(ReadFile(tree->Host(same)), before.at(same)) << same;
      }
      ExpectNothingLost(*tree, before.at("EZY/USERS/USERS.BBS"));
      ExpectEveryRewriteLogged(*tree, before.at("EZY/USERS/USERS.BBS"));
      // A run stopped in the summary leaves its work file; nothing else does.
      if (FileExists(tree->work_dir() + "/SYSOPMSG.TXT")) {
        EXPECT_NE(status, 0);
      }

      // Mended, the next run finishes the job, exactly once: it finishes what
      // the failed run began and posts what it could not; every due user has
      // one notice and is named in one summary.
      TestHost again(tree->root());
      EXPECT_EQ(RunInProcess(*tree, &again, kArgs), 0) << again.err;
      EXPECT_EQ(ReadFile(tree->users_path()), clean_users);
      const std::vector<std::string> lowered =
          ExpectNothingLost(*tree, before.at("EZY/USERS/USERS.BBS"));
      EXPECT_EQ(lowered.size(), 3u);
      const std::map<std::string, int> named = SummaryCounts(*tree);
      std::map<std::string, int> notices;
      for (const Posted& m : ReadArea(tree->msg_dir(), kUserArea)) ++notices[m.to];
      for (const std::string& name : lowered) {
        const auto it = named.find(name);
        EXPECT_EQ(it == named.end() ? 0 : it->second, 1) << name;
        EXPECT_EQ(notices[name], 1) << name;
      }
      EXPECT_EQ(named.size(), lowered.size());
      EXPECT_EQ(notices.size(), lowered.size());
    }
  }
  RecordProperty("fault_points", points);
  std::printf("fault points exercised: %d (%zu operations in a clean run)\n", points, kinds.size());
}

// A run with -W, every file operation failing in turn: no warned user's
// record changes, and after a clean re-run every due user is warned once
// and the SysOp told of the warnings once.
TEST(FaultTest, EveryFileOperationFailingInAWarningRunLosesNoWarning) {
  std::vector<User> users = FaultUsers();
  users.push_back({"INDIA JULIET", 20, RegoWord(2026, 12, 25)});
  users.push_back({"KILO LIMA", 20, RegoWord(2026, 12, 28)});
  std::vector<std::string> args = kArgs;
  args.push_back("-W7");
  const auto make = [&users]() {
    auto tree = MakeTree(users);
    WriteText(tree->work_dir() + "/USERWARN.TXT", "Renew by @REGODATE@, @FIRSTNAME@.\r\n");
    return tree;
  };
  auto clean = make();
  TestHost clean_host(clean->root());
  FaultHost counter(&clean_host);
  ASSERT_EQ(RunInProcess(*clean, &counter, args), 0) << clean_host.err;
  const size_t operations = counter.kinds.size();
  int points = 0;
  for (size_t k = 1; k <= operations; ++k) {
    SCOPED_TRACE("operation " + std::to_string(k) + " (" + counter.kinds[k - 1] + ")");
    auto tree = make();
    const Bytes before = ReadFile(tree->users_path());
    TestHost host(tree->root());
    FaultHost faults(&host);
    faults.fail_at = long(k);
    RunInProcess(*tree, &faults, args);
    ASSERT_EQ(faults.failed_kind, counter.kinds[k - 1]) << "the run took another path";
    ++points;
    ExpectNothingLost(*tree, before);  // the warned users' records included
    TestHost again(tree->root());
    ASSERT_EQ(RunInProcess(*tree, &again, args), 0) << again.err;
    for (const char* name : {"INDIA JULIET", "KILO LIMA"}) {
      int warnings = 0;
      for (const Posted& m : ReadArea(tree->msg_dir(), kUserArea)) {
        if (m.to == name && m.subject == "Expiry Warning") ++warnings;
      }
      EXPECT_EQ(warnings, 1) << name << " warned " << warnings << " times";
    }
    int warning_messages = 0;
    for (const Posted& m : ReadArea(tree->msg_dir(), 2)) {
      if (m.subject == "Warned User(s)") ++warning_messages;
    }
    EXPECT_EQ(warning_messages, 1);
    const Bytes now = ReadFile(tree->users_path());
    for (size_t record : {5, 6}) {
      EXPECT_TRUE(std::equal(now.begin() + long(record * 128),
                             now.begin() + long(record * 128 + 128),
                             before.begin() + long(record * 128)))
          << "a warned user's record changed";
    }
  }
  std::printf("warning run fault points: %d\n", points);
}

// A real process killed with SIGKILL at random points of a large run.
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

TEST(KillTest, KilledRunsLoseNothing) {
  std::vector<User> users;
  for (int i = 0; i < 3000; ++i) {
    users.push_back({"USER " + std::to_string(i), uint16_t(i % 3 == 0 ? 30 : 20),
                     uint16_t(i % 2 ? RegoWord(2026, 1, 1) : RegoWord(2030, 1, 1))});
  }
  // Kills land anywhere in the run: the window is a clean run's own length.
  long window_us = 0;
  {
    auto clean = MakeTree(users);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(RunQuorvane(kArgs, clean->work_dir(), clean->root()).status, 0);
    window_us = long(std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count());
  }
  std::mt19937 random(2026);
  int kills = 0, finished = 0;
  size_t least = SIZE_MAX, most = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int seed = 0; seed < 40 && std::chrono::steady_clock::now() < deadline; ++seed) {
    auto tree = MakeTree(users);
    const Bytes before = ReadFile(tree->users_path());
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (::chdir(tree->work_dir().c_str()) != 0) ::_exit(126);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      SetUpChildEnvironment(tree->root(), "2026-12-22 10:20:31");
      ExecBinary(QUORVANE_BINARY, kArgs);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(long(random()) % window_us));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status))
      ++kills;
    else
      ++finished;
    const size_t lowered = ExpectNothingLost(*tree, before).size();
    ExpectEveryRewriteLogged(*tree, before);
    // What was killed is a base the BBS can read: quorvane-inspect agrees.
    const RunResult check = RunInspect({"check", "C:\\EZY"}, tree->work_dir(), tree->root());
    EXPECT_EQ(check.status, 0) << check.out;
    // Wherever it was killed, the next run finishes exactly once: every
    // due user has one notice and is named in one summary.
    const RunResult rerun = RunQuorvane(kArgs, tree->work_dir(), tree->root());
    EXPECT_EQ(rerun.status, 0) << rerun.err;
    const std::vector<std::string> all = ExpectNothingLost(*tree, before);
    EXPECT_EQ(all.size(), 1000u);
    const std::map<std::string, int> named = SummaryCounts(*tree);
    EXPECT_EQ(named.size(), all.size());
    std::map<std::string, int> notices;
    for (const Posted& m : ReadArea(tree->msg_dir(), kUserArea)) ++notices[m.to];
    for (const std::string& name : all) {
      const auto it = named.find(name);
      EXPECT_EQ(it == named.end() ? 0 : it->second, 1) << name;
      EXPECT_EQ(notices[name], 1) << name;
    }
    EXPECT_EQ(notices.size(), all.size());
    least = std::min(least, lowered);
    most = std::max(most, lowered);
    if (HasFailure()) break;
  }
  RecordProperty("kills", kills);
  std::printf(
      "killed runs: %d, runs that finished first: %d; users lowered before the kill: "
      "%zu to %zu; a clean run takes %ld us\n",
      kills, finished, least, most, window_us);
  EXPECT_GT(kills, 0);
}

}  // namespace
}  // namespace qt
