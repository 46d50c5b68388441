// Hostile BBS trees, end to end: each ends with a clear error or a correct
// run, never a crash, and the console never shows a raw control byte.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <tuple>

#include "test_support.h"

namespace qt {
namespace {

namespace fs = std::filesystem;

TEST(HostileTest, TreesEndInAClearErrorOrACorrectRun) {
  struct Case {
    const char* what;
    std::function<void(BbsTree&)> make;
    std::set<int> statuses;  // what may end the run
    bool stops_at_first_posting = true;
  };
  const auto patch = [](const std::string& relative, size_t at, const std::string& bytes) {
    return [=](BbsTree& t) {
      Bytes data = ReadFile(t.Host(relative));
      std::copy(bytes.begin(), bytes.end(), data.begin() + long(at));
      WriteFile(t.Host(relative), data);
    };
  };
  const std::vector<User> users = {
      {"@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@", 20, 0, "@FULLNAME@@", "@"},
      {std::string("\x01\x02\x1B[2J\x07\x08\x7F\r\n\x1A\x00", 12), 20, 0, "\x1B]0;x\x07",
       "\xFF\xFE"},
      {"\xE9t\xE9 \x84\x94\x81 \xDB\xB0", 20, 0},
      {"normal user", 20, 0}};
  const std::vector<Case> cases = {
      {"names full of @, control bytes and bytes above 127", [](BbsTree&) {}, {0}},
      {"length bytes over capacity in every user field",
       [](BbsTree& t) {
         Bytes u = ReadFile(t.users_path());
         Bytes e = ReadFile(t.users_ext_path());
         for (size_t r = 0; r * 128 < u.size(); ++r) {
           u[r * 128] = 0xFF;
           u[r * 128 + 36] = 0xFF;
           e[r * 320] = 0xFF;
         }
         WriteFile(t.users_path(), u);
         WriteFile(t.users_ext_path(), e);
       },
       {0}},
      {"length bytes over capacity in CONSTANT.EZY", patch("EZY/CONSTANT.EZY", 0, "\xFF"), {0}},
      {"every CONSTANT.EZY text at 255",
       [](BbsTree& t) {
         Bytes c = ReadFile(t.Host("EZY/CONSTANT.EZY"));
         for (size_t at : {0, 9, 50, 86, 122}) c[at] = 0xFF;
         WriteFile(t.Host("EZY/CONSTANT.EZY"), c);
       },
       {0}},
      {"a message base directory of 255 random bytes",
       patch("EZY/CONFIG.EZY", 452, std::string(1, '\xFF')),
       {1, 2, 20, 36}},
      {"a user base directory that does not exist",
       [](BbsTree& t) {
         t.user_base_dir = "C:\\NOWHERE\\";
         t.Write({{"A", 20, 0}});
       },
       {1}},
      {"a user base directory that is a file",
       [](BbsTree& t) {
         t.user_base_dir = "C:\\EZY\\CONFIG.EZY\\";
         t.Write({{"A", 20, 0}});
       },
       {1}},
      {"a message base directory that does not exist",
       [](BbsTree& t) {
         t.msg_base_dir = "C:\\NOWHERE\\";
         t.Write({{"A", 20, 0}});
       },
       {1}},
      {"a message base directory that is a file",
       [](BbsTree& t) {
         t.msg_base_dir = "C:\\EZY\\CONFIG.EZY\\";
         t.Write({{"A", 20, 0}});
       },
       {1}},
      {"a message base directory without its backslash",
       [](BbsTree& t) {
         t.msg_base_dir = "C:\\EZY\\MSG";
         t.Write({{"A", 20, 0}});
       },
       {1}},
      {"an empty template", [](BbsTree& t) { t.WriteTemplate(""); }, {0}},
      {"a huge template",
       [](BbsTree& t) {
         std::string text;
         for (int i = 0; i < 20000; ++i) text += "line @FULLNAME@ " + std::to_string(i) + "\r\n";
         t.WriteTemplate(text);
       },
       {0}},
      {"a template line of 100000 characters without a line end",
       [](BbsTree& t) { t.WriteTemplate(std::string(100000, 'x')); },
       {0}},
      {"a template of control bytes",
       [](BbsTree& t) { t.WriteTemplate(std::string("\x1B[2J\x07\x00\x01@\n\n", 10)); },
       {0}},
      {"odd sizes of MSGEXPRT.BBS and MSGCOUNT.BBS",
       [](BbsTree& t) {
         WriteFile(t.msg_dir() + "/MSGEXPRT.BBS", t.RandomBytes(1));
         WriteFile(t.msg_dir() + "/MSGCOUNT.BBS", t.RandomBytes(3073));
       },
       {0}},
      {"read-only MSGEXPRT.BBS",
       [](BbsTree& t) {
         WriteFile(t.msg_dir() + "/MSGEXPRT.BBS", Bytes(1536, 0));
         ::chmod((t.msg_dir() + "/MSGEXPRT.BBS").c_str(), 0444);
       },
       {13}},
      {"read-only MSGCOUNT.BBS",
       [](BbsTree& t) {
         WriteFile(t.msg_dir() + "/MSGCOUNT.BBS", Bytes(3072, 0));
         ::chmod((t.msg_dir() + "/MSGCOUNT.BBS").c_str(), 0444);
       },
       {13}},
      {"an AREAn that is a file",
       [](BbsTree& t) {
         fs::remove_all(t.msg_dir() + "/AREA1");
         WriteText(t.msg_dir() + "/AREA1", "file");
       },
       {1}},
      {"a header file that is a directory",
       [](BbsTree& t) { MakeDirs(t.msg_dir() + "/AREA1/MH00003.BBS"); },
       {21}},
      {"a template that is a directory",
       [](BbsTree& t) {
         fs::remove(t.work_dir() + "/USERMSG.TXT");
         MakeDirs(t.work_dir() + "/USERMSG.TXT");
       },
       {1}},
      {"SYSOPMSG.TXT read-only: the night stops before it writes anything",
       [](BbsTree& t) {
         WriteText(t.work_dir() + "/SYSOPMSG.TXT", "old");
         ::chmod((t.work_dir() + "/SYSOPMSG.TXT").c_str(), 0444);
       },
       {13}},
  };
  int trees = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BbsTree tree(3);
    tree.Write(users);
    tree.WriteTemplate("Dear @FIRSTNAME@ @ALIAS@ @LOCATION@ @BBSNAME@ @SYSOPNAME@\r\n");
    c.make(tree);
    const Bytes users_before = ReadFile(tree.users_path());
    // What the hostile tree holds wrong already; the run adds nothing to it.
    const std::vector<std::string> problems_before = MessageBaseProblems(tree.msg_dir(), true);
    const RunResult r = RunQuorvane(kArgs, tree.work_dir(), tree.root());
    ++trees;
    EXPECT_TRUE(c.statuses.count(r.status)) << "status " << r.status << "\n" << r.out << r.err;
    for (char ch : r.out + r.err) {
      EXPECT_TRUE(uint8_t(ch) >= 32 || ch == '\n') << "control byte " << int(ch);
    }
    if (r.status == 0) {
      EXPECT_EQ(r.lines.back(), Rule());
    } else if (r.status == 1) {
      // The error, and maybe a line that says why, before the closing rule.
      const bool error_line =
          r.lines.at(r.lines.size() - 2).find(" Error: ") != std::string::npos ||
          r.lines.at(r.lines.size() - 3).find(" Error: ") != std::string::npos;
      EXPECT_TRUE(error_line) << r.out;
    } else {
      // The error, and for a file in the working directory where that is.
      EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
      EXPECT_EQ(r.err.rfind("quorvane: run-time error " + std::to_string(r.status), 0), 0u)
          << r.err;
      // These stop at the first posting: nobody was lowered.
      if (c.stops_at_first_posting) {
        EXPECT_EQ(ReadFile(tree.users_path()), users_before);
      }
    }
    for (const std::string& problem : MessageBaseProblems(tree.msg_dir())) {
      EXPECT_NE(std::find(problems_before.begin(), problems_before.end(), problem),
                problems_before.end())
          << "the run made a problem: " << problem;
    }
  }
  std::printf("hostile trees run: %d\n", trees);
}

// Only the directories CONFIG.EZY names, and the current directory, are
// written: with ".." in them, and without a drive, exactly where they say.
TEST(HostileTest, WritesGoWhereTheStoredDirectoriesSayAndNowhereElse) {
  BbsTree tree(4);
  tree.msg_base_dir = "C:\\EZY\\USERS\\..\\..\\ELSEWHERE\\MSG\\";
  tree.user_base_dir = "USERS\\";  // in the BBS directory, as the BBS started there reads it
  tree.Write({{"J..\\..\\..\\etc\\passwd", 20, 0}, {"/tmp/x", 20, 0}});
  MakeDirs(tree.Host("ELSEWHERE/MSG/AREA1"));
  tree.WriteTemplate("x\r\n");
  const auto before = Snapshot(tree.root());
  const RunResult r = RunQuorvane(kArgs, tree.work_dir(), tree.root());
  ASSERT_EQ(r.status, 0) << r.err;
  std::set<std::string> changed;
  const auto after = Snapshot(tree.root());
  for (const auto& [path, bytes] : after) {
    const auto it = before.find(path);
    if (it == before.end() || it->second != bytes) changed.insert(path);
  }
  for (const auto& [path, bytes] : before) {
    if (!after.count(path)) changed.insert(path + " (removed)");
  }
  EXPECT_EQ(changed,
            (std::set<std::string>{
                "EZY/USERS/USERS.BBS", "EZY/USERS/QUORVANE.LOG", "ELSEWHERE/MSG/AREA1/MH00002.BBS",
                "ELSEWHERE/MSG/AREA1/MT00002.BBS", "ELSEWHERE/MSG/AREA1/MH00003.BBS",
                "ELSEWHERE/MSG/AREA1/MT00003.BBS", "ELSEWHERE/MSG/MSGFAST.BBS",
                "ELSEWHERE/MSG/MSGEXPRT.BBS", "ELSEWHERE/MSG/MSGCOUNT.BBS"}));
}

// Every file the night writes that is a link at its name (an index, a text
// file, the work file) stops it before it writes anything, naming the file;
// the link's target is untouched. A directory that is a link is no fault.
TEST(HostileTest, ALinkAtTheNameOfAFileWrittenStopsTheNightBeforeItWrites) {
  const struct Case {
    const char* what;
    std::vector<std::string> links;  // relative to the root, each to a victim of its own
    int status;
    std::string named;  // the file the error names
  } cases[] = {
      {"MSGCOUNT.BBS", {"EZY/MSG/MSGCOUNT.BBS"}, 40, "C:\\EZY\\MSG\\MSGCOUNT.BBS"},
      {"the notices' text file",
       {"EZY/MSG/AREA1/MT00003.BBS"},
       40,
       "C:\\EZY\\MSG\\AREA1\\MT00003.BBS"},
      {"both", {"EZY/MSG/MSGCOUNT.BBS", "EZY/MSG/AREA1/MT00002.BBS"}, 40, ""},
      {"the journal", {"EZY/USERS/QUORVANE.LOG"}, 40, "C:\\EZY\\USERS\\QUORVANE.LOG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BbsTree tree(5);
    tree.Write({{"ALPHA", 20, 0}, {"BRAVO", 20, 0}});
    tree.WriteTemplate("x\r\n");
    MakeDirs(tree.Host("elsewhere"));
    for (size_t i = 0; i < c.links.size(); ++i) {
      const std::string victim = tree.Host("elsewhere/victim" + std::to_string(i));
      WriteText(victim, "precious\r\n");
      fs::create_symlink(victim, tree.Host(c.links[i]));
    }
    const auto before = SnapshotWithoutLog(tree.root());
    const RunResult r = RunQuorvane(kArgs, tree.work_dir(), tree.root());
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.err.find(c.named + " is a symbolic link: quorvane writes only regular files"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(SnapshotWithoutLog(tree.root()) == before) << "written before the stop";
  }
  // The message base's area directory a link to another disk: posted there.
  BbsTree tree(6);
  tree.Write({{"ALPHA", 20, 0}});
  tree.WriteTemplate("x\r\n");
  fs::remove(tree.msg_dir() + "/AREA1");
  MakeDirs(tree.Host("otherdisk/AREA1"));
  fs::create_directory_symlink(tree.Host("otherdisk/AREA1"), tree.msg_dir() + "/AREA1");
  const RunResult r = RunQuorvane(kArgs, tree.work_dir(), tree.root());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(ReadArea(tree.Host("otherdisk"), 3).size(), 1u);
}

// "C:\..\" is "C:\" in DOS: a message base directory that climbs above the
// drive's root stays inside the directory the drive is mapped to.
TEST(HostileTest, ADotDotAtTheRootOfADriveStaysThere) {
  BbsTree tree(7);
  const std::string outside = fs::path(tree.root()).filename().string() + "-OUTSIDE";
  tree.msg_base_dir = "C:\\..\\..\\" + outside + "\\MSG\\";
  tree.Write({{"ALPHA", 20, 0}});
  tree.WriteTemplate("x\r\n");
  MakeDirs(tree.Host(outside + "/MSG/AREA1"));
  const RunResult r = RunQuorvane(kArgs, tree.work_dir(), tree.root());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(ReadArea(tree.Host(outside + "/MSG"), 3).size(), 1u);
  EXPECT_FALSE(fs::exists(fs::path(tree.root()).parent_path() / outside));
}

// With umask 000, nothing the night creates (message files, indexes, the
// journal) is writable by others.
TEST(HostileTest, NothingCreatedIsWritableByOthersWhateverTheUmask) {
  BbsTree tree(8);
  tree.Write({{"ALPHA", 20, 0}, {"BRAVO", 20, 0}});
  tree.WriteTemplate("x\r\n");
  const auto before = Snapshot(tree.root());
  const mode_t old_mask = ::umask(0);
  const RunResult r = RunQuorvane(kArgs, tree.work_dir(), tree.root());
  ::umask(old_mask);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  size_t created = 0;
  for (const auto& entry : fs::recursive_directory_iterator(tree.root())) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = fs::relative(entry.path(), tree.root()).string();
    if (before.count(relative) != 0) continue;
    ++created;
    EXPECT_EQ(entry.status().permissions() & fs::perms::others_write, fs::perms::none) << relative;
  }
  EXPECT_GE(created, 7u);  // two areas' two files, three indexes, the journal
}

// A file the night may write that is read-only (an index, an area's header
// file) stops it before the walk with that open's error, also on a night
// with nobody due, and its dry run the same; nothing is written.
TEST(HostileTest, AReadOnlyFileToWriteStopsTheNightBeforeTheWalk) {
  for (const char* file : {"MSGCOUNT.BBS", "MSGFAST.BBS", "MSGEXPRT.BBS", "AREA1/MH00003.BBS"}) {
    for (const uint16_t level : {20, 30}) {  // due, and nobody due
      SCOPED_TRACE(std::string(file) + (level == 20 ? ", due" : ", nobody due"));
      BbsTree tree(9);
      tree.Write({{"ALPHA", level, 0}});
      tree.WriteTemplate("x\r\n");
      const std::string path = tree.msg_dir() + "/" + file;
      WriteFile(path, {});
      fs::permissions(path, fs::perms::owner_read | fs::perms::group_read);
      const auto before = SnapshotWithoutLog(tree.root());
      std::vector<std::string> dry = kArgs;
      dry.push_back("-N");
      for (const auto& args : {kArgs, dry}) {
        const RunResult r = RunQuorvane(args, tree.work_dir(), tree.root());
        EXPECT_EQ(r.status, 13) << r.out << r.err;
        EXPECT_NE(r.err.find("run-time error 13 opening C:\\EZY\\MSG\\"), std::string::npos)
            << r.err;
        EXPECT_EQ(r.out.find("Searching userfiles"), std::string::npos) << r.out;
        EXPECT_TRUE(SnapshotWithoutLog(tree.root()) == before);
      }
    }
  }
}

// An area with room for one more message and four due: the first is
// noticed and lowered, then the night stops on the full area; the others
// wait for the next night.
TEST(HostileTest, AFullAreaTakesWhatFits) {
  BbsTree tree(10);
  tree.Write({{"ALPHA", 20, 0}, {"BRAVO", 20, 0}, {"CHARLIE", 20, 0}, {"DELTA", 20, 0}});
  tree.WriteTemplate("x\r\n");
  const std::string headers = tree.msg_dir() + "/AREA1/MH00003.BBS";
  WriteFile(headers, {});
  fs::resize_file(headers, 65534 * 186);
  const RunResult r = RunQuorvane(kArgs, tree.work_dir(), tree.root());
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(HasLine(r, BulletLine(" Error: Message area 3 is full"))) << r.out;
  const Bytes users = ReadFile(tree.users_path());
  EXPECT_EQ(U16(users, 88), 10);
  for (size_t u = 1; u < 4; ++u) EXPECT_EQ(U16(users, u * 128 + 88), 20) << u;
  const Bytes posted = ReadFile(headers);
  ASSERT_EQ(posted.size(), 65535u * 186);
  EXPECT_EQ(Counted(posted, 65534 * 186 + 41), "ALPHA");
}

// The dry run counts the room of the area across its batches as the night
// fills it: 1,100 due (two batches) into an area with room for 1,035; both
// stop after the same 1,035 with the night's status, and the dry run says
// so before its error.
TEST(HostileTest, TheDryRunCountsTheRoomOfTheAreaAsTheNightFillsIt) {
  BbsTree tree(13);
  std::vector<User> users;
  for (int i = 0; i < 1100; ++i) users.push_back({"USER " + std::to_string(i), 20, 0});
  tree.Write(users);
  tree.WriteTemplate("x\r\n");
  const std::string headers = tree.msg_dir() + "/AREA1/MH00003.BBS";
  WriteFile(headers, {});
  fs::resize_file(headers, 64500 * 186);
  std::vector<std::string> dry = kArgs;
  dry.push_back("-N");
  const RunResult d = RunQuorvane(dry, tree.work_dir(), tree.root());
  EXPECT_EQ(d.status, 1) << d.out;
  EXPECT_TRUE(HasLine(d, BulletLine(" Would post 11 more messages to area 3, which then holds "
                                    "65535, all it can hold: the night would stop there, 65 "
                                    "users left for a later night")))
      << d.out;
  EXPECT_TRUE(HasLine(d, BulletLine(" Error: Message area 3 is full"))) << d.out;
  const RunResult r = RunQuorvane(kArgs, tree.work_dir(), tree.root());
  EXPECT_EQ(r.status, d.status) << r.out;
  EXPECT_TRUE(HasLine(r, BulletLine(" Error: Message area 3 is full"))) << r.out;
  EXPECT_EQ(fs::file_size(headers), 65535u * 186);
}

// An area 90% full or more is told ahead: in the night's report and on
// standard error, in the SysOp's summary, and by quorvane-inspect check.
TEST(HostileTest, AnAreaNearlyFullIsToldAhead) {
  BbsTree tree(14);
  tree.Write({{"ALPHA", 20, 0}, {"BRAVO", 20, 0}});
  tree.WriteTemplate("x\r\n");
  const std::string headers = tree.msg_dir() + "/AREA1/MH00003.BBS";
  WriteFile(headers, {});
  fs::resize_file(headers, 60000 * 186);
  const std::string told =
      "Area 3 is nearly full: 60000 of 65535 messages, 5535 more fit: pack or purge it with the "
      "BBS's message maintenance";
  const RunResult r = RunQuorvane(kArgs, tree.work_dir(), tree.root());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(HasLine(r, BulletLine(" " + told))) << r.out;
  EXPECT_NE(r.err.find("quorvane: " + told + "\n"), std::string::npos) << r.err;
  const std::vector<Posted> sysop = ReadArea(tree.msg_dir(), 2);
  ASSERT_EQ(sysop.size(), 1u);
  EXPECT_NE(sysop[0].text.find("\r\rArea 3 is nearly full: 60000 of 65535 messages, 5535 more "
                               "fit:\rpack or purge it with the BBS's message maintenance.\r\r-- "
                               "Quorvane v1.00a\r"),
            std::string::npos)
      << sysop[0].text;
  // After the night's two notices (its zero headers are problems to check,
  // which says so too).
  const RunResult check = RunInspect({"check", "C:\\EZY"}, tree.work_dir(), tree.root());
  EXPECT_NE(check.out.find("Note: Area 3 is nearly full: 60002 of 65535 messages, 5533 more fit: "
                           "pack or purge it with the BBS's message maintenance\n"),
            std::string::npos)
      << check.out;
}

// Words that name the cause, on the console and standard error, the status
// as it was: a full disk and a quota (a write the system took in part), a
// link at USERS.BBS, a journal that is a FIFO.
TEST(HostileTest, TheWordsOfAStopNameItsCause) {
  // A full disk is one status and one explanation, whether the system
  // stores a write in part or refuses it (ENOSPC).
  for (const auto& [free, words, fault] : std::vector<std::tuple<uint64_t, std::string, Fault>>{
           {0, "the disk that holds it is full: free some space there", Fault::kShortWrite},
           {0, "the disk that holds it is full: free some space there", Fault::kError},
           {5000,
            "the disk that holds it has 5000 bytes free: a quota of the user the night runs "
            "as may be reached",
            Fault::kShortWrite}}) {
    SCOPED_TRACE(words);
    BbsTree tree(15);
    tree.Write({{"ALPHA", 20, 0}});
    tree.WriteTemplate("x\r\n");
    TestHost host(tree.root());
    FaultHost faults(&host);
    faults.fault = fault;
    faults.error = ENOSPC;
    faults.free_bytes = free;
    faults.before = [&](long n, const std::string& kind, std::string_view path) {
      if (kind == "write" && path.ends_with("MT00003.BBS") && faults.fail_at == 0) {
        faults.fail_at = n;
      }
    };
    EXPECT_EQ(RunInProcess(tree, &faults, kArgs), 101) << host.out;
    EXPECT_NE(
        host.err.find("quorvane: run-time error 101 writing C:\\EZY\\MSG\\AREA1\\MT00003.BBS"),
        std::string::npos)
        << host.err;
    EXPECT_NE(host.err.find(words + "; the next night finishes what this one began\n"),
              std::string::npos)
        << host.err;
  }
  {
    BbsTree tree(16);
    tree.Write({{"ALPHA", 20, 0}});
    tree.WriteTemplate("x\r\n");
    fs::rename(tree.users_path(), tree.Host("EZY/USERS/REAL.BBS"));
    fs::create_symlink("REAL.BBS", tree.users_path());
    const RunResult r = RunQuorvane(kArgs, tree.work_dir(), tree.root());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find("USERS.BBS is a symbolic link: quorvane opens the files of a BBS where "
                         "they are, never through a link at their name"),
              std::string::npos)
        << r.err;
  }
  {
    BbsTree tree(17);
    tree.Write({{"ALPHA", 20, 0}});
    tree.WriteTemplate("x\r\n");
    ASSERT_EQ(::mkfifo(tree.journal_path().c_str(), 0644), 0);
    const RunResult r = RunQuorvane(kArgs, tree.work_dir(), tree.root());
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.err.find("QUORVANE.LOG is not a regular file"), std::string::npos) << r.err;
    EXPECT_EQ(U16(ReadFile(tree.users_path()), 88), 20);
  }
}

// The dry run adds up what the night would write to the disks and warns,
// in the report and on standard error, when a disk has less free; with
// room enough it says nothing of it. A warning: the status stays 0.
TEST(HostileTest, TheDryRunWarnsOfADiskWithoutRoomForTheNight) {
  for (const uint64_t free : {uint64_t(1000), uint64_t(1) << 40}) {
    SCOPED_TRACE(free);
    BbsTree tree(20);
    tree.Write({{"ALPHA", 20, 0}, {"BRAVO", 20, 0}, {"CHARLIE", 20, 0}});
    tree.WriteTemplate("Dear @FIRSTNAME@,\r\nyour access is lowered.\r\n");
    WriteFile(tree.msg_dir() + "/MSGFAST.BBS", {});  // a message base in use
    TestHost host(tree.root());
    FaultHost faults(&host);
    faults.free_bytes = free;
    std::vector<std::string> dry = kArgs;
    dry.push_back("-N");
    const auto before = Snapshot(tree.root());
    EXPECT_EQ(RunInProcess(tree, &faults, dry), 0) << host.out << host.err;
    const std::string words = "The night would write about ";
    const std::string tail =
        " bytes to the message base and the journal, whose disk has 1000 bytes free: free some "
        "space there before the night";
    if (free == 1000) {
      EXPECT_NE(host.err.find("quorvane: " + words), std::string::npos) << host.err;
      EXPECT_NE(host.err.find(tail), std::string::npos) << host.err;
      EXPECT_NE(host.out.find(tail), std::string::npos) << host.out;
    } else {
      EXPECT_EQ(host.err, "");
      EXPECT_EQ(host.out.find(words), std::string::npos) << host.out;
    }
    EXPECT_TRUE(Snapshot(tree.root()) == before);
  }
}

void GiveTree(const std::string& dir, uid_t uid, gid_t gid);

// Run as root on a BBS of nobody's whose user directory only root may
// write: the journal cannot be made there, and the night says who may not
// make files in which directory.
TEST(HostileTest, ADirectoryTheNightMayNotWriteIsNamedWithTheUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "run as root only";
  const struct passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  BbsTree tree(18);
  tree.Write({{"ALPHA", 20, 0}});
  tree.WriteTemplate("x\r\n");
  GiveTree(tree.root(), nobody->pw_uid, nobody->pw_gid);
  const std::string users_dir = tree.Host("EZY/USERS");
  ASSERT_EQ(::chown(users_dir.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(users_dir.c_str(), 0755), 0);
  const RunResult r = RunQuorvane(kArgs, tree.work_dir(), tree.root());
  EXPECT_EQ(r.status, 13) << r.out << r.err;
  EXPECT_NE(r.err.find("Permission denied: nobody, as whom the night runs, may not make files in "
                       "the directory " +
                       fs::canonical(users_dir).string()),
            std::string::npos)
      << r.err;
  EXPECT_EQ(U16(ReadFile(tree.users_path()), 88), 20);
}

// The failures a SysOp meets first, in words that name the cause, the user
// and the fix, and what becomes of the night: run as root on a BBS of
// nobody's (the night works as nobody) and run as nobody, a directory the
// night must make a file in that belongs to root. The work directory
// (SYSOPMSG.TXT is made there) and an area's directory (its files).
TEST(HostileTest, AFileTheNightMayNotMakeIsExplainedAsRootAndAsAPlainUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "root is needed to give the tree to another user";
  const struct passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  struct Case {
    std::string dir;   // given to root, 0755
    std::string file;  // the file named
  };
  const std::vector<Case> cases = {
      {"work", "opening SYSOPMSG.TXT: Permission denied"},
      {"EZY/MSG/AREA1", "opening C:\\EZY\\MSG\\AREA1\\M"},
  };
  for (const Case& c : cases) {
    for (const bool as_nobody : {false, true}) {
      SCOPED_TRACE(c.dir + (as_nobody ? " as nobody" : " as root"));
      BbsTree tree(19);
      tree.Write({{"ALPHA", 20, 0}});
      tree.WriteTemplate("x\r\n");
      GiveTree(tree.root(), nobody->pw_uid, nobody->pw_gid);
      const std::string dir = tree.Host(c.dir);
      fs::create_directories(dir);
      for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().filename() != "USERMSG.TXT") fs::remove(entry.path());
      }
      ASSERT_EQ(::chown(dir.c_str(), 0, 0), 0);
      ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
      // The journal lists the night that stopped; nothing else changes.
      const auto before = SnapshotWithoutLog(tree.root());
      const RunResult r = as_nobody ? RunQuorvaneAs(nobody->pw_uid, nobody->pw_gid, kArgs,
                                                    tree.work_dir(), tree.root())
                                    : RunQuorvane(kArgs, tree.work_dir(), tree.root());
      EXPECT_EQ(r.status, 13) << r.out << r.err;
      const std::string shown = fs::canonical(dir).string();
      EXPECT_NE(r.err.find("quorvane: run-time error 13 " + c.file), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("Permission denied: nobody, as whom the night runs, may not make files "
                           "in the directory " +
                           shown + ", which belongs to root: give it to that user (chown nobody " +
                           shown + ")"),
                std::string::npos)
          << r.err;
      EXPECT_TRUE(r.err.ends_with(
          "; no user and no message was touched: run the night again once that is mended\n"))
          << r.err;
      EXPECT_TRUE(SnapshotWithoutLog(tree.root()) == before);
    }
  }
}

// Every entry under dir given to uid and gid, links themselves included.
void GiveTree(const std::string& dir, uid_t uid, gid_t gid) {
  ASSERT_EQ(::lchown(dir.c_str(), uid, gid), 0);
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), uid, gid), 0) << entry.path();
  }
}

// Run as root (as cron runs it) on a BBS that belongs to nobody: the night
// works as nobody, so that what it makes belongs to the BBS, and a link
// nobody planted at MSGFAST.BBS to a file of root's is never written.
TEST(HostileTest, RunAsRootTheNightWorksAsTheOwnerOfTheUserFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "run as root only";
  const struct passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  BbsTree tree(11);
  tree.Write({{"ALPHA", 20, 0}, {"BRAVO", 20, 0}});
  tree.WriteTemplate("x\r\n");
  GiveTree(tree.root(), uid, gid);
  const RunResult night = RunQuorvane(kArgs, tree.work_dir(), tree.root());
  EXPECT_EQ(night.status, 0) << night.out << night.err;
  EXPECT_TRUE(HasLine(night, BulletLine(" Lowering users at level 20 to level 10; notices in area "
                                        "3, summary in area 2; working as nobody, the owner of "
                                        "USERS.BBS")))
      << night.out;
  size_t created = 0;
  for (const auto& entry : fs::recursive_directory_iterator(tree.root())) {
    struct stat st;
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid) << entry.path() << " belongs to " << st.st_uid;
    created += entry.path().filename() == "QUORVANE.LOG" ? 1 : 0;
  }
  EXPECT_EQ(created, 1u);

  // A file of root's that others may read, and a link to it owned by nobody.
  TempDir outside;
  ::chmod(outside.path().c_str(), 0755);
  const std::string victim = outside.path() + "/victim";
  WriteText(victim, "precious\r\n");
  ::chmod(victim.c_str(), 0644);
  tree.Write({{"CHARLIE", 20, 0}});
  fs::remove(tree.msg_dir() + "/MSGFAST.BBS");
  fs::create_symlink(victim, tree.msg_dir() + "/MSGFAST.BBS");
  GiveTree(tree.root(), uid, gid);
  const RunResult linked = RunQuorvane(kArgs, tree.work_dir(), tree.root());
  EXPECT_EQ(linked.status, 40) << linked.out << linked.err;
  EXPECT_EQ(ReadText(victim), "precious\r\n");
  for (const auto& entry : fs::recursive_directory_iterator(tree.root())) {
    struct stat st;
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid) << entry.path();
  }
}

// A file the night may not open for want of a permission says so, and as
// whom the night runs: CONFIG.EZY that only root may read, for a night run
// as nobody; USERSEXT.BBS that only root may read, for a night run as root
// that works as nobody, the owner of USERS.BBS.
TEST(HostileTest, AFileTheNightMayNotOpenSaysPermissionDenied) {
  if (::geteuid() != 0) GTEST_SKIP() << "run as root only";
  const struct passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  struct Case {
    std::string file;
    mode_t mode;
    bool run_as_nobody;
    std::string error, why;
  };
  const std::vector<Case> cases = {
      {"EZY/CONFIG.EZY", 0600, true, "Error: Cannot locate C:\\EZY\\CONFIG.EZY",
       "Permission denied: nobody, as whom the night runs, may not read ROOT/EZY/CONFIG.EZY, "
       "which belongs to root"},
      {"EZY/USERS/USERSEXT.BBS", 0600, false, "Error: Cannot locate C:\\EZY\\USERS\\USERSEXT.BBS",
       "Permission denied: nobody, as whom the night runs, may not read "
       "ROOT/EZY/USERS/USERSEXT.BBS, which belongs to root"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    BbsTree tree(12);
    tree.Write({{"ALPHA", 20, 0}});
    tree.WriteTemplate("x\r\n");
    GiveTree(tree.root(), nobody->pw_uid, nobody->pw_gid);
    const std::string path = tree.root() + "/" + c.file;
    ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    const auto before = Snapshot(tree.root());
    const RunResult r = c.run_as_nobody ? RunQuorvaneAs(nobody->pw_uid, nobody->pw_gid, kArgs,
                                                        tree.work_dir(), tree.root())
                                        : RunQuorvane(kArgs, tree.work_dir(), tree.root());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string root = fs::canonical(tree.root()).string();
    std::string why = c.why;
    why.replace(why.find("ROOT"), 4, root);
    EXPECT_TRUE(HasLine(r, BulletLine(" " + c.error))) << r.out;
    EXPECT_TRUE(HasLine(r, BulletLine(" " + why + kNothingTouched))) << r.out;
    EXPECT_EQ(r.err, "quorvane: " + c.error + "\nquorvane: " + why + kNothingTouched + "\n");
    EXPECT_TRUE(Snapshot(tree.root()) == before);
  }
}

}  // namespace
}  // namespace qt
