// Power cuts: the run on a host that keeps what a disk keeps, cut after
// every one of its operations, with each file's unsynced writes kept or
// lost in several combinations. After every cut the disk must be sound (no
// user lowered without his intent and a whole notice, no header that points
// at missing text), and a clean run after it must leave every due
// user lowered once, with one notice, named in one summary, and every user
// due a warning warned once, the SysOp told once.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <tuple>

#include "driver/run.h"
#include "inspect/inspect.h"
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

// The ways a cut treats the writes since each file's last sync: whole
// writes kept or lost, or a write torn (its first bytes kept, any number
// of them): each file's writes kept in order up to one torn at random,
// none after it, as a disk that writes a file's blocks in order leaves
// them; or each write torn anywhere, on its own.
enum class Keep { kNone, kAll, kEveryOther, kRandom, kOnlyTheFirst, kTornInOrder, kEachTorn };

std::function<size_t(const std::string&, long, size_t)> Policy(Keep keep, uint32_t seed) {
  auto random = std::make_shared<std::mt19937>(seed);
  auto torn = std::make_shared<std::set<std::string>>();  // files whose writes stopped
  return [keep, random, torn](const std::string& key, long i, size_t size) -> size_t {
    const auto whole = [size](bool kept) { return kept ? size : 0; };
    switch (keep) {
      case Keep::kNone:
        return 0;
      case Keep::kAll:
        return size;
      case Keep::kEveryOther:
        return whole(i % 2 == 0);
      case Keep::kRandom:
        return whole((*random)() % 2 == 0);
      case Keep::kOnlyTheFirst:
        return whole(i <= 0);
      case Keep::kTornInOrder:
        if (i < 0) return size;
        if (torn->count(key) != 0) return 0;
        if ((*random)() % 3 != 0) return size;
        torn->insert(key);
        return (*random)() % (size + 1);
      case Keep::kEachTorn:
        return i < 0 ? size : (*random)() % (size + 1);
    }
    return 0;
  };
}

int RunIn(MemoryHost* host) { return quorvane::RunQuorvane(kWarnArgs, host); }

// The nights after a cut, each on what the one before left on the disk,
// checked as ExpectTheNightsAfter checks them; the disk the last one left.
MemoryHost::Disk NightsAfter(const MemoryHost::Disk& after) {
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
  return disk;
}

// Each way a cut treats the unsynced writes is a test of its own, so that
// the five run side by side.
class PowerCutTest : public testing::TestWithParam<Keep> {};

TEST_P(PowerCutTest, EveryCutLeavesASoundDiskAndTheNextRunFinishesExactlyOnce) {
  const Keep keep = GetParam();
  BbsTree tree(71);
  tree.Write(Users());
  tree.WriteTemplate("Dear @FIRSTNAME@, your level is now @SECURITY@.\r\n");
  WriteText(tree.work_dir() + "/USERWARN.TXT", "Renew by @REGODATE@, @FIRSTNAME@.\r\n");
  PostForeignMessages(tree.root(), {3, 2});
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
  // Cuts that left users lowered and their batch's posted line lost (it
  // rides on the journal's next sync): the nights after must know the batch
  // by its messages.
  int posted_lost = 0;
  for (long k = 1; k <= operations; ++k) {
    {
      SCOPED_TRACE("cut after operation " + std::to_string(k) + ", keep " +
                   std::to_string(int(keep)));
      MemoryHost run(start);
      run.cut_after = k;
      RunIn(&run);
      MemoryHost::Disk after = run.Survivor(Policy(keep, uint32_t(k)));
      ++cuts;
      {
        TempDir dir;
        after.Store(dir.path());
        const std::vector<std::string> lowered =
            ExpectNothingLost(dir.path(), users_before, kExpected);
        const std::string journal = dir.path() + "/EZY/USERS/QUORVANE.LOG";
        if (!lowered.empty() && FileExists(journal) &&
            ReadText(journal).find(" posted ") == std::string::npos) {
          ++posted_lost;
        }
        // The SysOp's message maintenance before the next night, in turn:
        // a purge of the notice or the SysOp area.
        const Purge purge = Purge(k % kPurges);
        if (purge != Purge::kNone) {
          PurgeMessages(dir.path(), purge);
          after = MemoryHost::Disk{};
          after.Load(dir.path());
        }
      }
      // The nights after, each on what the one before left on the disk.
      NightsAfter(after);
      if (HasFailure()) return;
    }
  }
  std::printf("power cuts: %d (after each of %ld operations)\n", cuts, operations);
  if (keep == Keep::kNone) {
    EXPECT_GT(posted_lost, 0);
  }
}

std::string CutName(const testing::TestParamInfo<Keep>& info) {
  static const char* const kNames[] = {"KeepNone",    "KeepAll",          "KeepEveryOther",
                                       "KeepRandom",  "KeepOnlyTheFirst", "KeepTornInOrder",
                                       "KeepEachTorn"};
  return kNames[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Cuts, PowerCutTest,
                         testing::Values(Keep::kNone, Keep::kAll, Keep::kEveryOther, Keep::kRandom,
                                         Keep::kOnlyTheFirst, Keep::kTornInOrder, Keep::kEachTorn),
                         CutName);

// A rotation cut anywhere: the journal has grown past its bound, and the
// night rotates it into an archive that holds runs already. After every
// cut, and after the nights that follow it, the archive still begins with
// every byte it had (a rotation only appends), quorvane-inspect runs lists
// every run exactly once, and the night's own work is done once.
// The cuts shared out among slices that run side by side, each taking
// every kRotationSlices-th.
constexpr int kRotationSlices = 3;
class RotationCutTest : public testing::TestWithParam<std::tuple<Keep, int>> {};

// The ids that quorvane-inspect runs lists on a disk, in its order.
std::vector<std::string> ListedRuns(const MemoryHost::Disk& disk) {
  MemoryHost host(disk);
  EXPECT_EQ(quorvane::RunInspect({"runs", "C:\\EZY"}, &host), 0) << host.err;
  std::vector<std::string> ids;
  std::istringstream lines(host.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("R2026", 0) == 0) ids.push_back(line.substr(0, line.find(' ')));
  }
  return ids;
}

TEST_P(RotationCutTest, ARotationCutAnywhereLosesNoRunAndTellsEachOnce) {
  const auto [keep, slice] = GetParam();
  BbsTree tree(72);
  tree.Write(Users());
  tree.WriteTemplate("Dear @FIRSTNAME@, your level is now @SECURITY@.\r\n");
  WriteText(tree.work_dir() + "/USERWARN.TXT", "Renew by @REGODATE@, @FIRSTNAME@.\r\n");
  const std::string home = std::filesystem::canonical(tree.Host("EZY/USERS")).string();
  const std::string head =
      "2026-10-01 00:00:00 - journal" + SignField(tree) + " home=" + home + "\r\n";
  const auto quiet_run = [&](const std::string& stamp, const std::string& id) {
    const std::string at = stamp + " " + id + " ";
    return at + "start L=10 E=20 U=3 S=2 W=7 home=" + home + " dir=C:\\EZY\\\r\n" + at +
           "end lowered=0 done\r\n";
  };
  // The archive: a run a rotation moved there before, its lines and its
  // ran line.
  const std::string moved = quiet_run("2026-10-02 01:00:00", "R20261002010000-1");
  const std::string archive =
      head + moved +
      "2026-10-02 01:00:00 R20261002010000-1 ran L=10 E=20 U=3 S=2 W=7 lowered=0 warned=0 "
      "ended=1 status=0 undone=0 undo=0 full=" +
      std::to_string(moved.size()) + "\r\n";
  WriteText(tree.archive_path(), archive);
  // The journal: quiet runs of November, past the bound.
  std::string journal = head;
  std::vector<std::string> ids = {"R20261002010000-1"};
  for (int i = 0; journal.size() <= 64 * 1024; ++i) {
    char stamp[32], id[48];
    std::snprintf(stamp, sizeof stamp, "2026-11-%02d %02d:%02d:00", 1 + i / 600, i / 60 % 10,
                  i % 60);
    std::snprintf(id, sizeof id, "R202611%02d%02d%02d00-%d", 1 + i / 600, i / 60 % 10, i % 60,
                  100 + i);
    journal += quiet_run(stamp, id);
    ids.push_back(id);
  }
  WriteText(tree.journal_path(), journal);
  MemoryHost::Disk start;
  start.Load(tree.root());
  const auto expect_each_run_once = [&](const MemoryHost::Disk& disk) {
    const std::vector<std::string> listed = ListedRuns(disk);
    std::map<std::string, int> times;
    for (const std::string& id : listed) ++times[id];
    for (const std::string& id : ids) EXPECT_EQ(times[id], 1) << id;
    for (const auto& [id, count] : times) EXPECT_EQ(count, 1) << id;
  };
  const auto expect_archive_kept = [&](const MemoryHost::Disk& disk) {
    const auto file = disk.files.find("C:/EZY/USERS/QUORVANE.OLD");
    ASSERT_NE(file, disk.files.end());
    const Bytes& kept = file->second.durable;
    ASSERT_GE(kept.size(), archive.size());
    EXPECT_EQ(std::string(kept.begin(), kept.begin() + long(archive.size())), archive);
  };

  MemoryHost clean(start);
  ASSERT_EQ(RunIn(&clean), 0) << clean.out << clean.err;
  const long operations = clean.operations;
  expect_each_run_once(clean.disk);
  ASSERT_LT(clean.disk.files.at("C:/EZY/USERS/QUORVANE.LOG").durable.size(), 16u * 1024)
      << "not rotated";

  for (long k = 1 + slice; k <= operations; k += kRotationSlices) {
    SCOPED_TRACE("cut after operation " + std::to_string(k));
    MemoryHost run(start);
    run.cut_after = k;
    RunIn(&run);
    const MemoryHost::Disk after = run.Survivor(Policy(keep, uint32_t(k)));
    expect_archive_kept(after);
    expect_each_run_once(after);
    const MemoryHost::Disk disk = NightsAfter(after);
    expect_archive_kept(disk);
    expect_each_run_once(disk);
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, RotationCutTest,
    testing::Combine(testing::Values(Keep::kNone, Keep::kAll, Keep::kRandom, Keep::kTornInOrder),
                     testing::Range(0, kRotationSlices)),
    [](const testing::TestParamInfo<std::tuple<Keep, int>>& info) {
      return CutName(testing::TestParamInfo<Keep>(std::get<0>(info.param), info.index)) + "Slice" +
             std::to_string(std::get<1>(info.param));
    });

}  // namespace
}  // namespace qt
