#include "common/file_handle.h"

#include <cerrno>

#include "common/run_error.h"

namespace quorvane {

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
  return 0;
}

FileHandle FileHandle::Open(Host* host, std::string path, OpenMode mode) {
  FileHandle handle;
  const int error = TryOpen(host, path, mode, &handle);
  if (error != 0) {
    throw RunError{error, mode == OpenMode::kReplace ? "creating" : "opening", std::move(path)};
  }
  return handle;
}

void FileHandle::Fail(int code, const char* operation) const {
  throw RunError{code, operation, path_};
}

void FileHandle::ReadExact(uint64_t offset, std::span<uint8_t> data) {
  if (Read(offset, data) != data.size()) Fail(kShortRead, "reading");
}

size_t FileHandle::Read(uint64_t offset, std::span<uint8_t> data) {
  const IoResult result = file_->ReadAt(offset, data);
  if (result.error != 0) Fail(result.error, "reading");
  return result.bytes;
}

void FileHandle::Write(uint64_t offset, std::span<const uint8_t> data) {
  const IoResult result = file_->WriteAt(offset, data);
  if (result.error != 0) Fail(result.error, "writing");
  if (result.bytes != data.size()) Fail(kShortWrite, "writing");
}

void FileHandle::Append(std::span<const uint8_t> data) {
  const IoResult result = file_->Append(data, nullptr);
  if (result.error != 0) Fail(result.error, "writing");
  if (result.bytes != data.size()) Fail(kShortWrite, "writing");
}

uint64_t FileHandle::AppendLocated(std::span<const uint8_t> data) {
  uint64_t start = 0;
  const IoResult result = file_->Append(data, &start);
  if (result.error != 0) Fail(result.error, "writing");
  if (result.bytes != data.size()) Fail(kShortWrite, "writing");
  return start;
}

bool FileHandle::TryLockExclusive() {
  const int error = file_->TryLockExclusive();
  if (error == EWOULDBLOCK || error == EAGAIN) return false;
  if (error != 0) Fail(error, "locking");
  return true;
}

void FileHandle::LockForWrite() {
  if (const int error = file_->LockForWrite(); error != 0) Fail(error, "locking");
}

void FileHandle::Unlock() {
  if (const int error = file_->Unlock(); error != 0) Fail(error, "unlocking");
}

uint64_t FileHandle::Size() {
  uint64_t size = 0;
  const int error = file_->Size(&size);
  if (error != 0) Fail(error, "getting the size of");
  return size;
}

void FileHandle::Close() {
  if (!file_) return;
  std::unique_ptr<File> file = std::move(file_);
  const int error = file->Close();
  if (error != 0) Fail(error, "closing");
}

}  // namespace quorvane
