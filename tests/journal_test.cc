// The journal end to end: names come from it whatever becomes of the
// records, a failed night's warnings' message is owed like its summary,
// and years of nights cost a quiet night nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "journal/line_format.h"
#include "test_support.h"

namespace qt {
namespace {

namespace fs = std::filesystem;

// Removes record 0 of both user files, as the BBS's pack does.
void PackAwayTheFirstRecord(const BbsTree& tree) {
  Bytes users = ReadFile(tree.users_path());
  Bytes ext = ReadFile(tree.users_ext_path());
  users.erase(users.begin(), users.begin() + 128);
  ext.erase(ext.begin(), ext.begin() + 320);
  WriteFile(tree.users_path(), users);
  WriteFile(tree.users_ext_path(), ext);
}

TEST(JournalTest, NamesComeFromTheJournalWhateverBecomesOfTheRecords) {
  BbsTree tree(81);
  tree.Write({{"GONE SOON", 5, kLongAgo},
              {"ALPHA", 20, kLongAgo},
              {"BRAVO", 20, kLongAgo},
              {"CHARLIE", 20, kLongAgo}});
  tree.WriteTemplate("x\r\n");
  ASSERT_EQ(RunWithAreaLocked(tree, 2, kArgs, tree.work_dir(), kNow).status, 33);
  // The three were lowered and their summary is owed. Then the SysOp packs
  // the user file (every record moves up one) and BRAVO renews.
  PackAwayTheFirstRecord(tree);
  Bytes users = ReadFile(tree.users_path());
  users[128 + 88] = 30;
  WriteFile(tree.users_path(), users);
  const RunResult r = RunQuorvane(kArgs, tree.work_dir(), tree.root(), "2026-12-23 01:00:00");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(SummaryNameCounts(tree.msg_dir(), 2),
            (std::map<std::string, int>{{"ALPHA", 1}, {"BRAVO", 1}, {"CHARLIE", 1}}));
  EXPECT_EQ(ReadArea(tree.msg_dir(), 3).size(), 3u);  // nobody notified twice
  EXPECT_EQ(U16(ReadFile(tree.users_path()), 128 + 88), 30);
}

TEST(JournalTest, AFailedNightsWarningsMessageIsPostedByTheNextRunOnce) {
  BbsTree tree(82);
  tree.Write({{"SOON ONE", 20, RegoWord(2026, 12, 25)},
              {"SOON TWO", 20, RegoWord(2026, 12, 27)},
              {"LATER", 20, RegoWord(2027, 6, 1)}});
  tree.WriteTemplate("x\r\n");
  WriteText(tree.work_dir() + "/USERWARN.TXT", "Renew by @REGODATE@\r\n");
  std::vector<std::string> args = kArgs;
  args.push_back("-W7");
  ASSERT_EQ(RunWithAreaLocked(tree, 2, args, tree.work_dir(), kNow).status, 33);
  EXPECT_EQ(ReadArea(tree.msg_dir(), 3).size(), 2u);
  EXPECT_TRUE(ReadArea(tree.msg_dir(), 2).empty());
  for (const char* night : {"2026-12-23 01:00:00", "2026-12-24 01:00:00"}) {
    const RunResult r = RunQuorvane(args, tree.work_dir(), tree.root(), night);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
  const std::vector<Posted> sysop = ReadArea(tree.msg_dir(), 2);
  ASSERT_EQ(sysop.size(), 1u);
  EXPECT_EQ(sysop[0].subject, "Warned User(s)");
  EXPECT_NE(sysop[0].text.find("SOON ONE & SOON TWO"), std::string::npos) << sysop[0].text;
  EXPECT_EQ(ReadArea(tree.msg_dir(), 3).size(), 2u);  // nobody warned twice
}

// The key the version before wrote for the BBS of tree: device and inode
// of the directory of USERS.BBS.
std::string BbsKey(const BbsTree& tree) {
  struct stat st;
  EXPECT_EQ(::stat(tree.Host("EZY/USERS").c_str(), &st), 0);
  char key[64];
  std::snprintf(key, sizeof key, "%llx:%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return key;
}

// A quorvane run whose data (heap and all) may not grow past limit bytes:
// with more it fails (out of memory). Its exit status.
int RunWithDataLimit(const BbsTree& tree, const std::string& now, rlim_t limit) {
  std::vector<std::string> args = kArgs;
  args.push_back("-W7");
  return RunChild(Child{QUORVANE_BINARY,
                        args,
                        tree.work_dir(),
                        tree.root(),
                        now,
                        {},
                        [limit] {
                          const struct rlimit data { limit, limit };
                          ::setrlimit(RLIMIT_DATA, &data);
                        }})
      .status;
}

// The journal line that heads a journal of tree.
std::string JournalHead(const BbsTree& tree) {
  return "2016-01-01 00:00:00 - journal" + SignField(tree) +
         " home=" + fs::canonical(tree.Host("EZY/USERS")).string() + "\r\n";
}

// Ten years of nightly runs, as the journal holds them: each night a user
// lowered and summarised, and, among the last nights, a run that died
// before its summary and a warning whose RegoDate is still to come. The
// next night posts what is owed and remembers the warning; the journal is
// rotated: every run leaves it for the archive, its lines then its ran
// line; a quiet night then reads a small journal, and the next rotation
// only appends to the archive.
TEST(JournalTest, TenYearsOfNightsCostAQuietNightNothing) {
  BbsTree tree(83);
  tree.Write({{"OWED ONE", 10, kLongAgo},
              {"SOON", 20, RegoWord(2026, 12, 26)},
              {"QUIET", 20, RegoWord(2030, 1, 1)}});
  tree.WriteTemplate("x\r\n");
  WriteText(tree.work_dir() + "/USERWARN.TXT", "Renew by @REGODATE@\r\n");
  const std::string start_tail = " W=7 home=/srv/bbs dir=C:\\EZY\\";
  std::string log = JournalHead(tree);
  char stamp[32], id[48];
  for (int night = 0; night < 3650; ++night) {
    // Nights of 2016 to 2026, each its own run id.
    const int year = 2016 + night / 365, day_of_year = night % 365;
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d 01:00:00", year, 1 + day_of_year / 31,
                  1 + day_of_year % 28);
    std::snprintf(id, sizeof id, "R%04d%02d%02d010000-%d", year, 1 + day_of_year / 31,
                  1 + day_of_year % 28, 1000 + night);
    const std::string at = std::string(stamp) + " " + id + " ";
    log += at + "start L=10 E=20 U=3 S=2" + start_tail + "\r\n";
    log += at + "notice record=9 old=20 new=10 area=3 at=" + std::to_string(night) + " name=GONE " +
           std::to_string(night) + "\r\n";
    log += at + "posted area=3 at=" + std::to_string(night) +
           " first=" + std::to_string(night + 1) + " count=1\r\n";
    log += at + "lowered area=3 at=" + std::to_string(night) + "\r\n";
    log += at + "sumintent covers=" + id + " area=2 at=" + std::to_string(night) + " names=1\r\n";
    log +=
        at + "summary covers=" + id + " area=2 msg=" + std::to_string(night + 1) + " names=1\r\n";
    log += at + "end lowered=1 done\r\n";
  }
  // Two nights ago a run died after lowering OWED ONE; last night SOON was
  // warned of 12-26-2026, and the SysOp told.
  log += "2026-12-20 01:00:00 R20261220010000-77 start L=10 E=20 U=3 S=2" + start_tail + "\r\n";
  log +=
      "2026-12-20 01:00:00 R20261220010000-77 notice record=0 old=20 new=10 area=3 at=5 name=OWED "
      "ONE\r\n";
  log += "2026-12-20 01:00:00 R20261220010000-77 posted area=3 at=5 first=6 count=1\r\n";
  log += "2026-12-20 01:00:00 R20261220010000-77 lowered area=3 at=5\r\n";
  log += "2026-12-21 01:00:00 R20261221010000-78 start L=10 E=20 U=3 S=2" + start_tail + "\r\n";
  log +=
      "2026-12-21 01:00:00 R20261221010000-78 warning record=1 rego=12-26-2026 area=3 at=7 "
      "name=SOON\r\n";
  log += "2026-12-21 01:00:00 R20261221010000-78 posted area=3 at=7 first=8 count=1\r\n";
  log +=
      "2026-12-21 01:00:00 R20261221010000-78 warnsummary covers=R20261221010000-78 area=2 msg=1 "
      "names=1\r\n";
  WriteText(tree.journal_path(), log);
  ASSERT_GT(log.size(), 1000000u);

  std::vector<std::string> args = kArgs;
  args.push_back("-W7");
  const RunResult next = RunQuorvane(args, tree.work_dir(), tree.root(), kNow);
  EXPECT_EQ(next.status, 0) << next.out << next.err;
  EXPECT_EQ(SummaryNameCounts(tree.msg_dir(), 2), (std::map<std::string, int>{{"OWED ONE", 1}}));
  EXPECT_TRUE(ReadArea(tree.msg_dir(), 3).empty()) << "SOON was warned again";
  // Rotated: what still matters (the warning, whose date is to come)
  // carried into a small new journal; every other run in the archive, its
  // lines and then the one line that tells it.
  const std::string rotated = ReadText(tree.journal_path());
  EXPECT_LT(rotated.size(), 4096u) << rotated;
  EXPECT_NE(rotated.find(" warning record=1 rego=12-26-2026 "), std::string::npos) << rotated;
  const std::string archive = ReadText(tree.archive_path());
  // Each line carried with its check, the line as it was after it.
  const std::string first_run = SealedLines(
      "2016-01-01 01:00:00 R20160101010000-1000 start L=10 E=20 U=3 S=2" + start_tail + "\r\n");
  const size_t first_at = archive.find(first_run);
  ASSERT_NE(first_at, std::string::npos);
  const size_t ran_at =
      archive.find(SealedLines("2016-01-01 01:00:00 R20160101010000-1000 end lowered=1 done\r\n"));
  ASSERT_NE(ran_at, std::string::npos);
  const size_t ran_line = archive.find("\r\n", ran_at) + 2;
  EXPECT_EQ(archive.substr(ran_line, archive.find("\r\n", ran_line) + 2 - ran_line),
            SealedLines("2016-01-01 01:00:00 R20160101010000-1000 ran L=10 E=20 U=3 S=2 W=7 "
                        "lowered=1 warned=0 ended=1 status=0 undone=0 undo=0 full=" +
                        std::to_string(ran_line - first_at) + "\r\n"));
  EXPECT_NE(UnsealedText(archive).find("2025-12-01 01:00:00 R20251201010000-4649 notice record=9 "),
            std::string::npos);
  // Every night is still in quorvane-inspect runs.
  const RunResult runs = RunInspect({"runs", "C:\\EZY"}, tree.work_dir(), tree.root(), kNow);
  EXPECT_EQ(runs.status, 0) << runs.err;
  size_t nights = 0;
  for (const std::string& line : runs.lines)
    nights += line.find("        1       0  done") != std::string::npos;
  EXPECT_EQ(nights, 3650u);

  // A quiet night: the warning is still remembered, and the run fits in
  // 8 MiB of data.
  const rlim_t limit = kSanitized ? RLIM_INFINITY : rlim_t(8 << 20);
  EXPECT_EQ(RunWithDataLimit(tree, "2026-12-23 01:00:00", limit), 0);
  EXPECT_TRUE(ReadArea(tree.msg_dir(), 3).empty()) << "SOON was warned again";

  // The next rotation, its journal grown past the bound again, appends to
  // the archive and rewrites none of it.
  std::string grown = ReadText(tree.journal_path());
  for (int night = 0; grown.size() < 80 * 1024; ++night) {
    const std::string at = "2026-12-23 02:00:00 R20261223020000-" + std::to_string(night) + " ";
    grown += at + "start L=10 E=20 U=3 S=2" + start_tail + "\r\n" + at + "end lowered=0 done\r\n";
  }
  WriteText(tree.journal_path(), grown);
  EXPECT_EQ(RunQuorvane(args, tree.work_dir(), tree.root(), "2026-12-24 01:00:00").status, 0);
  const std::string appended = ReadText(tree.archive_path());
  EXPECT_EQ(appended.substr(0, archive.size()), archive);
  EXPECT_NE(UnsealedText(appended.substr(archive.size()))
                .find("R20261223020000-0 end lowered=0 done\r\n"),
            std::string::npos);
  EXPECT_LT(ReadText(tree.journal_path()).size(), 4096u);
}

// The log the version before kept in the current directory, shared by two
// BBSes: each BBS's first night makes its journal of its own lines, once
// (its owed summary posted once, its warning remembered), and leaves the
// file as it was for the other.
TEST(JournalTest, ALogLeftInTheWorkingDirectoryIsHonouredOnceByEachBbs) {
  BbsTree first(84), second(85);
  first.Write({{"FIRST OWED", 10, kLongAgo}, {"SOON", 20, RegoWord(2026, 12, 26)}});
  second.Write({{"SECOND OWED", 10, kLongAgo}});
  const std::string shared = first.work_dir();
  first.WriteTemplate("x\r\n");
  WriteText(shared + "/USERWARN.TXT", "Renew by @REGODATE@\r\n");
  // As that version wrote it: a start line naming its BBS by device and
  // inode, a batch lowered and its summary not yet posted; a warning given
  // and told.
  const auto start = [](const BbsTree& tree, const std::string& at) {
    return at + "start L=10 E=20 U=3 S=2 W=7 bbs=" + BbsKey(tree) +
           " home=" + tree.Host("EZY/USERS") + " dir=C:\\EZY\\\r\n";
  };
  const std::string a = "2026-12-21 01:00:00 R20261221010000-11 ";
  const std::string b = "2026-12-21 01:00:00 R20261221010000-12 ";
  const std::string legacy =
      start(first, a) + a + "notice record=0 old=20 new=10 area=3 at=0 name=FIRST OWED\r\n" + a +
      "warning record=1 rego=12-26-2026 area=3 at=0 name=SOON\r\n" + a +
      "posted area=3 at=0 first=1 count=2\r\n" + a + "lowered area=3 at=0\r\n" + a +
      "wsumintent covers=R20261221010000-11 area=2 at=0 names=1\r\n" + a +
      "warnsummary area=2 msg=1 names=1 covers=R20261221010000-11\r\n" + start(second, b) + b +
      "notice record=0 old=20 new=10 area=3 at=0 name=SECOND OWED\r\n" + b +
      "posted area=3 at=0 first=1 count=1\r\n" + b + "lowered area=3 at=0\r\n";
  WriteText(shared + "/QUORVANE.LOG", legacy);
  std::vector<std::string> args = kArgs;
  args.push_back("-W7");
  for (const char* night : {"2026-12-22 01:00:00", "2026-12-23 01:00:00", "2026-12-24 01:00:00"}) {
    for (const BbsTree* tree : {&first, &second}) {
      const RunResult r = RunQuorvane(args, shared, tree->root(), night);
      EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
  }
  EXPECT_EQ(SummaryNameCounts(first.msg_dir(), 2), (std::map<std::string, int>{{"FIRST OWED", 1}}));
  EXPECT_EQ(SummaryNameCounts(second.msg_dir(), 2),
            (std::map<std::string, int>{{"SECOND OWED", 1}}));
  EXPECT_TRUE(ReadArea(first.msg_dir(), 3).empty()) << "SOON was warned again";
  EXPECT_EQ(ReadText(shared + "/QUORVANE.LOG"), legacy);
  EXPECT_EQ(ReadText(first.journal_path()).find("SECOND"), std::string::npos);
  EXPECT_EQ(ReadText(second.journal_path()).find("FIRST"), std::string::npos);
}

// "STAMP ID " of the first start line of a journal's text.
std::string FirstStartPrefix(const std::string& log) {
  const size_t start = log.find(" start ");
  const size_t line = log.rfind("\r\n", start) + 2;
  return log.substr(line, quorvane::kStampSize + 1) + IdOfLineAt(log, start) + " ";
}
std::string FirstRunIdOf(const std::string& log) { return IdOfLineAt(log, log.find(" start ")); }

// Nights started from different working directories keep one journal, the
// one beside USERS.BBS: a warning is given once, a night stopped after its
// levels has its summary posted once by a night from elsewhere, and a
// third directory lists the night and undoes it.
TEST(JournalTest, NightsFromAnyDirectoryKeepOneJournal) {
  BbsTree tree(86);
  tree.Write(
      {{"ALPHA", 20, kLongAgo}, {"BRAVO", 20, kLongAgo}, {"SOON", 20, RegoWord(2026, 12, 25)}});
  tree.WriteTemplate("x\r\n");
  WriteText(tree.work_dir() + "/USERWARN.TXT", "Renew by @REGODATE@\r\n");
  const std::string other = tree.Host("other"), third = tree.Host("third");
  MakeDirs(other);
  MakeDirs(third);
  for (const char* name : {"/USERMSG.TXT", "/USERWARN.TXT"}) {
    WriteText(other + name, ReadText(tree.work_dir() + name));
  }
  std::vector<std::string> args = kArgs;
  args.push_back("-W7");
  // Stopped between its levels and its summary (the SysOp area held).
  ASSERT_EQ(RunWithAreaLocked(tree, 2, args, tree.work_dir(), kNow).status, 33);
  for (const char* night : {"2026-12-23 01:00:00", "2026-12-24 01:00:00"}) {
    const RunResult r = RunQuorvane(args, other, tree.root(), night);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
  ExpectExactlyOnce(tree.root(), Expected{{"ALPHA", "BRAVO"}, {"SOON"}});
  EXPECT_FALSE(FileExists(other + "/QUORVANE.LOG"));
  EXPECT_FALSE(FileExists(tree.work_dir() + "/QUORVANE.LOG"));

  const RunResult runs = RunInspect({"runs", "C:\\EZY"}, third, tree.root(), kNow);
  ASSERT_EQ(runs.status, 0) << runs.err;
  const std::string id = FirstRunIdOf(ReadText(tree.journal_path()));
  EXPECT_NE(runs.out.find(RunsLine(id, "2026-12-22 10:20:31", 2, 1, "stopped 33")),
            std::string::npos)
      << id << "\n"
      << runs.out;
  const RunResult undo =
      RunQuorvane({"C:\\EZY", "--undo", id}, third, tree.root(), "2026-12-24 09:00:00");
  EXPECT_EQ(undo.status, 0) << undo.out << undo.err;
  const Bytes users = ReadFile(tree.users_path());
  EXPECT_EQ(U16(users, 88), 20);
  EXPECT_EQ(U16(users, 128 + 88), 20);
}

// A BBS whose files are copied away and back (new inodes, as a restore
// makes them), or moved to another place: its journal goes with it, and a
// night stopped between its levels and its summary has that summary posted
// once, by the next night there.
TEST(JournalTest, ABbsCopiedBackOrMovedKeepsWhatItIsOwed) {
  for (const bool moved : {false, true}) {
    SCOPED_TRACE(moved ? "moved" : "copied back in place");
    BbsTree tree(87);
    tree.Write({{"ALPHA", 20, kLongAgo}, {"BRAVO", 20, kLongAgo}});
    tree.WriteTemplate("x\r\n");
    ASSERT_EQ(RunWithAreaLocked(tree, 2, kArgs, tree.work_dir(), kNow).status, 33);
    TempDir elsewhere;
    fs::copy(tree.root(), elsewhere.path(), fs::copy_options::recursive);
    std::string root = tree.root();
    if (moved) {
      root = elsewhere.path();
    } else {
      fs::remove_all(tree.Host("EZY"));
      fs::copy(elsewhere.path() + "/EZY", tree.Host("EZY"), fs::copy_options::recursive);
    }
    for (const char* night : {"2026-12-23 01:00:00", "2026-12-24 01:00:00"}) {
      const RunResult r = RunQuorvane(kArgs, root + "/work", root, night);
      EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
    ExpectExactlyOnce(root, Expected{{"ALPHA", "BRAVO"}, {}});
  }
}

// count nights of tree, an hour apart from the first of the month on, in
// this process: so many starts of the program would cost a test its time,
// not test anything more.
void QuietNights(const BbsTree& tree, int year, int month, int count) {
  for (int night = 0; night < count; ++night) {
    char now[32];
    std::snprintf(now, sizeof now, "%04d-%02d-%02d %02d:30:00", year, month, 1 + night / 24,
                  night % 24);
    ASSERT_EQ(RunOnFakeClock(tree, kArgs, tree.work_dir(), now).status, 0) << now;
  }
}

// On tree, a night that lowers ALPHA and BRAVO (its id into *id), then
// 500 quiet nights, by which the night's lines have left the journal.
void ANightThenQuietOnes(BbsTree* tree, std::string* id) {
  tree->Write(
      {{"ALPHA", 20, kLongAgo}, {"BRAVO", 20, kLongAgo}, {"LATER", 20, RegoWord(2030, 1, 1)}});
  tree->WriteTemplate("x\r\n");
  ASSERT_EQ(RunQuorvane(kArgs, tree->work_dir(), tree->root(), "2026-11-30 01:00:00").status, 0);
  *id = FirstRunIdOf(ReadText(tree->journal_path()));
  ASSERT_NO_FATAL_FAILURE(QuietNights(*tree, 2026, 12, 500));
}

// A night followed by 500 quiet ones: its lines are in the archive by then,
// and quorvane-inspect runs still lists it and --undo still restores it.
TEST(JournalTest, ANightFiveHundredQuietNightsAgoIsListedAndUndone) {
  BbsTree tree(88);
  std::string id;
  ASSERT_NO_FATAL_FAILURE(ANightThenQuietOnes(&tree, &id));
  EXPECT_EQ(ReadText(tree.journal_path()).find(id), std::string::npos) << "not rotated";
  EXPECT_NE(ReadText(tree.archive_path()).find(id + " start "), std::string::npos);
  const RunResult runs = RunInspect({"runs", "C:\\EZY"}, tree.work_dir(), tree.root(), kNow);
  EXPECT_NE(runs.out.find(RunsLine(id, "2026-11-30 01:00:00", 2, 0, "done")), std::string::npos)
      << runs.out;
  const RunResult undo = RunQuorvane({"C:\\EZY", "--undo", id}, tree.work_dir(), tree.root(), kNow);
  EXPECT_EQ(undo.status, 0) << undo.out << undo.err;
  const Bytes users = ReadFile(tree.users_path());
  EXPECT_EQ(U16(users, 88), 20);
  EXPECT_EQ(U16(users, 128 + 88), 20);
  // The undo's lines of that run leave the journal with the next rotation
  // (appended with the run they undid, whose lines stay as they are): the
  // run is still listed once, undone, and the undo with the users it put
  // back; a second undo finds nothing to do.
  const std::string journal = ReadText(tree.journal_path());
  const size_t undo_start = journal.rfind(" undo=" + id + " ");
  ASSERT_NE(undo_start, std::string::npos) << journal;
  const std::string undo_id = IdOfLineAt(journal, undo_start);
  ASSERT_NO_FATAL_FAILURE(QuietNights(tree, 2027, 1, 400));
  EXPECT_EQ(ReadText(tree.journal_path()).find(undo_id), std::string::npos) << "not rotated";
  const RunResult later =
      RunInspect({"runs", "C:\\EZY"}, tree.work_dir(), tree.root(), "2027-01-20 01:00:00");
  EXPECT_NE(later.out.find(RunsLine(id, "2026-11-30 01:00:00", 2, 0, "undone")), std::string::npos)
      << later.out;
  EXPECT_NE(later.out.find(undo_id), std::string::npos);
  EXPECT_NE(later.out.find("(an undo: 2 users restored)"), std::string::npos) << later.out;
  size_t listed = 0;
  for (size_t at = later.out.find(id + " "); at != std::string::npos;
       at = later.out.find(id + " ", at + 1)) {
    ++listed;
  }
  EXPECT_EQ(listed, 1u) << later.out;
  const RunResult again =
      RunQuorvane({"C:\\EZY", "--undo", id}, tree.work_dir(), tree.root(), "2027-01-20 01:00:00");
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_NE(again.out.find("The run was undone already"), std::string::npos) << again.out;
}

// A night older than the archive tells in full (400 days), whose lines
// are in the archive: --undo reads that run in full all the same, puts its
// users back and says so, once; before, it found nobody and said it had
// restored them.
TEST(JournalTest, ANightOlderThanTheArchiveTellsInFullIsUndoneAllTheSame) {
  BbsTree tree(88);
  std::string id;
  ASSERT_NO_FATAL_FAILURE(ANightThenQuietOnes(&tree, &id));
  ASSERT_EQ(ReadText(tree.journal_path()).find(id), std::string::npos) << "not rotated";
  const std::string later = "2028-01-20 01:00:00";
  const RunResult runs = RunInspect({"runs", "C:\\EZY"}, tree.work_dir(), tree.root(), later);
  EXPECT_NE(runs.out.find(RunsLine(id, "2026-11-30 01:00:00", 2, 0, "done")), std::string::npos)
      << runs.out;
  const RunResult undo =
      RunQuorvane({"C:\\EZY", "--undo", id}, tree.work_dir(), tree.root(), later);
  EXPECT_EQ(undo.status, 0) << undo.out << undo.err;
  EXPECT_NE(undo.out.find("(" + id + "): 2 users lowered from level 20 to level 10"),
            std::string::npos)
      << undo.out;
  EXPECT_NE(undo.out.find("Restored 2 users of the run of 2026-11-30 01:00:00"), std::string::npos)
      << undo.out;
  const Bytes users = ReadFile(tree.users_path());
  EXPECT_EQ(U16(users, 88), 20);
  EXPECT_EQ(U16(users, 128 + 88), 20);
  EXPECT_EQ(NameCounts(tree.msg_dir(), 2, "Restored User(s)"),
            (std::map<std::string, int>{{"ALPHA", 1}, {"BRAVO", 1}}));
  const RunResult again =
      RunQuorvane({"C:\\EZY", "--undo", id}, tree.work_dir(), tree.root(), "2028-01-21 01:00:00");
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_NE(again.out.find("The run was undone already"), std::string::npos) << again.out;
  EXPECT_EQ(U16(ReadFile(tree.users_path()), 88), 20);
}

// The same night in an archive of the version before, which kept of a run
// that old its one ran line (no full=, no lines of its own): the undo
// cannot know whom it lowered, and refuses rather than restore nobody.
TEST(JournalTest, ANightAnOldArchiveTellsInOneLineIsNotUndoneWithNobody) {
  BbsTree tree(88);
  std::string id;
  ASSERT_NO_FATAL_FAILURE(ANightThenQuietOnes(&tree, &id));
  std::string kept;
  const std::string archive = ReadText(tree.archive_path());
  for (size_t at = 0; at < archive.size();) {
    const size_t end = archive.find("\r\n", at) + 2;
    std::string line = archive.substr(at, end - at);
    at = end;
    if (line.find(" " + id + " ran ") != std::string::npos) {
      // As an archive of the version before tells it (its check made
      // anew, as a line of this version is carried).
      line = SealedLines(line.substr(0, line.find(" full=")) + "\r\n");
    } else if (line.find(" " + id + " ") != std::string::npos) {
      continue;
    }
    kept += line;
  }
  WriteText(tree.archive_path(), kept);
  const auto before = SnapshotWithoutLog(tree.root());
  const RunResult undo =
      RunQuorvane({"C:\\EZY", "--undo", id}, tree.work_dir(), tree.root(), "2028-01-20 01:00:00");
  EXPECT_NE(undo.out.find("Error: The journal keeps only one line of the run of 2026-11-30 "
                          "01:00:00 (" +
                          id + "), not who it lowered: it cannot be undone"),
            std::string::npos)
      << undo.out;
  EXPECT_TRUE(SnapshotWithoutLog(tree.root()) == before);
  EXPECT_EQ(U16(ReadFile(tree.users_path()), 88), 10);
}

// Lines appended to the journal by someone else are checked before they
// are believed: an intent whose notice is not the user's own (addressed to
// another, or not there), or whose levels are not its run's, sets no level
// and names nobody; it is dropped, with its reason, once.
TEST(JournalTest, AForgedNoticeSetsNoLevelAndPostsNothing) {
  BbsTree tree(89);
  tree.Write({{"OTHER", 20, kLongAgo}, {"VICTIM", 20, RegoWord(2030, 1, 1)}});
  tree.WriteTemplate("x\r\n");
  ASSERT_EQ(RunQuorvane(kArgs, tree.work_dir(), tree.root(), kNow).status, 0);
  ASSERT_EQ(ReadArea(tree.msg_dir(), 3).size(), 1u);  // OTHER's notice, message 1
  const std::string at = FirstStartPrefix(ReadText(tree.journal_path()));
  struct Forgery {
    const char* what;
    std::string lines;
  } const forgeries[] = {
      {"a notice posted as another user's message",
       at + "notice record=1 old=20 new=10 area=3 at=0 name=VICTIM\r\n" + at +
           "posted area=3 at=0 first=1 count=1\r\n"},
      {"a notice with levels its run never had",
       at + "notice record=1 old=20 new=65535 area=3 at=1 name=VICTIM\r\n"},
  };
  for (const Forgery& forgery : forgeries) {
    SCOPED_TRACE(forgery.what);
    WriteText(tree.journal_path(), ReadText(tree.journal_path()) + SealedLines(forgery.lines));
    const auto before = SnapshotWithoutLog(tree.root());
    for (const char* night : {"2026-12-23 01:00:00", "2026-12-24 01:00:00"}) {
      const RunResult r = RunQuorvane(kArgs, tree.work_dir(), tree.root(), night);
      EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
    EXPECT_TRUE(SnapshotWithoutLog(tree.root()) == before) << "a forged line was believed";
  }
  const std::string after = ReadText(tree.journal_path());
  size_t dropped = 0;
  for (size_t at_ = after.find(" why=unchecked name=VICTIM"); at_ != std::string::npos;
       at_ = after.find(" why=unchecked name=VICTIM", at_ + 1)) {
    ++dropped;
  }
  EXPECT_EQ(dropped, 2u) << after;
}

// An undo of a run that had left the journal for the archive, stopped
// before its "Restored User(s)" message (the SysOp area held past the
// wait): the users are back, and the next night, whose journal is far from
// its rotation, posts the message once; the night after posts nothing.
TEST(JournalTest, AnArchivedRunsUndoStoppedBeforeItsMessageIsToldByTheNextNight) {
  BbsTree tree(89);
  std::string id;
  ASSERT_NO_FATAL_FAILURE(ANightThenQuietOnes(&tree, &id));
  ASSERT_EQ(ReadText(tree.journal_path()).find(id), std::string::npos) << "not rotated";
  const RunResult undo =
      RunWithAreaLocked(tree, 2, {"C:\\EZY", "--undo", id}, tree.work_dir(), kNow);
  EXPECT_EQ(undo.status, 33) << undo.out << undo.err;
  const Bytes users = ReadFile(tree.users_path());
  EXPECT_EQ(U16(users, 88), 20);
  EXPECT_EQ(U16(users, 128 + 88), 20);
  const auto restored_messages = [&] {
    size_t count = 0;
    for (const Posted& m : ReadArea(tree.msg_dir(), 2)) count += m.subject == "Restored User(s)";
    return count;
  };
  EXPECT_EQ(restored_messages(), 0u);
  // Far from its rotation: what the next night learns of the undo it learns
  // from the journal and the archive, not from a rotation.
  ASSERT_LT(ReadText(tree.journal_path()).size(), 48u * 1024);  // 64 KiB rotates
  for (const char* night : {"2026-12-23 01:00:00", "2026-12-24 01:00:00"}) {
    const RunResult r = RunQuorvane(kArgs, tree.work_dir(), tree.root(), night);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(restored_messages(), 1u) << night;
  }
  const std::vector<Posted> sysop = ReadArea(tree.msg_dir(), 2);
  const auto told = std::find_if(sysop.begin(), sysop.end(),
                                 [](const Posted& m) { return m.subject == "Restored User(s)"; });
  ASSERT_NE(told, sysop.end());
  EXPECT_NE(told->text.find("ALPHA"), std::string::npos) << told->text;
  EXPECT_NE(told->text.find("BRAVO"), std::string::npos) << told->text;
}

// A rotation that cannot be made (the archive's name taken by a directory)
// never stops the night: one line says so, on both streams, and the night
// goes on with the journal as it is.
TEST(JournalTest, ARotationThatFailsLeavesTheNightGoing) {
  BbsTree tree(90);
  tree.Write({{"ALPHA", 20, kLongAgo}});
  tree.WriteTemplate("x\r\n");
  std::string journal = JournalHead(tree);
  for (int i = 0; i < 600; ++i) {
    const std::string at = "2026-12-01 01:00:00 R20261201010000-" + std::to_string(i) + " ";
    journal += at + "start L=10 E=20 U=3 S=2 W=0 home=/srv/bbs dir=C:\\EZY\\\r\n";
    journal += at + "end lowered=0 done\r\n";
  }
  WriteText(tree.journal_path(), journal);
  MakeDirs(tree.archive_path());
  const RunResult r = RunQuorvane(kArgs, tree.work_dir(), tree.root(), kNow);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  size_t told = 0;
  for (const std::string& line : r.lines)
    told += line.find("The journal was not rotated") != std::string::npos;
  EXPECT_EQ(told, 1u) << r.out;
  EXPECT_NE(r.err.find("The journal was not rotated"), std::string::npos) << r.err;
  ExpectExactlyOnce(tree.root(), Expected{{"ALPHA"}, {}});
  EXPECT_EQ(ReadText(tree.journal_path()).rfind(journal, 0), 0u) << "the journal was changed";
  EXPECT_FALSE(FileExists(tree.Host("EZY/USERS/QUORVANE.NEW")));
}

}  // namespace
}  // namespace qt
