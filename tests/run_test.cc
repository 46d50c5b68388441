// The real binary on BBS trees built by the tests: console report line for
// line, files byte for byte.
#include "driver/run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "test_host.h"
#include "test_support.h"

namespace qt {
namespace {

namespace fs = std::filesystem;

const uint32_t kStamp = Stamp(2026, 12, 22, 10, 20, 30);

// The settings line of a run with -E, -L, -U and -S (the standard run:
// -L10 -E20 -U3 -S2).
std::string Settings(int only = 20, int drop = 10, int user_area = 3, int sysop_area = 2) {
  return " Lowering users at level " + std::to_string(only) + " to level " + std::to_string(drop) +
         "; notices in area " + std::to_string(user_area) + ", summary in area " +
         std::to_string(sysop_area) +
         (drop > only ? "; -L is above -E: these users are raised, not lowered" : "");
}

std::vector<std::string> Report(const std::vector<std::string>& expired,
                                const std::string& settings = Settings(),
                                const std::string& version = " Using EzyCom v1.21g") {
  std::vector<std::string> lines = {kBannerLine, Rule(), BulletLine(version), BulletLine(settings),
                                    BulletLine(" Searching userfiles...")};
  for (const std::string& name : expired) lines.push_back(UserLine(name));
  const size_t n = expired.size();
  lines.push_back(BulletLine(" Found " + std::to_string(n) + " expired user" + (n == 1 ? "" : "s") +
                             ", done!"));
  lines.push_back(Rule());
  return lines;
}

// How far a run got before it ended through Fatal.
enum class Reached { kStart, kSettings, kWalk };

// The report of a run that ends through Fatal after the lines shown, with
// the line that says why when there is one.
// The line after a full area's error.
const char* const kFullWhy =
    "Pack or purge that area with the BBS's message maintenance; the next run carries on where "
    "this one stopped";

std::vector<std::string> FatalReport(const std::vector<std::string>& expired,
                                     const std::string& message, Reached reached = Reached::kWalk,
                                     const std::string& why = "") {
  std::vector<std::string> lines = {kBannerLine, Rule()};
  if (reached != Reached::kStart) {
    lines.push_back(BulletLine(" Using EzyCom v1.21g"));
    lines.push_back(BulletLine(Settings()));
  }
  if (reached == Reached::kWalk) lines.push_back(BulletLine(" Searching userfiles..."));
  for (const std::string& name : expired) lines.push_back(UserLine(name));
  lines.push_back(BulletLine(" " + message));
  // A file the run could not open as it must: what becomes of the run.
  const bool of_a_file =
      message.starts_with("Error: Cannot locate ") || message.ends_with("which must write it");
  if (!why.empty() || of_a_file) {
    lines.push_back(
        BulletLine(" " + (of_a_file && why.empty() ? kNothingTouched.substr(2)
                                                   : why + (of_a_file ? kNothingTouched : ""))));
  }
  lines.push_back(Rule());
  return lines;
}

class RunTest : public ::testing::Test {
 protected:
  RunTest() : tree_(42) {}

  // Five users: three due at level 20 (today, a month 13, RegoDate 0), one
  // due tomorrow, one due long ago but at level 30.
  void WriteStandardTree() {
    users_ = {
        {"ALPHA BRAVO", 20, RegoWord(2026, 12, 22), "Ace", "Hill Valley"},
        {"CHARLIE", 20, RegoWord(2026, 12, 23)},
        {"DELTA ECHO", 30, RegoWord(2000, 1, 1)},
        {"FOXTROT", 20, uint16_t(RegoWord(2020, 1, 1) | (12 << 5))},
        {"GOLF", 20, 0},
    };
    tree_.Write(users_);
    tree_.WriteTemplate("Dear @FIRSTNAME@,\r\nyour level is now @SECURITY@.\r\n");
  }
  RunResult Run(const std::vector<std::string>& args, const std::string& drive_c = "-") {
    return RunQuorvane(args, tree_.work_dir(), drive_c == "-" ? tree_.root() : drive_c, kNow);
  }
  std::string Msg(const std::string& relative) const { return tree_.msg_dir() + "/" + relative; }

  // Checks that USERS.BBS differs from before only in bytes 88-89 of the
  // records listed, which hold level.
  void ExpectUsersLowered(const Bytes& before, const std::vector<size_t>& lowered, uint16_t level) {
    Bytes want = before;
    for (size_t record : lowered) {
      want[record * 128 + 88] = uint8_t(level);
      want[record * 128 + 89] = uint8_t(level >> 8);
    }
    EXPECT_EQ(ReadFile(tree_.users_path()), want);
  }

  BbsTree tree_;
  std::vector<User> users_;
};

const std::vector<std::string> kUsageLines = {
    " Usage: QUORVANE <directory of CONFIG.EZY> [-L???] [-U???] [-S???] [-E???]",
    "                 [-W?] [-N] [--quiet] [--keep-report FILE]",
    "        QUORVANE <directory of CONFIG.EZY> --undo ID [-N]",
    "        QUORVANE --version",
    "",
    " -L         Drop expired users to security level ??? (default 1)",
    " -E         Only update users with security level ??? (needed: no default)",
    " -U         Post expiry message to user in area ??? (default 1)",
    " -S         Post expiry message to SysOp in area ??? (default 1)",
    " -W         Warn users whose RegoDate comes within ? days (default 0: none)",
    " -N         Dry run: show what a run would do, write nothing (--dry-run)",
    " --quiet    Print nothing when all goes well; errors and warnings still go",
    "            to standard error (for cron)",
    " --undo ID  Put back the levels that the run ID lowered (quorvane-inspect",
    "            runs lists the ids), e.g. QUORVANE D:\\EZY --undo R20261222010000-4711",
    " --keep-report FILE",
    "            Also append the report and its exit status to FILE, the oldest",
    "            nights dropped past 1 MiB (a scheduled task's nights)",
    "",
    "            The notice is read from USERMSG.TXT, the warning from",
    "            USERWARN.TXT, both in the current directory.",
    "",
    " e.g.       QUORVANE D:\\EZY -L100 -E200 -U3 -S1",
    "            Drop expired users (who have security level 200 and have",
    "            expired) down to security level 100, post a message to",
    "            the user in area 3, and one to the SysOp in area 1.",
    "",
    "            More in man quorvane; preview a run with quorvane-inspect.",
    "            A DOS path on drive X: is looked up in the host directory",
    "            that the variable QUORVANE_DRIVE_X names.",
    "",
};

TEST_F(RunTest, NoArgumentShowsUsage) {
  TempDir cwd;
  const RunResult r = RunQuorvane({}, cwd.path(), "");
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> want = {kBannerLine, Rule()};
  want.insert(want.end(), kUsageLines.begin(), kUsageLines.end());
  want.push_back(BulletLine(" Nothing done"));
  want.push_back(Rule());
  EXPECT_EQ(r.lines, want);
  EXPECT_TRUE(Snapshot(cwd.path()).empty());
}

// A help word anywhere shows the usage screen, and nothing is run: not even
// with a directory and options before it, or a word after it that is no
// option.
TEST_F(RunTest, HelpShowsUsageAndSucceeds) {
  WriteStandardTree();
  const auto before = Snapshot(tree_.root());
  std::vector<std::string> want = {kBannerLine, Rule()};
  want.insert(want.end(), kUsageLines.begin(), kUsageLines.end());
  want.push_back(Rule());
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--help"},
                                             {"/?"},
                                             {"--help", "x"},
                                             {"C:\\EZY", "-L10", "-E20", "--help"},
                                             {"C:\\EZY", "-L10", "-E20", "-h"},
                                             {"C:\\EZY", "-E20", "/h", "-Lx"},
                                             {"C:\\EZY", "-E20", "-?"}}) {
    const RunResult r = Run(args);
    EXPECT_EQ(r.status, 0) << args.back();
    EXPECT_EQ(r.lines, want) << args.back();
  }
  EXPECT_EQ(Snapshot(tree_.root()), before);
}

// Words that are not understood stop the run before any file is opened.
TEST_F(RunTest, AWordNotUnderstoodStopsBeforeAnyFileIsOpened) {
  WriteStandardTree();
  const auto before = Snapshot(tree_.root());
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"C:\\EZY", "-L", "-E20", "-U2", "-S1"},
                                             {"C:\\EZY", "-L10", "-E20", "--dry-run=yes"},
                                             {"C:\\EZY", "-E20x"}}) {
    const RunResult r = Run(args);
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.lines.size(), 4u);
    EXPECT_EQ(r.lines[2].rfind(BulletLine(" Error: "), 0), 0u) << r.lines[2];
    EXPECT_EQ(r.lines[3], Rule());
  }
  EXPECT_EQ(Snapshot(tree_.root()), before);
}

// The settings of the environment are checked like the options: an error
// on both streams, status 1, nothing written.
TEST_F(RunTest, AMalformedSettingStopsBeforeAnythingOnBothStreams) {
  WriteStandardTree();
  const auto before = Snapshot(tree_.root());
  struct Case {
    std::string now;
    std::map<std::string, std::string> env;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"2026-12-32 10:00:00",
       {},
       "Error: QUORVANE_NOW must be a time as YYYY-MM-DD HH:MM:SS, not \"2026-12-32 10:00:00\""},
      {"tomorrow",
       {},
       "Error: QUORVANE_NOW must be a time as YYYY-MM-DD HH:MM:SS, not \"tomorrow\""},
      {"2026-12-22 10:20:31",
       {{"QUORVANE_LOCK_WAIT", "a minute"}},
       "Error: QUORVANE_LOCK_WAIT must be a number of seconds from 0 to 3600, not \"a minute\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const RunResult r =
        RunQuorvane({"C:\\EZY", "-E20"}, tree_.work_dir(), tree_.root(), c.now, c.env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.lines,
              (std::vector<std::string>{kBannerLine, Rule(), BulletLine(" " + c.error), Rule()}));
    EXPECT_EQ(r.err, "quorvane: " + c.error + "\n");
  }
  EXPECT_EQ(Snapshot(tree_.root()), before);
}

TEST_F(RunTest, AConsoleThatGoesAwayDoesNotStopTheRun) {
  // Enough users for the report to be written out while the walk goes on.
  for (int i = 0; i < 2000; ++i)
    users_.push_back({"A LONG USER NAME NUMBER " + std::to_string(i), 20, 0});
  tree_.Write(users_);
  tree_.WriteTemplate("x");
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ::close(pipe_fds[0]);  // nobody reads the report
  const pid_t pid = StartChild(
      Child{QUORVANE_BINARY, {"C:\\EZY", "-E20"}, tree_.work_dir(), tree_.root(), "", {}, [&] {
              ::dup2(pipe_fds[1], 1);
            }});
  ::close(pipe_fds[1]);
  const RunResult run = WaitChild(pid);
  EXPECT_EQ(run.status, 0) << run.signal;
  EXPECT_EQ(ReadArea(tree_.msg_dir(), 1).size(), 2001u);  // every notice and the summary
}

// --version is one line, wherever it stands, and the run does nothing else.
TEST_F(RunTest, VersionIsOneLine) {
  WriteStandardTree();
  const auto before = Snapshot(tree_.root());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"},
        std::vector<std::string>{"C:\\EZY", "-L10", "-E20", "--version"}}) {
    const RunResult r = Run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "quorvane 1.00a\n");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(Snapshot(tree_.root()), before);
}

// --quiet: a night that goes well says nothing on either stream and does
// all its work; one that fails says so on standard error alone.
TEST_F(RunTest, AQuietNightSpeaksOnlyOfWhatIsWrong) {
  WriteStandardTree();
  const RunResult done = Run({"C:\\EZY", "-L10", "-E20", "-U3", "-S2", "--quiet"});
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(done.out, "");
  EXPECT_EQ(done.err, "");
  EXPECT_EQ(ReadArea(tree_.msg_dir(), 3).size(), 3u);
  EXPECT_EQ(SummaryNameCounts(tree_.msg_dir(), 2),
            (std::map<std::string, int>{{"ALPHA BRAVO", 1}, {"FOXTROT", 1}, {"GOLF", 1}}));

  fs::remove(tree_.work_dir() + "/USERMSG.TXT");
  const RunResult failed = Run({"C:\\EZY", "-L10", "-E30", "--quiet"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "quorvane: Error: Cannot locate USERMSG.TXT\nquorvane: The file " +
                            fs::canonical(tree_.work_dir()).string() +
                            "/USERMSG.TXT does not exist" + kNothingTouched + "\n");
}

TEST_F(RunTest, ExpiresExactlyTheDueUsersAtTheLevel) {
  WriteStandardTree();
  const auto before = Snapshot(tree_.root());
  const RunResult r = Run({"C:\\EZY", "-L10", "-E20", "-U3", "-S2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.lines, Report({"ALPHA BRAVO", "FOXTROT", "GOLF"}));

  ExpectUsersLowered(before.at("EZY/USERS/USERS.BBS"), {0, 3, 4}, 10);
  for (const char* same :
       {"EZY/CONFIG.EZY", "EZY/CONSTANT.EZY", "EZY/USERS/USERSEXT.BBS", "work/USERMSG.TXT"}) {
    EXPECT_EQ(ReadFile(tree_.Host(same)), before.at(same)) << same;
  }

  // The notices, in walk order, in area 3.
  const std::string notices = std::string("Dear ALPHA,\ryour level is now 10.\r\0", 35) +
                              std::string("Dear ,\ryour level is now 10.\r\0", 30) +
                              std::string("Dear ,\ryour level is now 10.\r\0", 30);
  EXPECT_EQ(ReadText(Msg("AREA1/MT00003.BBS")), notices);
  Bytes headers;
  const std::vector<std::pair<std::string, uint32_t>> notice_of = {
      {"ALPHA BRAVO", 35}, {"FOXTROT", 30}, {"GOLF", 30}};
  uint32_t start = 0;
  for (const auto& [name, length] : notice_of) {
    const Bytes h = HeaderBytes(start, length, kStamp, name, "Quorvane v1.00a", "Expiry Notice");
    headers.insert(headers.end(), h.begin(), h.end());
    start += length;
  }
  EXPECT_EQ(ReadFile(Msg("AREA1/MH00003.BBS")), headers);

  // The summary, in area 2, to the SysOp.
  const std::string summary =
      "The following users have had their security dropped down to 10 due to the\r"
      "expiry of their regodates:\r"
      "\r"
      "ALPHA BRAVO, FOXTROT & GOLF\r"
      "\r"
      " They have been notified of \r"
      "their loss of access via area #3.\r"
      "\r"
      "-- Quorvane v1.00a\r" +
      std::string(1, '\0');
  EXPECT_EQ(ReadText(Msg("AREA1/MT00002.BBS")), summary);
  EXPECT_EQ(ReadFile(Msg("AREA1/MH00002.BBS")),
            HeaderBytes(0, uint32_t(summary.size()), kStamp, "Sysop Name", "Quorvane v1.00a",
                        "Expired User(s)"));

  Bytes fast;
  for (const auto& entry :
       {FastEntry(ToNameCrc("ALPHA BRAVO"), 3, 1), FastEntry(ToNameCrc("FOXTROT"), 3, 2),
        FastEntry(ToNameCrc("GOLF"), 3, 3), FastEntry(ToNameCrc("SYSOP NAME"), 2, 1)}) {
    fast.insert(fast.end(), entry.begin(), entry.end());
  }
  EXPECT_EQ(ReadFile(Msg("MSGFAST.BBS")), fast);
  Bytes flags(1536, 0);
  flags[1] = flags[2] = 1;
  EXPECT_EQ(ReadFile(Msg("MSGEXPRT.BBS")), flags);
  Bytes counts(3072, 0);
  counts[2] = 1;
  counts[4] = 3;
  EXPECT_EQ(ReadFile(Msg("MSGCOUNT.BBS")), counts);

  // Nothing else was written anywhere but the run log: no work file is
  // left behind.
  auto after = SnapshotWithoutLog(tree_.root());
  for (const char* posted :
       {"EZY/MSG/AREA1/MT00003.BBS", "EZY/MSG/AREA1/MH00003.BBS", "EZY/MSG/AREA1/MT00002.BBS",
        "EZY/MSG/AREA1/MH00002.BBS", "EZY/MSG/MSGFAST.BBS", "EZY/MSG/MSGEXPRT.BBS",
        "EZY/MSG/MSGCOUNT.BBS", "EZY/USERS/USERS.BBS"}) {
    EXPECT_EQ(after.erase(posted), 1u) << posted;
  }
  auto unchanged = before;
  unchanged.erase("EZY/USERS/USERS.BBS");
  EXPECT_EQ(after, unchanged);
}

TEST_F(RunTest, SecondRunFindsNobodyAndWritesNothing) {
  WriteStandardTree();
  ASSERT_EQ(Run({"C:\\EZY", "-L10", "-E20"}).status, 0);
  const auto before = SnapshotWithoutLog(tree_.root());
  const RunResult r = Run({"C:\\EZY", "-L10", "-E20"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.lines, Report({}, Settings(20, 10, 1, 1)));
  EXPECT_EQ(SnapshotWithoutLog(tree_.root()), before);
}

// A night without -E would raise every user at level 0 (to -L, or to 1):
// it is refused before anything is opened, on both streams, --quiet or
// not. Given both, -E0 and an -L above it raise, and say so on standard
// error as well, which --quiet keeps.
TEST_F(RunTest, ANightWithoutMinusEIsRefusedAndARaiseIsSaidOnBothStreams) {
  users_ = {{"ZERO", 0, 0}, {"ONE", 1, 0}, {"TWENTY", 20, 0}};
  tree_.Write(users_);
  tree_.WriteTemplate("x");
  const auto before = Snapshot(tree_.root());
  const std::string refused =
      "Error: -E is missing: -E picks the level of the users a night lowers, as in -E20 -L10 "
      "(the users at level 20 drop to level 10); without it the night would raise every user at "
      "level 0 to level ";
  for (const auto& [args, level] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"C:\\EZY"}, "1"},
           {{"C:\\EZY", "-L10", "-U2", "-S1", "--quiet"}, "10"},
           {{"C:\\EZY", "-L10", "-N"}, "10"}}) {
    const RunResult r = Run(args);
    EXPECT_EQ(r.status, 1) << args.size();
    EXPECT_EQ(r.err, "quorvane: " + refused + level + "\n");
    if (args.back() != "--quiet") {
      EXPECT_EQ(r.lines.at(2), BulletLine(" " + refused + level));
    }
    EXPECT_EQ(Snapshot(tree_.root()), before);
  }
  const Bytes users_before = ReadFile(tree_.users_path());
  RunResult r = Run({"C:\\EZY", "-E0", "-L1", "--quiet"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quorvane: Lowering" + Settings(0, 1, 1, 1).substr(9) + "\n");
  ExpectUsersLowered(users_before, {0}, 1);
  r = Run({"C:\\EZY", "-E1", "-L$12C"});
  EXPECT_EQ(r.lines, Report({"ZERO", "ONE"}, Settings(1, 300, 1, 1)));  // ZERO is at level 1 now
  EXPECT_NE(r.err.find("these users are raised, not lowered"), std::string::npos);
  ExpectUsersLowered(users_before, {0, 1}, 300);  // 300 is the bytes 44 and 1
}

// A record marked deleted (byte 90, bit 0) holds a name and no user: due
// or not, it is neither lowered nor told, and the report names it as passed
// over; a user who registered again under that name (a live record further
// on, not due) reads no notice, and the SysOp's summary names only the
// lowered. The dry run says the same.
TEST_F(RunTest, ARecordMarkedDeletedIsNeitherLoweredNorNotified) {
  users_ = {{"ALPHA", 20, RegoWord(2026, 12, 1), "Ace", "Hill", true},
            {"BRAVO", 20, RegoWord(2026, 12, 1)},
            {"CHARLIE", 20, RegoWord(2026, 12, 1), "Chaz", "Dale", true},
            {"ALPHA", 20, RegoWord(2027, 12, 1)}};
  tree_.Write(users_);
  tree_.WriteTemplate("x\r\n");
  const Bytes before = ReadFile(tree_.users_path());
  // The preview marks only the user the night lowers.
  const RunResult preview =
      RunInspect({"users", "C:\\EZY", "-E20"}, tree_.work_dir(), tree_.root(), kNow);
  EXPECT_EQ(preview.status, 0) << preview.err;
  std::vector<std::string> marked;
  for (const std::string& line : preview.lines) {
    if (line.starts_with("* ")) marked.push_back(line);
  }
  ASSERT_EQ(marked.size(), 1u) << preview.out;
  EXPECT_NE(marked[0].find("BRAVO"), std::string::npos) << marked[0];
  std::vector<std::string> want = Report({"BRAVO"});
  want.insert(
      want.end() - 2,
      {BulletLine(" Passed over a record marked deleted, awaiting the BBS's pack (ALPHA)"),
       BulletLine(" Passed over a record marked deleted, awaiting the BBS's pack (CHARLIE)")});
  const RunResult dry = Run({"C:\\EZY", "-L10", "-E20", "-U3", "-S2", "-N"});
  EXPECT_EQ(dry.status, 0);
  for (const std::string& line : {want[want.size() - 4], want[want.size() - 3]}) {
    EXPECT_TRUE(HasLine(dry, line)) << dry.out;
  }
  const RunResult r = Run(kArgs);
  EXPECT_EQ(r.lines, want);
  ExpectUsersLowered(before, {1}, 10);
  const std::vector<Posted> notices = ReadArea(tree_.msg_dir(), 3);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].to, "BRAVO");
  const std::vector<Posted> summary = ReadArea(tree_.msg_dir(), 2);
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0].text.find("ALPHA"), std::string::npos) << summary[0].text;
  EXPECT_NE(summary[0].text.find("BRAVO"), std::string::npos) << summary[0].text;
}

// -L equal to -E would change nothing and post the same notices every
// night: it is refused before anything is opened.
TEST_F(RunTest, DropLevelEqualToOnlyLevelIsRefused) {
  users_ = {{"SAME", 20, 0}};
  tree_.Write(users_);
  tree_.WriteTemplate("x");
  const auto before = Snapshot(tree_.root());
  const RunResult r = Run({"C:\\EZY", "-L20", "-E20"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.lines.at(2), BulletLine(" Error: -L20 and -E20 are the same level: nothing would "
                                      "change, and every night would post the same notices"));
  EXPECT_EQ(Snapshot(tree_.root()), before);
}

TEST_F(RunTest, EmptyUserBaseAndMultiline) {
  tree_.multiline = true;
  tree_.version = "1.10";
  tree_.Write({});
  tree_.WriteTemplate("x");  // checked before the walk, though nobody is due
  const auto before = SnapshotWithoutLog(tree_.root());
  const RunResult r = Run({"C:\\EZY", "-E0"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.lines, Report({}, Settings(0, 1, 1, 1), " Using EzyCom v1.10 (multiline)"));
  EXPECT_EQ(SnapshotWithoutLog(tree_.root()), before);
}

// The walk reads of each file only what its test needs, led by the
// RegoDates or, where those are mostly due (never set) and the level is the
// sharper test, by the levels: whichever leads, every due user is found, in
// record order, and nobody else is touched.
TEST_F(RunTest, EveryDueUserIsFoundWhicheverFileLeadsTheWalk) {
  const uint16_t later = RegoWord(2027, 6, 1);
  std::vector<User> users;
  std::vector<std::string> due;
  std::vector<size_t> records;
  for (size_t n = 0; n < 2400; ++n) {
    User user{"USER " + std::to_string(n), 20, later};
    if (n < 384) {
      // Nobody's RegoDate due: USERS.BBS is not read.
    } else if (n < 1152) {
      user.rego = 0;  // never set: due, and the level decides
      user.security = n % 97 == 0 ? 20 : 21;
    } else if (n < 1536) {
      user.rego = n % 5 == 0 ? kLongAgo : later;  // all at the level: the date decides
    } else if (n % 384 >= 100) {
      // A mixture, a block's first hundred RegoDates not due: USERS.BBS is
      // read from a block's first due user on.
      user.security = n % 3 == 0 ? 30 : 20;
      user.rego = n % 7 == 0 ? 0 : (n % 2 == 0 ? kLongAgo : later);
    }
    if (user.security == 20 && user.rego != later) {
      due.push_back(user.name);
      records.push_back(n);
    }
    users.push_back(user);
  }
  tree_.Write(users);
  tree_.WriteTemplate("Dear @FIRSTNAME@\r\n");
  const Bytes before = ReadFile(tree_.users_path());
  const RunResult r = Run({"C:\\EZY", "-L10", "-E20", "-U3", "-S2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.lines, Report(due));
  ExpectUsersLowered(before, records, 10);
}

TEST_F(RunTest, HostPathsAndNamesInAnyCase) {
  WriteStandardTree();
  // The BBS's files as a FAT copy may name them: other cases than stored.
  fs::rename(tree_.Host("EZY/USERS/USERS.BBS"), tree_.Host("EZY/USERS/users.bbs"));
  fs::rename(tree_.Host("EZY/USERS"), tree_.Host("EZY/Users"));
  fs::rename(tree_.Host("EZY/MSG/AREA1"), tree_.Host("EZY/MSG/area1"));
  fs::rename(tree_.Host("EZY/CONFIG.EZY"), tree_.Host("EZY/config.ezy"));
  const RunResult r = Run({tree_.root() + "/ezy", "-L10", "-E20", "-U1", "-S1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.lines, Report({"ALPHA BRAVO", "FOXTROT", "GOLF"}, Settings(20, 10, 1, 1)));
  EXPECT_EQ(U16(ReadFile(tree_.Host("EZY/Users/users.bbs")), 88), 10);
  // New files are created with their names as given, in the directory found.
  EXPECT_EQ(ReadFile(tree_.Host("EZY/MSG/area1/MH00001.BBS")).size(), 4u * 186);
  EXPECT_FALSE(FileExists(tree_.Host("EZY/MSG/AREA1")));
}

// Stored directories with a trailing dot or blank in a name, which DOS
// reads as the name without it: the night finds the files there.
TEST_F(RunTest, StoredDirectoriesAreReadAsDosReadsThem) {
  tree_.user_base_dir = "C:\\EZY\\USERS.\\";
  tree_.msg_base_dir = "C:\\EZY \\MSG. \\";
  WriteStandardTree();
  const RunResult r = Run(kArgs);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.lines, Report({"ALPHA BRAVO", "FOXTROT", "GOLF"}));
  EXPECT_EQ(U16(ReadFile(tree_.users_path()), 88), 10);
  EXPECT_EQ(ReadArea(tree_.msg_dir(), 3).size(), 3u);
}

// A host path in a hint is shown as the system finds it: a drive variable
// that climbs with ".." shows no "..".
TEST_F(RunTest, HostPathsInHintsAreShownResolved) {
  WriteStandardTree();
  fs::remove(tree_.Host("EZY/CONSTANT.EZY"));
  const RunResult r = Run(kArgs, tree_.root() + "/work/../work/..");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quorvane: Error: Cannot locate C:\\EZY\\CONSTANT.EZY\nquorvane: The file " +
                       fs::canonical(tree_.root()).string() + "/EZY/CONSTANT.EZY does not exist" +
                       kNothingTouched + "\n");
}

TEST_F(RunTest, ControlBytesInNamesReachTheConsoleAsGlyphs) {
  users_ = {{"EVIL\x1B[2J\x07\xE1", 20, 0}};
  tree_.Write(users_);
  tree_.WriteTemplate("x");
  const RunResult r = Run({"C:\\EZY", "-E20"});
  EXPECT_EQ(r.lines, Report({"EVIL\u2190[2J\u2022\u00DF"}, Settings(20, 1, 1, 1)));
  EXPECT_EQ(r.out.find('\x1B'), std::string::npos);
}

// Runs that stop before the walk, or before the first user is lowered.
TEST_F(RunTest, FailuresBeforeAnythingIsWritten) {
  struct Case {
    const char* why;
    std::function<void(BbsTree&)> damage;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> lines;  // the report; empty: only the banner and rule
    std::string err;                 // a part of the stderr line
    std::string drive_c = "-";       // ROOT stands for the tree's root
    std::map<std::string, std::string> env = {};
  };
  const std::vector<std::string> args = {"C:\\EZY", "-L10", "-E20", "-U3", "-S2"};
  const auto remove = [](const std::string& relative) {
    return [relative](BbsTree& t) { fs::remove_all(t.Host(relative)); };
  };
  const auto read_only = [](const std::string& relative) {
    return [relative](BbsTree& t) { ::chmod(t.Host(relative).c_str(), 0444); };
  };
  const auto resize = [](const std::string& relative, uintmax_t size) {
    return [relative, size](BbsTree& t) { fs::resize_file(t.Host(relative), size); };
  };
  const std::vector<Case> cases = {
      {"missing CONFIG.EZY", remove("EZY/CONFIG.EZY"), args, 1,
       FatalReport({}, "Error: Cannot locate C:\\EZY\\CONFIG.EZY", Reached::kStart,
                   "The file ROOT/EZY/CONFIG.EZY does not exist"),
       ""},
      {"missing CONSTANT.EZY", remove("EZY/CONSTANT.EZY"), args, 1,
       FatalReport({}, "Error: Cannot locate C:\\EZY\\CONSTANT.EZY", Reached::kStart,
                   "The file ROOT/EZY/CONSTANT.EZY does not exist"),
       ""},
      {"read-only USERS.BBS", read_only("EZY/USERS/USERS.BBS"), args, 1,
       FatalReport({},
                   "Error: C:\\EZY\\USERS\\USERS.BBS is read-only to the night, which must "
                   "write it",
                   Reached::kStart,
                   "Permission denied: the file ROOT/EZY/USERS/USERS.BBS is read-only, and it "
                   "must be opened for writing"),
       ""},
      {"missing USERSEXT.BBS", remove("EZY/USERS/USERSEXT.BBS"), args, 1,
       FatalReport({}, "Error: Cannot locate C:\\EZY\\USERS\\USERSEXT.BBS", Reached::kStart,
                   "The file ROOT/EZY/USERS/USERSEXT.BBS does not exist"),
       ""},
      {"no variable for drive C:", [](BbsTree&) {}, args, 1,
       FatalReport({}, "Error: Cannot locate C:\\EZY\\CONFIG.EZY", Reached::kStart,
                   "QUORVANE_DRIVE_C is not set: it must name the host directory that holds "
                   "drive C:"),
       "", ""},
      {"an empty variable for drive C:",
       [](BbsTree&) {},
       args,
       1,
       FatalReport({}, "Error: Cannot locate C:\\EZY\\CONFIG.EZY", Reached::kStart,
                   "QUORVANE_DRIVE_C is empty: it must name the host directory that holds "
                   "drive C:"),
       "",
       "",
       {{"QUORVANE_DRIVE_C", ""}}},
      {"a variable for drive C: that points elsewhere", [](BbsTree&) {}, args, 1,
       FatalReport({}, "Error: Cannot locate C:\\EZY\\CONFIG.EZY", Reached::kStart,
                   "The directory ROOT/nowhere does not exist"),
       "", "ROOT/nowhere"},
      {"CONFIG.EZY given for its directory",
       [](BbsTree&) {},
       {"C:\\EZY\\config.ezy", "-L10", "-E20"},
       1,
       FatalReport({},
                   "Error: C:\\EZY\\config.ezy is the file: give the directory that holds "
                   "CONFIG.EZY, as in QUORVANE C:\\EZY -L10 -E20 -U3 -S1",
                   Reached::kStart),
       ""},
      {"the directory comes first",
       [](BbsTree&) {},
       {"-L100"},
       1,
       FatalReport({},
                   "Error: The BBS directory comes first, as in QUORVANE C:\\EZY -L10 -E20 -U3 -S1",
                   Reached::kStart),
       ""},
      {"user base directory without its backslash",
       [](BbsTree& t) {
         t.user_base_dir = "C:\\EZY\\USERS";
         t.Write({{"A", 20, 0}});
       },
       args, 1,
       FatalReport({}, "Error: Cannot locate C:\\EZY\\USERSUSERS.BBS", Reached::kStart,
                   "The file ROOT/EZY/USERSUSERS.BBS does not exist"),
       ""},
      {"-U outside 1..1536",
       [](BbsTree&) {},
       {"C:\\NOWHERE", "-U0", "-S0"},
       1,
       FatalReport({}, "Error: -U0 is out of range: -U takes a message area from 1 to 1536",
                   Reached::kStart),
       ""},
      {"-S outside 1..1536",
       [](BbsTree&) {},
       {"C:\\NOWHERE", "-S1537"},
       1,
       FatalReport({}, "Error: -S1537 is out of range: -S takes a message area from 1 to 1536",
                   Reached::kStart),
       ""},
      {"the words are read in order",
       [](BbsTree&) {},
       {"C:\\NOWHERE", "-S0", "-U$FFFF"},
       1,
       FatalReport({}, "Error: -S0 is out of range: -S takes a message area from 1 to 1536",
                   Reached::kStart),
       ""},
      {"short CONFIG.EZY",
       resize("EZY/CONFIG.EZY", 6143),
       args,
       100,
       {},
       "run-time error 100 reading C:\\EZY\\CONFIG.EZY"},
      {"short CONSTANT.EZY",
       resize("EZY/CONSTANT.EZY", 1510),
       args,
       100,
       {},
       "run-time error 100 reading C:\\EZY\\CONSTANT.EZY"},
      {"USERS.BBS ends in part of a record",
       resize("EZY/USERS/USERS.BBS", 5 * 128 - 1),
       args,
       100,
       {},
       "run-time error 100 reading C:\\EZY\\USERS\\USERS.BBS"},
      {"USERSEXT.BBS short of a partner",
       resize("EZY/USERS/USERSEXT.BBS", 5 * 320 - 1),
       args,
       100,
       {},
       "run-time error 100 reading C:\\EZY\\USERS\\USERSEXT.BBS"},
      {"missing template, found before the walk", remove("work/USERMSG.TXT"), args, 1,
       FatalReport({}, "Error: Cannot locate USERMSG.TXT", Reached::kSettings,
                   "The file ROOT/work/USERMSG.TXT does not exist"),
       ""},
      {"a template that is no regular file",
       [](BbsTree& t) {
         fs::remove(t.work_dir() + "/USERMSG.TXT");
         ::mkfifo((t.work_dir() + "/USERMSG.TXT").c_str(), 0644);
       },
       args, 1,
       FatalReport({}, "Error: Cannot locate USERMSG.TXT", Reached::kSettings,
                   "ROOT/work/USERMSG.TXT is not a regular file"),
       ""},
      {"the area directories are missing, the user area's named first", remove("EZY/MSG/AREA1"),
       args, 1,
       FatalReport({}, "Error: Cannot locate C:\\EZY\\MSG\\AREA1\\", Reached::kSettings,
                   "The directory ROOT/EZY/MSG/AREA1 does not exist"),
       ""},
      {"the SysOp area's directory is missing",
       remove("EZY/MSG/AREA2"),
       {"C:\\EZY", "-L10", "-E20", "-U3", "-S102"},
       1,
       {kBannerLine, Rule(), BulletLine(" Using EzyCom v1.21g"),
        BulletLine(Settings(20, 10, 3, 102)),
        BulletLine(" Error: Cannot locate C:\\EZY\\MSG\\AREA2\\"),
        BulletLine(" The directory ROOT/EZY/MSG/AREA2 does not exist" + kNothingTouched), Rule()},
       ""},
      {"a full user area",
       [](BbsTree& t) {
         WriteFile(t.msg_dir() + "/AREA1/MH00003.BBS", {});
         fs::resize_file(t.msg_dir() + "/AREA1/MH00003.BBS", 65535 * 186);
       },
       args, 1, FatalReport({}, "Error: Message area 3 is full", Reached::kWalk, kFullWhy), ""},
      {"a full SysOp area",
       [](BbsTree& t) {
         WriteFile(t.msg_dir() + "/AREA1/MH00002.BBS", {});
         fs::resize_file(t.msg_dir() + "/AREA1/MH00002.BBS", 65535 * 186);
       },
       args, 1, FatalReport({}, "Error: Message area 2 is full", Reached::kWalk, kFullWhy), ""},
      {"read-only MSGFAST.BBS",
       [](BbsTree& t) {
         WriteFile(t.msg_dir() + "/MSGFAST.BBS", {});
         ::chmod((t.msg_dir() + "/MSGFAST.BBS").c_str(), 0444);
       },
       args,
       13,
       {},
       "run-time error 13 opening C:\\EZY\\MSG\\MSGFAST.BBS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    BbsTree tree(7);
    tree.Write(
        {{"ALPHA BRAVO", 20, 0}, {"CHARLIE", 20, 0}, {"DELTA", 20, 0}, {"E", 1, 0}, {"F", 1, 0}});
    tree.WriteTemplate("Dear @FIRSTNAME@\r\n");
    c.damage(tree);
    const Bytes users_before =
        FileExists(tree.users_path()) ? ReadFile(tree.users_path()) : Bytes{};
    const auto rooted = [&tree](std::string text) {
      for (size_t at = text.find("ROOT"); at != std::string::npos; at = text.find("ROOT", at)) {
        text.replace(at, 4, tree.root());
      }
      return text;
    };
    const RunResult r = RunQuorvane(
        c.args, tree.work_dir(), c.drive_c == "-" ? tree.root() : rooted(c.drive_c), kNow, c.env);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (!c.lines.empty()) {
      std::vector<std::string> want;
      for (const std::string& line : c.lines) want.push_back(rooted(line));
      EXPECT_EQ(r.lines, want);
      // Standard error has the same error lines (from the error to the rule).
      std::string err;
      bool in_error = false;
      const std::string bullet = BulletLine(" ");
      for (size_t i = 0; i + 1 < want.size(); ++i) {
        in_error |= want[i].find(" Error: ") != std::string::npos;
        if (in_error) err += "quorvane: " + want[i].substr(bullet.size()) + "\n";
      }
      EXPECT_EQ(r.err, err);
    } else {
      EXPECT_NE(r.err.find("quorvane: " + c.err), std::string::npos) << r.err;
    }
    // No user was lowered: every record is as it was.
    if (FileExists(tree.users_path())) {
      EXPECT_EQ(ReadFile(tree.users_path()), users_before);
    }
    // No message text without its header, and no work file.
    EXPECT_FALSE(FileExists(tree.work_dir() + "/SYSOPMSG.TXT"));
  }
}

// The template is read once, before the walk, and kept: one that vanishes
// afterwards changes nothing of the run.
class VanishingTemplateHost : public quorvane::HostWrapper {
 public:
  using HostWrapper::HostWrapper;
  int Open(std::string_view dos_path, quorvane::OpenMode mode,
           std::unique_ptr<quorvane::File>* file) override {
    if (dos_path == "USERMSG.TXT" && ++template_opens > 1) return ENOENT;
    return HostWrapper::Open(dos_path, mode, file);
  }
  int template_opens = 0;
};

TEST_F(RunTest, TheTemplateIsReadOnceBeforeTheWalk) {
  WriteStandardTree();
  TestHost host(tree_.root());
  VanishingTemplateHost vanishing(&host);
  const std::string old = fs::current_path();
  fs::current_path(tree_.work_dir());
  const int status = quorvane::RunQuorvane({"C:\\EZY", "-L10", "-E20", "-U3", "-S2"}, &vanishing);
  fs::current_path(old);
  EXPECT_EQ(status, 0) << host.out;
  EXPECT_EQ(vanishing.template_opens, 1);
  EXPECT_EQ(ReadArea(tree_.msg_dir(), 3).size(), 3u);
}

TEST_F(RunTest, AFailedPostingLeavesThatUserToTheNextRun) {
  WriteStandardTree();
  const Bytes before = ReadFile(tree_.users_path());
  // The user area's directory is a file: the first notice cannot be posted.
  fs::remove_all(tree_.msg_dir() + "/AREA2");
  WriteText(tree_.msg_dir() + "/AREA2", "not a directory");
  RunResult r = Run({"C:\\EZY", "-L10", "-E20", "-U101", "-S1"});
  EXPECT_EQ(r.status, 1) << r.err;  // found before the walk
  EXPECT_EQ(r.lines.at(r.lines.size() - 3),
            BulletLine(" Error: Cannot locate C:\\EZY\\MSG\\AREA2\\"));
  EXPECT_EQ(
      r.lines.at(r.lines.size() - 2),
      BulletLine(" " + tree_.msg_dir() + "/AREA2 is a file, not a directory" + kNothingTouched));
  EXPECT_EQ(ReadFile(tree_.users_path()), before);
  // Mended, the next run finds every due user again.
  fs::remove(tree_.msg_dir() + "/AREA2");
  MakeDirs(tree_.msg_dir() + "/AREA2");
  r = Run({"C:\\EZY", "-L10", "-E20", "-U101", "-S1"});
  EXPECT_EQ(r.lines, Report({"ALPHA BRAVO", "FOXTROT", "GOLF"}, Settings(20, 10, 101, 1)));
  ExpectUsersLowered(before, {0, 3, 4}, 10);
}

TEST_F(RunTest, ExtraPartnerRecordsAreNeverRead) {
  users_ = {{"A", 20, 0}, {"B", 20, 0}};
  tree_.Write(users_);
  tree_.WriteTemplate("x");
  Bytes ext = ReadFile(tree_.users_ext_path());
  const Bytes extra = tree_.UserExtRecord({"X", 20, 0});
  ext.insert(ext.end(), extra.begin(), extra.end());
  ext.push_back(7);  // and a torn record after it
  WriteFile(tree_.users_ext_path(), ext);
  const RunResult r = Run({"C:\\EZY", "-E20"});
  EXPECT_EQ(r.lines, Report({"A", "B"}, Settings(20, 1, 1, 1)));
  EXPECT_EQ(ReadFile(tree_.users_ext_path()), ext);
}

TEST_F(RunTest, MacrosFillTheNoticesAndNamesGoIntoTheSummaryReadable) {
  users_ = {{"J@NE DOE", 20, 0, "j@", "L@C"},
            {"@SYSOPNAME@", 20, 0, "", ""},
            {"CTRL\x1AZ\rCR", 20, 0, "a", "b"}};
  tree_.Write(users_);
  tree_.WriteTemplate(
      "@FULLNAME@|@FIRSTNAME@|@LASTNAME@|@ALIAS@|@LOCATION@|@SECURITY@\r\n"
      "@sysopname@|@SysopAlias@|@BBSNAME@|@BBSLOCATION@\r\n");
  // A work file left by an earlier run is erased before the walk (the
  // names in it are no use to anyone), and said so.
  WriteText(tree_.work_dir() + "/SYSOPMSG.TXT", std::string(5000, 'J') + "\r\n");
  const RunResult r = Run({"C:\\EZY", "-L10", "-E20", "-U5", "-S6"});
  std::vector<std::string> want =
      Report({"J@NE DOE", "@SYSOPNAME@", "CTRL\u2192Z\u266aCR"}, Settings(20, 10, 5, 6));
  want.insert(want.begin() + 4, BulletLine(" Erased SYSOPMSG.TXT, which an earlier night left"));
  EXPECT_EQ(r.lines, want);
  const std::string constants = "Sysop Name|The Boss|Test BBS|Testville\r";
  EXPECT_EQ(ReadText(Msg("AREA1/MT00005.BBS")),
            "J@NE DOE|J@NE|DOE|j@|L@C|10\r" + constants + std::string(1, '\0') +
                "@SYSOPNAME@||@SYSOPNAME@|||10\r" + constants + std::string(1, '\0') +
                "CTRL Z CR|CTRL|Z CR|a|b|10\r" + constants + std::string(1, '\0'));
  // The header keeps the name as stored (the BBS matches mail on it).
  EXPECT_EQ(ReadArea(tree_.msg_dir(), 5).at(2).to, "CTRL\x1AZ\rCR");
  // The SysOp is told the names with their control bytes as blanks: a CR
  // in a name cannot split the line.
  const std::string summary = ReadText(Msg("AREA1/MT00006.BBS"));
  EXPECT_NE(summary.find("\r\rJ@NE DOE, @SYSOPNAME@ & CTRL Z CR\r\r They have"), std::string::npos)
      << summary;
  EXPECT_EQ(summary.substr(summary.size() - 20), std::string("-- Quorvane v1.00a\r\0", 20));
  EXPECT_FALSE(FileExists(tree_.work_dir() + "/SYSOPMSG.TXT"));
}

TEST_F(RunTest, MoreThanAThousandExpiredAreAllCountedAndListed) {
  for (int i = 0; i < 1100; ++i) users_.push_back({"U" + std::to_string(i), 20, 0});
  tree_.Write(users_);
  tree_.WriteTemplate("x");
  const RunResult r = Run({"C:\\EZY", "-L10", "-E20"});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.lines.size(), 5u + 1100 + 2);
  EXPECT_EQ(r.lines[5 + 1099], UserLine("U1099"));
  EXPECT_EQ(r.lines[5 + 1100], BulletLine(" Found 1100 expired users, done!"));
  const std::vector<Posted> messages = ReadArea(tree_.msg_dir(), 1);
  ASSERT_EQ(messages.size(), 1101u);
  const std::string& summary = messages.back().text;
  EXPECT_NE(summary.find("U0, U1, U2"), std::string::npos);
  EXPECT_NE(summary.find("U1098 & U1099\r"), std::string::npos);
  EXPECT_EQ(U16(ReadFile(Msg("MSGCOUNT.BBS")), 0), 1101);
}

TEST_F(RunTest, DamagedLengthBytesReadAsTheFieldAndTheRecordStaysWhole) {
  tree_.Write({{"X", 20, 0}});
  tree_.WriteTemplate("@FULLNAME@|@ALIAS@|@LOCATION@\r\n");
  Bytes users = ReadFile(tree_.users_path());
  users[0] = 255;   // Name holds 35 at most
  users[36] = 255;  // Alias 35 at most: the password behind it is never read
  WriteFile(tree_.users_path(), users);
  Bytes ext = ReadFile(tree_.users_ext_path());
  ext[0] = 200;  // Location 129 at most
  WriteFile(tree_.users_ext_path(), ext);
  const std::string name(users.begin() + 1, users.begin() + 36);
  const RunResult r = Run({"C:\\EZY", "-L100", "-E20"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadArea(tree_.msg_dir(), 1)[0].to, name);
  const std::string text = ReadArea(tree_.msg_dir(), 1)[0].text;
  const std::string line = name + "|" + std::string(users.begin() + 37, users.begin() + 72) + "|" +
                           std::string(ext.begin() + 1, ext.begin() + 130);
  std::string readable = line.substr(0, 79);  // control bytes of the fields as blanks
  for (char& c : readable) {
    if (uint8_t(c) < 32 || uint8_t(c) == 127) c = ' ';
  }
  EXPECT_EQ(text, readable + "\r");
  users[88] = 100;
  users[89] = 0;
  EXPECT_EQ(ReadFile(tree_.users_path()), users);
}

// A template whose CR LF straddles the reader's 16 KiB block, and a summary
// whose work file passes the 32 KiB write buffer: both come through whole.
TEST_F(RunTest, LongTemplatesAndSummariesComeThroughWhole) {
  // 1000 names of 35 characters: two to a line, a work file of over 37 KB.
  for (int i = 0; i < 1000; ++i) {
    const std::string n = std::to_string(100000 + i);
    users_.push_back({"NAME " + std::string(24, 'A' + char(i % 26)) + n, 20, 0});
  }
  tree_.Write(users_);
  // 16383 bytes before the first CR, so that its LF is the first byte of the
  // reader's second block; a lone LF would make an extra line here.
  std::string text(16383, 'x');
  text += "\r\nsecond\r\nthird";
  tree_.WriteTemplate(text);
  const RunResult r = Run({"C:\\EZY", "-L10", "-E20", "-U3", "-S2"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<Posted> notices = ReadArea(tree_.msg_dir(), 3);
  ASSERT_EQ(notices.size(), 1000u);
  EXPECT_EQ(notices[999].text, std::string(79, 'x') + "\rsecond\rthird\r");
  std::string summary =
      "The following users have had their security dropped down to 10 due to the\r"
      "expiry of their regodates:\r\r";
  for (size_t i = 0; i < 1000; i += 2) {
    summary += users_[i].name + (i + 2 == 1000 ? " & " : ", ") + users_[i + 1].name + "\r";
  }
  summary +=
      "\r They have been notified of \rtheir loss of access via area #3.\r\r-- Quorvane v1.00a\r";
  ASSERT_EQ(ReadArea(tree_.msg_dir(), 2).size(), 1u);
  EXPECT_EQ(ReadArea(tree_.msg_dir(), 2)[0].text, summary);
  EXPECT_GT(summary.size(), 32u * 1024);
}

// The report in its colours on a terminal (the console's rules are its
// own test's).
TEST(RunColourTest, TheBannerInWhiteAndEachStatusAfterABlueSquare) {
  TestHost host("");
  host.terminal = true;
  host.env = {{"TERM", "xterm"}};
  EXPECT_EQ(quorvane::RunQuorvane({}, &host), 1);
  EXPECT_EQ(host.out.substr(0, 7), "\x1b[0;97m");  // the banner in white
  EXPECT_NE(host.out.find("\x1b[0;94m \u25A0\x1b[0;97m Nothing done"), std::string::npos);
  EXPECT_EQ(host.out.substr(host.out.size() - 5), "\n\x1b[0m");  // reset at the end
}

}  // namespace
}  // namespace qt
