// Power cuts: the run on a host that keeps what a disk keeps, cut after
// every one of its operations, with each file's unsynced writes kept or
// lost in several combinations. After every cut the disk must be sound (no
// user lowered without a whole notice and its posted line, no header that
// points at missing text), and a clean run after it must leave every due
// user lowered once, with one notice, named in one summary, and every user
// due a warning warned once, the SysOp told once.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "driver/run.h"
#include "memory_host.h"
#include "test_support.h"

namespace qt {
namespace {

const std::vector<std::string> kWarnArgs = {"C:\\EZY", "-L10", "-E20", "-U3", "-S2", "-W7"};
const std::vector<std::string> kDue = {"ALPHA", "BRAVO", "DELTA", "ECHO"};
const std::vector<std::string> kWarned = {"SOON ONE", "SOON TWO"};
const Expected kExpected{kDue, kWarned};

std::vector<User> Users() {
  const uint16_t long_ago = RegoWord(2026, 1, 1);
  return {{"ALPHA", 20, long_ago},
          {"BRAVO", 20, RegoWord(2026, 12, 22)},
          {"CHARLIE", 30, long_ago},  // another level: never due
          {"DELTA", 20, long_ago},
          {"SOON ONE", 20, RegoWord(2026, 12, 25)},
          {"ECHO", 20, 0},
          {"LATER", 20, RegoWord(2027, 6, 1)},
          {"SOON TWO", 20, RegoWord(2026, 12, 28)}};
}

// The ways a cut treats the writes since each file's last sync.
enum class Keep { kNone, kAll, kEveryOther, kRandom, kOnlyTheFirst };

std::function<bool(const std::string&, long)> Policy(Keep keep, uint32_t seed) {
  auto random = std::make_shared<std::mt19937>(seed);
  return [keep, random](const std::string&, long i) {
    switch (keep) {
      case Keep::kNone:
        return false;
      case Keep::kAll:
        return true;
      case Keep::kEveryOther:
        return i % 2 == 0;
      case Keep::kRandom:
        return (*random)() % 2 == 0;
      case Keep::kOnlyTheFirst:
        return i <= 0;
    }
    return false;
  };
}

int RunIn(MemoryHost* host) { return quorvane::RunQuorvane(kWarnArgs, host); }

// The files of a BBS stored under root, as BbsTree lays them out.
struct Tree {
  std::string root;
  std::string users_path() const { return root + "/EZY/USERS/USERS.BBS"; }
  std::string msg_dir() const { return root + "/EZY/MSG"; }
  std::string work_dir() const { return root + "/work"; }
  std::string journal_path() const { return root + "/EZY/USERS/QUORVANE.LOG"; }
};

// What a cut left: the disk is sound, and every lowered user has a whole
// notice (header, text, MSGFAST entry), its intent and its batch's posted
// line.
void ExpectSoundAfterCut(const Tree& tree, const Bytes& users_before) {
  EXPECT_EQ(MessageBaseProblems(tree.msg_dir(), true), std::vector<std::string>{});
  const Bytes users = ReadFile(tree.users_path());
  ASSERT_EQ(users.size(), users_before.size());
  const std::string log = FileExists(tree.journal_path()) ? ReadText(tree.journal_path()) : "";
  const std::vector<Posted> notices = ReadArea(tree.msg_dir(), 3);
  const Bytes fast = FileExists(tree.msg_dir() + "/MSGFAST.BBS")
                         ? ReadFile(tree.msg_dir() + "/MSGFAST.BBS")
                         : Bytes{};
  for (size_t r = 0; r * 128 < users.size(); ++r) {
    if (U16(users, r * 128 + 88) == U16(users_before, r * 128 + 88)) continue;
    const std::string name = Counted(users, r * 128);
    EXPECT_EQ(U16(users, r * 128 + 88), 10) << name;
    // Its intent, and its batch's posted line (by where the area ended).
    const size_t intent = log.find(" notice record=" + std::to_string(r) + " ");
    ASSERT_NE(intent, std::string::npos) << name << " lowered without its intent\n" << log;
    const size_t at = log.find(" at=", intent);
    const std::string where = log.substr(at, log.find(' ', at + 1) - at);
    EXPECT_NE(log.find(" posted area=3" + where + " ", intent), std::string::npos)
        << name << " lowered without its posted line\n"
        << log;
    bool whole = false;
    for (const Posted& m : notices) {
      if (m.to != name || m.subject != "Expiry Notice" || m.text.empty()) continue;
      const Bytes entry = FastEntry(ToNameCrc(name), 3, uint16_t(m.number));
      for (size_t i = 0; i + 8 <= fast.size(); i += 8) {
        whole |= std::equal(entry.begin(), entry.end(), fast.begin() + long(i));
      }
    }
    EXPECT_TRUE(whole) << name << " lowered without a whole notice";
  }
}

TEST(PowerCutTest, EveryCutLeavesASoundDiskAndTheNextRunFinishesExactlyOnce) {
  BbsTree tree(71);
  tree.Write(Users());
  tree.WriteTemplate("Dear @FIRSTNAME@, your level is now @SECURITY@.\r\n");
  WriteText(tree.work_dir() + "/USERWARN.TXT", "Renew by @REGODATE@, @FIRSTNAME@.\r\n");
  MemoryHost::Disk start;
  start.Load(tree.root());
  const Bytes users_before = ReadFile(tree.users_path());

  // A clean run: how many operations it makes, and that it is right.
  MemoryHost clean(start);
  ASSERT_EQ(RunIn(&clean), 0) << clean.out << clean.err;
  const long operations = clean.operations;
  {
    TempDir dir;
    clean.disk.Store(dir.path());
    ExpectExactlyOnce(dir.path(), kExpected);
  }
  ASSERT_GT(operations, 50);

  int cuts = 0;
  for (long k = 1; k <= operations; ++k) {
    for (const Keep keep :
         {Keep::kNone, Keep::kAll, Keep::kEveryOther, Keep::kRandom, Keep::kOnlyTheFirst}) {
      SCOPED_TRACE("cut after operation " + std::to_string(k) + ", keep " +
                   std::to_string(int(keep)));
      MemoryHost run(start);
      run.cut_after = k;
      RunIn(&run);
      const MemoryHost::Disk after = run.Survivor(Policy(keep, uint32_t(k)));
      ++cuts;
      {
        TempDir dir;
        after.Store(dir.path());
        ExpectSoundAfterCut(Tree{dir.path()}, users_before);
      }
      // The nights after, each on what the one before left on the disk.
      MemoryHost::Disk disk = after;
      TempDir dir;
      int night = 0;
      ExpectTheNightsAfter(dir.path(), kExpected, [&] {
        MemoryHost again(disk);
        again.now.hour += ++night;
        const int status = RunIn(&again);
        EXPECT_EQ(status, 0) << again.out << again.err;
        disk = again.disk;
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directories(dir.path());
        disk.Store(dir.path());
        return status;
      });
      if (HasFailure()) return;
    }
  }
  std::printf("power cuts: %d (after each of %ld operations, five ways each)\n", cuts, operations);
}

}  // namespace
}  // namespace qt
