#include "host/posix_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "host/dos_path.h"

namespace quorvane {
namespace {

class PosixFile : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override {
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

  int Size(uint64_t* size) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return errno;
    *size = uint64_t(st.st_size);
    return 0;
  }

  int Close() override {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Finds the entry of directory dir whose name equals name but for the case
// of a to z. An exact match wins over one that differs in case.
std::optional<std::string> FindEntryIgnoringCase(const std::string& dir, const std::string& name) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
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
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  std::string prefix = (!path.empty() && path[0] == '/') ? "/" : "";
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

int OpenFlags(OpenMode mode) {
  switch (mode) {
    case OpenMode::kReadOnly:
      return O_RDONLY;
    case OpenMode::kCreate:
      return O_RDWR | O_TRUNC;
    case OpenMode::kExisting:
    case OpenMode::kOpenOrCreate:
      return O_RDWR;
  }
  return O_RDWR;
}

// Opens path as it stands (no creation); checks the DOS attributes.
int OpenHostPath(const std::string& path, OpenMode mode, int* fd_out) {
  const int fd = ::open(path.c_str(), OpenFlags(mode) | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  int error = 0;
  if (S_ISDIR(st.st_mode)) {
    error = EISDIR;
  } else if (mode != OpenMode::kReadOnly && (st.st_mode & 0222) == 0) {
    // No write bit at all: the DOS read-only attribute, which holds even
    // for root.
    error = EACCES;
  }
  if (error != 0) {
    ::close(fd);
    return error;
  }
  *fd_out = fd;
  return 0;
}

}  // namespace

PosixHost::PosixHost() = default;

PosixHost::~PosixHost() { FlushOut(); }

int PosixHost::Open(std::string_view dos_path, OpenMode mode, std::unique_ptr<File>* file) {
  const std::optional<std::string> host_path =
      MapDosPath(dos_path, [this](const char* name) { return GetEnv(name); });
  if (!host_path) return ENOENT;
  if (host_path->empty()) return ENOENT;

  int fd = -1;
  int error = OpenHostPath(*host_path, mode, &fd);
  if (error == ENOENT) {
    std::string resolved;
    bool last_missing = false;
    error = ResolveIgnoringCase(*host_path, &resolved, &last_missing);
    if (error == 0) {
      error = OpenHostPath(resolved, mode, &fd);
    } else if (error == ENOENT && last_missing &&
               (mode == OpenMode::kOpenOrCreate || mode == OpenMode::kCreate)) {
      fd = ::open(resolved.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      error = fd < 0 ? errno : 0;
    }
  }
  if (error != 0) return error;
  *file = std::make_unique<PosixFile>(fd);
  return 0;
}

int PosixHost::Erase(std::string_view dos_path) {
  const std::optional<std::string> host_path =
      MapDosPath(dos_path, [this](const char* name) { return GetEnv(name); });
  if (!host_path || host_path->empty()) return ENOENT;
  if (::unlink(host_path->c_str()) == 0) return 0;
  if (errno != ENOENT) return errno;
  std::string resolved;
  bool last_missing = false;
  const int error = ResolveIgnoringCase(*host_path, &resolved, &last_missing);
  if (error != 0) return error;
  return ::unlink(resolved.c_str()) == 0 ? 0 : errno;
}

bool ParseLocalTime(std::string_view text, LocalTime* time) {
  // YYYY-MM-DD HH:MM:SS
  if (text.size() != 19) return false;
  auto number = [&](size_t pos, size_t len, int* value) {
    int v = 0;
    for (size_t i = pos; i < pos + len; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      v = v * 10 + (text[i] - '0');
    }
    *value = v;
    return true;
  };
  LocalTime t;
  if (!number(0, 4, &t.year) || text[4] != '-' || !number(5, 2, &t.month) || text[7] != '-' ||
      !number(8, 2, &t.day) || (text[10] != ' ' && text[10] != 'T') || !number(11, 2, &t.hour) ||
      text[13] != ':' || !number(14, 2, &t.minute) || text[16] != ':' ||
      !number(17, 2, &t.second)) {
    return false;
  }
  static constexpr int kDaysInMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > kDaysInMonth[t.month - 1] ||
      (t.month == 2 && t.day == 29 && !leap) || t.hour > 23 || t.minute > 59 || t.second > 59) {
    return false;
  }
  *time = t;
  return true;
}

bool ClockSettingValid(Host* host) {
  const std::optional<std::string> text = host->GetEnv("QUORVANE_NOW");
  LocalTime time;
  return !text || ParseLocalTime(*text, &time);
}

LocalTime PosixHost::Now() {
  LocalTime fixed;
  if (const std::optional<std::string> text = GetEnv("QUORVANE_NOW")) {
    if (ParseLocalTime(*text, &fixed)) return fixed;
  }
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second stays in its minute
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
  out_.append(bytes);
  if (out_.size() >= 64 * 1024) FlushOut();
}

void PosixHost::WriteErr(std::string_view bytes) {
  FlushOut();  // what stdout shows comes first
  WriteAll(STDERR_FILENO, bytes);
}

void PosixHost::FlushOut() {
  WriteAll(STDOUT_FILENO, out_);
  out_.clear();
}

bool PosixHost::OutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

std::optional<std::string> PosixHost::GetEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace quorvane
