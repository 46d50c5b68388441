// In-process hosts for tests: the real file system with drive C: mapped onto
// a scratch root, a fixed clock and a clock that moves only when the run
// pauses, the console captured, and the fault injector that fails one
// chosen file operation of any host.
#ifndef QUORVANE_TESTS_TEST_HOST_H_
#define QUORVANE_TESTS_TEST_HOST_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/error.h"
#include "host/host.h"
#include "host/system_errors.h"
#ifdef _WIN32
#include "host/win32_host.h"
#else
#include "host/posix_host.h"
#endif

namespace qt {

#ifdef _WIN32
using SystemHost = quorvane::Win32Host;
#else
using SystemHost = quorvane::PosixHost;
#endif

// The system's own host, but for what a test must hold fixed or see.
class TestHost : public SystemHost {
 public:
  explicit TestHost(std::string drive_c) : drive_c_(std::move(drive_c)) {}

  quorvane::LocalTime Now() override { return now; }
  std::optional<std::string> GetEnv(const char* name) override {
    if (std::string(name) == "QUORVANE_DRIVE_C") return drive_c_;
    if (const auto it = env.find(name); it != env.end()) return it->second;
    return std::nullopt;
  }
  // A clock that moves only when the run pauses: a wait for a lock runs
  // out, a retry comes round, a torn tail is given up on, at once and the
  // same way every time. at_sleep, when set, is called after each pause
  // with the host (the console so far, the time): where a test plays a node
  // that acts while the run waits.
  uint64_t MonotonicMillis() override { return millis; }
  void SleepMillis(unsigned pause) override {
    millis += pause;
    if (at_sleep) at_sleep(*this);
  }
  void WriteOut(std::string_view bytes) override { out.append(bytes); }
  void WriteErr(std::string_view bytes) override { err.append(bytes); }
  void FlushOut() override {}
  bool OutIsTerminal() override { return terminal; }
  bool ErrIsOut() override { return false; }

  quorvane::LocalTime now{2026, 12, 22, 12, 34, 57};
  std::string out;
  std::string err;
  bool terminal = false;
  std::map<std::string, std::string> env;
  uint64_t millis = 0;
  std::function<void(TestHost&)> at_sleep;

 private:
  std::string drive_c_;
};

// What an injected fault does to the operation it hits.
enum class Fault { kError, kShortWrite };

// Counts every file operation (open, read, write, size, close, erase, the
// look at which file a name is) that passes through it, and makes operation
// number fail_at (from 1) fail: with error, or, for a write, by storing only
// half of the bytes.
class FaultHost : public quorvane::HostWrapper {
 public:
  explicit FaultHost(quorvane::Host* target) : HostWrapper(target) {}

  int Open(std::string_view dos_path, quorvane::OpenMode mode,
           std::unique_ptr<quorvane::File>* file) override;
  int Erase(std::string_view dos_path) override;
  int Rename(std::string_view from, std::string_view to) override;
  int SyncDirectoryOf(std::string_view dos_path) override;
  int IdentifyFile(std::string_view dos_path, quorvane::FileIdentity* identity) override;

  // Returns true when this operation, on the file at path, is the one to fail.
  bool Hit(const char* kind, std::string_view path);

  long operations = 0;
  long fail_at = 0;  // 0: never
  // Called before every operation, with its number, kind and path: where a
  // test plays another program that acts between two of ours.
  std::function<void(long, const std::string&, std::string_view)> before;
  int error = quorvane::kDiskFull;
  Fault fault = Fault::kError;
  std::string failed_kind;                                         // what the failing operation was
  std::string failed_path;                                         // and the DOS path it was on
  quorvane::OpenMode failed_mode = quorvane::OpenMode::kExisting;  // of a failed open
  // Views of files (File::BeginView) refused, so that every walk reads;
  // and how many were given.
  bool no_views = false;
  long views = 0;
  // What the files say their disk has free, when set (a full disk, a quota).
  std::optional<uint64_t> free_bytes;
  std::vector<std::string> kinds;  // every operation's kind, in order
  std::vector<std::string> paths;  // and the DOS path it was on
};

// A host whose reads of a range of USERS.BBS fail as a node's lock makes
// them fail where locks keep readers out (Windows): while held, no read
// that touches bytes [from, to) gets through.
class MandatoryLockHost : public quorvane::HostWrapper {
 public:
  MandatoryLockHost(quorvane::Host* target, uint64_t from, uint64_t to)
      : HostWrapper(target), from_(from), to_(to) {}
  int Open(std::string_view dos_path, quorvane::OpenMode mode,
           std::unique_ptr<quorvane::File>* file) override {
    const int error = target()->Open(dos_path, mode, file);
    if (error == 0 && dos_path.ends_with("USERS.BBS") && !dos_path.ends_with("USERSEXT.BBS")) {
      *file = std::make_unique<Locked>(this, std::move(*file));
    }
    return error;
  }
  bool held = true;

 private:
  class Locked : public quorvane::File {
   public:
    Locked(MandatoryLockHost* host, std::unique_ptr<quorvane::File> target)
        : host_(host), target_(std::move(target)) {}
    quorvane::IoResult ReadAt(uint64_t offset, std::span<uint8_t> data) override {
      if (host_->held && offset < host_->to_ && offset + data.size() > host_->from_) {
        return {quorvane::kLockHeld, 0};
      }
      return target_->ReadAt(offset, data);
    }
    quorvane::IoResult WriteAt(uint64_t offset, std::span<const uint8_t> data) override {
      return target_->WriteAt(offset, data);
    }
    quorvane::IoResult Append(std::span<const uint8_t> data, uint64_t* start) override {
      return target_->Append(data, start);
    }
    int Size(uint64_t* size) override { return target_->Size(size); }
    int TryLockExclusive() override { return target_->TryLockExclusive(); }
    int Sync() override { return target_->Sync(); }
    int ProbeExclusive() override { return target_->ProbeExclusive(); }
    int TryLockRange(uint64_t offset, uint64_t length, quorvane::LockKind kind) override {
      // The node's lock is a lock too: its record cannot be taken.
      if (host_->held && offset < host_->to_ && (length == 0 || offset + length > host_->from_)) {
        return quorvane::kLockHeld;
      }
      return target_->TryLockRange(offset, length, kind);
    }
    int UnlockRange(uint64_t offset, uint64_t length) override {
      return target_->UnlockRange(offset, length);
    }
    int ProbeRange(uint64_t offset, uint64_t length, quorvane::LockKind kind) override {
      return target_->ProbeRange(offset, length, kind);
    }
    int Links(uint64_t* count) override { return target_->Links(count); }
    int Identify(quorvane::FileIdentity* identity) override { return target_->Identify(identity); }
    int Close() override { return target_->Close(); }

   private:
    MandatoryLockHost* host_;
    std::unique_ptr<quorvane::File> target_;
  };
  uint64_t from_, to_;
};

}  // namespace qt

#endif  // QUORVANE_TESTS_TEST_HOST_H_
