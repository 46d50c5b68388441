// What a SysOp does between two nights with his own tools (a pack, an
// insert or a sort of the user files, an edited, damaged or copied journal)
// never repeats a message nor touches the wrong user: a user is known by
// who he is, and a journal line is believed only where it can be checked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/run.h"
#include "host/posix_host.h"
#include "host/system_errors.h"
#include "test_host.h"
#include "test_support.h"

namespace qt {
namespace {

// The night of tree stopped by an I/O error at its first write of a level:
// its notices posted, no level written.
void StopBeforeTheLevels(BbsTree& tree, const std::vector<std::string>& args) {
  long first_level_write = 0;
  {
    BbsTree clean(7);
    clean.Write({});
    WriteFile(clean.users_path(), ReadFile(tree.users_path()));
    WriteFile(clean.users_ext_path(), ReadFile(tree.users_ext_path()));
    WriteText(clean.work_dir() + "/USERMSG.TXT", ReadText(tree.work_dir() + "/USERMSG.TXT"));
    TestHost host(clean.root());
    FaultHost counting(&host);
    ASSERT_EQ(RunInProcess(clean, &counting, args), 0) << host.out;
    for (size_t k = 0; k < counting.kinds.size() && first_level_write == 0; ++k) {
      const std::string& path = counting.paths[k];
      if (counting.kinds[k] == "write" && path.ends_with("\\USERS.BBS"))
        first_level_write = long(k + 1);
    }
    ASSERT_NE(first_level_write, 0);
  }
  TestHost host(tree.root());
  FaultHost faults(&host);
  faults.fail_at = first_level_write;
  faults.error = quorvane::kIoError;
  ASSERT_NE(RunInProcess(tree, &faults, args), 0) << host.out;
}

// The three nights after a stop, run on 2026-12-23 from hour first + 1 on:
// the first finishes exactly once, the next two change no byte.
void ExpectTheNightsAfterAStop(const BbsTree& tree, const Expected& expected, int first = 0) {
  int night = first;
  ExpectTheNightsAfter(tree.root(), expected, [&] {
    return RunQuorvane(kArgs, tree.work_dir(), tree.root(),
                       "2026-12-23 0" + std::to_string(++night) + ":00:00")
        .status;
  });
}

// Has faults rename copy over the file at path (a pack's new file put in
// its place) just before the first operation of kind on a file whose DOS
// path ends with at; *done once it has.
void ReplaceBefore(FaultHost* faults, const std::string& path, const Bytes& copy,
                   const std::string& kind, const std::string& at, bool* done) {
  *done = false;
  faults->before = [=](long, const std::string& seen, std::string_view file) {
    if (*done || seen != kind || !file.ends_with(at)) return;
    *done = true;
    WriteFile(path + ".NEW", copy);
    std::filesystem::rename(path + ".NEW", path);
  };
}

std::vector<User> TwentyDueBehindOne() {
  std::vector<User> users = {{"PACKED AWAY", 5, kLongAgo}};
  for (int i = 0; i < 20; ++i) users.push_back({"DUE " + std::to_string(i), 20, kLongAgo});
  users.push_back({"NOT DUE", 20, RegoWord(2030, 1, 1)});
  return users;
}

std::vector<std::string> DueNames() {
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) names.push_back("DUE " + std::to_string(i));
  return names;
}

class ShuffleTest : public testing::TestWithParam<Shuffle> {};

TEST_P(ShuffleTest, AfterAStopNoShuffleOfTheUserFilesBringsASecondNotice) {
  BbsTree tree(33);
  tree.Write(TwentyDueBehindOne());
  tree.WriteTemplate("Dear @FIRSTNAME@, level @SECURITY@ now.\r\n");
  StopBeforeTheLevels(tree, kArgs);
  ASSERT_EQ(ReadArea(tree.msg_dir(), 3).size(), 20u);
  ShuffleUsers(tree, GetParam(), 0);
  int night = 0;
  ExpectTheNightsAfter(tree.root(), Expected{DueNames(), {}}, [&] {
    const RunResult r = RunQuorvane(kArgs, tree.work_dir(), tree.root(),
                                    "2026-12-23 0" + std::to_string(++night) + ":00:00");
    return r.status;
  });
  // The records the redo lowered are the due users', wherever they went;
  // every other record is as the shuffle left it.
  for (const Pair& pair : ReadPairs(tree)) {
    const std::string name = Counted(pair.user, 0);
    const uint16_t level = name.starts_with("DUE ") ? 10
                           : name == "PACKED AWAY"  ? 5
                           : name == "NEW"          ? 99
                                                    : 20;
    EXPECT_EQ(U16(pair.user, 88), level) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, ShuffleTest,
                         testing::Values(Shuffle::kPack, Shuffle::kInsert, Shuffle::kSort),
                         [](const testing::TestParamInfo<Shuffle>& info) {
                           return info.param == Shuffle::kPack     ? std::string("Pack")
                                  : info.param == Shuffle::kInsert ? std::string("Insert")
                                                                   : std::string("Sort");
                         });

// A pack after a stopped night, and two records that both hold a user it
// noticed (the SysOp copied one): neither is touched, the night says so
// and notices nobody again; once he removes the copy, the next night
// finishes it.
TEST(TrustTest, TwoRecordsHoldingTheNoticedUserAreBothLeftAlone) {
  BbsTree tree(34);
  tree.Write({{"PACKED AWAY", 5, kLongAgo}, {"ALPHA", 20, kLongAgo}, {"BRAVO", 20, kLongAgo}});
  tree.WriteTemplate("x\r\n");
  StopBeforeTheLevels(tree, kArgs);
  ShuffleUsers(tree, Shuffle::kPack, 0);
  std::vector<Pair> pairs = ReadPairs(tree);
  pairs.push_back(pairs[0]);
  WritePairs(tree, pairs);
  for (const char* now : {"2026-12-23 01:00:00", "2026-12-24 01:00:00"}) {
    const RunResult r = RunQuorvane(kArgs, tree.work_dir(), tree.root(), now);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("Left alone, 2 records hold this user (ALPHA)"), std::string::npos)
        << r.err;
    const std::vector<Pair> now_pairs = ReadPairs(tree);
    EXPECT_EQ(U16(now_pairs[0].user, 88), 20);
    EXPECT_EQ(U16(now_pairs[2].user, 88), 20);
    EXPECT_EQ(U16(now_pairs[1].user, 88), 10);
    EXPECT_EQ(ReadArea(tree.msg_dir(), 3).size(), 2u);  // nobody noticed twice
  }
  pairs = ReadPairs(tree);
  pairs.pop_back();
  WritePairs(tree, pairs);
  const RunResult r = RunQuorvane(kArgs, tree.work_dir(), tree.root(), "2026-12-25 01:00:00");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  ExpectExactlyOnce(tree.root(), Expected{{"ALPHA", "BRAVO"}, {}});
}

// A record that another program holds locked while the redo comes to it
// keeps its intent open for the next night: tonight's walk holds the user
// back, so that no retry that finds the record free posts him a second
// notice, and says so; the next night finishes him exactly once.
TEST(TrustTest, ARecordLockedDuringTheRedoGetsNoSecondNoticeThatNight) {
  for (const bool keeps_readers_out : {false, true}) {
    SCOPED_TRACE(keeps_readers_out ? "a lock that keeps readers out" : "a POSIX record lock");
    BbsTree tree(50);
    tree.Write({{"ALPHA", 20, kLongAgo}, {"BRAVO", 20, kLongAgo}, {"CHARLIE", 20, kLongAgo}});
    tree.WriteTemplate("x\r\n");
    StopBeforeTheLevels(tree, kArgs);
    ASSERT_EQ(ReadArea(tree.msg_dir(), 3).size(), 3u);
    Node node([&](Node& n) {
      if (!keeps_readers_out && !LockRange(tree.users_path(), 128, 128)) ::_exit(2);
      n.Tell();
      n.AwaitWord();
    });
    node.AwaitTell();
    TestHost host(tree.root());
    host.now = *quorvane::ReadStamp("2026-12-23 01:00:00");
    MandatoryLockHost locked(&host, 128, 256);
    locked.held = keeps_readers_out;
    // Let go at the night's first pause: where a retry would find it free.
    bool let_go = false;
    const auto go = [&] {
      if (let_go) return;
      let_go = true;
      locked.held = false;
      node.Say();
      EXPECT_EQ(node.Join(), 0);
    };
    host.at_sleep = [&](TestHost&) { go(); };
    const int status = RunInProcess(tree, &locked, kArgs);
    go();
    EXPECT_EQ(status, 0) << host.out << host.err;
    EXPECT_NE(host.err.find("Left alone tonight, its record stays locked (BRAVO): the next night "
                            "finishes the notice posted to him"),
              std::string::npos)
        << host.err;
    std::map<std::string, int> noticed;
    for (const Posted& notice : ReadArea(tree.msg_dir(), 3)) ++noticed[notice.to];
    EXPECT_EQ(noticed, (std::map<std::string, int>{{"ALPHA", 1}, {"BRAVO", 1}, {"CHARLIE", 1}}));
    const std::vector<Pair> pairs = ReadPairs(tree);
    EXPECT_EQ(U16(pairs[0].user, 88), 10);
    EXPECT_EQ(U16(pairs[1].user, 88), 20);
    EXPECT_EQ(U16(pairs[2].user, 88), 10);
    ExpectTheNightsAfterAStop(tree, Expected{{"ALPHA", "BRAVO", "CHARLIE"}, {}}, 1);
  }
}

// Twins: two records of one name and one RegoDate. Whichever record the
// journal names, the other holds the same user as well, so neither is
// taken for him: after a sort that swapped them, the redo does not take
// the twin who was never due for the one noticed (and notice the noticed
// one again), and an undo does not raise the twin the night never
// touched. Both are left alone, and the words say what the SysOp must do;
// once he has told them apart, the next night finishes the notice.
TEST(TrustTest, TwinsAreLeftAloneUntilTheSysopTellsThemApart) {
  const std::vector<User> twins = {{"JOHN SMITH", 20, kLongAgo, "FIRST"},
                                   {"JOHN SMITH", 10, kLongAgo, "SECOND"}};
  {
    SCOPED_TRACE("the redo");
    BbsTree tree(51);
    tree.Write(twins);
    tree.WriteTemplate("x\r\n");
    StopBeforeTheLevels(tree, kArgs);
    ShuffleUsers(tree, Shuffle::kSort, 0);
    const std::vector<Pair> sorted = ReadPairs(tree);
    for (const char* now : {"2026-12-23 01:00:00", "2026-12-24 01:00:00"}) {
      const RunResult r = RunQuorvane(kArgs, tree.work_dir(), tree.root(), now);
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_NE(r.err.find("Left alone, 2 records hold this user (JOHN SMITH): the journal cannot "
                           "tell which one had the notice, and every night leaves them all as "
                           "they are until the SysOp tells them apart"),
                std::string::npos)
          << r.err;
      EXPECT_EQ(r.err.find("the next night looks again"), std::string::npos) << r.err;
      const std::vector<Pair> now_pairs = ReadPairs(tree);
      ASSERT_EQ(now_pairs.size(), 2u);
      EXPECT_EQ(now_pairs[0].user, sorted[0].user);
      EXPECT_EQ(now_pairs[1].user, sorted[1].user);
      EXPECT_EQ(ReadArea(tree.msg_dir(), 3).size(), 1u);  // nobody noticed twice
    }
    // Told apart: the one never due renamed. The next night finishes the
    // notice to the other, once.
    std::vector<Pair> apart = ReadPairs(tree);
    const std::string junior = "JOHN SMITH JR";
    apart[0].user[0] = uint8_t(junior.size());
    std::copy(junior.begin(), junior.end(), apart[0].user.begin() + 1);
    WritePairs(tree, apart);
    const RunResult r = RunQuorvane(kArgs, tree.work_dir(), tree.root(), "2026-12-25 01:00:00");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ExpectExactlyOnce(tree.root(), Expected{{"JOHN SMITH"}, {}});
    EXPECT_EQ(U16(ReadPairs(tree)[0].user, 88), 10);  // as he was
  }
  {
    SCOPED_TRACE("the undo");
    BbsTree tree(52);
    tree.Write(twins);
    tree.WriteTemplate("x\r\n");
    ASSERT_EQ(RunQuorvane(kArgs, tree.work_dir(), tree.root()).status, 0);
    const std::string id = LastRunId(tree);
    ShuffleUsers(tree, Shuffle::kSort, 0);
    const std::vector<Pair> sorted = ReadPairs(tree);
    const RunResult undo =
        RunQuorvane({"C:\\EZY", "--undo", id}, tree.work_dir(), tree.root(), "2026-12-23 01:00:00");
    EXPECT_EQ(undo.status, 0) << undo.out << undo.err;
    EXPECT_NE(undo.err.find("Left alone, 2 records hold this user (JOHN SMITH): tell them apart "
                            "and undo again"),
              std::string::npos)
        << undo.err;
    const std::vector<Pair> now = ReadPairs(tree);
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(now[0].user, sorted[0].user);
    EXPECT_EQ(now[1].user, sorted[1].user);
  }
}

// Two users of one name and other RegoDates, each lowered by a night of
// its own: the later night's lowering is of the other user, so it keeps
// no undo of the first night from him, and each undo puts back its own.
TEST(TrustTest, ANamesakeLoweredLaterDoesNotBlockAnUndo) {
  BbsTree tree(53);
  tree.Write({{"JOHN SMITH", 20, kLongAgo, "FIRST"},
              {"JOHN SMITH", 20, RegoWord(2026, 12, 23), "SECOND"}});
  tree.WriteTemplate("x\r\n");
  const std::vector<Pair> before = ReadPairs(tree);
  ASSERT_EQ(RunQuorvane(kArgs, tree.work_dir(), tree.root(), "2026-12-22 01:00:00").status, 0);
  const std::string first = LastRunId(tree);
  ASSERT_EQ(RunQuorvane(kArgs, tree.work_dir(), tree.root(), "2026-12-23 01:00:00").status, 0);
  const std::string second = LastRunId(tree);
  ASSERT_NE(first, second);
  std::vector<Pair> pairs = ReadPairs(tree);
  ASSERT_EQ(U16(pairs[0].user, 88), 10);
  ASSERT_EQ(U16(pairs[1].user, 88), 10);
  const RunResult undo = RunQuorvane({"C:\\EZY", "--undo", first}, tree.work_dir(), tree.root(),
                                     "2026-12-24 01:00:00");
  EXPECT_EQ(undo.status, 0) << undo.out << undo.err;
  pairs = ReadPairs(tree);
  EXPECT_EQ(pairs[0].user, before[0].user);  // back at 20, every byte as before
  EXPECT_EQ(U16(pairs[1].user, 88), 10);     // the later night's, untouched
  EXPECT_EQ(ReadText(tree.journal_path()).find("why=later"), std::string::npos);
  const RunResult later = RunQuorvane({"C:\\EZY", "--undo", second}, tree.work_dir(), tree.root(),
                                      "2026-12-24 02:00:00");
  EXPECT_EQ(later.status, 0) << later.out << later.err;
  pairs = ReadPairs(tree);
  EXPECT_EQ(pairs[0].user, before[0].user);
  EXPECT_EQ(pairs[1].user, before[1].user);
}

// Two users of one name; the night lowers one; a pack moves both: the
// undo puts back the one it lowered, and leaves the other as he is.
TEST(TrustTest, AnUndoAfterAPackRestoresTheUserTheRunLowered) {
  BbsTree tree(35);
  tree.Write({{"PACKED AWAY", 5, kLongAgo},
              {"JOHN SMITH", 20, kLongAgo},
              {"JOHN SMITH", 10, RegoWord(2030, 1, 1)}});
  tree.WriteTemplate("x\r\n");
  const std::vector<Pair> before = ReadPairs(tree);
  ASSERT_EQ(RunQuorvane(kArgs, tree.work_dir(), tree.root()).status, 0);
  const std::string id = LastRunId(tree);
  ShuffleUsers(tree, Shuffle::kPack, 0);
  const RunResult undo =
      RunQuorvane({"C:\\EZY", "--undo", id}, tree.work_dir(), tree.root(), "2026-12-23 01:00:00");
  EXPECT_EQ(undo.status, 0) << undo.out << undo.err;
  const std::vector<Pair> now = ReadPairs(tree);
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[0].user, before[1].user);  // back at 20, every byte as before the night
  EXPECT_EQ(now[1].user, before[2].user);  // never lowered: untouched
  EXPECT_NE(ReadText(tree.journal_path()).find(" restored covers=" + id + " record=1 moved=0 "),
            std::string::npos);
}

// The undo believes only what it can check: a line whose levels are not
// its run's, and a run whose notice is not in the message base, restore
// nobody, and the report says why.
TEST(TrustTest, AnUndoLeavesAloneWhatTheJournalClaimsAndTheBaseDoesNotShow) {
  BbsTree tree(36);
  tree.Write({{"ALPHA", 20, kLongAgo}, {"BRAVO", 20, kLongAgo}, {"CHARLIE", 10, kLongAgo}});
  tree.WriteTemplate("x\r\n");
  ASSERT_EQ(RunQuorvane(kArgs, tree.work_dir(), tree.root()).status, 0);
  const std::string id = LastRunId(tree);
  // An edited notice line: ALPHA "was" at 65535.
  std::string log = ReadText(tree.journal_path());
  const size_t alpha = log.find(" notice record=0 old=20 ");
  ASSERT_NE(alpha, std::string::npos) << log;
  log.replace(alpha, 24, " notice record=0 old=65535 ");
  // A forged run that "lowered" CHARLIE from 255, its notice message 999
  // of area 7.
  const std::string home = tree.Host("EZY/USERS");
  log += "2026-12-22 11:00:00 R20261222110000-1 start L=10 E=255 U=7 S=2 W=0 home=" + home +
         " dir=C:\\EZY\\\r\n";
  log +=
      "2026-12-22 11:00:00 R20261222110000-1 lowered record=2 area=7 msg=999 old=255 "
      "name=CHARLIE\r\n";
  // Written as the codec writes them (an edit that makes the check anew):
  // believed as lines, and checked against the BBS.
  WriteText(tree.journal_path(), SealedLines(log));
  const Bytes users = ReadFile(tree.users_path());

  const RunResult edited =
      RunQuorvane({"C:\\EZY", "--undo", id}, tree.work_dir(), tree.root(), "2026-12-23 01:00:00");
  EXPECT_EQ(edited.status, 0) << edited.out << edited.err;
  EXPECT_NE(edited.err.find("the journal's line is not believed (level 65535 to 10"),
            std::string::npos)
      << edited.err;
  Bytes expected = users;
  expected[128 + 88] = 20;  // BRAVO, whose line is sound, is back
  EXPECT_EQ(ReadFile(tree.users_path()), expected);

  const RunResult forged = RunQuorvane({"C:\\EZY", "--undo", "R20261222110000-1"}, tree.work_dir(),
                                       tree.root(), "2026-12-23 02:00:00");
  EXPECT_EQ(forged.status, 0) << forged.out << forged.err;
  EXPECT_NE(forged.err.find("its notice is not in the message base (area 7, message 999)"),
            std::string::npos)
      << forged.err;
  EXPECT_EQ(ReadFile(tree.users_path()), expected);  // CHARLIE stays at 10
}

// A finished night's journal damaged as a SysOp's editor or a bad disk
// would (each line deleted, the journal cut after each line, a byte of
// each line flipped at its kind, its middle and its end, each line swapped
// with the next): the next two nights never post a notice, a warning or a
// SysOp message twice. The damages are shared out among slices that run
// side by side, each taking every kDamageSlices-th.
constexpr size_t kDamageSlices = 4;
class JournalDamageTest : public testing::TestWithParam<size_t> {};

TEST_P(JournalDamageTest, NoDamageToAFinishedNightsJournalPostsAnythingTwice) {
  std::vector<User> users;
  std::vector<std::string> due;
  for (int i = 0; i < 20; ++i) {
    users.push_back({"USER " + std::to_string(i), 20, kLongAgo});
    due.push_back("USER " + std::to_string(i));
  }
  users.push_back({"SOON ONE", 20, RegoWord(2026, 12, 25)});
  users.push_back({"SOON TWO", 20, RegoWord(2026, 12, 27)});
  std::vector<std::string> args = kArgs;
  args.push_back("-W7");
  const Expected expected{due, {"SOON ONE", "SOON TWO"}};
  const auto finished_night = [&]() {
    auto tree = std::make_unique<BbsTree>(37);
    tree->Write(users);
    tree->WriteTemplate("Dear @FIRSTNAME@\r\n");
    WriteText(tree->work_dir() + "/USERWARN.TXT", "Renew by @REGODATE@\r\n");
    TestHost host(tree->root());
    EXPECT_EQ(RunInProcess(*tree, &host, args), 0) << host.out;
    return tree;
  };
  std::vector<std::string> lines;
  {
    const std::string log = ReadText(finished_night()->journal_path());
    for (size_t at = 0; at < log.size();) {
      const size_t end = log.find("\r\n", at);
      lines.push_back(log.substr(at, end - at));
      at = end + 2;
    }
  }
  ASSERT_GT(lines.size(), 25u);
  const auto joined = [](const std::vector<std::string>& kept) {
    std::string text;
    for (const std::string& line : kept) text += line + "\r\n";
    return text;
  };
  struct Damage {
    std::string what;
    std::string journal;
  };
  std::vector<Damage> damages;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::vector<std::string> without = lines;
    without.erase(without.begin() + long(i));
    damages.push_back({"line " + std::to_string(i) + " deleted", joined(without)});
    const std::vector<std::string> cut(lines.begin(), lines.begin() + long(i));
    damages.push_back({"cut before line " + std::to_string(i), joined(cut)});
    const std::string& line = lines[i];
    const size_t kind = line.find(' ', 20) + 1;
    for (const size_t at : {kind, line.size() / 2, line.size() - 1}) {
      std::vector<std::string> flipped = lines;
      flipped[i][at] = char(flipped[i][at] ^ 0x04);
      damages.push_back({"line " + std::to_string(i) + " byte " + std::to_string(at) + " flipped",
                         joined(flipped)});
    }
    if (i + 1 < lines.size()) {
      std::vector<std::string> swapped = lines;
      std::swap(swapped[i], swapped[i + 1]);
      damages.push_back(
          {"lines " + std::to_string(i) + " and " + std::to_string(i + 1) + " swapped",
           joined(swapped)});
    }
  }
  ASSERT_GT(damages.size(), 100u);
  for (size_t k = GetParam(); k < damages.size(); k += kDamageSlices) {
    const Damage& damage = damages[k];
    SCOPED_TRACE(damage.what);
    auto tree = finished_night();
    WriteText(tree->journal_path(), damage.journal);
    for (int night = 1; night <= 2; ++night) {
      TestHost host(tree->root());
      host.now.day += night;
      EXPECT_EQ(RunInProcess(*tree, &host, args), 0) << host.out << host.err;
    }
    ExpectExactlyOnce(tree->root(), expected);
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Slices, JournalDamageTest, testing::Range(size_t(0), kDamageSlices));

// A journal copied in from another BBS, whose night stopped before its
// summary: set aside under its own name, with a warning; nothing it owes
// is posted here, and its runs are not this BBS's to undo.
TEST(TrustTest, AnotherBbssJournalIsSetAsideAndBelievedInNothing) {
  BbsTree other(38);
  other.bbs_name = "Another BBS";
  other.Write({{"STRANGER ONE", 20, kLongAgo}, {"STRANGER TWO", 20, kLongAgo}});
  other.WriteTemplate("x\r\n");
  ASSERT_EQ(RunWithAreaLocked(other, 2, kArgs, other.work_dir(), kNow).status, 33);
  const std::string id = LastRunId(other);
  BbsTree tree(39);
  tree.Write({{"OUR USER", 20, kLongAgo}});
  tree.WriteTemplate("x\r\n");
  const Bytes copied = ReadFile(other.journal_path());
  WriteFile(tree.journal_path(), copied);

  const RunResult dry =
      RunQuorvane({"C:\\EZY", "-N", "-L10", "-E20", "-U3", "-S2"}, tree.work_dir(), tree.root());
  EXPECT_EQ(dry.status, 0) << dry.out << dry.err;
  EXPECT_EQ(dry.out.find("left by"), std::string::npos) << dry.out;
  EXPECT_NE(dry.err.find("is another BBS's journal"), std::string::npos) << dry.err;

  const RunResult r = RunQuorvane(kArgs, tree.work_dir(), tree.root());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find(tree.Host("EZY/USERS") + "/QUORVANE.LOG is another BBS's journal (its home "
                                                "is "),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("left by"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(tree.Host("EZY/USERS/QUORVANE.XLG")), copied);
  ExpectExactlyOnce(tree.root(), Expected{{"OUR USER"}, {}});
  const RunResult undo =
      RunQuorvane({"C:\\EZY", "--undo", id}, tree.work_dir(), tree.root(), "2026-12-23 01:00:00");
  EXPECT_EQ(undo.status, 1) << undo.out;
  EXPECT_NE(undo.out.find("No run " + id + " of this BBS"), std::string::npos) << undo.out;
}

// Two journals of other BBSes copied in, one after the other, with their
// archives: each set aside under a name of its own, the first kept byte
// for byte when the second comes.
TEST(TrustTest, TwoJournalsOfOtherBbsesAreEachSetAsideUnderANameOfItsOwn) {
  BbsTree tree(41);
  tree.Write({{"OUR USER", 20, kLongAgo}});
  tree.WriteTemplate("x\r\n");
  const auto foreign = [&](uint32_t seed, const char* name) {
    BbsTree other(seed);
    other.bbs_name = name;
    other.Write({{"STRANGER", 20, kLongAgo}});
    other.WriteTemplate("x\r\n");
    EXPECT_EQ(RunQuorvane(kArgs, other.work_dir(), other.root()).status, 0);
    return ReadFile(other.journal_path());
  };
  const Bytes first = foreign(42, "First Other BBS"), second = foreign(43, "Second Other BBS");
  ASSERT_NE(first, second);
  const std::string users = tree.Host("EZY/USERS/");
  WriteFile(tree.journal_path(), first);
  WriteFile(tree.archive_path(), first);
  ASSERT_EQ(RunQuorvane(kArgs, tree.work_dir(), tree.root()).status, 0);
  EXPECT_EQ(ReadFile(users + "QUORVANE.XLG"), first);
  EXPECT_EQ(ReadFile(users + "QUORVANE.XLD"), first);
  WriteFile(tree.journal_path(), second);
  std::filesystem::remove(tree.archive_path());
  const RunResult r = RunQuorvane(kArgs, tree.work_dir(), tree.root(), "2026-12-23 01:00:00");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("set aside as QUORVANE.G02"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(users + "QUORVANE.XLG"), first);
  EXPECT_EQ(ReadFile(users + "QUORVANE.XLD"), first);
  EXPECT_EQ(ReadFile(users + "QUORVANE.G02"), second);
  ExpectExactlyOnce(tree.root(), Expected{{"OUR USER"}, {}});
}

// A host whose every process is process 1, as in a container.
class FirstProcessHost : public quorvane::HostWrapper {
 public:
  using HostWrapper::HostWrapper;
  long ProcessId() override { return 1; }
};

// Two nights in one second, each process 1: two ids, two runs listed, and
// an undo of the first takes back the first alone.
TEST(TrustTest, TwoRunsOfOneSecondAndOneProcessNumberHaveTwoIds) {
  BbsTree tree(40);
  tree.Write({{"ALPHA", 20, kLongAgo}, {"BRAVO", 30, kLongAgo}});
  tree.WriteTemplate("x\r\n");
  TestHost host(tree.root());
  FirstProcessHost first(&host);
  ASSERT_EQ(RunInProcess(tree, &first, kArgs), 0) << host.out;
  const std::string first_id = LastRunId(tree);
  EXPECT_EQ(first_id, "R20261222123457-1");
  Bytes users = ReadFile(tree.users_path());
  users[128 + 88] = 20;  // BRAVO comes due, within the same second
  WriteFile(tree.users_path(), users);
  ASSERT_EQ(RunInProcess(tree, &first, kArgs), 0) << host.out;
  const std::string second_id = LastRunId(tree);
  EXPECT_EQ(second_id, "R20261222123457-1-2");
  const RunResult runs = RunInspect({"runs", "C:\\EZY"}, tree.work_dir(), tree.root(), kNow);
  EXPECT_NE(runs.out.find(RunsLine(first_id, "2026-12-22 12:34:57", 1, 0, "done")),
            std::string::npos)
      << runs.out;
  EXPECT_NE(runs.out.find(RunsLine(second_id, "2026-12-22 12:34:57", 1, 0, "done")),
            std::string::npos)
      << runs.out;
  const RunResult undo = RunQuorvane({"C:\\EZY", "--undo", first_id}, tree.work_dir(), tree.root(),
                                     "2026-12-23 01:00:00");
  EXPECT_EQ(undo.status, 0) << undo.out << undo.err;
  users = ReadFile(tree.users_path());
  EXPECT_EQ(U16(users, 88), 20);        // ALPHA back
  EXPECT_EQ(U16(users, 128 + 88), 10);  // BRAVO still the second run's
}

// SYSOPMSG.TXT as a second name of another file, there before the night
// or made between its look and its open: that file keeps its bytes, the
// summary is posted whole, and the night says so.
TEST(TrustTest, TheWorkFileIsNeverWrittenThroughASecondName) {
  for (const bool before_the_night : {true, false}) {
    SCOPED_TRACE(before_the_night ? "linked before the night" : "linked as the night opens it");
    BbsTree tree(41);
    tree.Write({{"ALPHA", 20, kLongAgo}});
    tree.WriteTemplate("x\r\n");
    const std::string other = tree.Host("other.txt");
    const std::string work = tree.work_dir() + "/SYSOPMSG.TXT";
    WriteText(other, "the SysOp's own file\r\n");
    if (before_the_night) {
      ASSERT_EQ(::link(other.c_str(), work.c_str()), 0);
    }
    TestHost host(tree.root());
    FaultHost watch(&host);
    int opens = 0;
    watch.before = [&](long, const std::string& kind, std::string_view path) {
      if (!before_the_night && kind == "open" && path == "SYSOPMSG.TXT" && ++opens == 2) {
        ASSERT_EQ(::link(other.c_str(), work.c_str()), 0);
      }
    };
    EXPECT_EQ(RunInProcess(tree, &watch, kArgs), 0) << host.out << host.err;
    EXPECT_EQ(ReadText(other), "the SysOp's own file\r\n");
    EXPECT_FALSE(FileExists(work));
    ExpectExactlyOnce(tree.root(), Expected{{"ALPHA"}, {}});
    if (before_the_night) {
      EXPECT_NE(host.err.find("Erased SYSOPMSG.TXT, which an earlier night left (it was one of 2 "
                              "names of one file: the others keep it)"),
                std::string::npos)
          << host.err;
    }
  }
}

// A night stopped between the work file's making and its erasure: the next
// night finds its summary posted, posts it not again, and erases the file
// with the names in it.
TEST(TrustTest, AWorkFileAStoppedNightLeftIsErasedByTheNext) {
  BbsTree tree(42);
  tree.Write({{"ALPHA", 20, kLongAgo}});
  tree.WriteTemplate("x\r\n");
  {
    TestHost host(tree.root());
    FaultHost faults(&host);
    faults.error = quorvane::kIoError;
    faults.before = [&](long n, const std::string& kind, std::string_view path) {
      if (kind == "erase" && path == "SYSOPMSG.TXT") faults.fail_at = n;
    };
    EXPECT_EQ(RunInProcess(tree, &faults, kArgs), quorvane::kIoError) << host.out;
  }
  ASSERT_TRUE(FileExists(tree.work_dir() + "/SYSOPMSG.TXT"));
  const RunResult r = RunQuorvane(kArgs, tree.work_dir(), tree.root(), "2026-12-23 01:00:00");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(HasLine(r, BulletLine(" Erased SYSOPMSG.TXT, which an earlier night left"))) << r.out;
  EXPECT_FALSE(FileExists(tree.work_dir() + "/SYSOPMSG.TXT"));
  ExpectExactlyOnce(tree.root(), Expected{{"ALPHA"}, {}});
}

// A BBS whose version keeps its message base under other names is refused
// before anything is written, the night and the dry run alike.
TEST(TrustTest, ABbsOfAVersionBeforeOneTenIsRefused) {
  for (const auto& [version, refused] : std::vector<std::pair<std::string, bool>>{
           {"1.02", true}, {"1.09z", true}, {"", true}, {"1.10", false}, {"1.21g", false}}) {
    SCOPED_TRACE("version \"" + version + "\"");
    BbsTree tree(43);
    tree.version = version;
    tree.Write({{"ALPHA", 20, kLongAgo}});
    tree.WriteTemplate("x\r\n");
    const auto before = Snapshot(tree.root());
    for (const bool dry : {true, false}) {
      std::vector<std::string> args = kArgs;
      if (dry) args.push_back("-N");
      const RunResult r = RunQuorvane(args, tree.work_dir(), tree.root());
      if (!refused) {
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        continue;
      }
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_TRUE(HasLine(r, BulletLine(" Error: C:\\EZY is a BBS of EzyCom v" + version +
                                        ", whose message base quorvane does not write")))
          << r.out;
      EXPECT_EQ(Snapshot(tree.root()), before);
    }
  }
}

// An alias whose length byte is damaged reads as at most 35 characters:
// the password behind it (bytes 72 to 87) never reaches a notice.
TEST(TrustTest, TheAliasNeverReachesThePasswordBehindIt) {
  BbsTree tree(44);
  tree.Write({{"ALPHA", 20, kLongAgo, std::string(35, 'a')}});
  Bytes users = ReadFile(tree.users_path());
  users[36] = 51;
  std::copy_n("PASSWORDPASSWORD", 16, users.begin() + 72);
  WriteFile(tree.users_path(), users);
  tree.WriteTemplate("[@ALIAS@]\r\n");
  ASSERT_EQ(RunQuorvane(kArgs, tree.work_dir(), tree.root()).status, 0);
  const std::vector<Posted> notices = ReadArea(tree.msg_dir(), 3);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text, "[" + std::string(35, 'a') + "]\r");
}

// Run as root, a look at whose USERS.BBS is that fails for another reason
// than "not there" (here a link that leads to itself) stops the night with
// that error before anything is opened for writing, instead of going on as
// root.
TEST(TrustTest, ALookAtTheOwnerThatFailsStopsTheNight) {
  if (::geteuid() != 0) GTEST_SKIP() << "run as root only";
  BbsTree tree(45);
  tree.Write({{"ALPHA", 20, kLongAgo}});
  tree.WriteTemplate("x\r\n");
  std::filesystem::remove(tree.users_path());
  ASSERT_EQ(::symlink("USERS.BBS", tree.users_path().c_str()), 0);
  const RunResult r = RunQuorvane(kArgs, tree.work_dir(), tree.root());
  EXPECT_EQ(r.status, ELOOP) << r.out;
  EXPECT_NE(r.out.find("taking on the owner of C:\\EZY\\USERS\\USERS.BBS"), std::string::npos)
      << r.out;
  EXPECT_FALSE(FileExists(tree.journal_path()));
}

// CONFIG.EZY's directories stay on the BBS's drives: a path of this host
// is refused before anything is written; one without a drive is taken in
// the BBS directory, and its ".." never climbs above the drive's root.
TEST(TrustTest, TheStoredDirectoriesStayOnTheirDrive) {
  const std::string outside = "/tmp/quorvane-outside-" + std::to_string(::getpid());
  struct Case {
    std::string msg_base_dir;
    std::string refused;  // the report's error line, or empty
    std::string area;     // where the notices land, under the root
  };
  for (const Case& c : std::vector<Case>{
           {outside + "/", "a path of this host, not a DOS path of the BBS", ""},
           {"MSG\\", "", "EZY/MSG"},
           {"..\\..\\..\\ESC\\", "", "ESC"},
           {"\\EZY\\MSG\\", "", "EZY/MSG"},
       }) {
    SCOPED_TRACE(c.msg_base_dir);
    BbsTree tree(46);
    tree.msg_base_dir = c.msg_base_dir;
    tree.Write({{"ALPHA", 20, kLongAgo}});
    tree.WriteTemplate("x\r\n");
    MakeDirs(tree.Host("ESC/AREA1"));  // areas 1 to 1024
    const auto before = Snapshot(tree.root());
    const RunResult r = RunQuorvane(kArgs, tree.work_dir(), tree.root());
    EXPECT_FALSE(std::filesystem::exists(outside));
    if (!c.refused.empty()) {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.out.find(c.refused), std::string::npos) << r.out;
      EXPECT_EQ(Snapshot(tree.root()), before);
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(ReadArea(tree.Host(c.area), 3).size(), 1u);
  }
}

// Run as root on a root's BBS, a directory link in the message base is
// followed only when it is root's and stands in a directory whose entries
// only root may replace: a link that another user owns, or one in a
// directory another user may write (his own, or one open to a group or to
// all), whoever owns the link, is not followed, and nothing is made where
// it leads.
TEST(TrustTest, ADirectoryLinkWhereAnotherUserMayWriteIsNotFollowedAsRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "run as root only";
  struct Case {
    const char* what;
    uid_t link_owner;
    uid_t directory_owner;
    mode_t directory_mode;
    bool followed;
  };
  for (const Case& c : std::vector<Case>{
           {"another user's link in root's directory", 65534, 0, 0755, false},
           {"the directory owner's link, the directory not root's", 65534, 65534, 0755, false},
           {"root's link in a directory of another user", 0, 65534, 0755, false},
           {"root's link in root's directory that its group may write", 0, 0, 0775, false},
           {"root's link in root's directory that all may write", 0, 0, 0777, false},
           {"root's link in root's sticky directory", 0, 0, 01777, true},
           {"root's link in root's directory that only root may write", 0, 0, 0755, true},
       }) {
    SCOPED_TRACE(c.what);
    BbsTree tree(47);
    tree.Write({{"ALPHA", 20, kLongAgo}});
    tree.WriteTemplate("x\r\n");
    const std::string secret = tree.Host("secret");
    MakeDirs(secret);
    ::chmod(secret.c_str(), 0700);
    std::filesystem::remove_all(tree.msg_dir() + "/AREA1");  // areas 1 to 1024
    const std::string link = tree.msg_dir() + "/AREA1";
    ASSERT_EQ(::symlink(secret.c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), c.link_owner, c.link_owner), 0);
    ASSERT_EQ(::chown(tree.msg_dir().c_str(), c.directory_owner, c.directory_owner), 0);
    ASSERT_EQ(::chmod(tree.msg_dir().c_str(), c.directory_mode), 0);
    const RunResult r = RunQuorvane(kArgs, tree.work_dir(), tree.root());
    if (c.followed) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(ReadArea(tree.msg_dir(), 3).size(), 1u);
      EXPECT_EQ(U16(ReadFile(tree.users_path()), 88), 10);
      continue;
    }
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.err.find("passes a directory link that is not root's or stands in a directory "
                         "that a user other than root may write"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(secret));
    EXPECT_EQ(U16(ReadFile(tree.users_path()), 88), 20);
  }
}

// A directory others may write (shared/, mode 0777) holding EZY/F.BBS
// ("ours"), and a directory beside it holding F.BBS ("root's"), where a
// link put in EZY's place would lead.
struct SharedAndSecret {
  std::string shared, secret;
};

SharedAndSecret MakeSharedAndSecret(const TempDir& dir) {
  SharedAndSecret made{dir.path() + "/shared", dir.path() + "/secret"};
  MakeDirs(made.shared + "/EZY");
  MakeDirs(made.secret);
  EXPECT_EQ(::chmod(made.shared.c_str(), 0777), 0);
  WriteText(made.shared + "/EZY/F.BBS", "ours");
  WriteText(made.secret + "/F.BBS", "root's");
  return made;
}

// EZY moved aside and a link to secret/, owned by `owner`, put in its place.
void SwapEzyForALink(const SharedAndSecret& dirs, uid_t owner) {
  std::filesystem::rename(dirs.shared + "/EZY", dirs.shared + "/EZY.OLD");
  const std::string link = dirs.shared + "/EZY";
  ASSERT_EQ(::symlink(dirs.secret.c_str(), link.c_str()), 0);
  ASSERT_EQ(::lchown(link.c_str(), owner, owner), 0);
}

// Run as root, the directories on the way that only root can change are
// looked at once a run; one that others may write is looked into at every
// open: a link another user puts there in place of a directory between two
// opens of one run is refused at the second, and so is a link of root's
// there; one of root's in a sticky directory is followed.
TEST(TrustTest, ALinkPlantedBetweenTwoOpensWhereOthersMayWriteIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "run as root only";
  const TempDir dir;
  const SharedAndSecret dirs = MakeSharedAndSecret(dir);
  const std::string& shared = dirs.shared;
  quorvane::PosixHost host;
  std::unique_ptr<quorvane::File> file;
  ASSERT_EQ(host.Open(shared + "/EZY/F.BBS", quorvane::OpenMode::kExisting, &file), 0);
  ASSERT_EQ(file->Close(), 0);
  SwapEzyForALink(dirs, 65534);
  const std::string link = shared + "/EZY";
  EXPECT_EQ(host.Open(shared + "/EZY/F.BBS", quorvane::OpenMode::kExisting, &file),
            quorvane::kLinkNotFollowed);
  // Root's link there is not followed either: another user may have put
  // it there, or replace it before the open; in a sticky directory he may
  // not, and it is followed.
  ASSERT_EQ(::lchown(link.c_str(), 0, 0), 0);
  EXPECT_EQ(host.Open(shared + "/EZY/F.BBS", quorvane::OpenMode::kReadOnly, &file),
            quorvane::kLinkNotFollowed);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(host.Open(shared + "/EZY/F.BBS", quorvane::OpenMode::kReadOnly, &file), 0);
  std::vector<uint8_t> bytes(6);
  EXPECT_EQ(file->ReadAt(0, bytes).bytes, 6u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "root's");
  ASSERT_EQ(file->Close(), 0);
}

// Run as root, the way to a file is walked from the directory held: a
// directory that another user may write, whose entry on the way he swaps
// for a link between two of the host's steps, leads nothing there. Swapped
// before the host looks for it, the link is found and refused; swapped once
// the host holds the directory, the file is made or opened in the directory
// held, never where the link leads, whoever owns the link.
TEST(TrustTest, ADirectorySwappedForALinkBetweenTheLookAndTheOpenLeadsNothingThere) {
  if (::geteuid() != 0) GTEST_SKIP() << "run as root only";
  struct Case {
    const char* what;
    const char* swapped_once;  // the directory held when EZY is swapped
    uid_t link_owner;
    quorvane::OpenMode mode;
    const char* name;  // the file opened in EZY
  };
  using quorvane::OpenMode;
  for (const Case& c : std::vector<Case>{
           {"another user's link, before EZY is looked for", "shared", 65534,
            OpenMode::kOpenOrCreate, "NEW.BBS"},
           {"root's link, before EZY is looked for", "shared", 0, OpenMode::kExisting, "F.BBS"},
           {"another user's link, a file made once EZY is held", "EZY", 65534,
            OpenMode::kOpenOrCreate, "NEW.BBS"},
           {"root's link, a file written once EZY is held", "EZY", 0, OpenMode::kExisting, "F.BBS"},
           {"root's link, a file replaced once EZY is held", "EZY", 0, OpenMode::kReplace, "F.BBS"},
           {"another user's link, a file found without regard to case once EZY is held", "EZY",
            65534, OpenMode::kExisting, "f.bbs"},
       }) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    const SharedAndSecret dirs = MakeSharedAndSecret(dir);
    const std::string &shared = dirs.shared, &secret = dirs.secret;
    quorvane::PosixHost host;
    bool swapped = false;
    host.ActBetweenSteps([&](std::string_view name) {
      if (swapped || name != c.swapped_once) return;
      swapped = true;
      SwapEzyForALink(dirs, c.link_owner);
    });
    std::unique_ptr<quorvane::File> file;
    const int error = host.Open(shared + "/EZY/" + c.name, c.mode, &file);
    ASSERT_TRUE(swapped);
    if (std::string_view(c.swapped_once) == "shared") {
      EXPECT_EQ(error, quorvane::kLinkNotFollowed);
    } else {
      ASSERT_EQ(error, 0);
      const std::vector<uint8_t> bytes{'n', 'e', 'w'};
      ASSERT_EQ(file->WriteAt(0, bytes).bytes, 3u);
      ASSERT_EQ(file->Close(), 0);
      const std::string held = shared + "/EZY.OLD/";
      const std::string written =
          c.mode == OpenMode::kOpenOrCreate ? held + "NEW.BBS" : held + "F.BBS";
      ASSERT_TRUE(std::filesystem::exists(written)) << written;
      EXPECT_EQ(ReadText(written).substr(0, 3), "new");
    }
    // Where the link leads, nothing was made or written.
    std::vector<std::string> there;
    for (const auto& entry : std::filesystem::directory_iterator(secret)) {
      there.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(there, std::vector<std::string>{"F.BBS"});
    EXPECT_EQ(ReadText(secret + "/F.BBS"), "root's");
  }
}

// Run as root on a root's BBS whose message-base directory is a plain
// user's: he swaps the area's directory for his link to a directory of
// root's once the night holds it. The notice's files are written in the
// directory the night held or not at all; nothing is made where the link
// leads, and the next open through the link stops the night with its words.
// Arms the swap as the night opens a file of AREA1 for writing.
class ArmedAtAWriteInTheArea : public quorvane::HostWrapper {
 public:
  using HostWrapper::HostWrapper;
  int Open(std::string_view dos_path, quorvane::OpenMode mode,
           std::unique_ptr<quorvane::File>* file) override {
    if (mode != quorvane::OpenMode::kReadOnly && dos_path.find("\\AREA1\\") != dos_path.npos) {
      armed = true;
    }
    return HostWrapper::Open(dos_path, mode, file);
  }
  bool armed = false;
};

TEST(TrustTest, AnAreaSwappedForALinkUnderTheNightLeadsNoWriteThere) {
  if (::geteuid() != 0) GTEST_SKIP() << "run as root only";
  BbsTree tree(49);
  tree.Write({{"ALPHA", 20, kLongAgo}});
  tree.WriteTemplate("x\r\n");
  const std::string secret = tree.Host("secret");
  MakeDirs(secret);
  ASSERT_EQ(::chown(tree.msg_dir().c_str(), 65534, 65534), 0);
  TestHost host(tree.root());
  ArmedAtAWriteInTheArea armed(&host);
  bool swapped = false;
  host.ActBetweenSteps([&](std::string_view name) {
    if (!armed.armed || swapped || name != "AREA1") return;
    swapped = true;
    std::filesystem::rename(tree.msg_dir() + "/AREA1", tree.msg_dir() + "/AREA1.OLD");
    const std::string link = tree.msg_dir() + "/AREA1";
    ASSERT_EQ(::symlink(secret.c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
  });
  const int status = RunInProcess(tree, &armed, kArgs);
  ASSERT_TRUE(swapped);
  EXPECT_NE(status, 0) << host.out;
  EXPECT_NE((host.out + host.err)
                .find("passes a directory link that is not root's or stands in a directory "
                      "that a user other than root may write"),
            std::string::npos)
      << host.out << host.err;
  EXPECT_TRUE(std::filesystem::is_empty(secret));
}

// Run as root, a link that may be followed (root's, where only root may
// replace entries) leads to a way that is walked by the same rule: a link
// on it that is not root's, or stands where others may write, is not
// followed; one that may be is, to its own target; links that lead round
// to each other end the walk (ELOOP), as the system's own walk would.
TEST(TrustTest, TheWayAFollowedLinkLeadsToIsHeldToTheSameRule) {
  if (::geteuid() != 0) GTEST_SKIP() << "run as root only";
  struct Case {
    const char* what;
    uid_t inner_owner;      // the owner of the link inside the target
    mode_t inner_dir_mode;  // the mode of the directory that holds it
    int expected;           // 0: opened, in secret
  };
  for (const Case& c : std::vector<Case>{
           {"another user's link in the target's way", 65534, 0755, quorvane::kLinkNotFollowed},
           {"root's link in the target's way, where others may write", 0, 0777,
            quorvane::kLinkNotFollowed},
           {"root's link in the target's way, where only root may write", 0, 0755, 0},
       }) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    // EZY/MSG, root's link in root's EZY, leads to disk/MSG; disk/MSG is
    // itself a link, to secret.
    MakeDirs(dir.path() + "/EZY");
    MakeDirs(dir.path() + "/disk");
    MakeDirs(dir.path() + "/secret");
    WriteText(dir.path() + "/secret/F.BBS", "secret");
    const std::string outer = dir.path() + "/EZY/MSG", inner = dir.path() + "/disk/MSG";
    ASSERT_EQ(::symlink("../disk/MSG", outer.c_str()), 0);
    ASSERT_EQ(::symlink((dir.path() + "/secret").c_str(), inner.c_str()), 0);
    ASSERT_EQ(::lchown(inner.c_str(), c.inner_owner, c.inner_owner), 0);
    ASSERT_EQ(::chmod((dir.path() + "/disk").c_str(), c.inner_dir_mode), 0);
    quorvane::PosixHost host;
    std::unique_ptr<quorvane::File> file;
    const std::string path = dir.path() + "/EZY/MSG/F.BBS";
    EXPECT_EQ(host.Open(path, quorvane::OpenMode::kExisting, &file), c.expected);
    EXPECT_EQ(host.CheckOpen(path, quorvane::OpenMode::kOpenOrCreate), c.expected);
    EXPECT_EQ(host.Erase(dir.path() + "/EZY/MSG/NONE.BBS"), c.expected == 0 ? ENOENT : c.expected);
    if (c.expected == 0) {
      std::vector<uint8_t> bytes(6);
      EXPECT_EQ(file->ReadAt(0, bytes).bytes, 6u);
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "secret");
      ASSERT_EQ(file->Close(), 0);
    } else {
      EXPECT_EQ(
          host.Open(dir.path() + "/EZY/MSG/NEW.BBS", quorvane::OpenMode::kOpenOrCreate, &file),
          c.expected);
      EXPECT_FALSE(std::filesystem::exists(dir.path() + "/secret/NEW.BBS"));
    }
  }
  // Root's links that lead to each other, where only root may write.
  const TempDir dir;
  const std::string a = dir.path() + "/A", b = dir.path() + "/B";
  ASSERT_EQ(::symlink("B", a.c_str()), 0);
  ASSERT_EQ(::symlink("A", b.c_str()), 0);
  quorvane::PosixHost host;
  std::unique_ptr<quorvane::File> file;
  EXPECT_EQ(host.Open(a + "/F.BBS", quorvane::OpenMode::kOpenOrCreate, &file), ELOOP);
}

// A notice area whose text file stands a few bytes short of 4,294,967,295
// (a sparse file): the night's batch, whose texts would carry it past what
// a header can point at, is the area's full stop before anything is
// written for it: no intent, no text, no header, no level.
TEST(TrustTest, ATextFileNearFourGigabytesStopsTheNightBeforeAnythingIsAppended) {
  BbsTree tree(54);
  tree.Write({{"ALPHA", 20, kLongAgo}, {"BRAVO", 20, kLongAgo}});
  tree.WriteTemplate("Dear @FIRSTNAME@, your registration has run out.\r\n");
  const std::string texts = tree.msg_dir() + "/AREA1/MT00003.BBS";
  WriteFile(texts, {});
  std::filesystem::resize_file(texts, 0xFFFFFFFFull - 40);  // sparse
  const RunResult r = RunQuorvane(kArgs, tree.work_dir(), tree.root());
  EXPECT_NE(r.out.find("Error: Message area 3 is full"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(std::filesystem::file_size(texts), 0xFFFFFFFFull - 40);
  EXPECT_EQ(ReadFile(tree.msg_dir() + "/AREA1/MH00003.BBS").size(), 0u);
  const std::vector<Pair> pairs = ReadPairs(tree);
  EXPECT_EQ(U16(pairs[0].user, 88), 20);
  EXPECT_EQ(U16(pairs[1].user, 88), 20);
  const std::string journal = ReadText(tree.journal_path());
  EXPECT_EQ(journal.find(" notice "), std::string::npos) << journal;
  std::filesystem::resize_file(texts, 0);
}

// Ten due users and a template whose texts come to about 1.3 MiB each:
// their batch is written in three chunks.
struct ChunkedNight {
  std::string text;
  std::vector<User> users;
  std::vector<std::string> due;
};
ChunkedNight TenDueInChunks() {
  ChunkedNight night;
  while (night.text.size() < 1536 * 1024) {
    night.text += std::string(77, 'x') + "@FIRSTNAME@\r\n";
  }
  for (int i = 0; i < 10; ++i) {
    night.users.push_back({"USER" + std::to_string(i), 20, kLongAgo});
    night.due.push_back("USER" + std::to_string(i));
  }
  return night;
}

// A template large enough that one batch's texts would take many MiB is
// written in chunks of a few MiB, each in the journal's order; a night
// stopped between two chunks is finished by the next exactly once.
TEST(TrustTest, ALargeTemplateIsPostedInChunksOfBoundedSize) {
  const auto [text, users, due] = TenDueInChunks();
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped at the second chunk's levels" : "a whole night");
    BbsTree tree(48);
    tree.Write(users);
    tree.WriteTemplate(text);
    TestHost host(tree.root());
    FaultHost faults(&host);
    int level_writes = 0;
    faults.error = quorvane::kIoError;
    faults.before = [&](long n, const std::string& kind, std::string_view path) {
      if (stopped && kind == "write" && path.ends_with("\\USERS.BBS") && ++level_writes == 5) {
        faults.fail_at = n;
      }
    };
    const int status = RunInProcess(tree, &faults, kArgs);
    const std::string log = ReadText(tree.journal_path());
    size_t chunks = 0;
    for (size_t at = log.find(" posted "); at != std::string::npos;
         at = log.find(" posted ", at + 1)) {
      ++chunks;
    }
    if (!stopped) {
      EXPECT_EQ(status, 0) << host.out;
      EXPECT_EQ(chunks, 3u) << log;  // four texts of about 1.3 MiB a chunk
      ExpectExactlyOnce(tree.root(), Expected{due, {}});
      continue;
    }
    EXPECT_EQ(status, quorvane::kIoError) << host.out;
    EXPECT_EQ(chunks, 2u) << log;
    int night = 0;
    ExpectTheNightsAfter(tree.root(), Expected{due, {}}, [&] {
      TestHost again(tree.root());
      again.now.hour += ++night;
      return RunInProcess(tree, &again, kArgs);
    });
  }
}

// A user file renamed over while the night is between its notices and its
// levels, or while its levels go in (a pack that writes a new file and
// renames it into place): the files at the user files' paths are no
// longer the ones the night opened, so it stops before it writes a level
// into a file nobody will read again, or before it calls levels done that
// went there, naming the file; the next night finishes every user, once,
// in the new file.
TEST(TrustTest, AUserFileReplacedDuringTheNightStopsItAndTheNextNightFinishes) {
  struct Case {
    const char* replaced;
    const char* kind;  // the operation it is replaced before
    const char* at;    // and its file
  };
  for (const Case& c :
       {Case{"USERS.BBS", "write", "\\MSGFAST.BBS"}, Case{"USERSEXT.BBS", "write", "\\MSGFAST.BBS"},
        Case{"USERS.BBS", "sync", "\\USERS.BBS"}}) {
    SCOPED_TRACE(std::string(c.replaced) + " before the " + c.kind + " of " + c.at);
    BbsTree tree(56);
    tree.Write(
        {{"ALPHA", 20, kLongAgo}, {"BRAVO", 20, kLongAgo}, {"LATER", 20, RegoWord(2030, 1, 1)}});
    tree.WriteTemplate("x\r\n");
    const std::string path = tree.Host(std::string("EZY/USERS/") + c.replaced);
    TestHost host(tree.root());
    FaultHost faults(&host);
    bool done = false;
    // The pack's copy, read before the levels.
    ReplaceBefore(&faults, path, ReadFile(path), c.kind, c.at, &done);
    const int status = RunInProcess(tree, &faults, kArgs);
    ASSERT_TRUE(done);
    EXPECT_EQ(status, quorvane::kFileReplaced) << host.out << host.err;
    EXPECT_NE(host.err.find(std::string("C:\\EZY\\USERS\\") + c.replaced +
                            " was replaced by another file since the run opened it"),
              std::string::npos)
        << host.err;
    // What becomes of the night, said once.
    const std::string next = "the next night finishes what this one began";
    const size_t said = host.err.find(next);
    EXPECT_NE(said, std::string::npos) << host.err;
    EXPECT_EQ(host.err.find(next, said + 1), std::string::npos) << host.err;
    const std::vector<Pair> pairs = ReadPairs(tree);
    EXPECT_EQ(U16(pairs[0].user, 88), 20);
    EXPECT_EQ(U16(pairs[1].user, 88), 20);
    EXPECT_EQ(ReadArea(tree.msg_dir(), 3).size(), 2u);
    ExpectTheNightsAfterAStop(tree, Expected{{"ALPHA", "BRAVO"}, {}});
  }
}

// USERSEXT.BBS is only read, so a link at its name is followed (the file
// moved to another disk, say): the file the night opened is the one the
// link leads to, and so is the file at its path before and after the
// levels. The night is not stopped as if a pack had replaced it, nor is an
// undo; a link there made to lead to another file meanwhile is.
TEST(TrustTest, AUserFileReachedThroughALinkIsNotTakenForAReplacedOne) {
  BbsTree tree(57);
  tree.Write({{"ALPHA", 20, kLongAgo}, {"BRAVO", 20, kLongAgo}});
  tree.WriteTemplate("x\r\n");
  const std::string moved = tree.Host("otherdisk/USERSEXT.BBS");
  MakeDirs(tree.Host("otherdisk"));
  std::filesystem::rename(tree.users_ext_path(), moved);
  ASSERT_EQ(::symlink(moved.c_str(), tree.users_ext_path().c_str()), 0);
  const RunResult night = RunQuorvane(kArgs, tree.work_dir(), tree.root());
  EXPECT_EQ(night.status, 0) << night.out << night.err;
  ExpectExactlyOnce(tree.root(), Expected{{"ALPHA", "BRAVO"}, {}});
  const RunResult undo = RunQuorvane({"C:\\EZY", "--undo", LastRunId(tree)}, tree.work_dir(),
                                     tree.root(), "2026-12-23 01:00:00");
  EXPECT_EQ(undo.status, 0) << undo.out << undo.err;
  EXPECT_EQ(U16(ReadPairs(tree)[0].user, 88), 20);
  EXPECT_EQ(U16(ReadPairs(tree)[1].user, 88), 20);

  // The link turned to a copy between the notices and the levels: that is
  // another file at the name, and the night stops before its levels.
  BbsTree other(58);
  other.Write({{"ALPHA", 20, kLongAgo}});
  other.WriteTemplate("x\r\n");
  MakeDirs(other.Host("otherdisk"));
  std::filesystem::rename(other.users_ext_path(), other.Host("otherdisk/USERSEXT.BBS"));
  ASSERT_EQ(::symlink(other.Host("otherdisk/USERSEXT.BBS").c_str(), other.users_ext_path().c_str()),
            0);
  TestHost host(other.root());
  FaultHost faults(&host);
  bool turned = false;
  faults.before = [&](long, const std::string& kind, std::string_view at) {
    if (turned || kind != "write" || !at.ends_with("\\MSGFAST.BBS")) return;
    turned = true;
    WriteFile(other.Host("otherdisk/COPY.BBS"), ReadFile(other.Host("otherdisk/USERSEXT.BBS")));
    std::filesystem::remove(other.users_ext_path());
    ASSERT_EQ(::symlink(other.Host("otherdisk/COPY.BBS").c_str(), other.users_ext_path().c_str()),
              0);
  };
  EXPECT_EQ(RunInProcess(other, &faults, kArgs), quorvane::kFileReplaced) << host.out << host.err;
  EXPECT_TRUE(turned);
  // The file only ever read is not said to be written.
  EXPECT_NE(host.err.find("run-time error 116 reading C:\\EZY\\USERS\\USERSEXT.BBS: "
                          "C:\\EZY\\USERS\\USERSEXT.BBS was replaced by another file"),
            std::string::npos)
      << host.err;
  EXPECT_EQ(U16(ReadPairs(other)[0].user, 88), 20);
}

// Another writer of the message base holds the lock of the notice area's
// word of MSGCOUNT.BBS past the bound: the night stops with status 33 after
// its notices, the word not written. The next night finishes the users
// once, and the area's count is its headers' again.
TEST(TrustTest, ACountWordHeldLockedPastTheBoundIsMendedByTheNextNight) {
  BbsTree tree(59);
  tree.Write({{"ALPHA", 20, kLongAgo}, {"BRAVO", 20, kLongAgo}});
  tree.WriteTemplate("x\r\n");
  const std::string counts = tree.msg_dir() + "/MSGCOUNT.BBS";
  WriteFile(counts, Bytes(3072, 0));
  const size_t word = 2 * (3 - 1);
  Node node([&](Node& n) {
    if (!LockRange(counts, word, 2)) ::_exit(2);
    n.Tell();
    n.AwaitWord();
  });
  node.AwaitTell();
  const RunResult stopped = RunQuorvane(kArgs, tree.work_dir(), tree.root(), "2026-12-22 10:20:31",
                                        {{"QUORVANE_LOCK_WAIT", "0"}});
  node.Say();
  EXPECT_EQ(node.Join(), 0);
  EXPECT_EQ(stopped.status, 33) << stopped.out << stopped.err;
  EXPECT_NE(stopped.err.find("MSGCOUNT.BBS"), std::string::npos) << stopped.err;
  ASSERT_EQ(ReadArea(tree.msg_dir(), 3).size(), 2u);
  EXPECT_EQ(U16(ReadFile(counts), word), 0);
  ExpectTheNightsAfterAStop(tree, Expected{{"ALPHA", "BRAVO"}, {}});
  EXPECT_EQ(U16(ReadFile(counts), word), 2);
  EXPECT_EQ(U16(ReadFile(counts), 2 * (2 - 1)), 1);  // the summary's
}

// USERS.BBS renamed over while the redo of a stopped night, or an undo,
// writes its levels (after their look at the user files, before their
// sync; a pack's copy, read before them): the levels went into a file
// nobody reads again, so the run stops before it calls its users lowered
// or restored, and the next night, or the next undo of the run, finishes
// every user once in the new file.
TEST(TrustTest, AUserFileReplacedWhileTheRedoOrAnUndoWritesItsLevelsIsFinishedByTheNext) {
  // The run with args at 01:00, USERS.BBS replaced before its first level.
  const auto replaced_under = [](BbsTree& tree, const std::vector<std::string>& args) {
    TestHost host(tree.root());
    host.now = *quorvane::ReadStamp("2026-12-23 01:00:00");
    FaultHost faults(&host);
    bool done = false;
    ReplaceBefore(&faults, tree.users_path(), ReadFile(tree.users_path()), "write", "\\USERS.BBS",
                  &done);
    EXPECT_EQ(RunInProcess(tree, &faults, args), quorvane::kFileReplaced) << host.out << host.err;
    EXPECT_TRUE(done);
    EXPECT_NE(host.err.find("run-time error 116 writing C:\\EZY\\USERS\\USERS.BBS: "
                            "C:\\EZY\\USERS\\USERS.BBS was replaced by another file"),
              std::string::npos)
        << host.err;
    return host.err;
  };
  {
    SCOPED_TRACE("the redo");
    BbsTree tree(61);
    tree.Write({{"ALPHA", 20, kLongAgo}, {"BRAVO", 20, kLongAgo}});
    tree.WriteTemplate("x\r\n");
    StopBeforeTheLevels(tree, kArgs);
    ASSERT_EQ(ReadArea(tree.msg_dir(), 3).size(), 2u);
    EXPECT_NE(replaced_under(tree, kArgs).find("the next night finishes what this one began"),
              std::string::npos);
    EXPECT_EQ(U16(ReadPairs(tree)[0].user, 88), 20);
    ExpectTheNightsAfterAStop(tree, Expected{{"ALPHA", "BRAVO"}, {}}, 1);
  }
  {
    SCOPED_TRACE("the undo");
    BbsTree tree(60);
    tree.Write({{"ALPHA", 20, kLongAgo}, {"BRAVO", 20, kLongAgo}});
    tree.WriteTemplate("x\r\n");
    ASSERT_EQ(RunQuorvane(kArgs, tree.work_dir(), tree.root()).status, 0);
    const std::string id = LastRunId(tree);
    EXPECT_NE(replaced_under(tree, {"C:\\EZY", "--undo", id})
                  .find("the next undo of the run finishes what this one began"),
              std::string::npos);
    EXPECT_EQ(U16(ReadPairs(tree)[0].user, 88), 10);
    const RunResult again =
        RunQuorvane({"C:\\EZY", "--undo", id}, tree.work_dir(), tree.root(), "2026-12-23 02:00:00");
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(U16(ReadPairs(tree)[0].user, 88), 20);
    EXPECT_EQ(U16(ReadPairs(tree)[1].user, 88), 20);
    EXPECT_EQ(NameCounts(tree.msg_dir(), 2, "Restored User(s)"),
              (std::map<std::string, int>{{"ALPHA", 1}, {"BRAVO", 1}}));
  }
}

// A program that renews a user without taking his record's lock (level
// 50, a byte of his record, a new RegoDate) after his batch was read and
// before his chunk: the chunk reads its records afresh under the batch's
// locks before it is composed, so the renewal stands, the user gets no
// notice and no intent, and the report says so.
TEST(TrustTest, ARenewalBetweenABatchsReadAndItsSecondChunkIsNotOverwritten) {
  auto [text, users, due] = TenDueInChunks();
  due.erase(due.begin() + 5);  // USER5, renewed
  BbsTree tree(55);
  tree.Write(users);
  tree.WriteTemplate(text);
  TestHost host(tree.root());
  FaultHost faults(&host);
  Pair renewed;
  bool done = false;
  faults.before = [&](long, const std::string& kind, std::string_view path) {
    // At the first chunk's first level: USER5 is in the second chunk.
    if (done || kind != "write" || !path.ends_with("\\USERS.BBS")) return;
    done = true;
    std::vector<Pair> pairs = ReadPairs(tree);
    pairs[5].user[88] = 50;
    pairs[5].user[89] = 0;
    pairs[5].user[100] ^= 0xFF;
    pairs[5].ext[130] = uint8_t(RegoWord(2030, 1, 1));
    pairs[5].ext[131] = uint8_t(RegoWord(2030, 1, 1) >> 8);
    renewed = pairs[5];
    WritePairs(tree, pairs);
  };
  ASSERT_EQ(RunInProcess(tree, &faults, kArgs), 0) << host.out << host.err;
  ASSERT_TRUE(done);
  const std::vector<Pair> after = ReadPairs(tree);
  EXPECT_EQ(after[5].user, renewed.user);
  EXPECT_EQ(after[5].ext, renewed.ext);
  EXPECT_NE(host.out.find("Left alone, changed since the walk read it (USER5)"), std::string::npos)
      << host.out;
  const std::string log = ReadText(tree.journal_path());
  EXPECT_EQ(log.find(" name=USER5"), std::string::npos) << log;
  ExpectExactlyOnce(tree.root(), Expected{due, {}});
}

// The dry run meets the night's stops where a log of the version before
// stands at the journal's place: a read-only one (the night replaces it),
// and one beside a QUORVANE.NEW that is a directory (the night cannot make
// its new journal). Each pair ends alike, and the dry run writes nothing.
TEST(TrustTest, TheDryRunMeetsTheNightsStopsAtAnOldLog) {
  struct Case {
    const char* what;
    int status;
  };
  for (const Case& c : {Case{"a read-only log", 0}, Case{"QUORVANE.NEW a directory", 21}}) {
    SCOPED_TRACE(c.what);
    BbsTree tree(49);
    tree.Write({{"ALPHA", 20, kLongAgo}});
    tree.WriteTemplate("x\r\n");
    WriteText(tree.journal_path(), "2026-12-01 10:00:00 R20261201100000-1 end lowered=0 done\r\n");
    if (c.status == 0) {
      ::chmod(tree.journal_path().c_str(), 0444);
    } else {
      MakeDirs(tree.Host("EZY/USERS/QUORVANE.NEW"));
    }
    const auto before = Snapshot(tree.root());
    std::vector<std::string> dry = kArgs;
    dry.push_back("-N");
    const RunResult d = RunQuorvane(dry, tree.work_dir(), tree.root());
    EXPECT_EQ(d.status, c.status) << d.out << d.err;
    EXPECT_EQ(Snapshot(tree.root()), before);
    const RunResult r = RunQuorvane(kArgs, tree.work_dir(), tree.root());
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
  }
}

// USERSEXT.BBS cut short by another program in the middle of the walk,
// between two of the views the walk tests its RegoDates in: the night ends
// as the read of it always did, with run-time error 100 and the same words
// (never a signal), and writes nothing but its journal.
TEST(TrustTest, AUserFileCutUnderTheWalkEndsTheNightAsItsReadWould) {
  std::vector<User> users;
  for (int i = 0; i < 9000; ++i) {
    users.push_back({"USER " + std::to_string(i), 20, i == 8500 ? kLongAgo : RegoWord(2030, 1, 1)});
  }
  struct Night {
    int status;
    std::string out, err;
  };
  std::vector<Night> nights;
  for (const bool views : {true, false}) {
    SCOPED_TRACE(views ? "viewed" : "read");
    BbsTree tree(43);
    tree.Write(users);
    tree.WriteTemplate("x\r\n");
    const auto before = SnapshotWithoutLog(tree.root());
    TestHost host(tree.root());
    FaultHost watch(&host);
    watch.no_views = !views;
    // The second view (records 8,192 on), or the second read (384 on):
    // the file is cut to 100 records just before it.
    int looks = 0;
    watch.before = [&](long, const std::string& kind, std::string_view path) {
      if (path.ends_with("USERSEXT.BBS") && kind == (views ? "view" : "read") && ++looks == 2) {
        std::filesystem::resize_file(tree.users_ext_path(), 100 * 320);
      }
    };
    const int status = RunInProcess(tree, &watch, kArgs);
    EXPECT_EQ(watch.views, views ? 1 : 0);
    EXPECT_EQ(status, 100) << host.out << host.err;
    EXPECT_NE(host.err.find("run-time error 100 reading C:\\EZY\\USERS\\USERSEXT.BBS"),
              std::string::npos)
        << host.err;
    auto after = SnapshotWithoutLog(tree.root());
    after.erase("EZY/USERS/USERSEXT.BBS");
    auto unchanged = before;
    unchanged.erase("EZY/USERS/USERSEXT.BBS");
    EXPECT_EQ(after, unchanged);
    nights.push_back({status, host.out, host.err});
  }
  EXPECT_EQ(nights[0].out, nights[1].out);
  EXPECT_EQ(nights[0].err, nights[1].err);
}

// While the walk holds a view of USERSEXT.BBS, no program can open it for
// writing (nor so truncate it): the open waits for the view's end, or,
// asked not to wait, is refused; the attempt does not end this process.
// While a program has it open for writing, or where a view would reach past
// its end, no view is given, and the walk reads.
TEST(TrustTest, AViewedFileCannotBeOpenedForWritingUntilTheViewEnds) {
  BbsTree tree(44);
  tree.Write({{"ALPHA", 20, kLongAgo}, {"BRAVO", 20, kLongAgo}});
  const std::string path = tree.users_ext_path();
  const Bytes bytes_there = ReadFile(path);
  TestHost host(tree.root());
  std::unique_ptr<quorvane::File> file;
  ASSERT_EQ(host.Open("C:\\EZY\\USERS\\USERSEXT.BBS", quorvane::OpenMode::kReadOnly, &file), 0);
  const uint8_t* bytes = nullptr;
  ASSERT_EQ(file->BeginView(320, 320, &bytes), 0);
  EXPECT_TRUE(std::equal(bytes, bytes + 320, bytes_there.begin() + 320));
  errno = 0;
  EXPECT_EQ(::open(path.c_str(), O_WRONLY | O_NONBLOCK), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  file->EndView();
  const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(writer, 0) << std::strerror(errno);
  EXPECT_NE(file->BeginView(0, 320, &bytes), 0);
  ASSERT_EQ(::close(writer), 0);
  EXPECT_NE(file->BeginView(0, bytes_there.size() + 1, &bytes), 0);
  ASSERT_EQ(file->BeginView(0, bytes_there.size(), &bytes), 0);
  EXPECT_TRUE(std::equal(bytes, bytes + bytes_there.size(), bytes_there.begin()));
  file->EndView();
  EXPECT_EQ(file->Close(), 0);
}

}  // namespace
}  // namespace qt
