/*
 * Keeps a whole disk in memory and plays what a power cut would leave of it. Each file holds its
 * current bytes, the bytes last synced and the writes made since, and also whether its name has
 * reached the disk. Operations go through Step, which counts them and fails them once the cut has
 * come. Survivor then builds the disk found afterwards, with the caller choosing which unsynced
 * writes and names lasted. Load and Store copy such a disk from and to a real directory tree.
 */
#include "memory_host.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace qt {
namespace {

namespace fs = std::filesystem;

// The root of a key has no slash and so an empty parent, which ends the walk up the directories in
// MemoryHost::Put.
std::string Parent(const std::string& key) {
  const size_t slash = key.rfind('/');
  return slash == std::string::npos ? "" : key.substr(0, slash);
}

// Holds the key and not the bytes: each call looks the file up again, so after a rename onto this
// name an open file sees the new contents.
class MemoryFile : public quorvane::File {
 public:
  MemoryFile(MemoryHost* host, std::string key, bool writable)
      : host_(host), key_(std::move(key)), writable_(writable) {}

  quorvane::IoResult ReadAt(uint64_t offset, std::span<uint8_t> data) override {
    if (const int error = host_->Step("read", key_)) return {error, 0};
    const Bytes& bytes = Data().current;
    // Reading at or past the end is a success with no bytes. Near the end the read is short: 4
    // bytes wanted at offset 8 of a 10-byte file give 2.
    if (offset >= bytes.size()) return {0, 0};
    const size_t n = size_t(std::min<uint64_t>(data.size(), bytes.size() - offset));
    std::memcpy(data.data(), bytes.data() + offset, n);
    return {0, n};
  }
  quorvane::IoResult WriteAt(uint64_t offset, std::span<const uint8_t> data) override {
    if (const int error = host_->Step("write", key_)) return {error, 0};
    // A refused write has already been counted by Step, so it still takes a place among the
    // operations a test can cut at.
    if (!writable_) return {quorvane::kIoError, 0};
    Put(offset, data);
    return {0, data.size()};
  }
  quorvane::IoResult Append(std::span<const uint8_t> data, uint64_t* start) override {
    if (const int error = host_->Step("append", key_)) return {error, 0};
    if (!writable_) return {quorvane::kIoError, 0};
    // Taken before Put, which makes the file longer; afterwards the size would be the end of the
    // new data, not its start.
    const uint64_t at = Data().current.size();
    Put(at, data);
    if (start != nullptr) *start = at;
    return {0, data.size()};
  }
  int Size(uint64_t* size) override {
    if (const int error = host_->Step("size", key_)) return error;
    *size = Data().current.size();
    return 0;
  }
  int Sync() override {
    if (const int error = host_->Step("sync", key_)) return error;
    MemoryHost::FileData& data = Data();
    // Makes the contents durable but not the name: a new or renamed file can still vanish in
    // Survivor until SyncDirectoryOf has run.
    data.durable = data.current;
    data.unsynced.clear();
    return 0;
  }
  // Locks and probes keep no state here: they are counted as operations and succeed until the cut,
  // whoever else holds the file.
  int TryLockExclusive() override { return host_->Step("lock", key_); }
  int ProbeExclusive() override { return host_->Step("probe", key_); }
  int TryLockRange(uint64_t, uint64_t, quorvane::LockKind) override {
    return host_->Step("lock", key_);
  }
  int UnlockRange(uint64_t, uint64_t) override { return host_->Step("unlock", key_); }
  int ProbeRange(uint64_t, uint64_t, quorvane::LockKind) override {
    return host_->Step("probe", key_);
  }
  int Links(uint64_t* count) override {
    *count = host_->disk.files.count(key_);
    return 0;
  }
  // A view, where the host gives them, of bytes the file holds now; while
  // it is held, nothing may change the file's size (Put stops the test).
  int BeginView(uint64_t offset, size_t length, const uint8_t** bytes) override {
    // Without views the answer comes before Step, so the attempt isn't counted as an operation.
    if (!host_->views) return kCannotTell;
    if (const int error = host_->Step("view", key_)) return error;
    const Bytes& current = Data().current;
    // A view must lie wholly inside the file, unlike a read, which may be short; one that ends
    // exactly at the last byte is allowed.
    if (current.size() < offset + length) return ERANGE;
    *bytes = current.data() + offset;
    ++host_->views_held;
    viewing_ = true;
    return 0;
  }
  void EndView() override {
    // The flag lets EndView be called again, or by Close after the caller has ended the view,
    // without lowering the host's count twice. It remembers one view, so a file may hold only one
    // at a time.
    if (!viewing_) return;
    viewing_ = false;
    --host_->views_held;
  }
  int Close() override {
    EndView();
    return 0;
  }

 private:
  MemoryHost::FileData& Data() { return host_->disk.files[key_]; }
  void Put(uint64_t offset, std::span<const uint8_t> data) {
    MemoryHost::FileData& file = Data();
    // A write past the end fills the gap with zeros. The write is also logged with its own copy of
    // the data, since Survivor replays the log over the durable bytes.
    if (file.current.size() < offset + data.size()) file.current.resize(offset + data.size());
    std::memcpy(file.current.data() + offset, data.data(), data.size());
    file.unsynced.push_back(MemoryHost::Write{offset, Bytes(data.begin(), data.end())});
  }

  MemoryHost* host_;
  std::string key_;
  bool writable_;
  bool viewing_ = false;
};

}  // namespace

// Gives one spelling to each path, as DOS ignores case: c:\ezy\config.ezy becomes
// C:/EZY/CONFIG.EZY. A bare name belongs to the working directory, so usermsg.txt becomes
// WORK/USERMSG.TXT. A finished key passes through unchanged.
std::string MemoryHost::Key(std::string_view dos_path) {
  std::string key;
  for (char c : dos_path) {
    if (c == '\\') c = '/';
    if (c >= 'a' && c <= 'z') c = char(c - 32);
    key += c;
  }
  if (key.find('/') == std::string::npos && key.find(':') == std::string::npos) {
    key = "WORK/" + key;
  }
  while (!key.empty() && key.back() == '/') key.pop_back();
  return key;
}

int MemoryHost::Step(const char* kind, const std::string& key) {
  if (cut()) return quorvane::kIoError;
  ++operations;
  touched.push_back(std::string(kind) + " " + key);
  // The operation whose number is cut_after still succeeds, and those after it fail. With
  // cut_after at 3, the third returns 0 and the fourth kIoError, neither counted nor listed in
  // touched.
  return !cut() || operations == cut_after ? 0 : quorvane::kIoError;
}

void MemoryHost::Put(std::string_view dos_path, const Bytes& bytes) {
  if (views_held != 0) {
    // What a host's view keeps from happening (a file rewritten under it).
    std::fprintf(stderr, "memory_host: %s put while a view is held\n",
                 std::string(dos_path).c_str());
    std::abort();
  }
  const std::string key = Key(dos_path);
  // Adds every directory above the file, up to the drive or WORK, because Open refuses to create a
  // file in a directory that isn't listed.
  for (std::string dir = Parent(key); !dir.empty(); dir = Parent(dir)) disk.directories.insert(dir);
  // Contents and name count as durable from the start, so a file a test puts here survives any
  // cut.
  disk.files[key] = FileData{bytes, bytes, {}, true};
}

// A missing file and an empty one look the same here. No Step is taken, so a test may look without
// moving the cut.
Bytes MemoryHost::Current(std::string_view dos_path) const {
  const auto it = disk.files.find(Key(dos_path));
  return it == disk.files.end() ? Bytes() : it->second.current;
}

void MemoryHost::Disk::Load(const std::string& root) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string relative = fs::relative(entry.path(), root).string();
    const std::string key =
        relative.rfind("work", 0) == 0 ? Key("WORK" + relative.substr(4)) : Key("C:/" + relative);
    if (entry.is_directory()) {
      directories.insert(key);
    } else if (entry.is_regular_file()) {
      const Bytes bytes = ReadFile(entry.path().string());
      files[key] = FileData{bytes, bytes, {}, true};
    }
  }
  // The walk doesn't yield the root itself, and Key would put the bare name WORK below WORK/, so
  // both tops are added by hand.
  directories.insert("C:");
  directories.insert("WORK");
}

void MemoryHost::Disk::Store(const std::string& root) const {
  for (const auto& [key, data] : files) {
    // Undoes the mapping of Load: C:/EZY/X goes to EZY/X under the root, and WORK/X to work/X.
    // Names come out in capitals, and directories without files aren't made.
    const std::string path =
        key.rfind("WORK/", 0) == 0 ? root + "/work/" + key.substr(5) : root + "/" + key.substr(3);
    MakeDirs(fs::path(path).parent_path().string());
    WriteFile(path, data.current);
  }
}

MemoryHost::Disk MemoryHost::Survivor(
    const std::function<bool(const std::string&, long)>& keep) const {
  return Survivor(std::function<size_t(const std::string&, long, size_t)>(
      [&keep](const std::string& key, long i, size_t size) { return keep(key, i) ? size : 0; }));
}

// Asks keep_bytes how much of each unsynced write reached the disk, in the order they were made;
// index -1 asks about the file's name instead. A lost name brings back the file it had replaced,
// if one is remembered.
MemoryHost::Disk MemoryHost::Survivor(
    const std::function<size_t(const std::string&, long, size_t)>& keep_bytes) const {
  Disk after;
  after.directories = disk.directories;
  for (const auto& [key, data] : disk.files) {
    if (!data.name_durable && keep_bytes(key, -1, 1) == 0) {
      if (data.replaced) after.files[key] = FileData{*data.replaced, *data.replaced, {}, true};
      continue;
    }
    FileData kept{data.durable, data.durable, {}, true};
    for (size_t i = 0; i < data.unsynced.size(); ++i) {
      const Write& write = data.unsynced[i];
      const size_t size =
          std::min(keep_bytes(key, long(i), write.bytes.size()), write.bytes.size());
      // Without this, a write that was lost whole would still lengthen the file up to its offset.
      if (size == 0) continue;
      // Durable 10 bytes and the first 4 bytes kept of a write at offset 20 give a file of 24,
      // with zeros from 10 to 19.
      if (kept.current.size() < write.offset + size) kept.current.resize(write.offset + size);
      std::memcpy(kept.current.data() + write.offset, write.bytes.data(), size);
    }
    kept.durable = kept.current;
    after.files[key] = std::move(kept);
  }
  return after;
}

int MemoryHost::Open(std::string_view dos_path, quorvane::OpenMode mode,
                     std::unique_ptr<quorvane::File>* file) {
  if (const int error = Step("open", Key(dos_path))) return error;
  const std::string key = Key(dos_path);
  const bool exists = disk.files.count(key) != 0;
  using quorvane::OpenMode;
  const bool creates = quorvane::OpenModeCreates(mode);
  if (mode == OpenMode::kReplace || (!exists && creates)) {
    if (disk.directories.count(Parent(key)) == 0) return quorvane::kNotFound;
    // The new entry starts empty with its name not yet durable, and keeps nothing of a file it
    // replaces.
    disk.files[key] = FileData{{}, {}, {}, false};
  } else if (!exists) {
    return quorvane::kNotFound;
  }
  *file = std::make_unique<MemoryFile>(this, key, mode != OpenMode::kReadOnly);
  return 0;
}

int MemoryHost::Erase(std::string_view dos_path) {
  if (const int error = Step("erase", Key(dos_path))) return error;
  // Takes the durable bytes along with the current ones, so an erased file doesn't come back in
  // Survivor.
  return disk.files.erase(Key(dos_path)) == 1 ? 0 : quorvane::kNotFound;
}

int MemoryHost::Rename(std::string_view from, std::string_view to) {
  if (const int error = Step("rename", Key(from))) return error;
  const auto it = disk.files.find(Key(from));
  if (it == disk.files.end()) return quorvane::kNotFound;
  FileData data = it->second;
  disk.files.erase(it);
  if (const auto target = disk.files.find(Key(to)); target != disk.files.end()) {
    // Keeps what the disk would still show under this name. If the target was itself renamed here
    // and not yet synced, its own replaced bytes are handed on, since those are the last ones
    // whose name was durable.
    data.replaced = target->second.name_durable ? std::optional<Bytes>(target->second.durable)
                                                : target->second.replaced;
  }
  disk.files[Key(to)] = std::move(data);
  return 0;
}

int MemoryHost::SyncDirectoryOf(std::string_view dos_path) {
  if (const int error = Step("syncdir", Key(dos_path))) return error;
  const std::string parent = Parent(Key(dos_path));
  for (auto& [key, data] : disk.files) {
    // One call settles every name in the directory, not just the one given. Contents stay as they
    // were: a new file never synced can then survive as an empty one.
    if (Parent(key) == parent) {
      data.name_durable = true;
      data.replaced.reset();
    }
  }
  return 0;
}

int MemoryHost::CheckDirectory(std::string_view dos_path) {
  if (const int error = Step("checkdir", Key(dos_path))) return error;
  return disk.directories.count(Key(dos_path)) != 0 ? 0 : quorvane::kNotFound;
}

int MemoryHost::ListDirectory(std::string_view dos_path, std::vector<std::string>* names) {
  if (const int error = Step("list", Key(dos_path))) return error;
  const std::string dir = Key(dos_path);
  if (disk.directories.count(dir) == 0) return quorvane::kNotFound;
  names->clear();
  for (const auto& [key, data] : disk.files) {
    // Only files directly in the directory are listed, without subdirectories, and by bare name:
    // C:/EZY/A.TXT gives A.TXT.
    if (Parent(key) == dir) names->push_back(key.substr(dir.size() + 1));
  }
  return 0;
}

// Answers from the same conditions as Open but creates and empties nothing, so asking leaves the
// disk as it was.
int MemoryHost::CheckOpen(std::string_view dos_path, quorvane::OpenMode mode) {
  if (const int error = Step("checkopen", Key(dos_path))) return error;
  const std::string key = Key(dos_path);
  if (disk.files.count(key) != 0) return 0;
  if (mode == quorvane::OpenMode::kExisting || mode == quorvane::OpenMode::kReadOnly) {
    return quorvane::kNotFound;
  }
  return disk.directories.count(Parent(key)) != 0 ? 0 : quorvane::kNotFound;
}

int MemoryHost::Identify(std::string_view dos_path, quorvane::FileIdentity* identity) {
  if (const int error = Step("identify", Key(dos_path))) return error;
  const std::string key = Key(dos_path);
  if (disk.files.count(key) == 0) return quorvane::kNotFound;
  identity->device = 1;
  // The identity is that of the directory: files side by side share it, and so do different
  // spellings of one path, since Key has already made them equal.
  identity->inode = std::hash<std::string>()(Parent(key)) & 0xFFFFFFFF;
  identity->host_path = "/memory/" + Parent(key);
  return 0;
}

}  // namespace qt
