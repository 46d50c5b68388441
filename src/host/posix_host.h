// The Host of a POSIX system: DOS paths mapped by MapDosPath, names looked up
// without regard to the case of a to z where the exact name does not exist,
// the local clock, and the process's standard output and error.
#ifndef QUORVANE_HOST_POSIX_HOST_H_
#define QUORVANE_HOST_POSIX_HOST_H_

#include <ctime>
#include <optional>
#include <string>
#include <unordered_map>

#include "host/host.h"

namespace quorvane {

class PosixHost : public Host {
 public:
  PosixHost();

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
  // From /proc/locks: the holders of locks of the file's inode, and its
  // program's name from /proc/PID/comm.
  std::vector<LockHolder> WhoLocks(std::string_view dos_path) override;
  long ProcessId() override;
  int WorkAsOwnerOf(std::string_view dos_path, std::string* user) override;
  uint64_t MonotonicMillis() override;
  void SleepMillis(unsigned millis) override;

  // Local time, or the fixed time in QUORVANE_NOW ("YYYY-MM-DD HH:MM:SS")
  // when that is set.
  LocalTime Now() override;

  void WriteOut(std::string_view bytes) override;
  void WriteErr(std::string_view bytes) override;
  void FlushOut() override;
  bool OutIsTerminal() override;
  bool ErrIsOut() override;
  std::optional<std::string> GetEnv(const char* name) override;

  ~PosixHost() override;

 private:
  // The host path of dos_path; nullopt when it names no file.
  std::optional<std::string> HostPath(std::string_view dos_path);

  // The directories on the way to the BBS's files that only root can
  // change, each with whether only root can replace its entries: a run as
  // root checks them for links once (see CheckLinksOnTheWay).
  std::unordered_map<std::string, bool> settled_;
  std::string out_;  // standard output, flushed by FlushOut and when large
  bool clock_setting_read_ = false;
  std::optional<LocalTime> fixed_now_;  // QUORVANE_NOW, when it is set
  std::time_t last_now_ = -1;           // the last second converted, and to what
  LocalTime last_local_;
};

// Makes sure descriptors 0, 1 and 2 are open (on /dev/null where one is
// closed), so that no file the program opens can become its console: a
// scheduler may start it with any of them closed. Call before anything else.
void EnsureStandardDescriptors();

}  // namespace quorvane

#endif  // QUORVANE_HOST_POSIX_HOST_H_
