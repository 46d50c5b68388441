#include "bbsdata/bbs_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bbsdata/dates.h"
#include "bbsdata/records.h"
#include "common/coding.h"
#include "host/error.h"
#include "host/system_errors.h"
#include "memory_host.h"
#include "test_host.h"

namespace quorvane {
namespace {

using qt::Bytes;

// Random bytes from a fixed seed: every field the code must not touch holds
// something that shows a change.
Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(n);
  for (uint8_t& byte : bytes) byte = uint8_t(random());
  return bytes;
}

constexpr char kUsers[] = "C:\\EZY\\USERS.BBS";
constexpr char kUsersExt[] = "C:\\EZY\\USERSEXT.BBS";

// 1,000 users, and three partner records past the last, which nobody reads.
class UserFilesTest : public ::testing::Test {
 protected:
  static constexpr size_t kUsersCount = 1000;
  UserFilesTest()
      : users_(Random(kUsersCount * UserRecord::kSize, 1)),
        users_ext_(Random((kUsersCount + 3) * UserExtRecord::kSize, 2)) {
    host_.Put(kUsers, users_);
    host_.Put(kUsersExt, users_ext_);
  }

  qt::MemoryHost host_;
  const Bytes users_;
  const Bytes users_ext_;
};

TEST_F(UserFilesTest, TheWalkHandsOverEveryPairInBlocksWhereTheyLie) {
  UserFiles files(&host_, "C:\\EZY\\");
  uint64_t next = 0;
  while (const size_t count = files.NextBlock()) {
    ASSERT_EQ(files.block_first(), next);
    for (size_t i = 0; i < count; ++i, ++next) {
      ASSERT_TRUE(std::equal(files.block_user(i), files.block_user(i) + UserRecord::kSize,
                             users_.begin() + long(next * UserRecord::kSize)));
      ASSERT_TRUE(std::equal(files.block_user_ext(i),
                             files.block_user_ext(i) + UserExtRecord::kSize,
                             users_ext_.begin() + long(next * UserExtRecord::kSize)));
    }
  }
  EXPECT_EQ(next, kUsersCount);
  files.Close();
  // Read in blocks: far fewer reads than records, and nothing written.
  size_t reads = 0;
  for (const std::string& operation : host_.touched) {
    reads += operation.rfind("read ", 0) == 0;
    EXPECT_NE(operation.rfind("write ", 0), 0u) << operation;
  }
  EXPECT_LT(reads, 12u);
}

TEST_F(UserFilesTest, ALevelIsTwoBytesWrittenAndARecordIsReadAfresh) {
  UserFiles files(&host_, "C:\\EZY\\");
  host_.touched.clear();
  files.WriteSecurity(7, 0x1234);
  ASSERT_EQ(host_.touched, std::vector<std::string>{"write C:/EZY/USERS.BBS"});
  const qt::MemoryHost::Write& write = host_.disk.files["C:/EZY/USERS.BBS"].unsynced.at(0);
  EXPECT_EQ(write.offset, 7 * UserRecord::kSize + UserRecord::kSecurityOffset);
  EXPECT_EQ(write.bytes, (Bytes{0x34, 0x12}));
  Bytes want = users_;
  want[7 * UserRecord::kSize + UserRecord::kSecurityOffset] = 0x34;
  want[7 * UserRecord::kSize + UserRecord::kSecurityOffset + 1] = 0x12;
  EXPECT_EQ(host_.Current(kUsers), want);
  EXPECT_EQ(host_.Current(kUsersExt), users_ext_);
  // Another program's change since the walk is what a fresh read sees.
  Bytes changed = host_.Current(kUsers);
  changed[9 * UserRecord::kSize + 3] ^= 0xFF;
  host_.Put(kUsers, changed);
  UserRecord user;
  UserExtRecord user_ext;
  ASSERT_TRUE(files.ReadPair(9, &user, &user_ext));
  EXPECT_TRUE(std::equal(user.bytes.begin(), user.bytes.end(),
                         changed.begin() + long(9 * UserRecord::kSize)));
  EXPECT_FALSE(files.ReadPair(kUsersCount, &user, &user_ext));  // past the last user
  files.Close();
}

// The night's walk: the candidates it hands over are exactly the pairs at
// the level whose RegoDate is due or to be warned, whichever file leads, and
// a file is read only where a candidate of the other may lie.
TEST(NightsWalkTest, HandsOverExactlyThePairsTheTestWantsAndReadsOnlyWhatItNeeds) {
  constexpr uint64_t kCount = 1000;  // three blocks
  const int32_t today = DayNumber({2026, 12, 22});
  const ExpiryTest test(today, 20, 7);
  const auto word = [](int year, int month, int day) {
    return uint16_t(((year - 1980) << 9) | ((month - 1) << 5) | (day - 1));
  };
  const uint16_t due = word(2026, 12, 1), soon = word(2026, 12, 27), later = word(2100, 1, 1);
  struct Case {
    const char* what;
    // The level and RegoDate of record n.
    std::function<uint16_t(uint64_t)> level, rego;
    // Read calls of each file. Where the host gives views, the RegoDates
    // are seen in one view of all 1,000 records and, where few are
    // candidates, never read (USERS.BBS read as often, a read's worth from
    // each candidate not read yet); where many are, the view is given back
    // and the file read as without views.
    size_t users_reads, users_ext_reads;
    bool few;
  };
  std::mt19937 random(7);
  std::vector<uint16_t> levels(kCount), regos(kCount);
  for (uint64_t n = 0; n < kCount; ++n) {
    levels[n] = random() % 3 == 0 ? 21 : 20;
    regos[n] = std::array<uint16_t, 5>{due, soon, later, 0,
                                       uint16_t(word(2026, 1, 1) | 0x1F)}[random() % 5];
  }
  const std::vector<Case> cases = {
      // Nobody's RegoDate wanted: USERS.BBS is never read.
      {"every RegoDate years ahead", [](uint64_t) { return uint16_t(20); },
       [&](uint64_t) { return later; }, 0, 3, true},
      // One due user a block: a read of USERS.BBS each, of one record.
      {"one due user a block", [](uint64_t) { return uint16_t(20); },
       [&](uint64_t n) { return n % 384 == 100 ? due : later; }, 3, 3, true},
      // Every RegoDate due (never set), a few at the level, all in the first
      // block: the level leads after the first block, and USERSEXT.BBS is
      // read no further.
      {"every RegoDate due, the level rare", [](uint64_t n) { return uint16_t(n < 50 ? 20 : 21); },
       [](uint64_t) { return uint16_t(0); }, 3, 1, false},
      {"a mixture", [&](uint64_t n) { return levels[n]; }, [&](uint64_t n) { return regos[n]; }, 3,
       3, false},
  };
  for (const auto& [one, views] : [&] {
         std::vector<std::pair<Case, bool>> both;
         for (const Case& one : cases) {
           both.emplace_back(one, false);
           both.emplace_back(one, true);
         }
         return both;
       }()) {
    SCOPED_TRACE(std::string(one.what) + (views ? ", viewed" : ", read"));
    Bytes users = Random(kCount * UserRecord::kSize, 11);
    Bytes users_ext = Random(kCount * UserExtRecord::kSize, 12);
    std::vector<uint64_t> want;
    for (uint64_t n = 0; n < kCount; ++n) {
      PutU16(users, n * UserRecord::kSize + UserRecord::kSecurityOffset, one.level(n));
      PutU16(users_ext, n * UserExtRecord::kSize + UserExtRecord::kRegoDateOffset, one.rego(n));
      const uint8_t* user = users.data() + n * UserRecord::kSize;
      const uint8_t* ext = users_ext.data() + n * UserExtRecord::kSize;
      if (test.Expired(user, ext) || test.DueAWarning(user, ext, 7) > 0) want.push_back(n);
    }
    qt::MemoryHost host;
    host.views = views;
    host.Put(kUsers, users);
    host.Put(kUsersExt, users_ext);
    UserFiles files(&host, "C:\\EZY\\");
    host.touched.clear();
    std::vector<uint64_t> got;
    uint64_t next = 0;
    while (const size_t count = files.NextCandidates(test)) {
      ASSERT_EQ(files.block_first(), next);
      for (const uint32_t i : files.candidates()) {
        const uint64_t n = next + i;
        got.push_back(n);
        // The bytes handed over are the pair's own.
        ASSERT_TRUE(std::equal(files.block_user(i), files.block_user(i) + UserRecord::kSize,
                               users.begin() + long(n * UserRecord::kSize)));
        ASSERT_TRUE(std::equal(files.block_user_ext(i),
                               files.block_user_ext(i) + UserExtRecord::kSize,
                               users_ext.begin() + long(n * UserExtRecord::kSize)));
      }
      next += count;
    }
    EXPECT_EQ(next, kCount);
    EXPECT_EQ(got, want);
    const auto count = [&](const char* what) {
      return size_t(std::count(host.touched.begin(), host.touched.end(), what));
    };
    EXPECT_EQ(count("read C:/EZY/USERS.BBS"), one.users_reads);
    EXPECT_EQ(count("read C:/EZY/USERSEXT.BBS"), views && one.few ? 0 : one.users_ext_reads);
    EXPECT_EQ(count("view C:/EZY/USERSEXT.BBS"), views ? 1u : 0u);
    EXPECT_EQ(count("view C:/EZY/USERS.BBS"), 0u);  // open for writing: read
    EXPECT_EQ(host.views_held, 0);  // each view given back before the block is handed over
    files.Close();
  }
}

// A file the walk left unread in part has shrunk under it: error 100 at the
// end, as the read it did not make would have found; a record held locked
// by a node, where locks keep readers out, is told when it was to be read.
TEST(NightsWalkTest, AShrunkFileIsFoundAndAHeldRecordTold) {
  constexpr uint64_t kCount = 500;
  const ExpiryTest test(DayNumber({2026, 12, 22}), 20);
  Bytes users = Random(kCount * UserRecord::kSize, 21);
  Bytes users_ext = Random(kCount * UserExtRecord::kSize, 22);
  for (uint64_t n = 0; n < kCount; ++n) {
    PutU16(users, n * UserRecord::kSize + UserRecord::kSecurityOffset, 20);
    // Only records 10 and 11 due.
    PutU16(users_ext, n * UserExtRecord::kSize + UserExtRecord::kRegoDateOffset,
           n == 10 || n == 11 ? 0 : 0xF000);  // 1 January 2100
  }
  {
    qt::MemoryHost host;
    host.Put(kUsers, users);
    host.Put(kUsersExt, users_ext);
    UserFiles files(&host, "C:\\EZY\\");
    host.Put(kUsers, Bytes(users.begin(), users.end() - UserRecord::kSize));  // a pack
    try {
      while (files.NextCandidates(test) != 0) {
      }
      ADD_FAILURE() << "the shrunk USERS.BBS went unnoticed";
    } catch (const Error& error) {
      EXPECT_EQ(error.message(), "run-time error 100 reading C:\\EZY\\USERS.BBS: short read");
    }
  }
  // USERSEXT.BBS cut between two views, and cut before the first: the
  // view that would reach past its end is not given, and the walk reads in
  // its place, to the short read of error 100; the bytes of a view before
  // were the file's own.
  for (const int cut_at_view : {1, 2}) {
    SCOPED_TRACE("cut before view " + std::to_string(cut_at_view));
    constexpr uint64_t kMany = 10000;  // two views
    Bytes many_users = Random(kMany * UserRecord::kSize, 23);
    Bytes many_ext = Random(kMany * UserExtRecord::kSize, 24);
    for (uint64_t n = 0; n < kMany; ++n) {
      PutU16(many_users, n * UserRecord::kSize + UserRecord::kSecurityOffset, 20);
      PutU16(many_ext, n * UserExtRecord::kSize + UserExtRecord::kRegoDateOffset,
             n % 1000 == 7 ? 0 : 0xF000);
    }
    qt::MemoryHost memory;
    memory.views = true;
    memory.Put(kUsers, many_users);
    memory.Put(kUsersExt, many_ext);
    qt::FaultHost cutting(&memory);
    int views = 0;
    cutting.before = [&](long, const std::string& kind, std::string_view path) {
      if (kind == "view" && ++views == cut_at_view) {
        memory.Put(path, Bytes(many_ext.begin(), many_ext.end() - 9000 * UserExtRecord::kSize));
      }
    };
    UserFiles files(&cutting, "C:\\EZY\\");
    std::vector<uint64_t> seen;
    try {
      while (const size_t count = files.NextCandidates(test)) {
        for (const uint32_t i : files.candidates()) {
          seen.push_back(files.block_first() + i);
          ASSERT_TRUE(std::equal(files.block_user_ext(i),
                                 files.block_user_ext(i) + UserExtRecord::kSize,
                                 many_ext.begin() + long(seen.back() * UserExtRecord::kSize)));
        }
        EXPECT_EQ(count, cut_at_view == 1 ? 384u : 8192u);  // read, or viewed
      }
      ADD_FAILURE() << "the cut USERSEXT.BBS went unnoticed";
    } catch (const Error& error) {
      EXPECT_EQ(error.message(), "run-time error 100 reading C:\\EZY\\USERSEXT.BBS: short read");
    }
    EXPECT_EQ(cutting.views, cut_at_view - 1);
    // Cut before the first view, the walk reads as far as the file goes
    // (record 7); after it, the view held 7, 1007, ..., 8007.
    EXPECT_EQ(seen.size(), cut_at_view == 1 ? 1u : 9u);
    EXPECT_EQ(memory.views_held, 0);
  }

  qt::MemoryHost memory;
  memory.Put(kUsers, users);
  memory.Put(kUsersExt, users_ext);
  // Record 11 of USERS.BBS locked; record 300 too, which no test needs.
  qt::MandatoryLockHost node(&memory, 11 * UserRecord::kSize, 12 * UserRecord::kSize);
  qt::MandatoryLockHost other(&node, 300 * UserRecord::kSize, 301 * UserRecord::kSize);
  UserFiles files(&other, "C:\\EZY\\");
  ASSERT_EQ(files.NextCandidates(test), 384u);
  EXPECT_EQ(files.block_held(), std::vector<uint64_t>{11});
  EXPECT_EQ(files.candidates(), (std::vector<uint32_t>{10}));  // 11's bytes were not read
  files.Close();
}

// The error a making of UserFiles ends with ("" when none).
std::string OpenError(qt::MemoryHost* host, Error::Kind* kind = nullptr) {
  try {
    UserFiles files(host, "C:\\EZY\\");
    files.Close();
  } catch (const Error& error) {
    if (kind != nullptr) *kind = error.kind();
    return error.message();
  }
  return "";
}

TEST_F(UserFilesTest, DamagedOrMissingFilesStopBeforeTheWalk) {
  qt::MemoryHost torn;
  torn.Put(kUsers, Bytes(users_.begin(), users_.end() - 1));
  torn.Put(kUsersExt, users_ext_);
  Error::Kind kind{};
  EXPECT_NE(OpenError(&torn, &kind).find("run-time error 100 reading C:\\EZY\\USERS.BBS"),
            std::string::npos);
  EXPECT_EQ(kind, Error::Kind::kRunTime);
  qt::MemoryHost short_partner;
  short_partner.Put(kUsers, users_);
  short_partner.Put(kUsersExt, Bytes(users_ext_.begin(), users_ext_.begin() + 999 * 320));
  EXPECT_NE(OpenError(&short_partner).find("run-time error 100 reading C:\\EZY\\USERSEXT.BBS"),
            std::string::npos);
  qt::MemoryHost missing;
  missing.Put(kUsers, users_);
  EXPECT_EQ(OpenError(&missing, &kind), "Error: Cannot locate C:\\EZY\\USERSEXT.BBS");
  EXPECT_EQ(kind, Error::Kind::kFatal);
}

TEST_F(UserFilesTest, EveryFailingOperationIsTheErrorOfItsFile) {
  const auto walk = [](Host* host) {
    UserFiles files(host, "C:\\EZY\\");
    while (files.NextBlock() != 0) {
    }
    files.WriteSecurity(3, 10);
    files.Sync();
    files.Close();
  };
  qt::FaultHost counter(&host_);
  walk(&counter);
  const long operations = counter.operations;
  ASSERT_GT(operations, 5);
  for (long k = 1; k <= operations; ++k) {
    qt::MemoryHost host;
    host.Put(kUsers, users_);
    host.Put(kUsersExt, users_ext_);
    qt::FaultHost faults(&host);
    faults.fail_at = k;
    faults.error = kIoError;
    try {
      walk(&faults);
      ADD_FAILURE() << "operation " << k << " failed unnoticed";
    } catch (const Error& error) {
      const std::string failed = faults.failed_kind + " " + faults.failed_path;
      EXPECT_EQ(error.kind(), Error::Kind::kRunTime) << failed;
      EXPECT_EQ(error.code(), kIoError) << failed;
      EXPECT_EQ(error.path(), faults.failed_path) << failed;
    }
  }
}

}  // namespace
}  // namespace quorvane
