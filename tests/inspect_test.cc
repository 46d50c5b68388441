// quorvane-inspect on trees built here and on what quorvane wrote to them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>

#include "test_support.h"

namespace qt {
namespace {

namespace fs = std::filesystem;

// Runs quorvane-inspect against small BBS trees and compares its status, output and error text
// with fixed expectations or with what a real quorvane run then does. Most tests go the same way:
// write users and a template into the tree, perhaps let quorvane change it, then inspect and read
// the result. The fixture's tree is the state both programs share, so a preview has to be taken
// before the run that changes the levels it reports on. The expected dates and day counts take
// 2026-12-22 as today. The sample and usage tests work in scratch directories instead.
bool HasLineWith(const RunResult& r, const std::string& part) {
  return std::any_of(r.lines.begin(), r.lines.end(), [&part](const std::string& line) {
    return line.find(part) != std::string::npos;
  });
}

class InspectTest : public ::testing::Test {
 protected:
  // The fixed argument gives every test the same starting tree; GoogleTest builds a new fixture
  // for each test, so no damage or lowered level carries over to the next.
  InspectTest() : tree_(5) {}

  // Fills the tree with levels 10, 20 and 30 and dates on both sides of today. The generator is
  // seeded with a constant, so its sequence of draws repeats on every run. Records are written in
  // the order of users_, so index i is also the record number.
  void WriteMixedTree(int count) {
    std::mt19937 random(99);
    for (int i = 0; i < count; ++i) {
      const uint16_t level = uint16_t(10 * (1 + random() % 3));
      uint16_t rego = RegoWord(2026, 1 + int(random() % 12), 1 + int(random() % 31));
      // The month field counts from zero in the bits from 5 up, so setting 12 in it leaves 12 to
      // 15, a month that cannot exist. March, stored as 2, becomes 14 and reads as month 15.
      if (i % 17 == 0) rego = uint16_t(rego | (12 << 5));  // month 13
      if (i % 19 == 0) rego = RegoWord(2026, 12, 22);      // today
      // The later tests win: record 0 is divisible by 17, 19 and 23 and so ends up dated tomorrow.
      // Below 300 no other record meets two of them, as 17 * 19 is already 323.
      if (i % 23 == 0) rego = RegoWord(2026, 12, 23);      // tomorrow
      users_.push_back({"USER " + std::to_string(i), level, rego});
    }
    tree_.Write(users_);
    tree_.WriteTemplate("Dear @FIRSTNAME@\r\nlevel @SECURITY@\r\n");
  }
  // Uses the same work directory and root as Quorvane below, so the two programs see one tree
  // under the same C: path.
  RunResult Inspect(const std::vector<std::string>& args) {
    return RunInspect(args, tree_.work_dir(), tree_.root());
  }
  RunResult Quorvane(const std::vector<std::string>& args) {
    return RunQuorvane(args, tree_.work_dir(), tree_.root());
  }

  BbsTree tree_;
  // Kept after writing so that a test can match a record of USERS.BBS to its name by index.
  std::vector<User> users_;
};

TEST_F(InspectTest, PreviewMarksExactlyTheUsersARunLowers) {
  WriteMixedTree(300);
  // Taken before the preview, so that a changed byte in a file of the tree shows up in the
  // comparison after it.
  const auto before = Snapshot(tree_.root());
  const RunResult preview = Inspect({"users", "C:\\EZY", "-E20"});
  ASSERT_EQ(preview.status, 0) << preview.err;
  EXPECT_EQ(Snapshot(tree_.root()), before);  // the preview changes nothing
  std::vector<std::string> marked;
  for (const std::string& line : preview.lines) {
    // A marked line begins with "* ", then five columns of record number and two blanks, so the
    // name starts at column 9 and fills 36 columns.
    if (line.rfind("* ", 0) == 0) marked.push_back(line.substr(9, 36));
  }
  // One heading, a line for each of the 300 users whether marked or not, and the closing count.
  ASSERT_EQ(preview.lines.size(), 1u + 300 + 1);
  EXPECT_EQ(preview.lines.back(), std::to_string(marked.size()) +
                                      " of 300 users would be expired today by quorvane with -E20");

  // Level 5 is one that WriteMixedTree never hands out, so a 5 found afterwards can only be the
  // work of this run. With -L10 the lowered users would mix with those who started at 10.
  ASSERT_EQ(Quorvane({"C:\\EZY", "-L5", "-E20"}).status, 0);
  std::vector<std::string> lowered;
  const Bytes users = ReadFile(tree_.users_path());
  for (size_t r = 0; r < users_.size(); ++r) {
    // Records are 128 bytes long with the level as a 16-bit number at offset 88, so record 2 has
    // its level at byte 344.
    if (U16(users, r * 128 + 88) == 5) {
      std::string name = users_[r].name;
      // Padded with blanks to the width of the preview's name column, since marked holds the names
      // with their padding.
      name.resize(36, ' ');
      lowered.push_back(name);
    }
  }
  // Two empty lists would also be equal, so the comparison below proves something only if the run
  // lowered a fair number.
  EXPECT_GT(lowered.size(), 10u);
  EXPECT_EQ(marked, lowered);
}

TEST_F(InspectTest, UsersShowsDatesAndWhatIsWrongWithThem) {
  // The two bad dates start from 1 January, whose month and day fields are both zero. Setting 15
  // in the month therefore reads as month 16, and setting 31 in the day reads as day 32.
  users_ = {{"TODAY", 20, RegoWord(2026, 12, 22)},
            {"PAST", 20, RegoWord(2026, 12, 1)},
            {"LATER", 30, RegoWord(2027, 1, 1)},
            {"BAD MONTH", 20, uint16_t(RegoWord(2026, 1, 1) | (15 << 5))},
            {"BAD DAY", 20, uint16_t(RegoWord(2026, 1, 1) | 31)},
            {"CTRL\x07", 20, RegoWord(2026, 12, 23)}};
  tree_.Write(users_);
  const RunResult r = Inspect({"users", "C:\\EZY"});
  ASSERT_EQ(r.status, 0) << r.err;
  // A heading and six users, so lines[n] shows record n - 1.
  ASSERT_EQ(r.lines.size(), 7u);
  EXPECT_EQ(r.lines[1], "    0  TODAY                                    20  2026-12-22  today");
  EXPECT_EQ(r.lines[2],
            "    1  PAST                                     20  2026-12-01  21 days ago");
  EXPECT_EQ(r.lines[3],
            "    2  LATER                                    30  2027-01-01  in 10 days");
  EXPECT_NE(r.lines[4].find("month 16"), std::string::npos);
  EXPECT_NE(r.lines[5].find("day 32"), std::string::npos);
  // The control byte in the name comes out as a bullet, so a name in the file cannot send control
  // codes to the terminal.
  EXPECT_NE(r.lines[6].find("CTRL\u2022"), std::string::npos);
  EXPECT_EQ(r.out.find('\x07'), std::string::npos);
}

TEST_F(InspectTest, AreaShowsWhatARunPosted) {
  tree_.Write({{"ALPHA BRAVO", 20, 0}, {"CHARLIE", 20, 0}});
  tree_.WriteTemplate("Dear @FIRSTNAME@,\r\nbye\r\n");
  // Notices go to area 3 and the SysOp's report to area 2, which lets the two be read apart below.
  ASSERT_EQ(Quorvane({"C:\\EZY", "-E20", "-U3", "-S2"}).status, 0);
  RunResult r = Inspect({"area", "C:\\EZY", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> want = {"Area 3: 2 messages",
                                         "",
                                         "#1  2026-12-22 10:20:30",
                                         "From:    Quorvane v1.00a",
                                         "To:      ALPHA BRAVO",
                                         "Subject: Expiry Notice",
                                         "  Dear ALPHA,",
                                         "  bye",
                                         "",
                                         "#2  2026-12-22 10:20:30",
                                         "From:    Quorvane v1.00a",
                                         "To:      CHARLIE",
                                         "Subject: Expiry Notice",
                                         "  Dear ,",
                                         "  bye"};  // no space: no first name
  EXPECT_EQ(r.lines, want);
  r = Inspect({"area", "C:\\EZY", "3", "--last", "1"});
  EXPECT_EQ(r.lines[0], want[0]);
  // Element 8 is the blank line before "#2", so --last 1 must drop the first message whole and
  // still number the remaining one 2. The heading keeps the full count of 2 messages.
  EXPECT_EQ(std::vector<std::string>(r.lines.begin() + 1, r.lines.end()),
            std::vector<std::string>(want.begin() + 8, want.end()));
  r = Inspect({"area", "C:\\EZY", "2"});
  EXPECT_TRUE(HasLineWith(r, "To:      Sysop Name"));
  EXPECT_TRUE(HasLineWith(r, "  ALPHA BRAVO & CHARLIE"));
  // An area without messages is an answer and not an error, hence status 0.
  r = Inspect({"area", "C:\\EZY", "9"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(HasLineWith(r, "Area 9 has no messages"));
}

TEST_F(InspectTest, CheckPassesOnWhatQuorvaneWroteAndNamesEachDamage) {
  tree_.Write({{"ALPHA", 20, 0}, {"BRAVO", 20, 0}, {"CHARLIE", 20, 0}});
  tree_.WriteTemplate("hello\r\n");
  ASSERT_EQ(Quorvane({"C:\\EZY", "-E20", "-U3", "-S2"}).status, 0);
  RunResult r = Inspect({"check", "C:\\EZY"});
  EXPECT_EQ(r.status, 0) << r.out;
  // Three notices in area 3 and one report in area 2.
  EXPECT_EQ(r.lines, (std::vector<std::string>{"No problems found: 4 messages in 2 areas."}));

  const std::string msg = tree_.msg_dir() + "/";
  const std::string headers = msg + "AREA1/MH00003.BBS";
  // Returns the damage as a function to be called later, because it must fall on a freshly
  // restored tree. The captures are copies, since the parameters are gone by the time it is
  // called.
  const auto patch = [](const std::string& path, size_t at, Bytes bytes) {
    return [=]() {
      Bytes data = ReadFile(path);
      // Bytes past the end lengthen the file: one byte at 3 * 128 makes USERS.BBS 385 bytes long,
      // no longer a multiple of 128.
      if (data.size() < at + bytes.size()) data.resize(at + bytes.size());
      std::copy(bytes.begin(), bytes.end(), data.begin() + long(at));
      WriteFile(path, data);
    };
  };
  // The offsets follow from the record sizes. Headers are 186 bytes, with the text's start at 4
  // and its length at 8. Index entries are 8 bytes (CRC, area, message), so offset 32 adds a fifth
  // after the four posted. Counts are 2 bytes per area, so area 3 is at offset 4.
  struct Case {
    const char* damage;
    std::function<void()> apply;
    std::string reported;
  } const cases[] = {
      {"a header whose text runs past the text file", patch(headers, 8, {0xFF, 0, 0, 0}),
       "AREA1\\MH00003.BBS: message 1: its text lies outside"},
      {"a text without its NUL", patch(msg + "AREA1/MT00003.BBS", 6, {'x'}),
       "message 1: its text does not end in NUL"},
      {"USERS.BBS not whole records", patch(tree_.users_path(), 3 * 128, {0}),
       "USERS.BBS: length 385 is not a whole number"},
      {"USERSEXT.BBS short of a partner",
       [this]() { fs::resize_file(tree_.users_ext_path(), 2 * 320); },
       "USERSEXT.BBS: 2 records for 3 users"},
      {"an index entry naming no header", patch(msg + "MSGFAST.BBS", 32, {1, 2, 3, 4, 3, 0, 9, 0}),
       "MSGFAST.BBS: entry 5 (area 3, message 9) names no header"},
      {"an index entry with another name's CRC", patch(msg + "MSGFAST.BBS", 0, {0, 0, 0, 0}),
       "MSGFAST.BBS: entry 1 (area 3, message 1): its ToNameCrc does not match the header's ToName "
       "ALPHA"},
      {"a count above the headers", patch(msg + "MSGCOUNT.BBS", 4, {50, 0}),
       "MSGCOUNT.BBS: area 3 counts 50 messages, its header file holds 3"},
      {"two headers sharing the bytes of one text", patch(headers, 186 + 4, {0, 0, 0, 0}),
       "AREA1\\MH00003.BBS: message 2: its text overlaps the text of message 1"},
      {"an area directory that is a loop of links",
       [msg]() {
         fs::remove_all(msg + "AREA5");
         // The target is relative to the link's own directory, so the link names itself and
         // following it fails.
         fs::create_symlink("AREA5", msg + "AREA5");
       },
       "C:\\EZY\\MSG\\AREA5\\: cannot be walked (Too many levels of symbolic links)"},
  };
  const auto clean = Snapshot(tree_.root());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    // Whole files are written back, which also undoes a case that lengthened or shortened one.
    for (const auto& [relative, bytes] : clean) WriteFile(tree_.Host(relative), bytes);
    // Restoring files does not bring back a directory. fs::remove takes away the link itself, or
    // the empty directory when no link was made, and MakeDirs then starts afresh.
    fs::remove(msg + "AREA5");
    MakeDirs(msg + "AREA5");
    c.apply();
    r = Inspect({"check", "C:\\EZY"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(HasLineWith(r, c.reported)) << r.out;
    // Exactly one, so a single damage must not set off further reports about the files that refer
    // to it.
    EXPECT_EQ(r.lines.back(), "1 problem found.");
  }
  // A torn header at the very end is what a killed posting leaves: readers
  // pass over it and the next posting mends it, so it is a note.
  for (const auto& [relative, bytes] : clean) WriteFile(tree_.Host(relative), bytes);
  // The last case left AREA5 as a link to itself, which would count as a problem here.
  fs::remove(msg + "AREA5");
  MakeDirs(msg + "AREA5");
  // The three headers end at byte 558, so these bytes become the start of a fourth; the last pair
  // of parentheses applies the patch at once.
  patch(headers, 3 * 186, {1, 2, 3})();
  r = Inspect({"check", "C:\\EZY"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(HasLineWith(r,
                          "Note: C:\\EZY\\MSG\\AREA1\\MH00003.BBS: a torn header of 3 bytes at the "
                          "end, which readers pass over and the next posting mends"))
      << r.out;
  EXPECT_EQ(r.lines.back(), "No problems found: 4 messages in 2 areas. One note.");
}

TEST_F(InspectTest, CountsOneAreaAndTakesQuorvanesOwnWords) {
  tree_.Write({{"ALPHA", 20, 0}, {"BRAVO", 30, 0}});
  tree_.WriteTemplate("hello\r\n");
  // quorvane's command line, pasted as it stands: -L, -U, -S, -N and
  // --quiet are ignored.
  RunResult r = Inspect({"users", "C:\\EZY", "-L10", "-E$14", "-U3", "/s3", "-N", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.lines.back(), "1 of 2 users would be expired today by quorvane with -E20");
  // Notice and report share area 3 this time, which also tests the singular "1 area".
  ASSERT_EQ(Quorvane({"C:\\EZY", "-E20", "-U3", "-S3"}).status, 0);
  r = Inspect({"check", "C:\\EZY"});
  EXPECT_EQ(r.lines, (std::vector<std::string>{"No problems found: 2 messages in 1 area."}));
  r = Inspect({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "quorvane-inspect 1.00a\n");
  // Called wrongly, the usage goes to standard error.
  r = Inspect({});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Usage: quorvane-inspect"), std::string::npos);
}

TEST_F(InspectTest, ReadsABbsItMayNotWrite) {
  tree_.Write({{"ALPHA", 20, 0}});
  for (const auto& entry : fs::recursive_directory_iterator(tree_.root())) {
    // Only files lose their write permission; directories keep theirs, so the tree can still be
    // walked. Opening a file for writing would now fail for an ordinary user.
    if (entry.is_regular_file()) ::chmod(entry.path().c_str(), 0444);
  }
  EXPECT_EQ(Inspect({"users", "C:\\EZY", "-E20"}).status, 0);
  EXPECT_EQ(Inspect({"check", "C:\\EZY"}).status, 0);
}

TEST_F(InspectTest, SampleIsABbsQuorvaneRunsOn) {
  TempDir scratch;
  const std::string dir = scratch.path() + "/bbs";
  RunResult r = RunInspect({"sample", dir, "--users", "500"}, scratch.path(), "");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(HasLineWith(r, "export QUORVANE_DRIVE_C=" + dir));
  // The version text heads CONFIG.EZY as it heads CONSTANT.EZY, where the
  // BBS's other programs read it.
  EXPECT_EQ(Counted(ReadFile(dir + "/EZY/CONFIG.EZY"), 0), "1.20");
  EXPECT_EQ(Counted(ReadFile(dir + "/EZY/CONSTANT.EZY"), 0), "1.20");
  RunResult preview = RunInspect({"users", "C:\\EZY", "-E20"}, dir, dir);
  ASSERT_EQ(preview.status, 0) << preview.err;
  // Kept from before the run, which lowers the very users the preview counted.
  const std::string closing = preview.lines.back();
  const RunResult run = RunQuorvane({"C:\\EZY", "-L10", "-E20", "-U2", "-S1"}, dir, dir);
  ASSERT_EQ(run.status, 0) << run.err;
  // The run prints one line for each expired user and seven others. With fewer than seven lines
  // the unsigned subtraction would wrap to a huge number, and the closing line below would not
  // match.
  const size_t expired = run.lines.size() - 7;
  EXPECT_GT(expired, 50u);
  EXPECT_EQ(closing,
            std::to_string(expired) + " of 500 users would be expired today by quorvane with -E20");
  EXPECT_EQ(RunInspect({"check", "C:\\EZY"}, dir, dir).status, 0);
  // Every macro of the template was filled.
  const std::vector<Posted> notices = ReadArea(dir + "/EZY/MSG", 2);
  ASSERT_EQ(notices.size(), expired);
  EXPECT_EQ(notices[0].text.find('@'), std::string::npos);
  // A folder that holds a BBS already is not written over: no usage error
  // (the command line is right), status 1 and why.
  const Bytes users = ReadFile(dir + "/EZY/USERS.BBS");
  r = RunInspect({"sample", dir}, scratch.path(), "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quorvane-inspect: sample: " + dir +
                       " holds a BBS already: name a folder without one\n");
  // Compared inside EXPECT_TRUE, so a failure does not print the bytes of both files.
  EXPECT_TRUE(ReadFile(dir + "/EZY/USERS.BBS") == users);
}

TEST_F(InspectTest, UsageErrorsAreOneLineAndStatusTwo) {
  TempDir cwd;
  const std::vector<std::vector<std::string>> bad = {{},
                                                     {"frobnicate"},
                                                     {"users"},
                                                     {"area", "C:\\EZY"},
                                                     {"area", "C:\\EZY", "0"},
                                                     {"area", "C:\\EZY", "1537"},
                                                     {"area", "C:\\EZY", "1", "--last", "x"},
                                                     {"users", "C:\\EZY", "-Ex"},
                                                     {"check"},
                                                     {"sample"},
                                                     {"report", "C:\\EZY"}};
  for (const auto& args : bad) {
    const RunResult r = RunInspect(args, cwd.path(), "");
    EXPECT_EQ(r.status, 2) << (args.empty() ? "" : args[0]);
    // Without arguments the full usage text is printed, so the one-line rule applies only to the
    // other cases.
    if (!args.empty()) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_EQ(r.err.rfind("quorvane-inspect: ", 0), 0u) << r.err;
    }
  }
  // A near miss of a command is named.
  for (const auto& [typed, meant] : std::vector<std::pair<std::string, std::string>>{
           {"user", "users"}, {"runz", "runs"}, {"chekc", "check"}, {"reprot", "report"}}) {
    const RunResult r = RunInspect({typed, "C:\\EZY"}, cwd.path(), "");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("unknown command " + typed + ": did you mean " + meant + "?"),
              std::string::npos)
        << r.err;
  }
  // A word close to no command gets no suggestion.
  EXPECT_EQ(RunInspect({"frobnicate"}, cwd.path(), "").err.find("did you mean"), std::string::npos);
  // Help is given even where the command lacks its arguments, and counts as success.
  for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"area", "--help"}}) {
    const RunResult r = RunInspect(args, cwd.path(), "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(HasLineWith(r, "Usage: quorvane-inspect"));
  }
  // The command line is right but the directory holds no EZY folder, so the status is 1 and not
  // the 2 of a usage error.
  const RunResult missing = RunInspect({"users", "C:\\EZY"}, cwd.path(), cwd.path());
  EXPECT_EQ(missing.status, 1);
  // As quorvane reports it: the error, then why.
  EXPECT_EQ(missing.err,
            "quorvane-inspect: Error: Cannot locate C:\\EZY\\CONFIG.EZY\n"
            "quorvane-inspect: The directory " +
                cwd.path() + "/EZY does not exist\n");
}

}  // namespace
}  // namespace qt
