// A host whose files live in memory and keep what a disk keeps: each file's
// bytes as of its last sync, and the writes since then, which a power cut
// may keep or lose in any combination, or keep a part of (its first bytes); a new name is kept once
// its directory is synced. It counts every operation, and can cut the power after any one of them:
// from then on nothing the process does reaches the disk. It also keeps a record of every
// operation and the file it touched.
#ifndef QUORVANE_TESTS_MEMORY_HOST_H_
#define QUORVANE_TESTS_MEMORY_HOST_H_

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/error.h"
#include "host/host.h"
#include "host/system_errors.h"
#include "test_support.h"

namespace qt {

class MemoryHost : public quorvane::Host {
 public:
  // One write since the last sync: where, and what.
  struct Write {
    uint64_t offset;
    Bytes bytes;
  };
  struct FileData {
    Bytes durable;                // what the disk holds
    Bytes current;                // what a reader sees now
    std::vector<Write> unsynced;  // since the last sync, in order
    bool name_durable = true;     // false: made since its directory was last synced
    // A rename over a file whose name was durable, not durable itself yet:
    // what that file held. A cut then leaves the old file or the new, as a
    // journaling file system does, never neither.
    std::optional<Bytes> replaced = std::nullopt;
  };

  // What the disk holds. Files by key: a DOS path C:\EZY\X upper-cased as
  // C:/EZY/X, a bare name (the current directory) as WORK/NAME.
  struct Disk {
    std::map<std::string, FileData> files;
    std::set<std::string> directories;  // keys, without the final "/"

    // Loads every file under root (drive C:), root/work as the current
    // directory; and writes the files back there.
    void Load(const std::string& root);
    void Store(const std::string& root) const;
  };

  MemoryHost() { disk.directories = {"C:", "WORK"}; }
  explicit MemoryHost(Disk start) : disk(std::move(start)) {}
  Disk disk;

  // A file of the disk, durable, its directories made as needed; and what
  // a reader sees of one now (empty when there is none).
  void Put(std::string_view dos_path, const Bytes& bytes);
  Bytes Current(std::string_view dos_path) const;

  // Every operation in order: its kind and the key of its file ("write
  // C:/EZY/USERS.BBS").
  std::vector<std::string> touched;

  // The power is cut after operation cut_after (from 1; 0: never).
  long operations = 0;
  long cut_after = 0;
  bool cut() const { return cut_after != 0 && operations >= cut_after; }

  // The files as the disk holds them after the cut: each keeps its durable
  // bytes and those of its unsynced writes that keep(key, i) chooses (i
  // counts them in order; i == -1 asks whether a file whose name is not
  // durable is there at all).
  Disk Survivor(const std::function<bool(const std::string&, long)>& keep) const;
  // The same, a write kept in part: of each unsynced write, the first
  // keep_bytes(key, i, size) of its size bytes reach the disk (any number
  // from 0 to size: a write a cut tore); i == -1 asks, as above, whether a
  // file whose name is not durable is there at all (0: not).
  Disk Survivor(const std::function<size_t(const std::string&, long, size_t)>& keep_bytes) const;

  static std::string Key(std::string_view dos_path);

  int Open(std::string_view dos_path, quorvane::OpenMode mode,
           std::unique_ptr<quorvane::File>* file) override;
  int Erase(std::string_view dos_path) override;
  int Rename(std::string_view from, std::string_view to) override;
  int SyncDirectoryOf(std::string_view dos_path) override;
  int CheckDirectory(std::string_view dos_path) override;
  int ListDirectory(std::string_view dos_path, std::vector<std::string>* names) override;
  int CheckOpen(std::string_view dos_path, quorvane::OpenMode mode) override;
  int Identify(std::string_view dos_path, quorvane::FileIdentity* identity) override;
  std::string ExplainOpenFailure(std::string_view, quorvane::OpenMode, int) override { return ""; }
  std::string FullPath(std::string_view dos_path) override { return std::string(dos_path); }
  std::vector<quorvane::LockHolder> WhoLocks(std::string_view) override { return {}; }
  quorvane::LocalTime Now() override { return now; }
  uint64_t MonotonicMillis() override { return millis_; }
  void SleepMillis(unsigned millis) override { millis_ += millis; }
  long ProcessId() override { return 4242; }
  int WorkAsOwnerOf(std::string_view, std::string* user) override {
    user->clear();
    return 0;
  }
  void WriteOut(std::string_view bytes) override { out.append(bytes); }
  void WriteErr(std::string_view bytes) override { err.append(bytes); }
  void FlushOut() override {}
  bool OutIsTerminal() override { return terminal; }
  bool ErrIsOut() override { return false; }
  std::optional<std::string> GetEnv(const char* name) override {
    const auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  }

  // Counts and records one operation; 0 when it may go ahead, else the
  // error it fails with: quorvane::kIoError once the power is cut (the operation then
  // reaches nothing).
  int Step(const char* kind, const std::string& key);

  // Whether files give views of their bytes (File::BeginView), as a host
  // that maps files does; and how many are held now.
  bool views = false;
  int views_held = 0;

  quorvane::LocalTime now{2026, 12, 22, 10, 20, 31};
  std::string out, err;
  bool terminal = false;                   // standard output is a terminal
  std::map<std::string, std::string> env;  // the environment

 private:
  uint64_t millis_ = 0;
};

}  // namespace qt

#endif  // QUORVANE_TESTS_MEMORY_HOST_H_
