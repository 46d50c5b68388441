#include "bbsdata/bbs_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "bbsdata/records.h"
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
