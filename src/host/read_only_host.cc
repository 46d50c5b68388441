/*
 * An open puts up to two questions to the wrapped host: CheckOpen for how the real mode would
 * fare, then a read-only Open for the bytes. What comes back is owned by a ReadOnlyFile, which
 * forwards reads, probes and views to it, or answers for an empty new file when it holds none.
 * Calls that would change data or names end in WriteAttempted, which does not return.
 */
#include "host/read_only_host.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "host/error.h"
#include "host/system_errors.h"

namespace quorvane {
namespace {

// Being noreturn lets the overrides that call it end without returning a value.
[[noreturn]] void WriteAttempted(const char* what) {
  std::fprintf(stderr, "quorvane: internal error: a dry run tried to %s\n", what);
  std::abort();
}

// Reads pass through; writes stop the process; locks are only tested.
class ReadOnlyFile : public File {
 public:
  // target is null for a file that the real run would create: empty.
  explicit ReadOnlyFile(std::unique_ptr<File> target) : target_(std::move(target)) {}

  IoResult ReadAt(uint64_t offset, std::span<uint8_t> data) override {
    return target_ ? target_->ReadAt(offset, data) : IoResult{};
  }
  IoResult WriteAt(uint64_t, std::span<const uint8_t>) override { WriteAttempted("write"); }
  IoResult Append(std::span<const uint8_t>, uint64_t*) override { WriteAttempted("append"); }
  int Size(uint64_t* size) override {
    if (target_) return target_->Size(size);
    *size = 0;
    return 0;
  }
  // Success holds nothing: another process can take the lock right after, and UnlockRange has
  // nothing to release.
  int TryLockExclusive() override { return ProbeExclusive(); }
  int Sync() override { return 0; }  // nothing was written
  int ProbeExclusive() override { return target_ ? target_->ProbeExclusive() : 0; }
  int TryLockRange(uint64_t offset, uint64_t length, LockKind kind) override {
    return ProbeRange(offset, length, kind);
  }
  int UnlockRange(uint64_t, uint64_t) override { return 0; }
  // A file just created has one name, hence 1 without a target.
  int Links(uint64_t* count) override {
    if (target_) return target_->Links(count);
    *count = 1;
    return 0;
  }
  int ProbeRange(uint64_t offset, uint64_t length, LockKind kind) override {
    return target_ ? target_->ProbeRange(offset, length, kind) : 0;
  }
  int Identify(FileIdentity* identity) override {
    return target_ ? target_->Identify(identity) : kCannotTell;
  }
  int BeginView(uint64_t offset, size_t length, const uint8_t** bytes) override {
    return target_ ? target_->BeginView(offset, length, bytes) : kCannotTell;
  }
  void EndView() override {
    if (target_) target_->EndView();
  }
  int FreeBytes(uint64_t* bytes) override {
    return target_ ? target_->FreeBytes(bytes) : kCannotTell;
  }
  int Close() override { return target_ ? target_->Close() : 0; }

 private:
  std::unique_ptr<File> target_;
};

}  // namespace

int ReadOnlyHost::Open(std::string_view dos_path, OpenMode mode, std::unique_ptr<File>* file) {
  // Asked first because the read-only open below would not show that writing is refused.
  if (mode != OpenMode::kReadOnly) {
    if (const int error = target()->CheckOpen(dos_path, mode); error != 0) return error;
  }
  std::unique_ptr<File> opened;
  // A replaced file starts empty whatever stands under its name now.
  const int error = mode == OpenMode::kReplace
                        ? kNotFound
                        : target()->Open(dos_path, OpenMode::kReadOnly, &opened);
  // Not found is let through only for a mode that creates: opened is then still null, which
  // ReadOnlyFile takes as empty. With kReadOnly the same error is returned and *file stays
  // untouched.
  if (error != 0 && !(IsNotFound(error) && OpenModeCreates(mode))) return error;
  *file = std::make_unique<ReadOnlyFile>(std::move(opened));
  return 0;
}

int ReadOnlyHost::Erase(std::string_view) { WriteAttempted("erase a file"); }
int ReadOnlyHost::Rename(std::string_view, std::string_view) { WriteAttempted("rename a file"); }

}  // namespace quorvane
