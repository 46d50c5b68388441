/*
 * Wraps a host so that a test can make one chosen operation fail and watch the rest. Opening
 * through FaultHost yields a FaultFile around the target's file, and both report to
 * FaultHost::Hit, which numbers operations in one sequence across all files and decides whether
 * the current one fails. A test can therefore run once to learn the count, then rerun with fail_at
 * set to 1, 2 and so on up to it.
 */
#include "test_host.h"

namespace qt {
namespace {

// Holds a plain pointer to the FaultHost and uses it in its calls, so the host must outlive the
// files it opened. The target file is owned here.
class FaultFile : public quorvane::File {
 public:
  FaultFile(FaultHost* host, std::unique_ptr<quorvane::File> target, std::string path)
      : host_(host), target_(std::move(target)), path_(std::move(path)) {}

  quorvane::IoResult ReadAt(uint64_t offset, std::span<uint8_t> data) override {
    if (host_->Hit("read", path_)) return {host_->error, 0};
    return target_->ReadAt(offset, data);
  }
  quorvane::IoResult WriteAt(uint64_t offset, std::span<const uint8_t> data) override {
    if (host_->Hit("write", path_)) {
      // The first half really reaches the target, and the target's own result comes back instead
      // of the host's error: of 5 bytes 2 are written, of 1 byte none.
      if (host_->fault == Fault::kShortWrite) {
        return target_->WriteAt(offset, data.first(data.size() / 2));
      }
      return {host_->error, 0};
    }
    return target_->WriteAt(offset, data);
  }
  quorvane::IoResult Append(std::span<const uint8_t> data, uint64_t* start) override {
    if (host_->Hit("write", path_)) {
      if (host_->fault == Fault::kShortWrite) {
        return target_->Append(data.first(data.size() / 2), start);
      }
      return {host_->error, 0};
    }
    return target_->Append(data, start);
  }
  int Size(uint64_t* size) override {
    if (host_->Hit("size", path_)) return host_->error;
    return target_->Size(size);
  }
  int TryLockExclusive() override {
    if (host_->Hit("lock", path_)) return host_->error;
    return target_->TryLockExclusive();
  }
  int Sync() override {
    if (host_->Hit("sync", path_)) return host_->error;
    return target_->Sync();
  }
  int ProbeExclusive() override {
    if (host_->Hit("lock", path_)) return host_->error;
    return target_->ProbeExclusive();
  }
  int TryLockRange(uint64_t offset, uint64_t length, quorvane::LockKind kind) override {
    if (host_->Hit("lock", path_)) return host_->error;
    return target_->TryLockRange(offset, length, kind);
  }
  int UnlockRange(uint64_t offset, uint64_t length) override {
    if (host_->Hit("unlock", path_)) return host_->error;
    return target_->UnlockRange(offset, length);
  }
  int ProbeRange(uint64_t offset, uint64_t length, quorvane::LockKind kind) override {
    if (host_->Hit("lock", path_)) return host_->error;
    return target_->ProbeRange(offset, length, kind);
  }
  int Identify(quorvane::FileIdentity* identity) override {
    if (host_->Hit("identify", path_)) return host_->error;
    return target_->Identify(identity);
  }
  int Links(uint64_t* count) override {
    if (host_->Hit("size", path_)) return host_->error;
    return target_->Links(count);
  }
  // No operation of the sweep: asked only to explain a failure.
  int FreeBytes(uint64_t* bytes) override {
    if (host_->free_bytes) {
      *bytes = *host_->free_bytes;
      return 0;
    }
    return target_->FreeBytes(bytes);
  }
  // No operation of the sweep (a view refused is read instead, not a
  // failure); a test that plays another program is told of it.
  int BeginView(uint64_t offset, size_t length, const uint8_t** bytes) override {
    // The callback gets the current count without raising it, so views don't shift the numbers
    // that fail_at refers to.
    if (host_->before) host_->before(host_->operations, "view", path_);
    if (host_->no_views) return kCannotTell;
    const int result = target_->BeginView(offset, length, bytes);
    if (result == 0) ++host_->views;
    return result;
  }
  void EndView() override { target_->EndView(); }
  int Close() override {
    // The target is closed before the fault is considered, so a close reported as failed has still
    // been passed on.
    const int result = target_->Close();
    if (host_->Hit("close", path_)) return host_->error;
    return result;
  }

 private:
  FaultHost* host_;
  std::unique_ptr<quorvane::File> target_;
  std::string path_;
};

}  // namespace

// Counting starts at 1 and comes before the comparison, so a fail_at of 0 matches nothing, and
// operations after the failed one go through again. The callback runs before the comparison too,
// so a fail_at it sets can hit this very operation. When kShortWrite lands on a read, say, the
// read goes through and failed_kind stays as it was.
bool FaultHost::Hit(const char* kind, std::string_view path) {
  ++operations;
  kinds.push_back(kind);
  paths.emplace_back(path);
  if (before) before(operations, kind, path);
  if (operations != fail_at) return false;
  // A short write only makes sense for a write; other kinds fail with error.
  if (fault == Fault::kShortWrite && std::string(kind) != "write") return false;
  failed_kind = kind;
  failed_path = path;
  return true;
}

int FaultHost::Open(std::string_view dos_path, quorvane::OpenMode mode,
                    std::unique_ptr<quorvane::File>* file) {
  if (Hit("open", dos_path)) {
    failed_mode = mode;
    return error;
  }
  std::unique_ptr<quorvane::File> target_file;
  const int result = target()->Open(dos_path, mode, &target_file);
  // On failure *file is left untouched. The path is copied because the view may not last as long
  // as the file.
  if (result == 0)
    *file = std::make_unique<FaultFile>(this, std::move(target_file), std::string(dos_path));
  return result;
}

int FaultHost::Rename(std::string_view from, std::string_view to) {
  // Recorded under the old name; the new one doesn't appear in paths.
  if (Hit("rename", from)) return error;
  return target()->Rename(from, to);
}

int FaultHost::SyncDirectoryOf(std::string_view dos_path) {
  if (Hit("syncdir", dos_path)) return error;
  return target()->SyncDirectoryOf(dos_path);
}

int FaultHost::IdentifyFile(std::string_view dos_path, quorvane::FileIdentity* identity) {
  if (Hit("identify", dos_path)) return error;
  return target()->IdentifyFile(dos_path, identity);
}

int FaultHost::Erase(std::string_view dos_path) {
  if (Hit("erase", dos_path)) return error;
  return target()->Erase(dos_path);
}

}  // namespace qt
