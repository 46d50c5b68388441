#include "host/posix_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "host/dos_path.h"
#include "host/native_host.h"
#include "host/system_errors.h"

namespace quorvane {
namespace {

class PosixFile : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override {
    EndView();
    if (fd_ >= 0) ::close(fd_);
  }

  IoResult ReadAt(uint64_t offset, std::span<uint8_t> data) override {
    IoResult result;
    while (result.bytes < data.size()) {
      const ssize_t n = ::pread(fd_, data.data() + result.bytes, data.size() - result.bytes,
                                off_t(offset + result.bytes));
      if (n < 0) {
        if (errno == EINTR) continue;
        result.error = errno;
        break;
      }
      if (n == 0) break;  // end of file
      result.bytes += size_t(n);
    }
    return result;
  }

  IoResult WriteAt(uint64_t offset, std::span<const uint8_t> data) override {
    IoResult result;
    if (int error = SetAppending(false); error != 0) return {error, 0};
    while (result.bytes < data.size()) {
      const ssize_t n = ::pwrite(fd_, data.data() + result.bytes, data.size() - result.bytes,
                                 off_t(offset + result.bytes));
      if (n < 0) {
        if (errno == EINTR) continue;
        result.error = errno;
        break;
      }
      if (n == 0) break;  // the device takes no more: a short write
      result.bytes += size_t(n);
    }
    return result;
  }

  IoResult Append(std::span<const uint8_t> data, uint64_t* start) override {
    if (int error = SetAppending(true); error != 0) return {error, 0};
    // One write: a second one could land after another writer's bytes, so
    // a partial write is reported short rather than continued.
    ssize_t n;
    do {
      n = ::write(fd_, data.data(), data.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return {errno, 0};
    if (start != nullptr) {
      const off_t end = ::lseek(fd_, 0, SEEK_CUR);
      if (end < 0) return {errno, size_t(n)};
      *start = uint64_t(end) - uint64_t(n);
    }
    return {0, size_t(n)};
  }

  int Size(uint64_t* size) override {
    // lseek rather than fstat: under a lock, fstat makes the next append
    // dirty the inode on Linux; the end of the file is all we need.
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) return errno;
    *size = uint64_t(end);
    return 0;
  }

  int TryLockExclusive() override { return Flock(LOCK_EX | LOCK_NB); }

  int Sync() override {
    while (::fdatasync(fd_) != 0) {
      if (errno != EINTR) return errno;
    }
    return 0;
  }

  int ProbeExclusive() override {
    // A shared lock conflicts with an exclusive one and with nothing else,
    // so taking and dropping it tells whether a run holds the BBS without
    // ever keeping another run out.
    if (const int error = Flock(LOCK_SH | LOCK_NB); error != 0) return error;
    return Flock(LOCK_UN);
  }

  int TryLockRange(uint64_t offset, uint64_t length, LockKind kind) override {
    struct flock lock = Range(TypeOf(kind), offset, length);
    while (::fcntl(fd_, F_SETLK, &lock) != 0) {
      if (errno == EINTR) continue;
      return errno == EACCES ? EAGAIN : errno;
    }
    return 0;
  }

  int UnlockRange(uint64_t offset, uint64_t length) override {
    struct flock lock = Range(F_UNLCK, offset, length);
    while (::fcntl(fd_, F_SETLK, &lock) != 0) {
      if (errno != EINTR) return errno;
    }
    return 0;
  }

  int ProbeRange(uint64_t offset, uint64_t length, LockKind kind) override {
    struct flock lock = Range(TypeOf(kind), offset, length);
    while (::fcntl(fd_, F_GETLK, &lock) != 0) {
      if (errno != EINTR) return errno;
    }
    return lock.l_type == F_UNLCK ? 0 : EAGAIN;
  }

  int Links(uint64_t* count) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return errno;
    *count = uint64_t(st.st_nlink);
    return 0;
  }

  int Identify(FileIdentity* identity) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return errno;
    identity->device = uint64_t(st.st_dev);
    identity->inode = uint64_t(st.st_ino);
    return 0;
  }

  int FreeBytes(uint64_t* bytes) override {
    struct statvfs fs;
    if (::fstatvfs(fd_, &fs) != 0) return errno;
    *bytes = uint64_t(fs.f_bavail) * uint64_t(fs.f_frsize);
    return 0;
  }

  int BeginView(uint64_t offset, size_t length, const uint8_t** bytes) override {
#if defined(F_SETLEASE) && defined(F_SETSIG)
    EndView();
    // A read lease, taken only while nobody has the file open for writing
    // (EAGAIN otherwise): until it is given up, another program's open of
    // the file for writing and any truncate of it wait, so the file cannot
    // shrink under the mapping and no read of it can fault. Whoever waits is
    // told of by a signal: SIGURG, which is ignored unless caught, not
    // SIGIO, which would end this process.
    if (!lease_signal_set_) {
      if (::fcntl(fd_, F_SETSIG, SIGURG) != 0) return errno;
      lease_signal_set_ = true;
    }
    if (::fcntl(fd_, F_SETLEASE, F_RDLCK) != 0) return errno;
    // Under the lease: is the whole range still there?
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0 || uint64_t(end) < offset + length) {
      const int error = end < 0 ? errno : ERANGE;
      GiveUpLease();
      return error;
    }
    // The view alone is mapped, from the page it starts in, and unmapped at
    // its end: nothing past what was found there is ever mapped, and the
    // memory the process holds stays that of one view.
    const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
    const uint64_t from = offset - offset % page;
    const size_t mapped = size_t(offset - from) + length;
    void* mapping = ::mmap(nullptr, mapped, PROT_READ, MAP_SHARED, fd_, off_t(from));
    if (mapping == MAP_FAILED) {
      const int error = errno;
      GiveUpLease();
      return error;
    }
    mapping_ = mapping;
    mapped_size_ = mapped;
    *bytes = static_cast<const uint8_t*>(mapping) + (offset - from);
    return 0;
#else
    (void)offset;
    (void)length;
    (void)bytes;
    return kCannotTell;
#endif
  }

  void EndView() override {
    if (mapping_ == nullptr) return;
    ::munmap(mapping_, mapped_size_);
    mapping_ = nullptr;
    GiveUpLease();
  }

  int Close() override {
    EndView();
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  static short TypeOf(LockKind kind) { return kind == LockKind::kShared ? F_RDLCK : F_WRLCK; }

  static struct flock Range(short type, uint64_t offset, uint64_t length) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = off_t(offset);
    lock.l_len = off_t(length);  // 0: to the end, however long the file grows
    return lock;
  }

  int Flock(int operation) {
    while (::flock(fd_, operation) != 0) {
      if (errno != EINTR) return errno == EAGAIN ? EWOULDBLOCK : errno;
    }
    return 0;
  }

  // Appends need O_APPEND; a positioned write needs it off (Linux's pwrite
  // appends on an O_APPEND file whatever the offset).
  int SetAppending(bool on) {
    if (appending_ == on) return 0;
    if (::fcntl(fd_, F_SETFL, O_NONBLOCK | (on ? O_APPEND : 0)) != 0) return errno;
    appending_ = on;
    return 0;
  }

  void GiveUpLease() {
#ifdef F_SETLEASE
    ::fcntl(fd_, F_SETLEASE, F_UNLCK);
#endif
  }

  int fd_;
  bool appending_ = false;
  // The view held (BeginView), under a lease, and whether lease breaks are
  // told by SIGURG.
  void* mapping_ = nullptr;
  size_t mapped_size_ = 0;
  bool lease_signal_set_ = false;
};

// Finds the entry of the open directory d whose name equals name but for
// the case of a to z, and closes d. An exact match wins over one that
// differs in case.
std::optional<std::string> FindEntryIn(DIR* d, const std::string& name) {
  if (d == nullptr) return std::nullopt;
  std::optional<std::string> found;
  while (const dirent* entry = ::readdir(d)) {
    const std::string_view entry_name(entry->d_name);
    if (entry_name == name) {
      found = name;
      break;
    }
    if (!found && SameNameIgnoringCase(entry_name, name)) {
      found = std::string(entry_name);
    }
  }
  ::closedir(d);
  return found;
}

std::optional<std::string> FindEntryIgnoringCase(const std::string& dir, const std::string& name) {
  return FindEntryIn(::opendir(dir.empty() ? "." : dir.c_str()), name);
}

// The same, in the directory that dir_fd holds.
std::optional<std::string> FindEntryIgnoringCaseAt(int dir_fd, const std::string& name) {
  const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) ::close(fd);
  return FindEntryIn(d, name);
}

// Resolves host path component by component, each component that does not
// exist in its exact case by a case-insensitive look-up in its directory.
// On success *resolved is the path that exists. When only the last component
// is missing, *resolved is its directory as found joined to the name as
// given (where a new file is to be created) and ENOENT is returned with
// *last_missing set.
int ResolveIgnoringCase(const std::string& path, std::string* resolved, bool* last_missing) {
  *last_missing = false;
  std::vector<std::string> parts;
  size_t start = 0;
  std::string prefix = (!path.empty() && path[0] == '/') ? "/" : "";
  // A directory that exists as spelled (nearly always: the name looked for
  // is a file's) is taken whole, and only the last name looked up.
  if (const size_t last_slash = path.rfind('/');
      last_slash != std::string::npos && last_slash > 0) {
    struct stat st;
    const std::string dir = path.substr(0, last_slash);
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      prefix = dir;
      start = last_slash + 1;
    }
  }
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (part.empty()) continue;
    const bool last = (i + 1 == parts.size());
    std::string candidate = prefix;
    if (!candidate.empty() && candidate.back() != '/') candidate += '/';
    struct stat st;
    if (part == "." || part == ".." || ::lstat((candidate + part).c_str(), &st) == 0) {
      prefix = candidate + part;
      continue;
    }
    if (errno != ENOENT) return errno;
    std::string dir = prefix;
    std::optional<std::string> entry = FindEntryIgnoringCase(dir, part);
    if (!entry) {
      if (last) {
        *resolved = candidate + part;
        *last_missing = true;
      }
      return ENOENT;
    }
    prefix = candidate + *entry;
  }
  *resolved = prefix;
  return 0;
}

// The effective user, asked of the system once: only WorkAsOwnerOf changes
// it, and says so here. Every path's check asks for it.
uid_t g_effective_user = uid_t(-1);
bool g_effective_user_known = false;

bool RunningAsRoot() {
  if (!g_effective_user_known) {
    g_effective_user = ::geteuid();
    g_effective_user_known = true;
  }
  return g_effective_user == 0;
}

// A descriptor, closed when it goes.
class HeldFd {
 public:
  HeldFd() = default;
  explicit HeldFd(int fd) : fd_(fd) {}
  HeldFd(const HeldFd&) = delete;
  HeldFd& operator=(const HeldFd&) = delete;
  ~HeldFd() { Reset(-1); }
  int get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// A directory on the way is held to be looked into and no more: O_PATH
// where there is one. O_NOFOLLOW with O_DIRECTORY: a link there is not
// entered (ENOTDIR) but looked at.
#ifdef O_PATH
constexpr int kWayFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int kWayFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif
// As many links as the kernel follows on one path.
constexpr int kMostLinksOnTheWay = 40;

// Whether only root may replace the entries of a directory of root's: no
// write for group and others, or the sticky bit, which leaves a root-owned
// entry to root.
bool OnlyRootReplacesEntries(const struct stat& st) {
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

// The names of path between its slashes, "" and "." left out, in order.
void AddNames(std::string_view path, std::vector<std::string>* names) {
  while (!path.empty()) {
    const size_t slash = std::min(path.find('/'), path.size());
    const std::string_view name = path.substr(0, slash);
    if (!name.empty() && name != ".") names->emplace_back(name);
    path.remove_prefix(std::min(slash + 1, path.size()));
  }
}

// What the link name in dir_fd holds.
int ReadLinkAt(int dir_fd, const std::string& name, std::string* target) {
  target->assign(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(dir_fd, name.c_str(), target->data(), target->size());
    if (n < 0) return errno;
    if (size_t(n) < target->size()) {
      target->resize(size_t(n));
      return target->empty() ? ENOENT : 0;
    }
    target->resize(target->size() * 2);
  }
}

// The name of the entry in dir_fd that name is, without regard to case
// where it does not exist as spelt.
int FindEntryAt(int dir_fd, const std::string& name, std::string* found) {
  struct stat st;
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    *found = name;
    return 0;
  }
  if (errno != ENOENT) return errno;
  const std::optional<std::string> entry = FindEntryIgnoringCaseAt(dir_fd, name);
  if (!entry) return ENOENT;
  *found = *entry;
  return 0;
}

// The host path of the existing file or directory host_path, found without
// regard to the case of a to z where the exact name does not exist.
int FindExisting(const std::string& host_path, std::string* found) {
  struct stat st;
  if (::lstat(host_path.c_str(), &st) == 0) {
    *found = host_path;
    return 0;
  }
  if (errno != ENOENT) return errno;
  bool last_missing = false;
  return ResolveIgnoringCase(host_path, found, &last_missing);
}

// O_NONBLOCK: a FIFO or a device must not hang the open; it is refused
// once fstat shows what it is. On a regular file the flag does nothing.
int OpenFlags(OpenMode mode) {
  const int common = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  switch (mode) {
    case OpenMode::kReadOnly:
      return O_RDONLY | common;
    case OpenMode::kReplace:
    case OpenMode::kExisting:
    case OpenMode::kOpenOrCreate:
      return O_RDWR | O_NOFOLLOW | common;
  }
  return O_RDWR | O_NOFOLLOW | common;
}

// Checks what an open file descriptor is: a regular file that may be
// written when mode writes.
int CheckOpened(int fd, OpenMode mode) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  // No write bit at all: the DOS read-only attribute, which holds even for
  // root.
  if (mode != OpenMode::kReadOnly && (st.st_mode & 0222) == 0) return EACCES;
  return 0;
}

// Whether the existing file at path (in dir_fd, or AT_FDCWD) may be opened
// in mode, told by an open read-only: a regular file, writable where mode
// writes, and no link there where mode writes (O_NOFOLLOW: ELOOP). ENOENT
// when there is none.
int ProbeExisting(const std::string& path, OpenMode mode, int dir_fd = AT_FDCWD) {
  const bool writes = mode != OpenMode::kReadOnly;
  const int fd =
      ::openat(dir_fd, path.c_str(), OpenFlags(OpenMode::kReadOnly) | (writes ? O_NOFOLLOW : 0));
  if (fd < 0) return errno;
  int result = CheckOpened(fd, mode);
  if (result == 0 && writes && ::faccessat(dir_fd, path.c_str(), W_OK, 0) != 0) result = errno;
  ::close(fd);
  return result;
}

// Creates path (in dir_fd, or AT_FDCWD) exclusively; never through a link.
int CreateHostPath(const std::string& path, OpenMode mode, int* fd_out, int dir_fd = AT_FDCWD) {
  // Never writable by others, whatever the umask: the BBS tree is no
  // place for a file any local user may change.
  const int fd =
      ::openat(dir_fd, path.c_str(), OpenFlags(mode) | O_CREAT | O_EXCL | O_NOFOLLOW, 0664);
  if (fd < 0) return errno;
  *fd_out = fd;
  return 0;
}

// Opens path (in dir_fd, or AT_FDCWD) as it stands (no creation); checks
// the DOS attributes.
int OpenHostPath(const std::string& path, OpenMode mode, int* fd_out, int dir_fd = AT_FDCWD) {
  const int fd = ::openat(dir_fd, path.c_str(), OpenFlags(mode));
  if (fd < 0) return errno;
  if (const int error = CheckOpened(fd, mode); error != 0) {
    ::close(fd);
    return error;
  }
  *fd_out = fd;
  return 0;
}

}  // namespace

PosixHost::PosixHost() = default;

PosixHost::~PosixHost() { FlushOut(); }

std::optional<std::string> PosixHost::HostPath(std::string_view dos_path) {
  std::optional<std::string> host_path =
      MapDosPath(dos_path, [this](const char* name) { return GetEnv(name); });
  if (host_path && host_path->empty()) return std::nullopt;
  return host_path;
}

// Run as root (not as the owner of the BBS), a directory link on the way
// is followed only when it is root's and stands in a directory whose
// entries only root may replace (root's own, no write for group and others,
// or the sticky bit): a link in a directory that another user may write
// could be his, or be replaced by his, whoever owns it now, so a user who
// may write in the BBS cannot lead root's writes into a directory of
// root's. ENOLINK (kLinkNotFollowed) for one that is not. Each directory is
// opened from the one before it, never entering a link (O_NOFOLLOW), and
// whether a link found there may be followed is told by the directory held,
// so nothing swapped in between our look and our open is ever passed; a
// link followed is walked the same way, its names from where it leads. The
// last name is each operation's own business (writes refuse a link there).
//
// settled_ holds the directories walked that nobody but root can change
// (root's own, no link, each reached from "/" through directories whose
// entries only root may replace), each with whether its own entries are so
// closed: the deepest of them is entered by its name in one open.
int PosixHost::HoldTheWay(const std::string& host_path, int* dir, std::string* leaf) {
  const size_t last_slash = host_path.rfind('/');
  *leaf = last_slash == std::string::npos ? host_path : host_path.substr(last_slash + 1);
  const bool absolute = !host_path.empty() && host_path[0] == '/';
  std::vector<std::string> names;
  if (last_slash != std::string::npos) {
    AddNames(std::string_view(host_path).substr(0, last_slash), &names);
  }
  if (absolute && settled_.empty()) {
    struct stat root;
    if (::lstat("/", &root) == 0 && S_ISDIR(root.st_mode) && root.st_uid == 0) {
      settled_.emplace("/", OnlyRootReplacesEntries(root));
    }
  }
  // The directory held, and its path as walked while that names it
  // (empty once a ".." or the current directory leaves that unknown).
  std::string walked = absolute ? "/" : "";
  size_t taken = 0;
  if (absolute) {
    for (std::string probe = "/"; taken < names.size(); ++taken) {
      if (probe.size() > 1) probe += '/';
      probe += names[taken];
      if (!settled_.contains(probe)) break;
      walked = probe;
    }
  }
  HeldFd held(::open(absolute ? walked.c_str() : ".", kWayFlags));
  if (held.get() < 0) return errno;
  // The names left, the next one last: a link's are put in their place.
  std::vector<std::string> left(names.rbegin(), names.rend() - std::ptrdiff_t(taken));
  int links = 0;
  while (!left.empty()) {
    std::string name = std::move(left.back());
    left.pop_back();
    if (name == "..") {
      held.Reset(::openat(held.get(), "..", kWayFlags));
      if (held.get() < 0) return errno;
      walked.clear();
      continue;
    }
    int fd = ::openat(held.get(), name.c_str(), kWayFlags);
    if (fd < 0 && errno == ENOENT) {
      const std::optional<std::string> entry = FindEntryIgnoringCaseAt(held.get(), name);
      if (!entry) return ENOENT;
      name = *entry;
      fd = ::openat(held.get(), name.c_str(), kWayFlags);
    }
    if (fd < 0) {
      const int error = errno;
      struct stat st, holder;
      if (error != ENOTDIR && error != ELOOP) return error;
      if (::fstatat(held.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISLNK(st.st_mode)) {
        return error;  // a file on the way: the operation's ENOTDIR
      }
      if (st.st_uid != 0 || ::fstat(held.get(), &holder) != 0 || holder.st_uid != 0 ||
          !OnlyRootReplacesEntries(holder)) {
        return ENOLINK;
      }
      if (++links > kMostLinksOnTheWay) return ELOOP;
      std::string target;
      if (const int read_error = ReadLinkAt(held.get(), name, &target); read_error != 0) {
        return read_error;
      }
      std::vector<std::string> more;
      AddNames(target, &more);
      left.insert(left.end(), more.rbegin(), more.rend());
      if (target[0] == '/') {
        held.Reset(::open("/", kWayFlags));
        if (held.get() < 0) return errno;
        walked = "/";
      }
      continue;
    }
    if (!walked.empty()) {
      std::string path = walked;
      if (path.size() > 1) path += '/';
      path += name;
      const auto holder = settled_.find(walked);
      struct stat st;
      if (holder != settled_.end() && holder->second && ::fstat(fd, &st) == 0 && st.st_uid == 0) {
        settled_.emplace(path, OnlyRootReplacesEntries(st));
      }
      walked = std::move(path);
    }
    held.Reset(fd);
    if (step_) step_(name);
  }
  *dir = held.Release();
  return 0;
}

bool PosixHost::WayIsSettled(const std::string& host_path) const {
  const size_t slash = host_path.rfind('/');
  if (slash == std::string::npos || host_path[0] != '/') return false;
  return settled_.contains(slash == 0 ? "/" : host_path.substr(0, slash));
}

int PosixHost::Open(std::string_view dos_path, OpenMode mode, std::unique_ptr<File>* file) {
  const std::optional<std::string> host_path = HostPath(dos_path);
  if (!host_path) return ENOENT;

  int fd = -1;
  int error = 0;
  if (RunningAsRoot() && !WayIsSettled(*host_path)) {
    int held = -1;
    std::string leaf, found;
    if (error = HoldTheWay(*host_path, &held, &leaf); error != 0) return error;
    const HeldFd dir(held);
    if (leaf.empty()) return EISDIR;
    if (mode == OpenMode::kReplace) {
      // As below, in the directory held.
      error = FindEntryAt(dir.get(), leaf, &found);
      if (error == 0 && ::unlinkat(dir.get(), found.c_str(), 0) != 0 && errno != ENOENT) {
        return errno;
      }
      if (error != 0 && error != ENOENT) return error;
      error = CreateHostPath(leaf, mode, &fd, dir.get());
    } else {
      error = OpenHostPath(leaf, mode, &fd, dir.get());
      if (error == ENOENT) {
        error = FindEntryAt(dir.get(), leaf, &found);
        if (error == 0) {
          error = OpenHostPath(found, mode, &fd, dir.get());
        } else if (error == ENOENT && OpenModeCreates(mode)) {
          error = CreateHostPath(leaf, mode, &fd, dir.get());
          if (error == EEXIST) error = OpenHostPath(leaf, mode, &fd, dir.get());
        }
      }
    }
  } else if (mode == OpenMode::kReplace) {
    // The name is ours: whatever it is now (a stale file, a link planted to
    // have us write elsewhere) is removed, and a new file made in its place.
    std::string existing = *host_path;
    std::string target = *host_path;
    bool last_missing = false;
    struct stat st;
    if (::lstat(existing.c_str(), &st) != 0) {
      error = ResolveIgnoringCase(*host_path, &existing, &last_missing);
      if (error != 0 && !(error == ENOENT && last_missing)) return error;
      // The new file goes into the directory as found, under the name given.
      const size_t slash = existing.rfind('/');
      const size_t given = host_path->rfind('/');
      target = (slash == std::string::npos ? "" : existing.substr(0, slash + 1)) +
               host_path->substr(given == std::string::npos ? 0 : given + 1);
    }
    if (!last_missing && ::unlink(existing.c_str()) != 0 && errno != ENOENT) return errno;
    error = CreateHostPath(target, mode, &fd);
  } else {
    error = OpenHostPath(*host_path, mode, &fd);
    if (error == ENOENT) {
      std::string resolved;
      bool last_missing = false;
      error = ResolveIgnoringCase(*host_path, &resolved, &last_missing);
      if (error == 0) {
        error = OpenHostPath(resolved, mode, &fd);
      } else if (error == ENOENT && last_missing && OpenModeCreates(mode)) {
        error = CreateHostPath(resolved, mode, &fd);
        // Another program made it between our look and our make: it is
        // opened as it now stands.
        if (error == EEXIST) error = OpenHostPath(resolved, mode, &fd);
      }
    }
  }
  if (error != 0) return error;
  *file = std::make_unique<PosixFile>(fd);
  return 0;
}

int PosixHost::CheckOpenAsRoot(const std::string& host_path, OpenMode mode) {
  // As CheckOpen does below, in the directory held.
  int held = -1;
  std::string leaf, found;
  if (const int error = HoldTheWay(host_path, &held, &leaf); error != 0) return error;
  const HeldFd dir(held);
  if (leaf.empty()) return EISDIR;
  if (mode != OpenMode::kReplace) {
    if (const int probed = ProbeExisting(leaf, mode, dir.get()); probed != ENOENT) return probed;
  }
  const int error = FindEntryAt(dir.get(), leaf, &found);
  if (error == 0) {
    if (mode != OpenMode::kReplace) return ProbeExisting(found, mode, dir.get());
    struct stat st;
    if (::fstatat(dir.get(), found.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      return EISDIR;
    }
  } else if (error != ENOENT || !OpenModeCreates(mode)) {
    return error;
  }
  return ::faccessat(dir.get(), ".", W_OK | X_OK, 0) == 0 ? 0 : errno;
}

int PosixHost::CheckOpen(std::string_view dos_path, OpenMode mode) {
  const std::optional<std::string> host_path = HostPath(dos_path);
  if (!host_path) return ENOENT;
  if (RunningAsRoot() && !WayIsSettled(*host_path)) return CheckOpenAsRoot(*host_path, mode);
  if (mode != OpenMode::kReplace) {
    // The name as given, first: where it exists (nearly always), one open
    // tells all.
    if (const int probed = ProbeExisting(*host_path, mode); probed != ENOENT) return probed;
  }
  // Without regard to case: the file, or the directory it would be made in.
  std::string found;
  bool last_missing = false;
  const int error = ResolveIgnoringCase(*host_path, &found, &last_missing);
  const size_t slash = found.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : found.substr(0, slash + 1);
  if (error == 0) {
    if (mode != OpenMode::kReplace) return ProbeExisting(found, mode);
    // Replaced, not opened: it must be a name that can be removed (not a
    // directory), in a directory that lets us remove and create.
    struct stat st;
    if (::lstat(found.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return EISDIR;
    return ::access(dir.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
  }
  if (error != ENOENT || !OpenModeCreates(mode) || !last_missing) return error;
  // Missing: it would be created, which its directory must allow.
  return ::access(dir.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

int PosixHost::Identify(std::string_view dos_path, FileIdentity* identity) {
  const std::optional<std::string> host_path = HostPath(dos_path);
  if (!host_path) return ENOENT;
  std::string found;
  if (const int error = FindExisting(*host_path, &found); error != 0) return error;
  const size_t slash = found.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : found.substr(0, slash + 1);
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return errno;
  identity->device = uint64_t(st.st_dev);
  identity->inode = uint64_t(st.st_ino);
  char* real = ::realpath(dir.c_str(), nullptr);
  identity->host_path = real != nullptr ? std::string(real) : dir;
  std::free(real);
  return 0;
}

int PosixHost::IdentifyFile(std::string_view dos_path, FileIdentity* identity) {
  const std::optional<std::string> host_path = HostPath(dos_path);
  if (!host_path) return ENOENT;
  // What the name leads to, as the open did: a file only read (USERSEXT.BBS)
  // is opened through a link at its name, and is the file the link leads to.
  struct stat st;
  if (::stat(host_path->c_str(), &st) != 0) {
    // Not as spelt: the name found without regard to case.
    std::string found;
    if (errno != ENOENT) return errno;
    if (const int error = FindExisting(*host_path, &found); error != 0) return error;
    if (::stat(found.c_str(), &st) != 0) return errno;
  }
  identity->device = uint64_t(st.st_dev);
  identity->inode = uint64_t(st.st_ino);
  return 0;
}

uint64_t PosixHost::MonotonicMillis() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
}

void PosixHost::SleepMillis(unsigned millis) {
  struct timespec pause {};
  pause.tv_sec = time_t(millis / 1000);
  pause.tv_nsec = long(millis % 1000) * 1000000;
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

int PosixHost::CheckDirectory(std::string_view dos_path) {
  const std::optional<std::string> host_path = HostPath(dos_path);
  if (!host_path) return ENOENT;
  if (RunningAsRoot() && !WayIsSettled(*host_path + "/")) {
    // Every name of it walked as a directory of the way.
    int held = -1;
    std::string leaf;
    const int error = HoldTheWay(*host_path + "/", &held, &leaf);
    const HeldFd dir(held);
    return error;
  }
  std::string found;
  if (const int error = FindExisting(*host_path, &found); error != 0) return error;
  struct stat st;
  if (::stat(found.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

int PosixHost::ListDirectory(std::string_view dos_path, std::vector<std::string>* names) {
  const std::optional<std::string> host_path = HostPath(dos_path);
  if (!host_path) return ENOENT;
  std::string found;
  if (const int error = FindExisting(*host_path, &found); error != 0) return error;
  DIR* d = ::opendir(found.c_str());
  if (d == nullptr) return errno;
  names->clear();
  while (const dirent* entry = ::readdir(d)) {
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") names->emplace_back(name);
  }
  ::closedir(d);
  return 0;
}

namespace {

// The name of user uid, or its number.
std::string UserName(uid_t uid) {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* user = nullptr;
  ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &user);
  return user != nullptr ? std::string(user->pw_name) : std::to_string(uid);
}

// The name of the user the process works as, or its number.
std::string EffectiveUserName() { return UserName(::geteuid()); }

// ", which belongs to OWNER" of a host path, or nothing where it cannot be
// seen: a permission refused is mended by its owner, or by giving it.
std::string BelongsTo(const std::string& host_path) {
  struct stat st;
  if (::stat(host_path.c_str(), &st) != 0) return "";
  return ", which belongs to " + UserName(st.st_uid);
}

bool Denied(int error) { return error == EACCES || error == EPERM; }

}  // namespace

namespace {

// An absolute path without its "." and "name/.." (the way a directory not
// there yet, or not in its exact case, is shown).
std::string WithoutDots(const std::string& absolute) {
  std::vector<std::string> names;
  size_t start = 1;
  while (start <= absolute.size()) {
    size_t slash = absolute.find('/', start);
    if (slash == std::string::npos) slash = absolute.size();
    const std::string name = absolute.substr(start, slash - start);
    if (name == "..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.push_back(name);
    }
    start = slash + 1;
  }
  std::string path;
  for (const std::string& name : names) path += "/" + name;
  return path.empty() ? "/" : path;
}

// An absolute host path as the SysOp should read it: its directories as
// the system finds them (no "." or "..", no link on the way), the last name
// as it stands, so that a link at that name is still seen as one.
std::string Settled(const std::string& absolute) {
  // A directory's path keeps the separator it ends in.
  if (absolute.size() > 1 && absolute.back() == '/') {
    return Settled(absolute.substr(0, absolute.size() - 1)) + "/";
  }
  const size_t slash = absolute.rfind('/');
  if (slash == std::string::npos || slash == 0) return absolute;
  std::string name = absolute.substr(slash + 1);
  std::string dir = absolute.substr(0, slash);
  if (name == "." || name == "..") {
    dir = absolute;
    name.clear();
  }
  char real[PATH_MAX];
  if (::realpath(dir.c_str(), real) == nullptr) return WithoutDots(absolute);
  std::string settled = real;
  if (!name.empty()) settled += (settled == "/" ? "" : "/") + name;
  return settled;
}

}  // namespace

std::string PosixHost::FullPath(std::string_view dos_path) {
  std::optional<std::string> host_path = HostPath(dos_path);
  if (!host_path || host_path->empty()) return "";
  if ((*host_path)[0] != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return "";
    host_path = std::string(cwd) + "/" + *host_path;
  }
  host_path = Settled(*host_path);
  std::string found;
  return FindExisting(*host_path, &found) == 0 ? found : *host_path;
}

std::vector<LockHolder> PosixHost::WhoLocks(std::string_view dos_path) {
  const std::string path = FullPath(dos_path);
  struct stat st;
  std::vector<LockHolder> holders;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return holders;
  // Each line: "N: FLOCK  ADVISORY  WRITE PID MAJ:MIN:INODE START END",
  // the device numbers in hexadecimal; a lock someone waits for ("->")
  // holds nothing.
  const int fd = ::open("/proc/locks", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return holders;
  std::string text;
  char block[4096];
  for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;) text.append(block, size_t(n));
  ::close(fd);
  char want[64];
  std::snprintf(want, sizeof want, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    char kind[16] = {}, mode[16] = {}, access[16] = {}, device[64] = {};
    long pid = 0;
    if (line.find("->") != std::string::npos) continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (std::sscanf(line.c_str() + colon + 1, "%15s %15s %15s %ld %63s", kind, mode, access, &pid,
                    device) != 5) {
      continue;
    }
    if (std::string_view(device) != want || pid <= 0 || pid == long(::getpid())) continue;
    const bool flock = std::string_view(kind) == "FLOCK";
    LockHolder holder{pid, "", flock ? "flock" : "POSIX", flock};
    const std::string comm = "/proc/" + std::to_string(pid) + "/comm";
    if (const int cfd = ::open(comm.c_str(), O_RDONLY | O_CLOEXEC); cfd >= 0) {
      char name[64];
      const ssize_t n = ::read(cfd, name, sizeof name);
      ::close(cfd);
      if (n > 0) holder.program.assign(name, size_t(n));
      while (!holder.program.empty() && holder.program.back() == '\n') holder.program.pop_back();
    }
    holders.push_back(std::move(holder));
  }
  return holders;
}

namespace {

// The host path of the directory that holds host_path.
std::string DirectoryOf(const std::string& host_path) {
  const size_t slash = host_path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : host_path.substr(0, slash);
}

}  // namespace

std::string PosixHost::ExplainOpenFailure(std::string_view dos_path, OpenMode mode, int error) {
  if (const std::optional<char> letter = DriveLetter(dos_path)) {
    const std::string variable = std::string("QUORVANE_DRIVE_") + *letter;
    const std::optional<std::string> root = GetEnv(variable.c_str());
    const std::string need =
        ": it must name the host directory that holds drive " + std::string(1, *letter) + ":";
    if (!root) return variable + " is not set" + need;
    if (root->empty()) return variable + " is empty" + need;
  }
  std::optional<std::string> host_path = HostPath(dos_path);
  if (!host_path) return "";
  if ((*host_path)[0] != '/') {
    // Relative to the current directory, which is worth saying in full: a
    // scheduler may start us in another one than the SysOp thinks.
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) != nullptr) host_path = std::string(cwd) + "/" + *host_path;
  }
  host_path = Settled(*host_path);
  std::string resolved;
  bool last_missing = false;
  const int resolve_error = ResolveIgnoringCase(*host_path, &resolved, &last_missing);
  const bool creates = mode == OpenMode::kOpenOrCreate || mode == OpenMode::kReplace;
  if (resolve_error == ENOENT && last_missing && creates && (Denied(error) || error == EROFS)) {
    // A file to make, in a directory that will not take it: say which, and
    // why, since no chmod of the file can help.
    const std::string dir = DirectoryOf(resolved);
    if (error == EROFS) {
      return "The file system that holds " + dir +
             " is mounted read-only: remount it read-write for the night to write there";
    }
    const std::string user = EffectiveUserName();
    return "Permission denied: " + user +
           ", as whom the night runs, may not make files in the directory " + dir + BelongsTo(dir) +
           ": give it to that user (chown " + user + " " + dir + ")";
  }
  if (resolve_error == ENOENT) {
    if (last_missing) return "The file " + resolved + " does not exist";
    // The first component that is missing, whatever its case.
    std::string prefix;
    size_t start = 0;
    while (start < host_path->size()) {
      size_t slash = host_path->find('/', start);
      if (slash == std::string::npos) slash = host_path->size();
      const std::string probe = host_path->substr(0, slash);
      std::string found;
      bool missing_last = false;
      if (!probe.empty() && ResolveIgnoringCase(probe, &found, &missing_last) == ENOENT) {
        return "The directory " + probe + " does not exist";
      }
      start = slash + 1;
    }
    return "";
  }
  if (resolve_error != 0) {
    std::string why = std::string(std::strerror(resolve_error)) + ": " + *host_path;
    if (Denied(resolve_error)) why += " (the night runs as " + EffectiveUserName() + ")";
    return why;
  }
  struct stat st;
  if (error == ELOOP && ::lstat(resolved.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return resolved +
           " is a symbolic link: quorvane opens the files of a BBS where they are, "
           "never through a link at their name";
  }
  if (::stat(resolved.c_str(), &st) != 0) return "";
  if (error == EROFS) {
    return "The file system that holds " + resolved +
           " is mounted read-only: remount it read-write for the night to write there";
  }
  const bool want_directory = !dos_path.empty() && dos_path.back() == '\\';
  if (want_directory) return S_ISDIR(st.st_mode) ? "" : resolved + " is a file, not a directory";
  if (S_ISDIR(st.st_mode)) return resolved + " is a directory";
  if (!S_ISREG(st.st_mode)) return resolved + " is not a regular file";
  if (mode != OpenMode::kReadOnly && (st.st_mode & 0222) == 0) {
    return "Permission denied: the file " + resolved +
           " is read-only, and it must be opened for writing";
  }
  const bool readable = ::faccessat(AT_FDCWD, resolved.c_str(), R_OK, AT_EACCESS) == 0;
  const bool writable = ::faccessat(AT_FDCWD, resolved.c_str(), W_OK, AT_EACCESS) == 0;
  if (Denied(error) || !readable || (mode != OpenMode::kReadOnly && !writable)) {
    return "Permission denied: " + EffectiveUserName() + ", as whom the night runs, may not " +
           (readable ? "write " : "read ") + resolved + BelongsTo(resolved);
  }
  return "";
}

long PosixHost::ProcessId() { return long(::getpid()); }

int PosixHost::WorkAsOwnerOf(std::string_view dos_path, std::string* user) {
  user->clear();
  if (!RunningAsRoot()) return 0;
  const std::optional<std::string> host_path = HostPath(dos_path);
  if (!host_path) return ENOENT;
  std::string found;
  struct stat st;
  // A file that is not there: the open that follows says so. Any other
  // failure to see whose the file is stops the run here, before anything
  // is opened for writing: a night that cannot tell must not go on as
  // root and leave root's files in another user's BBS.
  if (const int error = FindExisting(*host_path, &found); error != 0) {
    return error == ENOENT || error == ENOTDIR ? 0 : error;
  }
  if (::stat(found.c_str(), &st) != 0) {
    const int error = errno;
    return error == ENOENT ? 0 : error;
  }
  if (st.st_uid == 0) return 0;
  // The owner's groups as its login would have them; a number without a
  // name keeps the file's group alone.
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* owner = nullptr;
  ::getpwuid_r(st.st_uid, &entry, buffer.data(), buffer.size(), &owner);
  const gid_t group = owner != nullptr ? owner->pw_gid : st.st_gid;
  std::vector<gid_t> groups{group};
  if (owner != nullptr) {
    int count = 64;
    groups.resize(size_t(count));
    while (::getgrouplist(owner->pw_name, group, groups.data(), &count) < 0) {
      groups.resize(size_t(count) + 64);
      count = int(groups.size());
    }
    groups.resize(size_t(count));
  }
  // Groups first, then the group, then the user: once the user is given
  // up, neither of the others could be changed any more.
  if (::setgroups(groups.size(), groups.data()) != 0) return errno;
  if (::setresgid(group, group, group) != 0) return errno;
  // The user is given up even when a call fails part of the way: asked
  // again.
  g_effective_user_known = false;
  if (::setresuid(st.st_uid, st.st_uid, st.st_uid) != 0) return errno;
  *user = owner != nullptr ? std::string(owner->pw_name) : std::to_string(st.st_uid);
  return 0;
}

int PosixHost::Rename(std::string_view from, std::string_view to) {
  const std::optional<std::string> from_path = HostPath(from), to_path = HostPath(to);
  if (!from_path || !to_path) return ENOENT;
  if (RunningAsRoot() && !(WayIsSettled(*from_path) && WayIsSettled(*to_path))) {
    int from_held = -1, to_held = -1;
    std::string from_leaf, to_leaf, found;
    if (const int error = HoldTheWay(*from_path, &from_held, &from_leaf); error != 0) return error;
    const HeldFd from_dir(from_held);
    if (const int error = HoldTheWay(*to_path, &to_held, &to_leaf); error != 0) return error;
    const HeldFd to_dir(to_held);
    if (const int error = FindEntryAt(from_dir.get(), from_leaf, &found); error != 0) return error;
    return ::renameat(from_dir.get(), found.c_str(), to_dir.get(), to_leaf.c_str()) == 0 ? 0
                                                                                         : errno;
  }
  std::string found;
  if (const int error = FindExisting(*from_path, &found); error != 0) return error;
  return ::rename(found.c_str(), to_path->c_str()) == 0 ? 0 : errno;
}

int PosixHost::SyncDirectoryOf(std::string_view dos_path) {
  const std::optional<std::string> host_path = HostPath(dos_path);
  if (!host_path) return ENOENT;
  std::string found;
  bool last_missing = false;
  if (const int error = ResolveIgnoringCase(*host_path, &found, &last_missing);
      error != 0 && !(error == ENOENT && last_missing)) {
    return error;
  }
  const int fd = ::open(DirectoryOf(found).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int result = 0;
  while (::fsync(fd) != 0) {
    if (errno != EINTR) {
      result = errno;
      break;
    }
  }
  ::close(fd);
  return result;
}

int PosixHost::Erase(std::string_view dos_path) {
  const std::optional<std::string> host_path = HostPath(dos_path);
  if (!host_path) return ENOENT;
  std::string found;
  if (RunningAsRoot() && !WayIsSettled(*host_path)) {
    int held = -1;
    std::string leaf;
    if (const int error = HoldTheWay(*host_path, &held, &leaf); error != 0) return error;
    const HeldFd dir(held);
    if (const int error = FindEntryAt(dir.get(), leaf, &found); error != 0) return error;
    return ::unlinkat(dir.get(), found.c_str(), 0) == 0 ? 0 : errno;
  }
  if (const int error = FindExisting(*host_path, &found); error != 0) return error;
  return ::unlink(found.c_str()) == 0 ? 0 : errno;
}

LocalTime PosixHost::Now() {
  if (!clock_setting_read_) {
    // The setting is read once: a run keeps the clock it started with.
    clock_setting_read_ = true;
    if (const std::optional<std::string> text = GetEnv("QUORVANE_NOW")) {
      fixed_now_ = ReadStamp(*text);
    }
  }
  if (fixed_now_) return *fixed_now_;
  const std::time_t now = std::time(nullptr);
  // Every posting asks; the conversion is done once a second.
  if (now == last_now_) return last_local_;
  std::tm tm{};
  ::localtime_r(&now, &tm);
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second stays in its minute
  last_now_ = now;
  last_local_ = t;
  return t;
}

namespace {
void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed console is no reason to stop the run
    bytes.remove_prefix(size_t(n));
  }
}
}  // namespace

void PosixHost::WriteOut(std::string_view bytes) {
  // Gathered into writes of 64 KiB; a block as large goes out as it
  // stands, after what was gathered before it, not copied first (a
  // listing of a million users is written a block at a time).
  constexpr size_t kGathered = 64 * 1024;
  if (bytes.size() >= kGathered) {
    FlushOut();
    WriteAll(STDOUT_FILENO, bytes);
    return;
  }
  out_.append(bytes);
  if (out_.size() >= kGathered) FlushOut();
}

void PosixHost::WriteErr(std::string_view bytes) {
  FlushOut();  // what stdout shows comes first
  WriteAll(STDERR_FILENO, bytes);
}

void PosixHost::FlushOut() {
  WriteAll(STDOUT_FILENO, out_);
  out_.clear();
}

void EnsureStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free number, which is fd itself.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

bool PosixHost::OutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool PosixHost::ErrIsOut() {
  struct stat out, err;
  if (::fstat(STDOUT_FILENO, &out) != 0 || ::fstat(STDERR_FILENO, &err) != 0) return false;
  return out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

std::optional<std::string> PosixHost::GetEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void PrepareTheProcess() {
  EnsureStandardDescriptors();
  // A write past the file size limit (ulimit -f) fails as a write, with its
  // error number, instead of killing the run between two files.
  std::signal(SIGXFSZ, SIG_IGN);
  // The report is not the job: a reader of standard output that goes away
  // (a pipe into head, a tee that dies) must not stop the run half-way.
  std::signal(SIGPIPE, SIG_IGN);
}

namespace {

// Only what a signal handler may call: write and _exit, with texts made
// before any signal can come.
void SayStoppedAndEnd(int signal_number) {
  static constexpr char kEndTheLine[] = "\n";
  static constexpr char kInterrupted[] =
      "quorvane: stopped by SIGINT: the next night finishes what this one began\n";
  static constexpr char kTerminated[] =
      "quorvane: stopped by SIGTERM: the next night finishes what this one began\n";
  ssize_t ignored = ::write(1, kEndTheLine, sizeof kEndTheLine - 1);
  if (signal_number == SIGINT) {
    ignored = ::write(2, kInterrupted, sizeof kInterrupted - 1);
  } else {
    ignored = ::write(2, kTerminated, sizeof kTerminated - 1);
  }
  (void)ignored;
  ::_exit(128 + signal_number);
}

}  // namespace

void StopSayingSoOnSignals() {
  struct sigaction action {};
  action.sa_handler = SayStoppedAndEnd;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

std::unique_ptr<Host> MakeNativeHost() { return std::make_unique<PosixHost>(); }

}  // namespace quorvane
