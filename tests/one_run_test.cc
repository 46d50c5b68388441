// One BBS, one run: the run lock that lasts to the last log line, bounded
// waits for a node's locks, records re-read under the node's own record
// locks, a node's unlocked appends, the log that knows a BBS by what it is
// and not by how it is spelt, and a dry run that stops where the real run
// stops. The node is a second process; each step it takes is set off by a
// line the run prints, never by a guess at timing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "host/local_time.h"
#include "test_support.h"

namespace qt {
namespace {

namespace fs = std::filesystem;

const std::map<std::string, std::string> kWaitOneSecond = {{"QUORVANE_LOCK_WAIT", "1"}};
const uint16_t kRenewed = RegoWord(2027, 6, 1);

std::string MessageHeaderPath(const BbsTree& tree, uint16_t area) {
  char name[32];
  std::snprintf(name, sizeof name, "/AREA%u/MH%05u.BBS", (area + 99u) / 100u, unsigned(area));
  return tree.msg_dir() + name;
}

// A node's handle on one file: POSIX record locks on a descriptor of its
// own, and positioned writes.
class NodeFile {
 public:
  explicit NodeFile(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT, 0644)) {}
  bool Lock(off_t offset, off_t length) { return Set(F_WRLCK, offset, length); }
  void Unlock(off_t offset, off_t length) { Set(F_UNLCK, offset, length); }
  void Write(off_t offset, const Bytes& bytes) {
    if (::pwrite(fd_, bytes.data(), bytes.size(), offset) != ssize_t(bytes.size())) ::_exit(4);
  }
  int fd() const { return fd_; }

 private:
  bool Set(short type, off_t offset, off_t length) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = offset;
    lock.l_len = length;
    return ::fcntl(fd_, F_SETLK, &lock) == 0;
  }
  int fd_;
};

// A renewal as a node makes it: the user's two records locked, level and
// RegoDate written, the locks released (by the caller, when it chooses).
void Renew(NodeFile* users, NodeFile* ext, uint64_t record) {
  users->Write(off_t(record * 128 + 88), Bytes{30, 0});
  ext->Write(off_t(record * 320 + 130), Bytes{uint8_t(kRenewed), uint8_t(kRenewed >> 8)});
}

TEST(OneRunTest, ASecondRunIsRefusedWhileTheFirstWaitsToPostItsSummary) {
  BbsTree tree(41);
  tree.Write({{"ALPHA", 20, kLongAgo}, {"BRAVO", 20, kLongAgo}});
  tree.WriteTemplate("Hello @FIRSTNAME@\r\n");
  const std::string sysop_headers = MessageHeaderPath(tree, 2);
  WriteFile(sysop_headers, {});
  Node node([&](Node& n) {
    NodeFile headers(sysop_headers);
    if (!headers.Lock(0, 0)) ::_exit(2);
    n.Tell();
    n.AwaitWord();
  });
  node.AwaitTell();
  // The first run, on the fake clock, waits for the SysOp area: once it
  // says so, both users are lowered and it holds on to the BBS; a second
  // run, by any name, and a dry run are refused and change nothing. Then
  // the node lets the area go.
  bool seconds_run = false;
  const RunResult done =
      RunOnFakeClock(tree, kArgs, tree.work_dir(), kNow, {}, [&](TestHost& host) {
        if (seconds_run ||
            host.out.find("Waiting for C:\\EZY\\MSG\\AREA1\\MH00002.BBS") == std::string::npos) {
          return;
        }
        seconds_run = true;
        const auto before = Snapshot(tree.root());
        for (const std::vector<std::string>& args :
             {kArgs, std::vector<std::string>{tree.bbs_dir(), "-L10", "-E20", "-U3", "-S2"},
              std::vector<std::string>{"C:\\EZY", "-L10", "-E20", "-U3", "-S2", "-N"}}) {
          const RunResult second = RunOnFakeClock(tree, args, tree.work_dir(), kNow);
          EXPECT_EQ(second.status, 1) << second.out;
          const std::string separator = args[0].find('/') == std::string::npos ? "\\" : "/";
          EXPECT_TRUE(HasLine(
              second, BulletLine(" Error: Another run is working on " + args[0] + separator)))
              << second.out;
        }
        EXPECT_TRUE(Snapshot(tree.root()) == before);
        node.Say();
        EXPECT_EQ(node.Join(), 0);
      });
  EXPECT_TRUE(seconds_run) << done.out;
  EXPECT_EQ(done.status, 0) << done.out << done.err;
  const RunResult again = RunQuorvane(kArgs, tree.work_dir(), tree.root());
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(ReadArea(tree.msg_dir(), 2).size(), 1u);
  EXPECT_EQ(SummaryNameCounts(tree.msg_dir(), 2),
            (std::map<std::string, int>{{"ALPHA", 1}, {"BRAVO", 1}}));
}

TEST(OneRunTest, AnAreaLockedForEverStopsTheRunWithStatus33AndLosesNothing) {
  BbsTree tree(42);
  tree.Write({{"ALPHA", 20, kLongAgo}, {"BRAVO", 20, kLongAgo}});
  tree.WriteTemplate("Hello\r\n");
  const std::string user_headers = MessageHeaderPath(tree, 3);
  WriteFile(user_headers, {});
  Node node([&](Node& n) {
    NodeFile headers(user_headers);
    if (!headers.Lock(0, 0)) ::_exit(2);
    n.Tell();
    n.AwaitWord();
  });
  node.AwaitTell();
  const Bytes users = ReadFile(tree.users_path());
  const auto before = SnapshotWithoutLog(tree.root());
  std::vector<std::string> dry_args = kArgs;
  dry_args.push_back("-N");
  const RunResult dry = RunOnFakeClock(tree, dry_args, tree.work_dir(), kNow, kWaitOneSecond);
  EXPECT_EQ(dry.status, 33) << dry.out << dry.err;
  const RunResult real = RunOnFakeClock(tree, kArgs, tree.work_dir(), kNow, kWaitOneSecond);
  EXPECT_EQ(real.status, 33) << real.out << real.err;
  for (const RunResult* r : {&dry, &real}) {
    // The node is named by its process, as the system tells it.
    EXPECT_NE(r->err.find("run-time error 33 locking C:\\EZY\\MSG\\AREA1\\MH00003.BBS: locked by "
                          "process " +
                          std::to_string(node.pid()) + " (quorvane_tests) for 1 second"),
              std::string::npos)
        << r->err;
  }
  EXPECT_EQ(ReadFile(tree.users_path()), users);
  // Nothing changed but the empty area files the real run made for its
  // postings.
  auto after = SnapshotWithoutLog(tree.root());
  for (auto it = after.begin(); it != after.end();) {
    if (before.count(it->first) == 0 && it->second.empty()) {
      it = after.erase(it);
    } else {
      ++it;
    }
  }
  EXPECT_TRUE(after == before);
  const std::string log = ReadText(tree.journal_path());
  EXPECT_NE(log.find(" end lowered=0 status=33 run-time error 33 locking"), std::string::npos)
      << log;
  node.Say();
  EXPECT_EQ(node.Join(), 0);
  const RunResult later = RunQuorvane(kArgs, tree.work_dir(), tree.root());
  EXPECT_EQ(later.status, 0) << later.out;
  EXPECT_EQ(ReadArea(tree.msg_dir(), 3).size(), 2u);
  EXPECT_EQ(SummaryNameCounts(tree.msg_dir(), 2),
            (std::map<std::string, int>{{"ALPHA", 1}, {"BRAVO", 1}}));
}

// ALPHA is renewed while the run waits for the area; BRAVO's record is
// locked when the run comes to it, and renewed before the lock is let go.
// Neither renewal is overwritten; CHARLIE alone is lowered.
TEST(OneRunTest, RenewalsUnderTheNodesRecordLocksAreKept) {
  BbsTree tree(43);
  tree.Write({{"ALPHA", 20, kLongAgo}, {"BRAVO", 20, kLongAgo}, {"CHARLIE", 20, kLongAgo}});
  tree.WriteTemplate("Hello @FIRSTNAME@\r\n");
  const std::string user_headers = MessageHeaderPath(tree, 3);
  WriteFile(user_headers, {});
  Node node([&](Node& n) {
    NodeFile headers(user_headers), users(tree.users_path()), ext(tree.users_ext_path());
    if (!headers.Lock(0, 0) || !users.Lock(128, 128) || !ext.Lock(320, 320)) ::_exit(2);
    n.Tell();
    n.AwaitWord();  // the run waits for the area
    if (!users.Lock(0, 128) || !ext.Lock(0, 320)) ::_exit(2);
    Renew(&users, &ext, 0);
    users.Unlock(0, 128);
    ext.Unlock(0, 320);
    headers.Unlock(0, 0);
    n.Tell();
    n.AwaitWord();  // the run has found BRAVO's record locked
    Renew(&users, &ext, 1);
    users.Unlock(128, 128);
    ext.Unlock(320, 320);
    n.Tell();
    n.AwaitWord();
  });
  node.AwaitTell();
  const Bytes users_before = ReadFile(tree.users_path());
  // The node acts at the run's pauses, on the fake clock: once the run
  // says it waits for the area, and once it has put BRAVO aside.
  int step = 0;
  const RunResult r = RunOnFakeClock(tree, kArgs, tree.work_dir(), kNow, {}, [&](TestHost& host) {
    const char* const waiting[] = {"Waiting for C:\\EZY\\MSG\\AREA1\\MH00003.BBS",
                                   "Record locked by another program, tried again later (BRAVO)"};
    if (step < 2 && host.out.find(waiting[step]) != std::string::npos) {
      node.Say();
      node.AwaitTell();  // done
      ++step;
    }
  });
  EXPECT_EQ(step, 2) << r.out;
  // The wait is told before the users it delays.
  const auto waiting = std::find_if(r.lines.begin(), r.lines.end(), [](const std::string& line) {
    return line.find("Waiting for C:\\EZY\\MSG\\AREA1\\MH00003.BBS") != std::string::npos;
  });
  EXPECT_LT(waiting - r.lines.begin(),
            std::find(r.lines.begin(), r.lines.end(), UserLine("ALPHA")) - r.lines.begin())
      << r.out;
  node.Say();
  EXPECT_EQ(node.Join(), 0);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(HasLine(r, "   \u25A0 Left alone, changed since the walk read it (ALPHA)")) << r.out;
  const Bytes users = ReadFile(tree.users_path());
  const Bytes ext = ReadFile(tree.users_ext_path());
  for (size_t record : {0, 1}) {
    EXPECT_EQ(U16(users, record * 128 + 88), 30) << record;
    EXPECT_EQ(U16(ext, record * 320 + 130), kRenewed) << record;
  }
  EXPECT_EQ(U16(users, 2 * 128 + 88), 10);
  // Apart from the renewals and CHARLIE's level, no byte changed.
  Bytes expected = users_before;
  expected[88] = expected[128 + 88] = 30;
  expected[89] = expected[128 + 89] = 0;
  expected[256 + 88] = 10;
  expected[256 + 89] = 0;
  EXPECT_EQ(users, expected);
  const std::vector<Posted> notices = ReadArea(tree.msg_dir(), 3);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].to, "CHARLIE");
  EXPECT_EQ(SummaryNameCounts(tree.msg_dir(), 2), (std::map<std::string, int>{{"CHARLIE", 1}}));
}

// A program that is not quorvane holds the lock of the whole of USERS.BBS
// that a night takes: the night names that program and its process, and
// does not say that another run is working.
TEST(OneRunTest, AnotherProgramsLockOfTheUserFileIsNamedAsSuch) {
  BbsTree tree(45);
  tree.Write({{"ALPHA", 20, kLongAgo}});
  tree.WriteTemplate("Hello\r\n");
  Node node([&](Node& n) {
    ::prctl(PR_SET_NAME, "bbsnode");
    const int fd = ::open(tree.users_path().c_str(), O_RDONLY);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) ::_exit(2);
    n.Tell();
    n.AwaitWord();
  });
  node.AwaitTell();
  const auto before = Snapshot(tree.root());
  const RunResult r = RunOnFakeClock(tree, kArgs, tree.work_dir(), kNow);
  EXPECT_EQ(r.status, 1);
  const std::string error =
      " Error: C:\\EZY\\USERS\\USERS.BBS is locked by another program, not by a run of quorvane";
  const std::string why = " Process " + std::to_string(node.pid()) +
                          " (bbsnode) holds a flock lock of the whole file, the lock a night "
                          "holds from its start to its end: run again once that program lets it go";
  EXPECT_EQ(r.lines, (std::vector<std::string>{kBannerLine, Rule(), BulletLine(error),
                                               BulletLine(why), Rule()}));
  EXPECT_TRUE(Snapshot(tree.root()) == before);
  node.Say();
  EXPECT_EQ(node.Join(), 0);
}

TEST(OneRunTest, ARecordLockedForTheWholeRunIsLeftAloneAndSaidSo) {
  BbsTree tree(44);
  tree.Write({{"ALPHA", 20, kLongAgo}, {"BRAVO", 20, kLongAgo}, {"CHARLIE", 20, kLongAgo}});
  tree.WriteTemplate("Hello\r\n");
  Node node([&](Node& n) {
    NodeFile users(tree.users_path());
    if (!users.Lock(128, 128)) ::_exit(2);
    n.Tell();
    n.AwaitWord();
  });
  node.AwaitTell();
  const RunResult r = RunOnFakeClock(tree, kArgs, tree.work_dir(), kNow);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // One line for BRAVO's finding, however many tries; the one left alone
  // is said so in the count and on standard error, and nothing failed.
  EXPECT_EQ(std::count(r.lines.begin(), r.lines.end(), "   \u25A0 Found expired RegoDate (BRAVO)"),
            1)
      << r.out;
  EXPECT_TRUE(HasLine(r,
                      "   \u25A0 Left alone tonight, its record stays locked (BRAVO): the next "
                      "night takes it"))
      << r.out;
  EXPECT_TRUE(HasLine(r,
                      " \u25A0 Found 2 expired users, done! 1 user left alone, a record locked: "
                      "the next night takes it"))
      << r.out;
  EXPECT_EQ(r.err,
            "quorvane: Left alone tonight, its record stays locked (BRAVO): the next night takes "
            "it\n");
  EXPECT_EQ(U16(ReadFile(tree.users_path()), 128 + 88), 20);
  EXPECT_EQ(SummaryNameCounts(tree.msg_dir(), 2),
            (std::map<std::string, int>{{"ALPHA", 1}, {"CHARLIE", 1}}));
  EXPECT_NE(ReadText(tree.journal_path()).find(" locked record=1 name=BRAVO\r\n"),
            std::string::npos);
  node.Say();
  EXPECT_EQ(node.Join(), 0);
  // The next night takes BRAVO.
  ASSERT_EQ(RunQuorvane(kArgs, tree.work_dir(), tree.root(), "2026-12-23 01:00:00").status, 0);
  EXPECT_EQ(SummaryNameCounts(tree.msg_dir(), 2),
            (std::map<std::string, int>{{"ALPHA", 1}, {"BRAVO", 1}, {"CHARLIE", 1}}));
}

// Where a node's record lock keeps every other process from reading the
// record (Windows), the walk meets a read that fails: that record is read
// again after the walk, as a locked record is tried again; still held, its
// user is left alone tonight and said so, and nothing failed. Let go at
// the run's first pause, the user is taken as any other.
TEST(OneRunTest, ARecordTheWalkCannotReadIsLeftAloneTonightNotAFailure) {
  for (const bool let_go : {false, true}) {
    SCOPED_TRACE(let_go ? "let go at the first pause" : "held for the whole run");
    BbsTree tree(46);
    tree.Write({{"ALPHA", 20, kLongAgo}, {"BRAVO", 20, kLongAgo}, {"CHARLIE", 20, kLongAgo}});
    tree.WriteTemplate("Hello\r\n");
    TestHost host(tree.root());
    host.now = *quorvane::ReadStamp(kNow);
    MandatoryLockHost locked(&host, 128, 256);
    host.at_sleep = [&](TestHost&) { locked.held = !let_go; };
    EXPECT_EQ(RunInProcess(tree, &locked, kArgs), 0) << host.out << host.err;
    const Bytes users = ReadFile(tree.users_path());
    EXPECT_EQ(U16(users, 88), 10);
    EXPECT_EQ(U16(users, 128 + 88), let_go ? 10 : 20);
    EXPECT_EQ(U16(users, 256 + 88), 10);
    if (let_go) {
      EXPECT_EQ(SummaryNameCounts(tree.msg_dir(), 2),
                (std::map<std::string, int>{{"ALPHA", 1}, {"BRAVO", 1}, {"CHARLIE", 1}}));
      EXPECT_EQ(host.err, "");
    } else {
      EXPECT_EQ(SummaryNameCounts(tree.msg_dir(), 2),
                (std::map<std::string, int>{{"ALPHA", 1}, {"CHARLIE", 1}}));
      EXPECT_EQ(host.err,
                "quorvane: Left alone tonight, record 1 stays locked and could not be read: the "
                "next night takes it\n");
      EXPECT_NE(host.out.find("Found 2 expired users, done! 1 user left alone"), std::string::npos)
          << host.out;
    }
  }
}

// A node that appends its messages without any lock, as fast as it can,
// while the run posts 1,500 notices into the same area: no message of
// either is lost or damaged.
TEST(OneRunTest, ANodeAppendingWithoutLocksLosesNoMessageAndNeitherDoWe) {
  BbsTree tree(45);
  std::vector<User> users;
  for (int i = 0; i < 1500; ++i) users.push_back({"USER " + std::to_string(i), 20, kLongAgo});
  tree.Write(users);
  tree.WriteTemplate("Notice for @FULLNAME@\r\n");
  const std::string headers_path = MessageHeaderPath(tree, 3);
  const std::string texts_path = tree.msg_dir() + "/AREA1/MT00003.BBS";
  Node node([&](Node& n) {
    const int texts = ::open(texts_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int headers = ::open(headers_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Bounded well below what an area holds (65,535), however slow the run.
    for (int k = 0; k < 30000; ++k) {
      if (k == 1) n.Tell();
      if (n.WordSaid()) break;
      const std::string text = "NODE MESSAGE " + std::to_string(k) + "\r" + std::string(1, '\0');
      if (::write(texts, text.data(), text.size()) != ssize_t(text.size())) ::_exit(5);
      const off_t end = ::lseek(texts, 0, SEEK_CUR);
      const Bytes header = HeaderBytes(uint32_t(end - off_t(text.size())), uint32_t(text.size()), 0,
                                       "SOMEONE", "NODE", "Node post");
      if (::write(headers, header.data(), header.size()) != ssize_t(header.size())) ::_exit(5);
    }
  });
  node.AwaitTell();
  const RunResult r = RunQuorvane(kArgs, tree.work_dir(), tree.root());
  node.Say();
  EXPECT_EQ(node.Join(), 0);
  ASSERT_EQ(r.status, 0) << r.err;
  // The node indexes none of its messages: only they may be behind.
  EXPECT_EQ(MessageBaseProblems(tree.msg_dir(), false, true), std::vector<std::string>{});
  size_t notices = 0, node_messages = 0;
  for (const Posted& m : ReadArea(tree.msg_dir(), 3)) {
    if (m.from == "NODE") {
      EXPECT_EQ(m.text, "NODE MESSAGE " + std::to_string(node_messages) + "\r");
      ++node_messages;
    } else {
      EXPECT_EQ(m.subject, "Expiry Notice");
      EXPECT_EQ(m.text, "Notice for " + m.to + "\r") << m.number;
      ++notices;
    }
  }
  EXPECT_EQ(notices, 1500u);
  EXPECT_GE(node_messages, 1u);  // how many more depends on the scheduler
  std::printf("node messages posted beside the run's 1500: %zu\n", node_messages);
}

TEST(OneRunTest, ThreeSpellingsOfOneBbsAreOneBbsToTheLog) {
  BbsTree tree(46);
  tree.Write({{"SOON", 20, RegoWord(2026, 12, 25)}});
  tree.WriteTemplate("x\r\n");
  WriteText(tree.work_dir() + "/USERWARN.TXT", "Soon, @FIRSTNAME@\r\n");
  for (const std::string& dir :
       {std::string("C:\\EZY"), std::string("c:\\ezy\\"), tree.bbs_dir()}) {
    const RunResult r =
        RunQuorvane({dir, "-L10", "-E20", "-U3", "-S2", "-W7"}, tree.work_dir(), tree.root());
    EXPECT_EQ(r.status, 0) << dir << r.out;
  }
  const std::vector<Posted> notices = ReadArea(tree.msg_dir(), 3);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].subject, "Expiry Warning");
  EXPECT_EQ(ReadArea(tree.msg_dir(), 2).size(), 1u);
}

// Holds area 2's header lock in a node while run runs: the run lowers its
// users and stops before their summary (status 33), leaving it owed.
RunResult FailBeforeTheSummary(const BbsTree& tree, const std::string& cwd) {
  return RunWithAreaLocked(tree, 2, kArgs, cwd, kNow);
}

TEST(OneRunTest, TwoBbsesOfOneDosPathSharingALogKeepTheirOwnSummaries) {
  BbsTree first(47), second(48);
  first.Write({{"FIRST ONE", 20, kLongAgo}, {"FIRST TWO", 20, kLongAgo}});
  second.Write({{"SECOND ONE", 20, kLongAgo}});
  first.WriteTemplate("x\r\n");
  const std::string shared_cwd = first.work_dir();
  ASSERT_EQ(FailBeforeTheSummary(first, shared_cwd).status, 33);
  EXPECT_EQ(U16(ReadFile(first.users_path()), 88), 10);
  // The other BBS, C:\EZY too but under another drive variable, from the
  // same folder: it posts its own summary and nothing of the first's.
  const RunResult other = RunQuorvane(kArgs, shared_cwd, second.root());
  EXPECT_EQ(other.status, 0) << other.out;
  EXPECT_EQ(SummaryNameCounts(second.msg_dir(), 2),
            (std::map<std::string, int>{{"SECOND ONE", 1}}));
  EXPECT_TRUE(ReadArea(first.msg_dir(), 2).empty());
  // The first BBS by its host path posts what it owes.
  const RunResult owed =
      RunQuorvane({first.bbs_dir(), "-L10", "-E20", "-U3", "-S2"}, shared_cwd, first.root());
  EXPECT_EQ(owed.status, 0) << owed.out;
  EXPECT_TRUE(HasLine(owed, BulletLine(" Posted the summary left by the run of 2026-12-22 "
                                       "10:20:31 (2 users)")))
      << owed.out;
  EXPECT_EQ(SummaryNameCounts(first.msg_dir(), 2),
            (std::map<std::string, int>{{"FIRST ONE", 1}, {"FIRST TWO", 1}}));
  EXPECT_EQ(SummaryNameCounts(second.msg_dir(), 2),
            (std::map<std::string, int>{{"SECOND ONE", 1}}));
}

TEST(OneRunTest, ATornLogTailCostsOnlyItself) {
  BbsTree tree(49);
  tree.Write({{"ALPHA", 20, kLongAgo}, {"BRAVO", 20, kLongAgo}});
  tree.WriteTemplate("x\r\n");
  const std::string log_path = tree.journal_path();
  const std::string head = "2026-12-21 08:00:00 - journal home=/bbs\r\n";
  WriteText(log_path, head + "2026-12-21 09:00:00 R20261221090000-7 start L=10 E=2");
  ASSERT_EQ(FailBeforeTheSummary(tree, tree.work_dir()).status, 33);
  const std::string log = ReadText(log_path);
  EXPECT_EQ(
      log.rfind(head + "2026-12-21 09:00:00 R20261221090000-7 start L=10 E=2\r\n2026-12-22 ", 0),
      0u)
      << log;
  const RunResult clean = RunQuorvane(kArgs, tree.work_dir(), tree.root());
  EXPECT_EQ(clean.status, 0) << clean.out;
  EXPECT_EQ(SummaryNameCounts(tree.msg_dir(), 2),
            (std::map<std::string, int>{{"ALPHA", 1}, {"BRAVO", 1}}));
}

// Each stop of a real run, met by the dry run first: the same status, the
// same error line, and not a byte changed by the dry run.
TEST(OneRunTest, TheDryRunStopsWhereTheRealRunStops) {
  struct Case {
    const char* what;
    std::function<void(BbsTree&)> make;
    int status;
    std::string error;  // a report line, or a piece of standard error
  } const cases[] = {
      {"a read-only USERS.BBS",
       [](BbsTree& t) { fs::permissions(t.users_path(), fs::perms::owner_read); }, 1,
       BulletLine(" Error: C:\\EZY\\USERS\\USERS.BBS is read-only to the night, which must write "
                  "it")},
      {"a journal that cannot be appended to",
       [](BbsTree& t) {
         WriteText(t.journal_path(), "2026-12-21 08:00:00 - journal home=/bbs\r\n");
         fs::permissions(t.journal_path(), fs::perms::owner_read);
       },
       13, "run-time error 13 opening C:\\EZY\\USERS\\QUORVANE.LOG"},
      {"a SYSOPMSG.TXT that cannot be made",
       [](BbsTree& t) { MakeDirs(t.work_dir() + "/SYSOPMSG.TXT"); }, 21,
       "run-time error 21 opening SYSOPMSG.TXT"},
      {"an owed summary whose area is full",
       [](BbsTree& t) {
         WriteText(t.journal_path(),
                   "2026-12-21 09:00:00 R20261221090000-7 start L=10 E=20 U=3 S=4 dir=C:\\EZY\\\r\n"
                   "2026-12-21 09:00:01 R20261221090000-7 lowering record=0 old=20 new=10 "
                   "area=3 msg=1 name=LOWERED\r\n");
         WriteFile(t.msg_dir() + "/AREA1/MH00004.BBS", {});
         fs::resize_file(t.msg_dir() + "/AREA1/MH00004.BBS", 65535 * 186);
       },
       1, BulletLine(" Error: Message area 4 is full")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BbsTree tree(50);
    tree.Write({{"LOWERED", 10, kLongAgo}, {"ALPHA", 20, kLongAgo}});
    tree.WriteTemplate("x\r\n");
    c.make(tree);
    const auto before = Snapshot(tree.root());
    std::vector<std::string> dry_args = kArgs;
    dry_args.push_back("-N");
    const RunResult dry = RunQuorvane(dry_args, tree.work_dir(), tree.root());
    EXPECT_TRUE(Snapshot(tree.root()) == before);
    const RunResult real = RunQuorvane(kArgs, tree.work_dir(), tree.root());
    EXPECT_EQ(real.status, c.status) << real.out << real.err;
    EXPECT_EQ(dry.status, real.status) << dry.out << dry.err;
    for (const RunResult* r : {&dry, &real}) {
      EXPECT_TRUE(HasLine(*r, c.error) || r->err.find(c.error) != std::string::npos)
          << r->out << r->err;
    }
  }
}

}  // namespace
}  // namespace qt
