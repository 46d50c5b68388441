// The Host of a POSIX system: DOS paths mapped by MapDosPath, names looked up
// without regard to the case of a to z where the exact name does not exist,
// the local clock, and the process's standard output and error.
#ifndef QUORVANE_HOST_POSIX_HOST_H_
#define QUORVANE_HOST_POSIX_HOST_H_

#include <ctime>
#include <functional>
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

  // Run as root, the way to a file is walked a directory at a time: step
  // is called with the name of each directory on the way, as found, once
  // the host holds it and before it looks into it (after the last one, the
  // file itself is opened in it). Tests act there, between two steps.
  void ActBetweenSteps(std::function<void(std::string_view name)> step) { step_ = std::move(step); }

 private:
  // The host path of dos_path; nullopt when it names no file.
  std::optional<std::string> HostPath(std::string_view dos_path);

  // Run as root: opens the directory that holds host_path's last name,
  // walking from "/" (or the current directory) a name at a time, never
  // through a link that root may not follow; *dir is its descriptor and
  // *leaf the last name as given ("" for a path that ends in '/').
  int HoldTheWay(const std::string& host_path, int* dir, std::string* leaf);
  int CheckOpenAsRoot(const std::string& host_path, OpenMode mode);
  // Whether every directory on the way to host_path is one that only root
  // can change (settled_): its path then leads where a walk would, and is
  // opened as a run not as root opens it.
  bool WayIsSettled(const std::string& host_path) const;

  // The directories on the way to the BBS's files that only root can
  // change, each with whether only root can replace its entries: a walk as
  // root enters the deepest of them by its name in one step.
  std::unordered_map<std::string, bool> settled_;
  std::function<void(std::string_view name)> step_;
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
