#include "common/file_handle.h"

#include <cerrno>

#include "host/ascii.h"
#include "host/error.h"

namespace quorvane {

void StopForOpen(Host* host, int errno_value, const std::string& dos_path, OpenMode mode) {
  if (!CannotBeFound(errno_value)) throw Error::Failure(errno_value, "opening", dos_path);
  std::string why = host->ExplainOpenFailure(dos_path, mode, errno_value);
  // A file that is there, and opens for reading, but may not be written is
  // said so first: "Cannot locate" would send the SysOp looking for it.
  if (mode != OpenMode::kReadOnly && IsWriteRefused(errno_value) &&
      host->CheckOpen(dos_path, OpenMode::kReadOnly) == 0) {
    throw Error::FatalOpen("Error: " + dos_path + " is read-only to the night, which must write it",
                           dos_path, std::move(why));
  }
  throw Error::FatalOpen("Error: Cannot locate " + dos_path, dos_path, std::move(why));
}

FileHandle::~FileHandle() {
  if (file_) file_->Close();
}

int FileHandle::TryOpen(Host* host, std::string path, OpenMode mode, FileHandle* handle) {
  std::unique_ptr<File> file;
  const int error = host->Open(path, mode, &file);
  if (error != 0) return error;
  *handle = FileHandle();
  handle->file_ = std::move(file);
  handle->path_ = std::move(path);
  handle->host_ = host;
  return 0;
}

void FailToOpen(Host* host, int error, const std::string& path, OpenMode mode) {
  Error failure = Error::Failure(error, mode == OpenMode::kReplace ? "creating" : "opening", path);
  // The host's word for why (a directory that takes no new file, a file
  // system mounted read-only, a FIFO where a file should be), where the
  // error's own does not say it.
  if (failure.why().empty()) {
    if (std::string why = host->ExplainOpenFailure(path, mode, error); !why.empty()) {
      throw std::move(failure).Because(std::move(why));
    }
  }
  throw failure;
}

FileHandle FileHandle::Open(Host* host, const std::string& path, OpenMode mode) {
  FileHandle handle;
  const int error = TryOpen(host, path, mode, &handle);
  if (error != 0) FailToOpen(host, error, path, mode);
  return handle;
}

FileHandle FileHandle::OpenNeeded(Host* host, const std::string& path, OpenMode mode) {
  FileHandle handle;
  if (const int error = TryOpen(host, path, mode, &handle); error != 0) {
    StopForOpen(host, error, path, mode);
  }
  return handle;
}

void FileHandle::Fail(int code, const char* operation) const {
  // A full disk (or a quota) is one failure however the system shows it:
  // a write stored in part, or a write or a sync refused for want of room.
  if (IsDiskFull(code)) FailShort(operation, ErrorText(code));
  throw Error::Failure(code, operation, path_);
}

void FileHandle::ReadExact(uint64_t offset, std::span<uint8_t> data) {
  if (Read(offset, data) != data.size()) {
    throw Error::Failure(ProgramError::kShortRead, "reading", path_);
  }
}

size_t FileHandle::Read(uint64_t offset, std::span<uint8_t> data) {
  const IoResult result = file_->ReadAt(offset, data);
  if (result.error != 0) Fail(result.error, "reading");
  return result.bytes;
}

void FileHandle::FailShort(const char* operation, std::string detail) const {
  // A write the system took only in part, or refused for want of room: a
  // full disk, or a quota, where the system tells which; the status is the
  // short write's, the same whichever way the system said it.
  Error error = Error::Failure(ProgramError::kShortWrite, operation, path_, std::move(detail));
  uint64_t free = 0;
  if (file_ != nullptr && file_->FreeBytes(&free) == 0) {
    throw std::move(error).Because(
        free == 0 ? "the disk that holds it is full: free some space there"
                  : "the disk that holds it has " + std::to_string(free) +
                        " bytes free: a quota of the user the night runs as may be reached");
  }
  throw error;
}

void FileHandle::Write(uint64_t offset, std::span<const uint8_t> data) {
  const IoResult result = file_->WriteAt(offset, data);
  if (result.error != 0) Fail(result.error, "writing");
  if (result.bytes != data.size()) FailShort("writing");
}

void FileHandle::Append(std::span<const uint8_t> data) {
  const IoResult result = file_->Append(data, nullptr);
  if (result.error != 0) Fail(result.error, "writing");
  if (result.bytes != data.size()) FailShort("writing");
}

uint64_t FileHandle::AppendLocated(std::span<const uint8_t> data) {
  uint64_t start = 0;
  const IoResult result = file_->Append(data, &start);
  if (result.error != 0) Fail(result.error, "writing");
  if (result.bytes != data.size()) FailShort("writing");
  return start;
}

bool FileHandle::Taken(int error, const char* operation) const {
  if (HeldByAnother(error)) return false;
  if (error != 0) Fail(error, operation);
  return true;
}

bool FileHandle::TryLockExclusive() { return Taken(file_->TryLockExclusive(), "locking"); }

bool FileHandle::TryLockRange(uint64_t offset, uint64_t length, LockKind kind) {
  return Taken(file_->TryLockRange(offset, length, kind), "locking");
}

void FileHandle::Sync() {
  if (const int error = file_->Sync(); error != 0) Fail(error, "syncing");
}

void FileHandle::UnlockRange(uint64_t offset, uint64_t length) {
  if (const int error = file_->UnlockRange(offset, length); error != 0) Fail(error, "unlocking");
}

void FileHandle::LockRange(uint64_t offset, uint64_t length, const LockWait& wait) {
  // Polled, not waited for in the kernel: a wait that the kernel holds
  // cannot be bounded without a signal, and a node (or an emulator that
  // died holding the lock) must never hang a nightly run.
  constexpr unsigned kPollMillis = 10;
  const uint64_t start = host_->MonotonicMillis();
  bool told = false;
  while (!TryLockRange(offset, length, LockKind::kExclusive)) {
    const uint64_t waited = host_->MonotonicMillis() - start;
    if (waited >= uint64_t(wait.seconds) * 1000) {
      // The holder, where the system tells it, so that the SysOp knows
      // which program to look at.
      const std::vector<LockHolder> holders = host_->WhoLocks(path_);
      const std::string who = holders.empty() ? "another program" : holders.front().Text();
      throw Error::Failure(ProgramError::kLockViolation, "locking", path_,
                           "locked by " + who + " for " + Plural(wait.seconds, "second"));
    }
    if (!told && waited >= 1000 && wait.waiting) {
      told = true;
      wait.waiting(path_);
    }
    host_->SleepMillis(kPollMillis);
  }
}

uint64_t FileHandle::Size() {
  uint64_t size = 0;
  const int error = file_->Size(&size);
  if (error != 0) Fail(error, "getting the size of");
  return size;
}

std::optional<uint64_t> FileHandle::FreeBytes() {
  uint64_t free = 0;
  if (file_->FreeBytes(&free) != 0) return std::nullopt;
  return free;
}

uint64_t FileHandle::Links() {
  uint64_t count = 0;
  const int error = file_->Links(&count);
  if (error != 0) Fail(error, "getting the names of");
  return count;
}

bool FileHandle::StillAtItsPath() {
  FileIdentity opened, now;
  if (const int error = file_->Identify(&opened); error != 0) {
    if (error == File::kCannotTell) return true;
    Fail(error, "getting the identity of");
  }
  if (const int error = host_->IdentifyFile(path_, &now); error != 0) {
    if (error == File::kCannotTell) return true;
    if (IsNotFound(error)) return false;
    Fail(error, "getting the identity of");
  }
  return opened.device == now.device && opened.inode == now.inode;
}

void FileHandle::Close() {
  if (!file_) return;
  std::unique_ptr<File> file = std::move(file_);
  const int error = file->Close();
  if (error != 0) Fail(error, "closing");
}

}  // namespace quorvane
