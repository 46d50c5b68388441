// The driver's steps on the in-memory host, one at a time: a batch as the
// walk hands it on, applied by a night's effects or told by a dry run's,
// and a record changed between the walk and the batch.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bbsdata/records.h"
#include "common/console.h"
#include "driver/batch.h"
#include "driver/night.h"
#include "driver/options.h"
#include "driver/owed.h"
#include "driver/remembered.h"
#include "driver/report.h"
#include "driver/run_state.h"
#include "memory_host.h"
#include "msgbase/message_header.h"
#include "test_support.h"

namespace qt {
namespace {

using quorvane::DueUser;

constexpr char kUsers[] = "C:\\EZY\\USERS\\USERS.BBS";
constexpr char kUsersExt[] = "C:\\EZY\\USERS\\USERSEXT.BBS";
constexpr char kSysopHeaders[] = "C:\\EZY\\MSG\\AREA1\\MH00002.BBS";
constexpr char kHeaders[] = "C:\\EZY\\MSG\\AREA1\\MH00003.BBS";

// A night taken as far as its walk: the settings (a dry run's with -N),
// the BBS read and taken under the run lock, the journal read and the
// start line written; the walk's batches are the test's to hand on.
class NightOnMemory {
 public:
  NightOnMemory(const MemoryHost::Disk& disk, bool dry) : host_(disk), console_(&host_) {
    std::vector<std::string> words = kArgs;
    if (dry) words.push_back("-N");
    run_.TakeTheSettings(quorvane::ParseOptions(words), quorvane::LockWait{0, {}});
    run_.ReadTheBbs();
    quorvane::UserFiles& users = quorvane::TakeTheBbs(&run_, &report_);
    remembered_.emplace(run_.ReadTheJournal());
    walk_.emplace(quorvane::LoadTheWalk(run_, users, *remembered_));
    run_.StartLog(10, 20, 3, 2, 0);
  }

  void Batch(const std::vector<DueUser>& batch) {
    quorvane::ProcessBatch(&run_, &tally_, &report_, *walk_, batch, quorvane::Try::kFirst);
  }
  void Finish() { run_.Finish(tally_.expired_count()); }

  MemoryHost& host() { return host_; }
  quorvane::RunState* run() { return &run_; }
  const quorvane::NightTally& tally() const { return tally_; }
  std::vector<std::string> Lowered() const {
    std::vector<std::string> names;
    for (size_t i = 0; i < tally_.expired_names.size(); ++i) {
      names.emplace_back(tally_.expired_names[i]);
    }
    return names;
  }

 private:
  MemoryHost host_;
  quorvane::Console console_;
  quorvane::Report report_{&console_, &host_};
  quorvane::RunState run_{&host_};
  quorvane::NightTally tally_;
  std::optional<quorvane::Remembered> remembered_;
  std::optional<quorvane::Walk> walk_;
};

uint16_t SecurityOf(const Bytes& users, size_t record) {
  const size_t at = record * quorvane::UserRecord::kSize + quorvane::UserRecord::kSecurityOffset;
  return uint16_t(users[at] | users[at + 1] << 8);
}

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.Write(
        {{"ALPHA", 20, kLongAgo}, {"BRAVO", 20, RegoWord(2027, 6, 1)}, {"CHARLIE", 20, kLongAgo}});
    tree_.WriteTemplate("Hello @FIRST@\r\n");
    disk_.Load(tree_.root());
  }
  // The two due users, as the walk found them.
  const std::vector<DueUser> due_ = {{0, "ALPHA", false}, {2, "CHARLIE", false}};
  BbsTree tree_;
  MemoryHost::Disk disk_;
};

TEST_F(DriverTest, ANightAppliesTheBatchAndADryRunTellsTheSameAndWritesNothing) {
  NightOnMemory night(disk_, false);
  const Bytes users_before = night.host().Current(kUsers);
  night.Batch(due_);
  night.Finish();
  EXPECT_EQ(night.Lowered(), (std::vector<std::string>{"ALPHA", "CHARLIE"}));
  // The two levels, and not one other byte of USERS.BBS.
  Bytes users = night.host().Current(kUsers);
  EXPECT_EQ(SecurityOf(users, 0), 10);
  EXPECT_EQ(SecurityOf(users, 1), 20);
  EXPECT_EQ(SecurityOf(users, 2), 10);
  for (const size_t record : {0, 2}) {
    const size_t at = record * quorvane::UserRecord::kSize + quorvane::UserRecord::kSecurityOffset;
    users[at] = users_before[at];
    users[at + 1] = users_before[at + 1];
  }
  EXPECT_EQ(users, users_before);
  EXPECT_EQ(night.host().Current(kHeaders).size(), 2 * quorvane::MessageHeader::kSize);

  NightOnMemory dry(disk_, true);
  dry.Batch(due_);
  dry.Finish();
  EXPECT_EQ(dry.Lowered(), night.Lowered());
  EXPECT_EQ(dry.tally().told_posted, 2u);
  for (const auto& [key, file] : disk_.files) {
    EXPECT_EQ(dry.host().disk.files.at(key).current, file.current) << key;
  }
  EXPECT_EQ(dry.host().disk.files.size(), disk_.files.size());
  EXPECT_NE(dry.host().out.find(" Found expired RegoDate (CHARLIE)"), std::string::npos)
      << dry.host().out;
}

// A batch that spans more records than it reads in one (4,096) reads them
// afresh a window at a time: each due user is tested as he stands then,
// at a window's first and last record and past its end, and a user the
// files no longer hold whole is left alone as one renewed is.
TEST(DriverWideTest, AWideBatchReadsEachUserAfreshWindowByWindow) {
  constexpr size_t kRecords = 5000;
  const std::vector<size_t> due_at = {0, 511, 512, 1023, 1500, 4000, 4999};
  std::vector<User> users;
  for (size_t i = 0; i < kRecords; ++i) {
    const bool due = std::find(due_at.begin(), due_at.end(), i) != due_at.end();
    users.push_back({"U" + std::to_string(i), 20, due ? kLongAgo : RegoWord(2099, 1, 1)});
  }
  BbsTree tree;
  tree.Write(users);
  tree.WriteTemplate("Hello @FULLNAME@ at @SECURITY@\r\n");
  MemoryHost::Disk disk;
  disk.Load(tree.root());
  NightOnMemory night(disk, false);
  std::vector<DueUser> batch;
  for (const size_t i : due_at) batch.push_back({i, "U" + std::to_string(i), false});
  // After the walk: U511 (a window's last) and U1500 (a window's first)
  // renewed, and USERSEXT.BBS cut to lose U4999's record.
  Bytes records = night.host().Current(kUsers);
  for (const size_t i : {511, 1500}) {
    records[i * quorvane::UserRecord::kSize + quorvane::UserRecord::kSecurityOffset] = 30;
  }
  night.host().Put(kUsers, records);
  Bytes ext = night.host().Current(kUsersExt);
  ext.resize((kRecords - 1) * quorvane::UserExtRecord::kSize);
  night.host().Put(kUsersExt, ext);
  night.Batch(batch);
  night.Finish();
  EXPECT_EQ(night.Lowered(), (std::vector<std::string>{"U0", "U512", "U1023", "U4000"}));
  const Bytes after = night.host().Current(kUsers);
  for (size_t i = 0; i < kRecords; ++i) {
    const uint16_t expected = (i == 511 || i == 1500)                                      ? 30
                              : i == 4999                                                  ? 20
                              : std::find(due_at.begin(), due_at.end(), i) != due_at.end() ? 10
                                                                                           : 20;
    ASSERT_EQ(SecurityOf(after, i), expected) << i;
  }
  for (const char* name : {"U511", "U1500", "U4999"}) {
    EXPECT_NE(night.host().out.find(std::string(" Left alone, changed since the walk read it (") +
                                    name + ")"),
              std::string::npos)
        << night.host().out;
  }
  // Each notice names its own user, read from his window.
  const Bytes texts = night.host().Current("C:\\EZY\\MSG\\AREA1\\MT00003.BBS");
  const std::string text(texts.begin(), texts.end());
  for (const char* name : {"U0 ", "U512 ", "U1023 ", "U4000 "}) {
    EXPECT_NE(text.find(std::string("Hello ") + name + "at 10"), std::string::npos) << text;
  }
  EXPECT_EQ(text.find("Hello U511 "), std::string::npos) << text;
}

TEST_F(DriverTest, AUserRenewedBetweenTheWalkAndTheBatchIsLeftAloneAndNothingIsWrittenForHim) {
  NightOnMemory night(disk_, false);
  // A node renews ALPHA (his level raised) after the walk found him due.
  Bytes users = night.host().Current(kUsers);
  users[quorvane::UserRecord::kSecurityOffset] = 30;
  night.host().Put(kUsers, users);
  night.Batch(due_);
  night.Finish();
  EXPECT_EQ(night.Lowered(), (std::vector<std::string>{"CHARLIE"}));
  const Bytes after = night.host().Current(kUsers);
  EXPECT_EQ(SecurityOf(after, 0), 30);
  EXPECT_EQ(SecurityOf(after, 2), 10);
  EXPECT_NE(night.host().out.find(" Left alone, changed since the walk read it (ALPHA)"),
            std::string::npos)
      << night.host().out;
  const Bytes journal = night.host().Current("C:\\EZY\\USERS\\QUORVANE.LOG");
  const std::string text(journal.begin(), journal.end());
  EXPECT_EQ(text.find("name=ALPHA"), std::string::npos) << text;
  EXPECT_NE(text.find("notice record=2 old=20 new=10 area=3 at=0 rego="), std::string::npos)
      << text;
  EXPECT_EQ(night.host().Current(kHeaders).size(), quorvane::MessageHeader::kSize);
}

// The SysOp's summary through each effects: posted once; posted again
// after an intent that says where it began, found there and not posted a
// second time; and, told by a dry run, checked and not posted at all.
TEST_F(DriverTest, ASysopMessageIsPostedOnceAndFoundWhereItsIntentSaysItBegan) {
  quorvane::NameList names;
  names.Reserve(1);
  names.Add("ALPHA");
  const auto summary = [&](std::optional<quorvane::OpenSysopIntent> begun) {
    quorvane::SysopText text;
    text.names = &names;
    text.level = 10;
    text.user_area = 3;
    return quorvane::SysopMessage{quorvane::SysopKind::kSummary, "R1", 2, begun, text};
  };
  NightOnMemory night(disk_, false);
  EXPECT_EQ(quorvane::PostSysopMessage(night.run(), summary(std::nullopt)), 1);
  EXPECT_EQ(quorvane::PostSysopMessage(night.run(), summary(quorvane::OpenSysopIntent{2, 0, {}})),
            1);
  night.Finish();
  EXPECT_EQ(night.host().Current(kSysopHeaders).size(), quorvane::MessageHeader::kSize);
  EXPECT_TRUE(night.host().Current("SYSOPMSG.TXT").empty());

  NightOnMemory dry(disk_, true);
  EXPECT_EQ(quorvane::PostSysopMessage(dry.run(), summary(std::nullopt)), 0);
  dry.Finish();
  EXPECT_TRUE(dry.host().Current(kSysopHeaders).empty());
}

// A night that stops before its start line (here, right after taking the
// run lock) is in the journal all the same, with its status and reason; a
// dry run's stop writes nothing.
TEST_F(DriverTest, ANightStoppedBeforeItsStartLineIsJournaledAndADryRunsIsNot) {
  for (const bool dry : {false, true}) {
    MemoryHost host(disk_);
    quorvane::Console console(&host);
    quorvane::Report report(&console, &host);
    {
      quorvane::RunState run(&host);
      std::vector<std::string> words = kArgs;
      if (dry) words.push_back("-N");
      run.TakeTheSettings(quorvane::ParseOptions(words), quorvane::LockWait{0, {}});
      run.ReadTheBbs();
      quorvane::TakeTheBbs(&run, &report);
      run.EndOnError(0, 2, "Error: Cannot locate USERMSG.TXT");
    }
    const Bytes journal = host.Current("C:\\EZY\\USERS\\QUORVANE.LOG");
    const std::string text(journal.begin(), journal.end());
    if (dry) {
      EXPECT_TRUE(text.empty()) << text;
      continue;
    }
    EXPECT_NE(text.find(" start L=10 E=20 U=3 S=2 W=0 home="), std::string::npos) << text;
    EXPECT_NE(text.find(" end lowered=0 status=2 Error: Cannot locate USERMSG.TXT\r\n"),
              std::string::npos)
        << text;
  }
}

}  // namespace
}  // namespace qt
