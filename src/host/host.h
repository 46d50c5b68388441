// Everything the program asks of the machine it runs on (host/README.md
// says what else host/ holds).
//
// Callers name files by DOS path (C:\EZY\USERS.BBS) and never see a host
// path; only an implementation of Host knows how DOS paths map onto its file
// system. Every byte the program reads or writes passes through File, so a
// test can wrap a Host and fail or shorten any single operation.
//
// The interfaces report the system's error numbers (errno values on
// POSIX, the system's own codes on Windows; 0 is success) and never throw: a
// caller may try an open that can fail. A failure that stops the work is
// made into the one Error type by Error::Failure (host/error), once, and
// whether a failed open means "not there" is CannotBeFound's to say.
#ifndef QUORVANE_HOST_HOST_H_
#define QUORVANE_HOST_HOST_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/local_time.h"

namespace quorvane {

// A file or directory as the file system knows it: device and inode on
// POSIX, the volume's serial number and the file index on Windows.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  std::string host_path;
};

// Outcome of one read or write: the errno value of a failure (0 if none) and
// the number of bytes moved before it.
struct IoResult {
  int error = 0;
  size_t bytes = 0;
};

// A record lock that keeps writers out (kShared: a file we only read) or
// everybody (kExclusive: a file we write).
enum class LockKind { kShared, kExclusive };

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

  // Writes data at the true end of the file at the moment of writing, so
  // that another writer appending at the same time never overwrites it nor
  // is overwritten. When start is not null, *start is where the data
  // landed. bytes < data.size() with error 0 is a short write.
  virtual IoResult Append(std::span<const uint8_t> data, uint64_t* start) = 0;

  virtual int Size(uint64_t* size) = 0;

  // An exclusive lock of the whole file for as long as it is open, kept
  // apart from record locks (flock on POSIX): EWOULDBLOCK at once when
  // another open of the file holds it. It dies with the process.
  virtual int TryLockExclusive() = 0;

  // Makes what was written to the file durable (fdatasync on POSIX): after
  // a power cut it is there. Until then any part of what was written since
  // the last sync may be lost.
  virtual int Sync() = 0;

  // Whether TryLockExclusive would succeed now, without keeping any lock:
  // 0, or EWOULDBLOCK when another open of the file holds it.
  virtual int ProbeExclusive() = 0;

  // An advisory lock of length bytes from offset (0: to the end of the file
  // however long it grows), a POSIX record lock as the BBS's own nodes take
  // them: a write lock (kExclusive, on a file open for writing) or a read
  // lock (kShared), EAGAIN at once when another process holds a lock that
  // conflicts. Never waits. UnlockRange releases it.
  virtual int TryLockRange(uint64_t offset, uint64_t length, LockKind kind) = 0;
  virtual int UnlockRange(uint64_t offset, uint64_t length) = 0;

  // Whether TryLockRange would succeed now, without taking the lock.
  virtual int ProbeRange(uint64_t offset, uint64_t length, LockKind kind) = 0;

  // How many names the open file has: 0 once it was erased (a file another
  // run erased while this one waited for its lock).
  virtual int Links(uint64_t* count) = 0;

  // The bytes the file's file system still has for us, where the system
  // tells (what a short write is explained by: a full disk or a quota);
  // a host that cannot tell returns an error and *bytes is left alone.
  virtual int FreeBytes(uint64_t* bytes) {
    (void)bytes;
    return kCannotTell;
  }

  // Which file this open file is (its device and inode, or volume and
  // file index; no host path): what tells whether the name it was opened
  // by still leads to it. A host that cannot tell returns kCannotTell.
  virtual int Identify(FileIdentity* identity) {
    (void)identity;
    return kCannotTell;
  }

  // The bytes [offset, offset + length) of the file read where they lie,
  // without a copy (a mapping of the file), for a reader that looks at
  // them once and gives them back: 0, and *bytes valid until EndView,
  // which comes before anything else is asked of the file. A host gives a
  // view only where it can keep the file from shrinking under it until
  // EndView (on Linux a read lease, which holds another program's open for
  // writing or truncate back until then), and only while the file holds
  // the whole range: otherwise an error and no view, and the caller reads
  // the range instead (a file that has shrunk is then the short read it
  // always was). A host that has no such views (Windows) keeps to reads.
  virtual int BeginView(uint64_t offset, size_t length, const uint8_t** bytes) {
    (void)offset;
    (void)length;
    (void)bytes;
    return kCannotTell;
  }
  virtual void EndView() {}

  // Releases the file. Called at most once; no other call may follow.
  virtual int Close() = 0;

  // What FreeBytes returns where the host cannot tell.
  static constexpr int kCannotTell = -1;

  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
};

// Every mode opens regular files only: a directory is EISDIR, a device, a
// FIFO or a socket EINVAL, and opening one never blocks.
// No mode that writes follows a symbolic link at the last component of the
// path: a link there is refused (ELOOP), so that a link planted in the BBS
// tree can never make a run write another file. Directories may be links.
enum class OpenMode {
  kExisting,      // existing file, read and write; never created
  kOpenOrCreate,  // read and write; created empty when it does not exist
  kReplace,       // read and write: an existing file or link of the name is
                  // removed and a new file created exclusively
  kReadOnly,      // existing file, read only
};

// Whether mode creates a file that does not exist.
inline bool OpenModeCreates(OpenMode mode) {
  return mode == OpenMode::kOpenOrCreate || mode == OpenMode::kReplace;
}

// A process that holds a lock: its number, its program's name, the kind of
// lock as the system names it ("flock", "POSIX"), and whether it is the lock
// of the whole file that a night holds from its start to its end.
struct LockHolder {
  long pid = 0;
  std::string program;
  std::string kind;
  bool whole_file = false;

  // "process 4711 (bbs)": the holder as every message names it.
  std::string Text() const { return "process " + std::to_string(pid) + " (" + program + ")"; }
};

class Host {
 public:
  virtual ~Host() = default;

  // Opens dos_path. A file that has no write permission at all counts as
  // read-only and fails every mode but kReadOnly with EACCES.
  virtual int Open(std::string_view dos_path, OpenMode mode, std::unique_ptr<File>* file) = 0;

  virtual int Erase(std::string_view dos_path) = 0;

  // Renames from to to, replacing to, in one step (rename on POSIX); both
  // in one directory.
  virtual int Rename(std::string_view from, std::string_view to) = 0;

  // Makes the names in the directory that holds dos_path durable: a file
  // created, renamed or removed there is so after a power cut.
  virtual int SyncDirectoryOf(std::string_view dos_path) = 0;

  // 0 when dos_path names an existing directory, else the errno value.
  virtual int CheckDirectory(std::string_view dos_path) = 0;

  // The names in the directory dos_path (without "." and ".."), or the
  // errno value of the failure.
  virtual int ListDirectory(std::string_view dos_path, std::vector<std::string>* names) = 0;

  // What Open(dos_path, mode) would return now, without opening for
  // writing, creating or removing anything: 0 when it would succeed.
  virtual int CheckOpen(std::string_view dos_path, OpenMode mode) = 0;

  // The directory that holds the existing file dos_path: its device and
  // inode (what tells two directories apart, whatever their spelling) and
  // its host path for people.
  virtual int Identify(std::string_view dos_path, FileIdentity* identity) = 0;

  // Which file stands at dos_path now (as File::Identify tells it; through
  // a link there, as an open for reading follows it): whether a file the
  // run holds open is still the one of its name, or was replaced (renamed
  // over, removed and made anew) since. File::kCannotTell where the host
  // cannot tell.
  virtual int IdentifyFile(std::string_view dos_path, FileIdentity* identity) {
    (void)dos_path;
    (void)identity;
    return File::kCannotTell;
  }

  // Why dos_path could not be opened in mode (the open failed with the
  // errno value error), in words a SysOp can act on (a drive variable unset
  // or empty, the first missing directory, a file that is read-only, a
  // permission the process lacks and as which user); empty when no reason
  // is found.
  virtual std::string ExplainOpenFailure(std::string_view dos_path, OpenMode mode, int error) = 0;

  // The host path of dos_path in full (a name in the current directory
  // with that directory before it), for people; empty when there is none.
  virtual std::string FullPath(std::string_view dos_path) = 0;

  // The processes that hold locks of the file dos_path (not this one),
  // where the system tells it: empty when it does not, or nobody does now.
  virtual std::vector<LockHolder> WhoLocks(std::string_view dos_path) = 0;

  virtual LocalTime Now() = 0;

  // A clock that only goes forward, in milliseconds, and a pause: what a
  // bounded wait for a lock is measured with.
  virtual uint64_t MonotonicMillis() = 0;
  virtual void SleepMillis(unsigned millis) = 0;

  // The number of this process, to tell runs apart.
  virtual long ProcessId() = 0;

  // Run as root on a file that belongs to another user, the process takes
  // on that user: its user, its group and supplementary groups, for good,
  // so that what it creates belongs to that user and no link can make it
  // write what that user could not. *user: the user's name (or number),
  // empty when nothing changed (not root, or the file is root's, or the
  // host has no such users). 0, or the errno of the failing step.
  virtual int WorkAsOwnerOf(std::string_view dos_path, std::string* user) = 0;

  // Raw bytes to standard output and standard error.
  virtual void WriteOut(std::string_view bytes) = 0;
  virtual void WriteErr(std::string_view bytes) = 0;
  virtual void FlushOut() = 0;
  virtual bool OutIsTerminal() = 0;
  // True when standard output and standard error are one file (a terminal,
  // or 2>&1): what is written to both would show twice.
  virtual bool ErrIsOut() = 0;

  virtual std::optional<std::string> GetEnv(const char* name) = 0;

  // UTF-8 text with LF line ends made the text of a file that people open
  // with this system's own tools (the nights' report a scheduled night
  // keeps): as it is where text is UTF-8; Windows makes it CR LF in the
  // console's code page.
  virtual std::string AsLocalText(std::string_view utf8) { return std::string(utf8); }

  Host() = default;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
};

// The environment variable that fixes the clock of a run (a test's, or a
// SysOp's who runs a night as of another day): YYYY-MM-DD HH:MM:SS.
inline constexpr const char* kClockSetting = "QUORVANE_NOW";
// The time it sets; nullopt when it is not set or is no such time. Each
// host's Now() asks it once.
std::optional<LocalTime> ClockSetting(Host* host);
// Ends the run with a Fatal error when QUORVANE_NOW is set but is no such
// time: a test's or a SysOp's fixed clock that is wrong must not become
// today's date.
void CheckClockSetting(Host* host);

// Forwards every call to another Host; tests override single methods.
class HostWrapper : public Host {
 public:
  explicit HostWrapper(Host* target) : target_(target) {}

  int Open(std::string_view dos_path, OpenMode mode, std::unique_ptr<File>* file) override {
    return target_->Open(dos_path, mode, file);
  }
  int Erase(std::string_view dos_path) override { return target_->Erase(dos_path); }
  int Rename(std::string_view from, std::string_view to) override {
    return target_->Rename(from, to);
  }
  int SyncDirectoryOf(std::string_view dos_path) override {
    return target_->SyncDirectoryOf(dos_path);
  }
  int CheckDirectory(std::string_view dos_path) override {
    return target_->CheckDirectory(dos_path);
  }
  int ListDirectory(std::string_view dos_path, std::vector<std::string>* names) override {
    return target_->ListDirectory(dos_path, names);
  }
  int CheckOpen(std::string_view dos_path, OpenMode mode) override {
    return target_->CheckOpen(dos_path, mode);
  }
  int Identify(std::string_view dos_path, FileIdentity* identity) override {
    return target_->Identify(dos_path, identity);
  }
  int IdentifyFile(std::string_view dos_path, FileIdentity* identity) override {
    return target_->IdentifyFile(dos_path, identity);
  }
  std::string ExplainOpenFailure(std::string_view dos_path, OpenMode mode, int error) override {
    return target_->ExplainOpenFailure(dos_path, mode, error);
  }
  std::string FullPath(std::string_view dos_path) override { return target_->FullPath(dos_path); }
  std::vector<LockHolder> WhoLocks(std::string_view dos_path) override {
    return target_->WhoLocks(dos_path);
  }
  LocalTime Now() override { return target_->Now(); }
  uint64_t MonotonicMillis() override { return target_->MonotonicMillis(); }
  void SleepMillis(unsigned millis) override { target_->SleepMillis(millis); }
  long ProcessId() override { return target_->ProcessId(); }
  int WorkAsOwnerOf(std::string_view dos_path, std::string* user) override {
    return target_->WorkAsOwnerOf(dos_path, user);
  }
  void WriteOut(std::string_view bytes) override { target_->WriteOut(bytes); }
  void WriteErr(std::string_view bytes) override { target_->WriteErr(bytes); }
  void FlushOut() override { target_->FlushOut(); }
  bool OutIsTerminal() override { return target_->OutIsTerminal(); }
  bool ErrIsOut() override { return target_->ErrIsOut(); }
  std::optional<std::string> GetEnv(const char* name) override { return target_->GetEnv(name); }
  std::string AsLocalText(std::string_view utf8) override { return target_->AsLocalText(utf8); }

 protected:
  Host* target() const { return target_; }

 private:
  Host* target_;
};

}  // namespace quorvane

#endif  // QUORVANE_HOST_HOST_H_
