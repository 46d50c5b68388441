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

// Each way a cut treats the unsynced writes is a test of its own, so that
// the five run side by side.
class PowerCutTest : public testing::TestWithParam<Keep> {};

TEST_P(PowerCutTest, EveryCutLeavesASoundDiskAndTheNextRunFinishesExactlyOnce) {
  const Keep keep = GetParam();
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
    {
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
        ExpectNothingLost(dir.path(), users_before, kExpected);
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
  std::printf("power cuts: %d (after each of %ld operations)\n", cuts, operations);
}

std::string CutName(const testing::TestParamInfo<Keep>& info) {
  static const char* const kNames[] = {"KeepNone", "KeepAll", "KeepEveryOther", "KeepRandom",
                                       "KeepOnlyTheFirst"};
  return kNames[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Cuts, PowerCutTest,
                         testing::Values(Keep::kNone, Keep::kAll, Keep::kEveryOther, Keep::kRandom,
                                         Keep::kOnlyTheFirst),
                         CutName);

}  // namespace
}  // namespace qt
