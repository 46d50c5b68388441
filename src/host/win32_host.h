// The Host of Windows: a DOS path is the path Windows sees (C:\EZY is
// C:\EZY), unless QUORVANE_DRIVE_X maps its drive to another directory (a
// BBS tree copied elsewhere, the tests); files opened with read, write and
// delete shared, as a live BBS's nodes need; the system's byte-range locks
// (LockFileEx), which are the very locks a node takes; the local clock; the
// console written as UTF-16 so that code page 437's characters show. Error
// numbers are the system's own (those of DOS: 2 not found, 5 access denied,
// 32 sharing violation, 33 lock violation).
#ifndef QUORVANE_HOST_WIN32_HOST_H_
#define QUORVANE_HOST_WIN32_HOST_H_

#include <optional>
#include <string>

#include "host/host.h"

namespace quorvane {

class Win32Host : public Host {
 public:
  Win32Host();

  int Open(std::string_view dos_path, OpenMode mode, std::unique_ptr<File>* file) override;
  int Erase(std::string_view dos_path) override;
  int Rename(std::string_view from, std::string_view to) override;
  int SyncDirectoryOf(std::string_view dos_path) override;
  int CheckDirectory(std::string_view dos_path) override;
  int ListDirectory(std::string_view dos_path, std::vector<std::string>* names) override;
  int CheckOpen(std::string_view dos_path, OpenMode mode) override;
  int Identify(std::string_view dos_path, FileIdentity* identity) override;
  int IdentifyFile(std::string_view dos_path, FileIdentity* identity) override;
  std::string ExplainOpenFailure(std::string_view dos_path, OpenMode mode, int error) override;
  std::string FullPath(std::string_view dos_path) override;
  // Windows does not say who holds a byte-range lock.
  std::vector<LockHolder> WhoLocks(std::string_view) override { return {}; }
  LocalTime Now() override;
  uint64_t MonotonicMillis() override;
  void SleepMillis(unsigned millis) override;
  long ProcessId() override;
  // What the root-run rule does on POSIX has no Windows counterpart.
  int WorkAsOwnerOf(std::string_view, std::string* user) override {
    user->clear();
    return 0;
  }
  void WriteOut(std::string_view bytes) override;
  void WriteErr(std::string_view bytes) override;
  void FlushOut() override;
  bool OutIsTerminal() override;
  bool ErrIsOut() override;
  std::optional<std::string> GetEnv(const char* name) override;
  // CR LF, in the console's output code page (the OEM code page when the
  // process has no console): what `type` shows and an editor of the
  // console's text opens.
  std::string AsLocalText(std::string_view utf8) override;

  ~Win32Host() override;

 private:
  // The Windows path of dos_path (UTF-8); nullopt when it names no file.
  std::optional<std::string> HostPath(std::string_view dos_path);

  std::string out_;  // standard output, flushed by FlushOut and when large
  bool clock_setting_read_ = false;
  std::optional<LocalTime> fixed_now_;  // QUORVANE_NOW, when it is set
};

}  // namespace quorvane

#endif  // QUORVANE_HOST_WIN32_HOST_H_
