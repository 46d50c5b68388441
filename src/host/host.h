// The host layer: everything the program asks of the machine it runs on.
//
// Callers name files by DOS path (C:\EZY\USERS.BBS) and never see a host
// path; only an implementation of Host knows how DOS paths map onto its file
// system. Every byte the program reads or writes passes through File, so a
// test can wrap a Host and fail or shorten any single operation.
//
// Errors are reported as errno values (0 is success). The layer never throws
// and never decides what a failure means: the callers above it do.
#ifndef QUORVANE_HOST_HOST_H_
#define QUORVANE_HOST_HOST_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvane {

// Local civil time, to the second.
struct LocalTime {
  int year = 1980;  // full year, e.g. 2026
  int month = 1;    // 1..12
  int day = 1;      // 1..31
  int hour = 0;     // 0..23
  int minute = 0;   // 0..59
  int second = 0;   // 0..59
};

// Outcome of one read or write: the errno value of a failure (0 if none) and
// the number of bytes moved before it.
struct IoResult {
  int error = 0;
  size_t bytes = 0;
};

// An open file, addressed by byte offset. There is no file position: every
// transfer names its offset, so reading ahead never disturbs a later write.
class File {
 public:
  virtual ~File() = default;

  // Reads up to data.size() bytes at offset; fewer only at end of file or
  // on error.
  virtual IoResult ReadAt(uint64_t offset, std::span<uint8_t> data) = 0;

  // Writes data at offset. bytes < data.size() with error 0 is a short write
  // (the device took no more).
  virtual IoResult WriteAt(uint64_t offset, std::span<const uint8_t> data) = 0;

  virtual int Size(uint64_t* size) = 0;

  // Releases the file. Called at most once; no other call may follow.
  virtual int Close() = 0;
};

enum class OpenMode {
  kExisting,      // existing file, read and write; never created
  kOpenOrCreate,  // read and write; created empty when it does not exist
  kCreate,        // read and write; created, or emptied when it exists
  kReadOnly,      // existing file, read only
};

class Host {
 public:
  virtual ~Host() = default;

  // Opens dos_path. A file that has no write permission at all counts as
  // read-only and fails every mode but kReadOnly with EACCES.
  virtual int Open(std::string_view dos_path, OpenMode mode, std::unique_ptr<File>* file) = 0;

  virtual int Erase(std::string_view dos_path) = 0;

  virtual LocalTime Now() = 0;

  // Raw bytes to standard output and standard error.
  virtual void WriteOut(std::string_view bytes) = 0;
  virtual void WriteErr(std::string_view bytes) = 0;
  virtual void FlushOut() = 0;
  virtual bool OutIsTerminal() = 0;

  virtual std::optional<std::string> GetEnv(const char* name) = 0;
};

// Forwards every call to another Host; tests override single methods.
class HostWrapper : public Host {
 public:
  explicit HostWrapper(Host* target) : target_(target) {}

  int Open(std::string_view dos_path, OpenMode mode, std::unique_ptr<File>* file) override {
    return target_->Open(dos_path, mode, file);
  }
  int Erase(std::string_view dos_path) override { return target_->Erase(dos_path); }
  LocalTime Now() override { return target_->Now(); }
  void WriteOut(std::string_view bytes) override { target_->WriteOut(bytes); }
  void WriteErr(std::string_view bytes) override { target_->WriteErr(bytes); }
  void FlushOut() override { target_->FlushOut(); }
  bool OutIsTerminal() override { return target_->OutIsTerminal(); }
  std::optional<std::string> GetEnv(const char* name) override { return target_->GetEnv(name); }

 protected:
  Host* target() const { return target_; }

 private:
  Host* target_;
};

}  // namespace quorvane

#endif  // QUORVANE_HOST_HOST_H_
