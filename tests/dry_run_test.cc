// The dry run: the real run's code up to the first write, every file opened
// read-only, nothing created, changed or locked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "driver/run.h"
#include "test_host.h"
#include "test_support.h"

namespace qt {
namespace {

namespace fs = std::filesystem;

// Users at random levels with RegoDates around today, some no date at all.
std::vector<User> RandomUsers(uint32_t seed, int count) {
  // The seed is fixed, so a list that makes the test fail comes back on the next run.
  std::mt19937 random(seed);
  std::vector<User> users;
  for (int i = 0; i < count; ++i) {
    const uint16_t level = uint16_t(10 * (1 + random() % 3));
    uint16_t rego = RegoWord(2026, 1 + int(random() % 12), 1 + int(random() % 31));
    if (random() % 13 == 0) rego = uint16_t(rego | (12 << 5));  // month 13
    // This comes last, so it replaces whatever date was drawn above: 22 plus 0 to 2, less 1, gives
    // December 21, 22 or 23, the days where one day more or less decides.
    if (random() % 7 == 0) rego = RegoWord(2026, 12, 22 + int(random() % 3) - 1);
    users.push_back({"USER " + std::to_string(seed) + "-" + std::to_string(i), level, rego});
  }
  return users;
}

// Keeps the lines that start with three spaces and the square. The run's own lines, such as the
// closing count, have one space before the square and drop out. Searching backwards from position
// 0 can match only at the start of the line.
std::vector<std::string> UserLines(const RunResult& r) {
  std::vector<std::string> lines;
  for (const std::string& line : r.lines) {
    if (line.rfind("   \u25A0", 0) == 0) lines.push_back(line);
  }
  return lines;
}

// Both runs work on one tree, and the dry run must go first: the real run changes the users, so a
// dry run after it would have other users to name.
TEST(DryRunTest, NamesTheUsersTheRealRunThenLowersAndWritesNothing) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    BbsTree tree(seed);
    tree.Write(RandomUsers(seed, 150));
    tree.WriteTemplate("Dear @FIRSTNAME@\r\n");
    const auto before = Snapshot(tree.root());
    const RunResult dry =
        RunQuorvane({"C:\\EZY", "-L10", "-E20", "-U3", "-S2", "-N"}, tree.work_dir(), tree.root());
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_TRUE(Snapshot(tree.root()) == before) << "the dry run wrote";
    const RunResult real =
        RunQuorvane({"C:\\EZY", "-L10", "-E20", "-U3", "-S2"}, tree.work_dir(), tree.root());
    ASSERT_EQ(real.status, 0) << real.err;
    EXPECT_EQ(UserLines(dry), UserLines(real));
    // Two empty lists would be equal as well, so this makes sure that the comparison had users in
    // it.
    EXPECT_FALSE(UserLines(real).empty());
    const size_t n = UserLines(real).size();
    // The count is the last line but one. With fewer than two lines the index wraps round to a
    // huge number, and at() throws instead of reading outside the vector.
    EXPECT_EQ(
        dry.lines.at(dry.lines.size() - 2),
        BulletLine(" Found " + std::to_string(n) + " expired users, would be lowered (dry run)"));
    EXPECT_EQ(dry.lines.at(3), BulletLine(" Would lower users at level 20 to level 10; notices in "
                                          "area 3, summary in area 2 (dry run)"));
    EXPECT_EQ(real.lines.at(real.lines.size() - 2),
              BulletLine(" Found " + std::to_string(n) + " expired users, done!"));
  }
}

// A host on which every write, every creation and every open for writing
// fails: the dry run never notices.
class NoWritesHost : public quorvane::HostWrapper {
 public:
  using HostWrapper::HostWrapper;
  // Any mode but read-only is refused before the wrapped host hears of it, so nothing can be
  // created or truncated on the way to the error.
  int Open(std::string_view dos_path, quorvane::OpenMode mode,
           std::unique_ptr<quorvane::File>* file) override {
    if (mode != quorvane::OpenMode::kReadOnly) return EROFS;
    // The bare file stays in this local pointer, so the caller gets either the read-only wrapper
    // or, on an error, an untouched pointer.
    std::unique_ptr<quorvane::File> target_file;
    const int error = HostWrapper::Open(dos_path, mode, &target_file);
    if (error == 0) *file = std::make_unique<ReadOnlyFile>(std::move(target_file));
    return error;
  }
  int Erase(std::string_view) override { return EROFS; }

 private:
  // Owns the file it wraps. Reads, sizes, link counts, probes and the close go through to it;
  // writes, appends, syncs and the taking or releasing of locks return EROFS without reaching it.
  class ReadOnlyFile : public quorvane::File {
   public:
    explicit ReadOnlyFile(std::unique_ptr<quorvane::File> target) : target_(std::move(target)) {}
    quorvane::IoResult ReadAt(uint64_t offset, std::span<uint8_t> data) override {
      return target_->ReadAt(offset, data);
    }
    quorvane::IoResult WriteAt(uint64_t, std::span<const uint8_t>) override { return {EROFS, 0}; }
    quorvane::IoResult Append(std::span<const uint8_t>, uint64_t*) override { return {EROFS, 0}; }
    int Size(uint64_t* size) override { return target_->Size(size); }
    int TryLockExclusive() override { return EROFS; }
    int Sync() override { return EROFS; }
    // Probes are passed on where locks are refused: the run may ask about a lock, but fails if it
    // tries to take one.
    int ProbeExclusive() override { return target_->ProbeExclusive(); }
    int TryLockRange(uint64_t, uint64_t, quorvane::LockKind) override { return EROFS; }
    int Links(uint64_t* count) override { return target_->Links(count); }
    int UnlockRange(uint64_t, uint64_t) override { return EROFS; }
    int ProbeRange(uint64_t offset, uint64_t length, quorvane::LockKind kind) override {
      return target_->ProbeRange(offset, length, kind);
    }
    int Close() override { return target_->Close(); }

   private:
    std::unique_ptr<quorvane::File> target_;
  };
};

// With -E20, ALPHA (no date) and CHARLIE (December 1) are found, while BRAVO at level 30 is passed
// over, hence the count of 2.
TEST(DryRunTest, RunsOnAHostThatRefusesEveryWrite) {
  BbsTree tree(9);
  tree.Write({{"ALPHA", 20, 0}, {"BRAVO", 30, 0}, {"CHARLIE", 20, RegoWord(2026, 12, 1)}});
  tree.WriteTemplate("x\r\n");
  const auto before = Snapshot(tree.root());
  TestHost host(tree.root());
  NoWritesHost no_writes(&host);
  // The working directory belongs to the whole process, so it is put back right after the run,
  // before any check, and later tests start where they expect to.
  const fs::path old = fs::current_path();
  fs::current_path(tree.work_dir());
  const int status = quorvane::RunQuorvane({"C:\\EZY", "-E20", "--dry-run"}, &no_writes);
  fs::current_path(old);
  EXPECT_EQ(status, 0) << host.out << host.err;
  // CHARLIE's line and the count are matched as one piece of text, so nothing may be printed
  // between them.
  EXPECT_NE(host.out.find("Found expired RegoDate (ALPHA)\n   \u25A0 Found expired RegoDate "
                          "(CHARLIE)\n \u25A0 Found 2 expired users, would be lowered (dry run)\n"),
            std::string::npos)
      << host.out;
  EXPECT_TRUE(Snapshot(tree.root()) == before);
}

// The same checks as the real run: what would stop the real run stops the
// dry run, with the same report, a run working on the BBS too; the dry run
// itself keeps no lock that would stop a real run.
TEST(DryRunTest, StopsWhereTheRealRunWouldAndKeepsNoLock) {
  struct Case {
    const char* what;
    std::function<void(BbsTree&)> make;
    std::string error;  // the error line, or empty for a clean run
  } const cases[] = {
      {"no template", [](BbsTree& t) { fs::remove(t.work_dir() + "/USERMSG.TXT"); },
       " Error: Cannot locate USERMSG.TXT"},
      {"no user area directory", [](BbsTree& t) { fs::remove_all(t.msg_dir() + "/AREA1"); },
       " Error: Cannot locate C:\\EZY\\MSG\\AREA1\\"},
      {"a full user area",
       [](BbsTree& t) {
         // resize_file needs a file that exists, so an empty one is made first. It then grows to
         // 65535 times 186, or 12,189,510 bytes, without any data being written by the test.
         WriteFile(t.msg_dir() + "/AREA1/MH00003.BBS", {});
         fs::resize_file(t.msg_dir() + "/AREA1/MH00003.BBS", 65535 * 186);
       },
       " Error: Message area 3 is full"},
      {"another run holding the BBS", [](BbsTree&) {},
       " Error: Another run is working on C:\\EZY\\"},
      {"nothing in the way", [](BbsTree&) {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BbsTree tree(10);
    tree.Write({{"ALPHA", 20, 0}});
    tree.WriteTemplate("x\r\n");
    // The damage is done before the snapshot below, so the comparison shows only what the dry run
    // itself changed.
    c.make(tree);
    // A run is working: its lock is held here.
    const bool working = std::string(c.what) == "another run holding the BBS";
    // Opened in every case but locked in one. A flock lock belongs to the open file, not to the
    // process, so it also stands in the way of runs in this same process, which open the file
    // anew. It lasts until the close after both runs.
    const int held = ::open(tree.users_path().c_str(), O_RDONLY);
    if (working) {
      ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    }
    const auto before = Snapshot(tree.root());
    const std::vector<std::string> args = {"C:\\EZY", "-L10", "-E20", "-U3", "-S2"};
    std::vector<std::string> dry_args = args;
    dry_args.push_back("-N");
    // Both in this process: a lock the dry run kept (its descriptor left
    // open) would stop the real run after it.
    const RunResult dry = RunOnFakeClock(tree, dry_args, tree.work_dir(), kNow);
    // Compared before the real run starts, since that run may write.
    EXPECT_TRUE(Snapshot(tree.root()) == before);
    const RunResult real = RunOnFakeClock(tree, args, tree.work_dir(), kNow);
    ::close(held);
    if (c.error.empty()) {
      EXPECT_EQ(dry.status, 0) << dry.out << dry.err;
      EXPECT_EQ(real.status, 0) << real.out << real.err;
      continue;
    }
    EXPECT_EQ(dry.status, 1) << dry.out;
    EXPECT_EQ(real.status, 1) << real.out;
    // The whole line must equal the bulleted error; a line that merely contains the text does not
    // count.
    const auto has = [&c](const RunResult& r) {
      return std::find(r.lines.begin(), r.lines.end(), BulletLine(c.error)) != r.lines.end();
    };
    EXPECT_TRUE(has(dry)) << dry.out;
    EXPECT_TRUE(has(real)) << real.out;
  }
}

}  // namespace
}  // namespace qt
