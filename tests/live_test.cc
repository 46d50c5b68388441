// Runs from a scheduler and beside a live BBS: closed standard descriptors,
// a node that renews a user or posts mail while we run, a second run, a
// planted link, a file size limit. Where timing matters, the other program
// acts at a chosen operation of ours (a host that plays it), never by race.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "driver/run.h"
#include "test_host.h"
#include "test_support.h"

namespace qt {
namespace {

namespace fs = std::filesystem;

// Runs the real binary in the tree's work directory, with prepare() run in
// the child just before it starts (to close descriptors, set limits).
RunResult Spawn(const BbsTree& tree, const std::function<void()>& prepare) {
  RunResult result =
      RunChild(Child{QUORVANE_BINARY, kArgs, tree.work_dir(), tree.root(), kNow, {}, prepare});
  if (result.signal != 0) result.status = 128 + result.signal;
  return result;
}

// USERS.BBS is as before but for the level bytes of the records listed.
void ExpectOnlyLevelsChanged(const Bytes& before, const Bytes& now,
                             const std::vector<size_t>& lowered, uint16_t level) {
  Bytes want = before;
  for (size_t record : lowered) {
    want[record * 128 + 88] = uint8_t(level);
    want[record * 128 + 89] = uint8_t(level >> 8);
  }
  EXPECT_TRUE(now == want) << "USERS.BBS changed elsewhere";
}

// 1. A scheduler that starts us with standard descriptors closed: no data
// file may take their place, or the report would be written into it.
TEST(LiveTest, ClosedStandardDescriptorsLeaveTheUserFilesAlone) {
  struct Case {
    const char* how;
    std::vector<int> closed;
  } const cases[] = {{">&-", {1}}, {"<&- >&-", {0, 1}}, {"<&- >&- 2>&-", {0, 1, 2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    BbsTree tree(21);
    std::vector<User> users;
    // Enough report for the console buffer to be written out mid-walk.
    for (int i = 0; i < 1500; ++i)
      users.push_back({"A LONG USER NAME NUMBER " + std::to_string(i), 20, 0});
    tree.Write(users);
    tree.WriteTemplate("x\r\n");
    const auto before = Snapshot(tree.root());
    const RunResult r = Spawn(tree, [&c]() {
      for (int fd : c.closed) ::close(fd);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<size_t> all;
    for (size_t i = 0; i < users.size(); ++i) all.push_back(i);
    ExpectOnlyLevelsChanged(before.at("EZY/USERS/USERS.BBS"), ReadFile(tree.users_path()), all, 10);
    for (const char* same : {"EZY/USERS/USERSEXT.BBS", "EZY/CONFIG.EZY", "EZY/CONSTANT.EZY"}) {
      EXPECT_TRUE(ReadFile(tree.Host(same)) == before.at(same)) << same;
    }
    EXPECT_EQ(ReadArea(tree.msg_dir(), 3).size(), users.size());
    EXPECT_EQ(MessageBaseProblems(tree.msg_dir()), std::vector<std::string>{});
  }
}

// Five users due at level 20, written with random filler.
std::unique_ptr<BbsTree> DueTree(uint32_t seed) {
  auto tree = std::make_unique<BbsTree>(seed);
  tree->Write(
      {{"ALPHA", 20, 0}, {"BRAVO", 20, 0}, {"CHARLIE", 20, 0}, {"DELTA", 20, 0}, {"ECHO", 20, 0}});
  tree->WriteTemplate("Dear @FULLNAME@, level @SECURITY@\r\n");
  return tree;
}

bool IsHeaderFile(std::string_view path) { return path.find("\\MH") != std::string_view::npos; }

// 2. A node renews a user, and edits another user's record, while the run
// is posting earlier notices: the renewal stands, no notice goes out for
// it, and the other edit survives the lowering.
TEST(LiveTest, ARenewalDuringTheWalkIsKept) {
  auto tree = DueTree(22);
  TestHost host(tree->root());
  FaultHost node(&host);
  bool acted = false;
  Bytes renewed, edited;
  node.before = [&](long, const std::string& kind, std::string_view path) {
    if (acted || kind != "lock" || !IsHeaderFile(path)) return;
    acted = true;  // at the first posting: ALPHA's notice
    Bytes users = ReadFile(tree->users_path());
    Bytes ext = ReadFile(tree->users_ext_path());
    users[3 * 128 + 88] = 50;  // DELTA renewed: level 50, RegoDate in 2030, a byte edited
    users[3 * 128 + 89] = 0;
    users[3 * 128 + 120] ^= 0xFF;
    const uint16_t rego = RegoWord(2030, 6, 1);
    ext[3 * 320 + 130] = uint8_t(rego);
    ext[3 * 320 + 131] = uint8_t(rego >> 8);
    users[4 * 128 + 100] ^= 0x5A;  // ECHO still due, another field edited
    WriteFile(tree->users_path(), users);
    WriteFile(tree->users_ext_path(), ext);
    renewed = Bytes(users.begin() + 3 * 128, users.begin() + 4 * 128);
    edited = Bytes(users.begin() + 4 * 128, users.begin() + 5 * 128);
  };
  ASSERT_EQ(RunInProcess(*tree, &node, kArgs), 0) << host.err;
  ASSERT_TRUE(acted);
  EXPECT_NE(host.out.find("Found expired RegoDate (DELTA)\n   \u25A0 Left alone, changed since the "
                          "walk read it (DELTA)\n"),
            std::string::npos)
      << host.out;
  EXPECT_NE(host.out.find(" Found 4 expired users, done!"), std::string::npos) << host.out;
  const Bytes users = ReadFile(tree->users_path());
  EXPECT_TRUE(Bytes(users.begin() + 3 * 128, users.begin() + 4 * 128) == renewed);
  edited[88] = 10;
  edited[89] = 0;
  EXPECT_TRUE(Bytes(users.begin() + 4 * 128, users.end()) == edited);
  std::vector<std::string> notified;
  for (const Posted& m : ReadArea(tree->msg_dir(), 3)) notified.push_back(m.to);
  EXPECT_EQ(notified, (std::vector<std::string>{"ALPHA", "BRAVO", "CHARLIE", "ECHO"}));
  ASSERT_EQ(ReadArea(tree->msg_dir(), 2).size(), 1u);
  EXPECT_NE(ReadArea(tree->msg_dir(), 2)[0].text.find("ALPHA, BRAVO, CHARLIE & ECHO\r"),
            std::string::npos);
}

// 3. A batch started twice: the second run, by whatever path it names the
// BBS, is refused at once and changes nothing; the first run goes on.
TEST(LiveTest, ASecondRunIsRefusedWhileTheFirstWorks) {
  auto tree = DueTree(23);
  TestHost host(tree->root());
  FaultHost first(&host);
  std::vector<RunResult> seconds;
  std::optional<RunResult> later;  // another process, once the first has written its start
  bool unchanged = true;
  first.before = [&](long, const std::string& kind, std::string_view path) {
    if (!later && kind == "write" && path.ends_with("MT00003.BBS")) {
      later = RunQuorvane(kArgs, tree->work_dir(), tree->root(), kNow);
    }
    if (!seconds.empty() || kind != "lock" || !IsHeaderFile(path)) return;
    const auto before = Snapshot(tree->root());
    TempDir elsewhere;
    seconds.push_back(RunOnFakeClock(*tree, kArgs, tree->work_dir(), kNow));
    seconds.push_back(RunOnFakeClock(*tree, {tree->root() + "/EZY", "-L10", "-E20", "-U3", "-S2"},
                                     elsewhere.path(), kNow));
    unchanged = Snapshot(tree->root()) == before;
  };
  ASSERT_EQ(RunInProcess(*tree, &first, kArgs), 0) << host.err;
  ASSERT_EQ(seconds.size(), 2u);
  EXPECT_EQ(seconds[0].status, 1);
  // Before its start line, in this process: no process the system can
  // name as another's, no run the journal tells of.
  EXPECT_EQ(seconds[0].lines,
            (std::vector<std::string>{
                kBannerLine, Rule(), BulletLine(" Error: Another run is working on C:\\EZY\\"),
                BulletLine(" Another night or undo holds the lock of USERS.BBS: wait for it to "
                           "end; if none is running any more, there is nothing to do: the lock "
                           "went with it, and the next night runs as always"),
                Rule()}));
  // From another process, once the first run's start line is written: its
  // process and its start, as the journal has them (the test host's clock).
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->status, 1);
  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ(later->err,
            "quorvane: Error: Another run is working on C:\\EZY\\\nquorvane: It is process " + pid +
                ", the run that started 2026-12-22 12:34:57 (R20261222123457-" + pid +
                "): wait for it to end; if that process is gone, there is nothing to do: the lock "
                "went with it, and the next night runs as always\n");
  EXPECT_EQ(seconds[1].status, 1);
  EXPECT_EQ(seconds[1].lines.at(2),
            BulletLine(" Error: Another run is working on " + tree->root() + "/EZY/"));
  EXPECT_TRUE(unchanged);
  EXPECT_EQ(ReadArea(tree->msg_dir(), 3).size(), 5u);  // every notice once
  EXPECT_EQ(ReadArea(tree->msg_dir(), 2).size(), 1u);  // one summary
  // The lock dies with its run: the next one works (and finds nobody).
  EXPECT_EQ(RunQuorvane(kArgs, tree->work_dir(), tree->root(), kNow).status, 0);
}

// A node posts a message into area 3 as the BBS does: text, header, index
// entry, count, each at the end of its file as it is now.
void NodePosts(const BbsTree& tree, const std::string& to, const std::string& body) {
  const std::string dir = tree.msg_dir() + "/";
  const std::string text = body + "\r" + std::string(1, '\0');
  Bytes texts =
      FileExists(dir + "AREA1/MT00003.BBS") ? ReadFile(dir + "AREA1/MT00003.BBS") : Bytes{};
  Bytes headers =
      FileExists(dir + "AREA1/MH00003.BBS") ? ReadFile(dir + "AREA1/MH00003.BBS") : Bytes{};
  Bytes fast = FileExists(dir + "MSGFAST.BBS") ? ReadFile(dir + "MSGFAST.BBS") : Bytes{};
  Bytes counts = FileExists(dir + "MSGCOUNT.BBS") ? ReadFile(dir + "MSGCOUNT.BBS") : Bytes(3072, 0);
  const uint32_t start = uint32_t(texts.size());
  texts.insert(texts.end(), text.begin(), text.end());
  const Bytes h = HeaderBytes(start, uint32_t(text.size()), 0, to, "NODE 1", "Node mail");
  headers.insert(headers.end(), h.begin(), h.end());
  const uint16_t number = uint16_t(headers.size() / 186);
  const Bytes e = FastEntry(ToNameCrc(to), 3, number);
  fast.insert(fast.end(), e.begin(), e.end());
  counts.resize(std::max<size_t>(counts.size(), 3072));
  counts[4] = uint8_t(number);
  counts[5] = uint8_t(number >> 8);
  WriteFile(dir + "AREA1/MT00003.BBS", texts);
  WriteFile(dir + "AREA1/MH00003.BBS", headers);
  WriteFile(dir + "MSGFAST.BBS", fast);
  WriteFile(dir + "MSGCOUNT.BBS", counts);
}

// 4. A node posting at the same time: between two of our postings (as a
// node that locks the header file as we do is serialised with us), and
// even inside one, after our text and before our header (a program that
// writes without locking). No message of either is lost, and every header
// and every index entry points at its own message.
TEST(LiveTest, ANodePostingAtTheSameTimeLosesNothing) {
  for (const std::string between : {"lock", "write"}) {
    SCOPED_TRACE("the node acts before our " + between + " of the header file");
    auto tree = DueTree(24);
    TestHost host(tree->root());
    FaultHost run(&host);
    int node_messages = 0;
    run.before = [&](long, const std::string& kind, std::string_view path) {
      if (kind != between || path.find("MH00003") == std::string_view::npos) return;
      NodePosts(*tree, "NODE USER " + std::to_string(node_messages),
                "node message " + std::to_string(node_messages));
      ++node_messages;
    };
    ASSERT_EQ(RunInProcess(*tree, &run, kArgs), 0) << host.err;
    // Our five notices go in as one batch: one lock, one header write.
    EXPECT_EQ(node_messages, 1);
    const std::vector<Posted> area = ReadArea(tree->msg_dir(), 3);
    ASSERT_EQ(area.size(), 6u);
    int ours = 0, theirs = 0;
    for (const Posted& m : area) {
      if (m.from == "NODE 1") {
        EXPECT_EQ(m.text, "node message " + m.to.substr(10) + "\r") << m.number;
        ++theirs;
      } else {
        EXPECT_EQ(m.text, "Dear " + m.to + ", level 10\r") << m.number;
        ++ours;
      }
    }
    EXPECT_EQ(ours, 5);
    EXPECT_EQ(theirs, 1);
    // Every index entry names a header whose ToName has its CRC.
    EXPECT_EQ(MessageBaseProblems(tree->msg_dir()), std::vector<std::string>{});
    EXPECT_EQ(ReadFile(tree->msg_dir() + "/MSGFAST.BBS").size(), 7u * 8);
    EXPECT_EQ(U16(ReadFile(tree->msg_dir() + "/MSGCOUNT.BBS"), 4), 6);
  }
}

// 5. SYSOPMSG.TXT planted as a link to another file: never written
// through; the night stops before it writes anything, naming the file.
TEST(LiveTest, AWorkFileLinkStopsTheNightBeforeItWrites) {
  auto tree = DueTree(25);
  const std::string victim = tree->Host("victim");
  WriteText(victim, "precious\r\n");
  ::chmod(victim.c_str(), 0644);
  fs::create_symlink(victim, tree->work_dir() + "/SYSOPMSG.TXT");
  const auto before = SnapshotWithoutLog(tree->root());
  const RunResult r = RunQuorvane(kArgs, tree->work_dir(), tree->root(), kNow);
  EXPECT_EQ(r.status, 40) << r.err;
  EXPECT_NE(r.err.find("SYSOPMSG.TXT is a symbolic link: quorvane writes only regular files"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(SnapshotWithoutLog(tree->root()) == before);
}

// 6. A file size limit fails the write that passes it, with its error
// number; odd files as the template are refused, never read for ever.
TEST(LiveTest, AFileSizeLimitIsAWriteErrorAndOddTemplatesAreRefused) {
  auto tree = DueTree(26);
  const std::string texts = tree->msg_dir() + "/AREA1/MT00003.BBS";
  WriteFile(texts, {});
  fs::resize_file(texts, 64 * 1024);
  const Bytes users = ReadFile(tree->users_path());
  const RunResult r = Spawn(*tree, []() {
    const rlimit limit{64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(r.status, 27) << r.err;
  EXPECT_EQ(r.err,
            "quorvane: run-time error 27 writing C:\\EZY\\MSG\\AREA1\\MT00003.BBS: File too large\n"
            "quorvane: the next night finishes what this one began\n");
  EXPECT_TRUE(ReadFile(tree->users_path()) == users);

  for (const char* odd : {"/dev/zero", "fifo"}) {
    SCOPED_TRACE(odd);
    auto t = DueTree(27);
    const std::string name = t->work_dir() + "/USERMSG.TXT";
    fs::remove(name);
    if (std::string(odd) == "fifo") {
      ::mkfifo(name.c_str(), 0644);
    } else {
      fs::create_symlink(odd, name);
    }
    const RunResult rr = RunQuorvane(kArgs, t->work_dir(), t->root(), kNow);
    EXPECT_EQ(rr.status, 1);
    EXPECT_EQ(rr.lines.at(rr.lines.size() - 3), BulletLine(" Error: Cannot locate USERMSG.TXT"));
  }
}

// Nights of two BBSes from one working directory, made to contend for the
// work file: the first night, at the moment it holds SYSOPMSG.TXT for its
// summary, starts the second, and goes on only once the second says it
// waits for that file. They take turns with it: both end with status 0,
// and each summary names each of its users once.
TEST(LiveTest, TwoBbsesFromOneWorkingDirectoryTakeTurnsWithTheWorkFile) {
  std::vector<User> users;
  for (int i = 0; i < 300; ++i) users.push_back({"USER " + std::to_string(i), 20, 0});
  std::map<std::string, int> want;
  for (const User& user : users) want[user.name] = 1;
  BbsTree first(60), second(80);
  for (BbsTree* tree : {&first, &second}) {
    tree->Write(users);
    tree->WriteTemplate("x\r\n");
  }
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t other = -1;
  std::string said;
  TestHost host(first.root());
  FaultHost contend(&host);
  contend.before = [&](long, const std::string& kind, std::string_view path) {
    if (other >= 0 || kind != "write" || !path.ends_with("SYSOPMSG.TXT")) return;
    // The first night holds the work file, locked, and is about to write
    // its summary there.
    other = StartChild(Child{QUORVANE_BINARY,
                             kArgs,
                             first.work_dir(),
                             second.root(),
                             kNow,
                             {{"QUORVANE_LOCK_WAIT", "600"}},
                             [&] {
                               ::dup2(out[1], 1);
                               ::close(out[0]);
                             }});
    ::close(out[1]);
    char buffer[4096];
    while (said.find("Waiting for SYSOPMSG.TXT") == std::string::npos) {
      const ssize_t got = ::read(out[0], buffer, sizeof buffer);
      if (got <= 0) return;  // it ended without waiting: its status tells why
      said.append(buffer, size_t(got));
    }
  };
  EXPECT_EQ(RunInProcess(first.work_dir(), &contend, kArgs), 0) << host.out << host.err;
  ASSERT_GE(other, 0) << "the first night never wrote its work file";
  EXPECT_NE(said.find("Waiting for SYSOPMSG.TXT"), std::string::npos) << said;
  // The rest of the second night's report, then its end.
  char buffer[4096];
  for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;)
    said.append(buffer, size_t(got));
  ::close(out[0]);
  const RunResult second_night = WaitChild(other);
  EXPECT_EQ(second_night.status, 0) << said;
  for (BbsTree* tree : {&first, &second}) {
    EXPECT_EQ(SummaryNameCounts(tree->msg_dir(), 2), want);
  }
}

// SIGINT or SIGTERM while the night waits for an area a node holds (the
// signal sent once the night says it waits, not at a guessed moment): the
// report's line ended, one line on standard error that says the next night
// finishes what this one began, status 130 or 143; and the next night does,
// exactly once.
TEST(LiveTest, ASignalEndsTheNightSayingSoAndTheNextFinishesIt) {
  for (const int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal_number == SIGINT ? "SIGINT" : "SIGTERM");
    BbsTree tree(70);
    tree.Write({{"ALPHA", 20, kLongAgo}, {"BRAVO", 20, kLongAgo}});
    tree.WriteTemplate("x\r\n");
    const std::string headers = tree.msg_dir() + "/AREA1/MH00002.BBS";
    WriteFile(headers, {});
    Node node([&](Node& n) {
      if (!LockRange(headers, 0, 0)) ::_exit(2);
      n.Tell();
      n.AwaitWord();
    });
    node.AwaitTell();
    int out[2], err[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(err), 0);
    const pid_t pid = StartChild(Child{QUORVANE_BINARY,
                                       kArgs,
                                       tree.work_dir(),
                                       tree.root(),
                                       kNow,
                                       {{"QUORVANE_LOCK_WAIT", "600"}},
                                       [&] {
                                         ::dup2(out[1], 1);
                                         ::dup2(err[1], 2);
                                         ::close(out[0]);
                                         ::close(err[0]);
                                       }});
    ::close(out[1]);
    ::close(err[1]);
    std::string said;
    char buffer[4096];
    while (said.find("Waiting for") == std::string::npos) {
      const ssize_t got = ::read(out[0], buffer, sizeof buffer);
      ASSERT_GT(got, 0) << said;
      said.append(buffer, size_t(got));
    }
    ASSERT_EQ(::kill(pid, signal_number), 0);
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) {
      said.append(buffer, size_t(got));
    }
    std::string errors;
    for (ssize_t got; (got = ::read(err[0], buffer, sizeof buffer)) > 0;) {
      errors.append(buffer, size_t(got));
    }
    ::close(out[0]);
    ::close(err[0]);
    const RunResult stopped = WaitChild(pid);
    node.Say();
    node.Join();
    ASSERT_EQ(stopped.signal, 0) << stopped.signal;
    EXPECT_EQ(stopped.status, 128 + signal_number);
    EXPECT_EQ(said.back(), '\n') << said;
    const std::string name = signal_number == SIGINT ? "SIGINT" : "SIGTERM";
    EXPECT_EQ(errors,
              "quorvane: stopped by " + name + ": the next night finishes what this one began\n");
    const RunResult next = RunQuorvane(kArgs, tree.work_dir(), tree.root(), "2026-12-23 01:00:00");
    EXPECT_EQ(next.status, 0) << next.out << next.err;
    ExpectExactlyOnce(tree.root(), Expected{{"ALPHA", "BRAVO"}, {}});
  }
}

}  // namespace
}  // namespace qt
