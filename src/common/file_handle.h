// An open file named by its DOS path, whose failures stop the run: every
// method either does its whole job or throws RunError with the error number,
// the operation and the path.
#ifndef QUORVANE_COMMON_FILE_HANDLE_H_
#define QUORVANE_COMMON_FILE_HANDLE_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "host/host.h"

namespace quorvane {

class FileHandle {
 public:
  FileHandle() = default;
  FileHandle(FileHandle&&) = default;
  FileHandle& operator=(FileHandle&&) = default;
  // A handle still open (the run is unwinding) is closed, errors ignored.
  ~FileHandle();

  // Opens path; returns the errno value of a failure and leaves *handle
  // closed then.
  static int TryOpen(Host* host, std::string path, OpenMode mode, FileHandle* handle);
  // Opens path or throws RunError ("opening", or "creating" for kReplace).
  static FileHandle Open(Host* host, std::string path, OpenMode mode);

  // Reads data.size() bytes at offset; fewer is run-time error 100.
  void ReadExact(uint64_t offset, std::span<uint8_t> data);
  // Reads up to data.size() bytes; returns how many (fewer at end of file).
  size_t Read(uint64_t offset, std::span<uint8_t> data);
  // Writes all of data at offset; fewer bytes stored is run-time error 101.
  void Write(uint64_t offset, std::span<const uint8_t> data);
  // Writes all of data at the true end of the file (see File::Append);
  // fewer bytes stored is run-time error 101.
  void Append(std::span<const uint8_t> data);
  // The same, and returns the offset at which the data landed.
  uint64_t AppendLocated(std::span<const uint8_t> data);
  uint64_t Size();
  // False when another open of the file holds its exclusive lock.
  bool TryLockExclusive();
  // Waits for a write lock of the whole file; Unlock releases it.
  void LockForWrite();
  void Unlock();
  // Closes the file; nothing when it is not open.
  void Close();

  bool is_open() const { return file_ != nullptr; }

  const std::string& path() const { return path_; }

 private:
  [[noreturn]] void Fail(int code, const char* operation) const;

  std::unique_ptr<File> file_;
  std::string path_;
};

}  // namespace quorvane

#endif  // QUORVANE_COMMON_FILE_HANDLE_H_
