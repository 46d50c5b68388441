// Shared by the fuzz targets: a check that aborts (the fuzzer reports it as a
// crash), and a Host whose one file lives in memory.
#ifndef QUORVANE_FUZZ_FUZZ_SUPPORT_H_
#define QUORVANE_FUZZ_FUZZ_SUPPORT_H_

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "host/host.h"

// The do/while wrapper makes the check a single statement, so it can stand under an if without
// braces, as in the template fuzzer. The condition is evaluated exactly once, which lets callers
// put side effects in it, such as a set insert or a counter's increment.
#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

namespace quorvane {

// One read-only file of the given bytes, under any name.
class MemoryHost : public Host {
 public:
  // The host owns the bytes, and the files it opens only point at them. It must therefore outlive
  // each file it hands out.
  explicit MemoryHost(std::string bytes) : bytes_(std::move(bytes)) {}

  // The path is ignored, so a reader that opens several files gets the same content from each of
  // them. A mode other than read-only is refused before *file is touched.
  int Open(std::string_view, OpenMode mode, std::unique_ptr<File>* file) override {
    if (mode != OpenMode::kReadOnly) return EACCES;
    *file = std::make_unique<MemoryFile>(&bytes_);
    return 0;
  }
  int Erase(std::string_view) override { return EACCES; }
  int Rename(std::string_view, std::string_view) override { return EACCES; }
  int SyncDirectoryOf(std::string_view) override { return 0; }
  int CheckDirectory(std::string_view) override { return ENOENT; }
  int ListDirectory(std::string_view, std::vector<std::string>*) override { return ENOENT; }
  // Gives the same answer as Open for the same mode, so probing first and opening afterwards
  // cannot disagree.
  int CheckOpen(std::string_view, OpenMode mode) override {
    return mode == OpenMode::kReadOnly ? 0 : EACCES;
  }
  // The journal fuzzers build their BbsIdentity from these same three values, so a change here
  // must be made there too.
  int Identify(std::string_view, FileIdentity* identity) override {
    *identity = FileIdentity{1, 2, "/bbs"};
    return 0;
  }
  std::string ExplainOpenFailure(std::string_view, OpenMode, int) override { return ""; }
  std::string FullPath(std::string_view) override { return ""; }
  std::vector<LockHolder> WhoLocks(std::string_view) override { return {}; }
  // A fixed clock keeps a run repeatable: the same input takes the same path on every replay.
  LocalTime Now() override { return LocalTime{2026, 12, 22, 1, 2, 3}; }
  // Neither this clock nor SleepMillis moves time on, so code under test must bound its waits by a
  // count of tries, not by elapsed time.
  uint64_t MonotonicMillis() override { return 0; }
  void SleepMillis(unsigned) override {}
  long ProcessId() override { return 1; }
  int WorkAsOwnerOf(std::string_view, std::string* user) override {
    user->clear();
    return 0;
  }
  void WriteOut(std::string_view) override {}
  void WriteErr(std::string_view) override {}
  void FlushOut() override {}
  bool OutIsTerminal() override { return false; }
  bool ErrIsOut() override { return false; }
  std::optional<std::string> GetEnv(const char*) override { return std::nullopt; }

 private:
  class MemoryFile : public File {
   public:
    explicit MemoryFile(const std::string* bytes) : bytes_(bytes) {}
    // The offset is tested first so that the subtraction below cannot wrap. With 10 bytes held, a
    // read of 4 at offset 8 gives 2, and one at offset 10 gives 0 with no error, which is how the
    // end of the file shows.
    IoResult ReadAt(uint64_t offset, std::span<uint8_t> data) override {
      if (offset >= bytes_->size()) return {0, 0};
      const size_t n = std::min<uint64_t>(data.size(), bytes_->size() - offset);
      std::memcpy(data.data(), bytes_->data() + offset, n);
      return {0, n};
    }
    IoResult WriteAt(uint64_t, std::span<const uint8_t>) override { return {EACCES, 0}; }
    IoResult Append(std::span<const uint8_t>, uint64_t*) override { return {EACCES, 0}; }
    int Size(uint64_t* size) override {
      *size = bytes_->size();
      return 0;
    }
    int TryLockExclusive() override { return 0; }
    int Sync() override { return 0; }
    int ProbeExclusive() override { return 0; }
    // Locks are granted without any record of them, so targets built on this host do not meet a
    // refused lock.
    int TryLockRange(uint64_t, uint64_t, LockKind) override { return 0; }
    int UnlockRange(uint64_t, uint64_t) override { return 0; }
    int ProbeRange(uint64_t, uint64_t, LockKind) override { return 0; }
    int Links(uint64_t* count) override {
      *count = 1;
      return 0;
    }
    int Close() override { return 0; }

   private:
    const std::string* bytes_;
  };

  std::string bytes_;
};

}  // namespace quorvane

#endif  // QUORVANE_FUZZ_FUZZ_SUPPORT_H_
