// An open file named by its DOS path, whose failures stop the run: every
// method either does its whole job or throws an Error with the error number,
// the operation and the path.
#ifndef QUORVANE_COMMON_FILE_HANDLE_H_
#define QUORVANE_COMMON_FILE_HANDLE_H_

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "host/error.h"
#include "host/host.h"

namespace quorvane {

// How long a wait for another program's lock may last, and what to do once
// it has lasted a second (tell the console what the run is waiting for).
struct LockWait {
  unsigned seconds = 60;  // 0: do not wait at all
  std::function<void(const std::string& dos_path)> waiting;
};

// Ends the run for an open (or a directory check) of dos_path in mode that
// failed with errno_value: with "Error: Cannot locate " and the path, and
// the host's word on why, when the file is not there for us
// (CannotBeFound); with the run-time error of the open otherwise. The one
// place that tells the two apart for a file the run needs.
[[noreturn]] void StopForOpen(Host* host, int errno_value, const std::string& dos_path,
                              OpenMode mode);

// Ends the run with the run-time error of an open that failed, and the
// host's word for why where the error's own does not say it.
[[noreturn]] void FailToOpen(Host* host, int error, const std::string& path, OpenMode mode);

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
  // Opens path or throws an Error ("opening", or "creating" for kReplace).
  static FileHandle Open(Host* host, const std::string& path, OpenMode mode);
  // Opens a file the run needs, or ends the run as StopForOpen says.
  static FileHandle OpenNeeded(Host* host, const std::string& path, OpenMode mode);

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
  // The bytes [offset, offset + length) where they lie, until EndView
  // (File::BeginView): the system's error when the host gives no view of
  // them, and the caller reads them instead. Never throws.
  int BeginView(uint64_t offset, size_t length, const uint8_t** bytes) {
    return file_->BeginView(offset, length, bytes);
  }
  void EndView() { file_->EndView(); }
  // How many names the file has (0 once erased).
  uint64_t Links();
  // Whether the file at the handle's path is still the one it opened: not
  // renamed over, nor removed (and made anew) since. True where the host
  // cannot tell.
  bool StillAtItsPath();
  // The bytes its file system still has for us, where the system tells.
  std::optional<uint64_t> FreeBytes();
  // False when another open of the file holds its exclusive lock.
  bool TryLockExclusive();
  // Makes what was written durable (see File::Sync).
  void Sync();
  // A lock of length bytes from offset (0: to the end), taken without
  // waiting: false when another program holds one that conflicts.
  bool TryLockRange(uint64_t offset, uint64_t length, LockKind kind);
  void UnlockRange(uint64_t offset, uint64_t length);
  // A write lock of length bytes from offset (0: to the end), waited for
  // as wait allows; a wait that runs out is run-time error 33 (the DOS
  // lock violation) naming the file.
  void LockRange(uint64_t offset, uint64_t length, const LockWait& wait);
  // The same for the whole file.
  void LockWhole(const LockWait& wait) { LockRange(0, 0, wait); }
  // Closes the file; nothing when it is not open.
  void Close();

  bool is_open() const { return file_ != nullptr; }

  const std::string& path() const { return path_; }

 private:
  [[noreturn]] void Fail(int code, const char* operation) const;
  // A write the system took only in part, explained where the system can.
  [[noreturn]] void FailShort(const char* operation, std::string detail = {}) const;
  // The one reading of a lock's try: true when taken, false when another
  // program holds it (HeldByAnother); any other failure throws.
  bool Taken(int error, const char* operation) const;

  std::unique_ptr<File> file_;
  std::string path_;
  Host* host_ = nullptr;
};

// Visits records first .. count - 1 (from 0) of record_size bytes each of
// an open file, read a block at a time into block (which holds a whole
// number of them): visit(index, bytes of the record), in order. The one way
// a file of records is read through; each reader decodes what it needs.
template <typename Visit>
void ForEachRecord(FileHandle* file, size_t record_size, uint64_t first, uint64_t count,
                   std::span<uint8_t> block, Visit visit) {
  const size_t per_read = block.size() / record_size;
  for (uint64_t k = first; k < count;) {
    const size_t n = size_t(std::min<uint64_t>(per_read, count - k));
    const std::span<uint8_t> bytes = block.first(n * record_size);
    file->ReadExact(k * record_size, bytes);
    for (size_t i = 0; i < n; ++i) {
      visit(k + i, std::span<const uint8_t>(bytes.subspan(i * record_size, record_size)));
    }
    k += n;
  }
}

}  // namespace quorvane

#endif  // QUORVANE_COMMON_FILE_HANDLE_H_
