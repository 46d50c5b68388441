#include "host/win32_host.h"

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "host/dos_path.h"
#include "host/error.h"
#include "host/local_time.h"
#include "host/native_host.h"
#include "host/system_errors.h"

namespace quorvane {
namespace {

std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring wide(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), n);
  return wide;
}

// UTF-16 as UTF-8, or in another code page (whose missing characters
// become its default, "?").
std::string Narrow(std::wstring_view wide, UINT code_page = CP_UTF8) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(code_page, 0, wide.data(), int(wide.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string text(size_t(n), '\0');
  WideCharToMultiByte(code_page, 0, wide.data(), int(wide.size()), text.data(), n, nullptr,
                      nullptr);
  return text;
}

int LastError() { return int(GetLastError()); }

// The one byte a whole-file lock takes, far past any record a node locks:
// Windows has no lock of a whole file kept apart from the record locks, so
// the run lock is this byte's. Record locks "to the end" stop short of it.
constexpr uint64_t kWholeFileByte = 0xFFFFFFFF00000000ull;

OVERLAPPED At(uint64_t offset) {
  OVERLAPPED where{};
  where.Offset = DWORD(offset);
  where.OffsetHigh = DWORD(offset >> 32);
  return where;
}

class Win32File : public File {
 public:
  explicit Win32File(HANDLE handle) : handle_(handle) {}
  ~Win32File() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }

  // A read that meets a range a node holds locked fails (Windows' locks
  // keep readers out): the caller sees the lock violation. The end of the
  // file is no error.
  IoResult ReadAt(uint64_t offset, std::span<uint8_t> data) override {
    return Transfer(offset, data.data(), data.size(),
                    [this](void* at, DWORD n, DWORD* moved, OVERLAPPED* where) {
                      return ReadFile(handle_, at, n, moved, where) ||
                             GetLastError() == ERROR_HANDLE_EOF;
                    });
  }

  // A write that moves nothing is a short write: the device took no more.
  IoResult WriteAt(uint64_t offset, std::span<const uint8_t> data) override {
    return Transfer(offset, const_cast<uint8_t*>(data.data()), data.size(),
                    [this](void* at, DWORD n, DWORD* moved, OVERLAPPED* where) {
                      return WriteFile(handle_, at, n, moved, where) != 0;
                    });
  }

  // At the end as it is now: the callers append under the area's lock, so
  // that no writer that locks as the BBS does can append in between.
  IoResult Append(std::span<const uint8_t> data, uint64_t* start) override {
    uint64_t size = 0;
    if (const int error = Size(&size); error != 0) return {error, 0};
    if (start != nullptr) *start = size;
    return WriteAt(size, data);
  }

  int Size(uint64_t* size) override {
    LARGE_INTEGER large{};
    if (!GetFileSizeEx(handle_, &large)) return LastError();
    *size = uint64_t(large.QuadPart);
    return 0;
  }

  int TryLockExclusive() override { return Lock(kWholeFileByte, 1, LockKind::kExclusive); }

  int Sync() override { return FlushFileBuffers(handle_) ? 0 : LastError(); }

  int ProbeExclusive() override {
    if (const int error = TryLockExclusive(); error != 0) return error;
    return Unlock(kWholeFileByte, 1);
  }

  int TryLockRange(uint64_t offset, uint64_t length, LockKind kind) override {
    return Lock(offset, Length(offset, length), kind);
  }
  int UnlockRange(uint64_t offset, uint64_t length) override {
    return Unlock(offset, Length(offset, length));
  }
  int ProbeRange(uint64_t offset, uint64_t length, LockKind kind) override {
    if (const int error = TryLockRange(offset, length, kind); error != 0) return error;
    return UnlockRange(offset, length);
  }

  int Links(uint64_t* count) override {
    FILE_STANDARD_INFO info{};
    if (!GetFileInformationByHandleEx(handle_, FileStandardInfo, &info, sizeof info)) {
      return LastError();
    }
    // A file erased while we hold it open keeps its name until the last
    // handle goes: to us it has none.
    *count = info.DeletePending ? 0 : uint64_t(info.NumberOfLinks);
    return 0;
  }

  int Identify(FileIdentity* identity) override {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle_, &info)) return LastError();
    identity->device = info.dwVolumeSerialNumber;
    identity->inode = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return 0;
  }

  int Close() override {
    const BOOL closed = CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return closed ? 0 : LastError();
  }

 private:
  // Moves size bytes at offset by call (ReadFile or WriteFile at a place),
  // a gigabyte at most a call, until all are moved, nothing more moves (the
  // end of the file, a full device) or a call fails.
  template <typename Call>
  static IoResult Transfer(uint64_t offset, uint8_t* data, size_t size, Call call) {
    IoResult result;
    while (result.bytes < size) {
      OVERLAPPED where = At(offset + result.bytes);
      DWORD moved = 0;
      const DWORD want = DWORD(std::min<size_t>(size - result.bytes, 1u << 30));
      if (!call(data + result.bytes, want, &moved, &where)) {
        result.error = LastError();
        break;
      }
      if (moved == 0) break;
      result.bytes += moved;
    }
    return result;
  }
  // A lock "to the end of the file however long it grows" ends short of
  // the whole-file byte.
  static uint64_t Length(uint64_t offset, uint64_t length) {
    return length != 0 ? length : kWholeFileByte - offset;
  }
  int Lock(uint64_t offset, uint64_t length, LockKind kind) {
    OVERLAPPED where = At(offset);
    const DWORD flags =
        LOCKFILE_FAIL_IMMEDIATELY | (kind == LockKind::kExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (LockFileEx(handle_, flags, 0, DWORD(length), DWORD(length >> 32), &where)) return 0;
    const int error = LastError();
    return error == ERROR_IO_PENDING ? ERROR_LOCK_VIOLATION : error;
  }
  int Unlock(uint64_t offset, uint64_t length) {
    OVERLAPPED where = At(offset);
    return UnlockFileEx(handle_, 0, DWORD(length), DWORD(length >> 32), &where) ? 0 : LastError();
  }

  HANDLE handle_;
};

// What is at path now: nothing (ERROR_FILE_NOT_FOUND), a directory, a link
// (a reparse point), or a file.
int Attributes(const std::wstring& path, DWORD* attributes) {
  *attributes = GetFileAttributesW(path.c_str());
  return *attributes == INVALID_FILE_ATTRIBUTES ? LastError() : 0;
}

// What an existing name refuses an open in mode for, by its attributes (0:
// nothing): a directory is no file, a link is never written through, a
// read-only file is not opened for writing.
int RefusalOf(DWORD attributes, OpenMode mode) {
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return ERROR_DIRECTORY;
  if (mode == OpenMode::kReadOnly) return 0;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return kLinkRefused;
  if (attributes & FILE_ATTRIBUTE_READONLY) return ERROR_ACCESS_DENIED;
  return 0;
}

HANDLE OpenHandle(const std::wstring& path, OpenMode mode, DWORD disposition) {
  const DWORD access = mode == OpenMode::kReadOnly ? GENERIC_READ : (GENERIC_READ | GENERIC_WRITE);
  // The BBS's nodes keep these files open: every open shares reading,
  // writing and erasing with them. A write open takes the name itself, not
  // what a link at it points to.
  const DWORD flags =
      FILE_ATTRIBUTE_NORMAL | (mode == OpenMode::kReadOnly ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, disposition, flags, nullptr);
}

}  // namespace

Win32Host::Win32Host() = default;

Win32Host::~Win32Host() { FlushOut(); }

std::optional<std::string> Win32Host::HostPath(std::string_view dos_path) {
  if (dos_path.find('\0') != std::string_view::npos) return std::nullopt;
  // A drive with its variable set is mapped, as on POSIX; one without is
  // the drive Windows knows, its path kept in its DOS meaning ('..' at the
  // root stays there) by mapping it onto itself.
  std::optional<std::string> path = MapDosPath(dos_path, [this](const char* name) {
    if (std::optional<std::string> value = GetEnv(name); value && !value->empty()) return value;
    const std::string_view variable(name);
    return std::optional<std::string>(std::string(1, variable.back()) + ":");
  });
  if (!path || path->empty()) return std::nullopt;
  for (char& c : *path) {
    if (c == '/') c = '\\';
  }
  return path;
}

int Win32Host::Open(std::string_view dos_path, OpenMode mode, std::unique_ptr<File>* file) {
  const std::optional<std::string> host_path = HostPath(dos_path);
  if (!host_path) return ERROR_FILE_NOT_FOUND;
  const std::wstring path = Wide(*host_path);
  DWORD attributes = 0;
  const int looked = Attributes(path, &attributes);
  if (looked == 0) {
    if (const int refused = RefusalOf(attributes, mode); refused != 0) return refused;
  }
  DWORD disposition = OPEN_EXISTING;
  if (mode == OpenMode::kOpenOrCreate) disposition = OPEN_ALWAYS;
  if (mode == OpenMode::kReplace) {
    if (looked == 0 && !DeleteFileW(path.c_str())) return LastError();
    disposition = CREATE_NEW;
  }
  HANDLE handle = OpenHandle(path, mode, disposition);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  // Regular files only: a device (CON, NUL, a port) is none.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return ERROR_BAD_FILE_TYPE;
  }
  *file = std::make_unique<Win32File>(handle);
  return 0;
}

int Win32Host::Erase(std::string_view dos_path) {
  const std::optional<std::string> host_path = HostPath(dos_path);
  if (!host_path) return ERROR_FILE_NOT_FOUND;
  return DeleteFileW(Wide(*host_path).c_str()) ? 0 : LastError();
}

int Win32Host::Rename(std::string_view from, std::string_view to) {
  const std::optional<std::string> from_path = HostPath(from), to_path = HostPath(to);
  if (!from_path || !to_path) return ERROR_FILE_NOT_FOUND;
  // One step, the old name replaced, on the disk before it returns.
  return MoveFileExW(Wide(*from_path).c_str(), Wide(*to_path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? 0
             : LastError();
}

int Win32Host::SyncDirectoryOf(std::string_view) {
  // NTFS makes a directory's names durable through its own journal, and a
  // rename is written through (MOVEFILE_WRITE_THROUGH): nothing to sync.
  return 0;
}

int Win32Host::CheckDirectory(std::string_view dos_path) {
  const std::optional<std::string> host_path = HostPath(dos_path);
  if (!host_path) return ERROR_PATH_NOT_FOUND;
  DWORD attributes = 0;
  if (const int error = Attributes(Wide(*host_path), &attributes); error != 0) return error;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : ERROR_DIRECTORY;
}

int Win32Host::ListDirectory(std::string_view dos_path, std::vector<std::string>* names) {
  const std::optional<std::string> host_path = HostPath(dos_path);
  if (!host_path) return ERROR_PATH_NOT_FOUND;
  std::wstring pattern = Wide(*host_path);
  if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    const int error = LastError();
    return error == ERROR_FILE_NOT_FOUND ? 0 : error;
  }
  names->clear();
  do {
    const std::wstring_view name(found.cFileName);
    if (name != L"." && name != L"..") names->push_back(Narrow(name));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return 0;
}

int Win32Host::CheckOpen(std::string_view dos_path, OpenMode mode) {
  const std::optional<std::string> host_path = HostPath(dos_path);
  if (!host_path) return ERROR_FILE_NOT_FOUND;
  const std::wstring path = Wide(*host_path);
  DWORD attributes = 0;
  const int looked = Attributes(path, &attributes);
  if (looked != 0) {
    if (!IsNotFound(looked) || !OpenModeCreates(mode)) return looked;
    // Creatable when its directory is there.
    const size_t slash = host_path->rfind('\\');
    if (slash == std::string::npos) return 0;
    return CheckDirectory(dos_path.substr(0, dos_path.rfind('\\') + 1));
  }
  if (const int refused = RefusalOf(attributes, mode); refused != 0) return refused;
  // Opened as asked, existing only (nothing created), and let go.
  HANDLE handle =
      OpenHandle(path, mode == OpenMode::kReadOnly ? mode : OpenMode::kExisting, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  CloseHandle(handle);
  return 0;
}

namespace {

// The volume's serial number and the file index of what path names,
// opened with no access asked and every sharing allowed (a look that no
// node's open keeps out), with flags.
int IdentityAt(const std::string& path, DWORD flags, FileIdentity* identity) {
  HANDLE handle =
      CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL got = GetFileInformationByHandle(handle, &info);
  CloseHandle(handle);
  if (!got) return LastError();
  identity->device = info.dwVolumeSerialNumber;
  identity->inode = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return 0;
}

}  // namespace

int Win32Host::Identify(std::string_view dos_path, FileIdentity* identity) {
  const std::optional<std::string> host_path = HostPath(dos_path);
  if (!host_path) return ERROR_FILE_NOT_FOUND;
  DWORD attributes = 0;
  if (const int error = Attributes(Wide(*host_path), &attributes); error != 0) return error;
  const size_t slash = host_path->rfind('\\');
  const std::string dir = slash == std::string::npos ? "." : host_path->substr(0, slash + 1);
  if (const int error = IdentityAt(dir, FILE_FLAG_BACKUP_SEMANTICS, identity); error != 0) {
    return error;
  }
  identity->host_path = FullPath(dos_path.substr(0, dos_path.rfind('\\') + 1));
  while (identity->host_path.size() > 3 && identity->host_path.back() == '\\') {
    identity->host_path.pop_back();
  }
  return 0;
}

int Win32Host::IdentifyFile(std::string_view dos_path, FileIdentity* identity) {
  const std::optional<std::string> host_path = HostPath(dos_path);
  if (!host_path) return ERROR_FILE_NOT_FOUND;
  // What the name leads to, as the open did: a file only read (USERSEXT.BBS)
  // is opened through a link at its name, and is the file the link leads
  // to. Backup semantics: a directory put at the name is told too.
  return IdentityAt(*host_path, FILE_FLAG_BACKUP_SEMANTICS, identity);
}

std::string Win32Host::FullPath(std::string_view dos_path) {
  const std::optional<std::string> host_path = HostPath(dos_path);
  if (!host_path) return "";
  const std::wstring path = Wide(*host_path);
  wchar_t full[MAX_PATH * 4];
  const DWORD n = GetFullPathNameW(path.c_str(), DWORD(std::size(full)), full, nullptr);
  if (n == 0 || n >= std::size(full)) return *host_path;
  return Narrow(std::wstring_view(full, n));
}

std::string Win32Host::ExplainOpenFailure(std::string_view dos_path, OpenMode mode, int error) {
  const std::string path = FullPath(dos_path);
  if (path.empty()) return "";
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return "The file " + path + " does not exist";
    case ERROR_PATH_NOT_FOUND:
      return "A directory of " + path + " does not exist";
    case ERROR_DIRECTORY:
      return path + " is a directory";
    case ERROR_BAD_FILE_TYPE:
      return path + " is not a regular file";
    case ERROR_ACCESS_DENIED: {
      DWORD attributes = 0;
      if (mode != OpenMode::kReadOnly && Attributes(Wide(*HostPath(dos_path)), &attributes) == 0 &&
          (attributes & FILE_ATTRIBUTE_READONLY)) {
        return "Permission denied: the file " + path +
               " is read-only, and it must be opened for writing";
      }
      return "Permission denied: " + path;
    }
    default:
      return ErrorText(error) + ": " + path;
  }
}

LocalTime Win32Host::Now() {
  if (!clock_setting_read_) {
    // The setting is read once: a run keeps the clock it started with.
    clock_setting_read_ = true;
    if (const std::optional<std::string> text = GetEnv("QUORVANE_NOW"))
      fixed_now_ = ReadStamp(*text);
  }
  if (fixed_now_) return *fixed_now_;
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return LocalTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

uint64_t Win32Host::MonotonicMillis() { return GetTickCount64(); }

void Win32Host::SleepMillis(unsigned millis) { Sleep(millis); }

long Win32Host::ProcessId() { return long(GetCurrentProcessId()); }

namespace {

// Writes UTF-8 bytes to a standard handle: to a console as UTF-16, so that
// the report's characters show whatever the console's code page; to a file
// or a pipe as they are, the same bytes as on Linux.
void WriteTo(DWORD which, std::string_view bytes) {
  HANDLE handle = GetStdHandle(which);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr || bytes.empty()) return;
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) {
    const std::wstring wide = Wide(bytes);
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), DWORD(wide.size()), &written, nullptr);
    return;
  }
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), DWORD(bytes.size()), &written, nullptr) || written == 0) {
      return;  // the report is not the job
    }
    bytes.remove_prefix(written);
  }
}

}  // namespace

void Win32Host::WriteOut(std::string_view bytes) {
  out_.append(bytes);
  if (out_.size() >= 64 * 1024) FlushOut();
}

void Win32Host::WriteErr(std::string_view bytes) {
  FlushOut();
  WriteTo(STD_ERROR_HANDLE, bytes);
}

void Win32Host::FlushOut() {
  WriteTo(STD_OUTPUT_HANDLE, out_);
  out_.clear();
}

bool Win32Host::OutIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool Win32Host::ErrIsOut() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(out, &mode) && GetConsoleMode(err, &mode)) return true;
  BY_HANDLE_FILE_INFORMATION a{}, b{};
  return GetFileInformationByHandle(out, &a) && GetFileInformationByHandle(err, &b) &&
         a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

std::optional<std::string> Win32Host::GetEnv(const char* name) {
  const std::wstring wide = Wide(name);
  const DWORD n = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(wide.c_str(), value.data(), n);
  value.resize(got);
  return Narrow(value);
}

std::string Win32Host::AsLocalText(std::string_view utf8) {
  std::string lines;
  lines.reserve(utf8.size() + utf8.size() / 32);
  for (const char c : utf8) {
    if (c == '\n') lines += '\r';
    lines += c;
  }
  UINT code_page = GetConsoleOutputCP();
  if (code_page == 0) code_page = GetOEMCP();
  if (code_page == CP_UTF8) return lines;
  return Narrow(Wide(lines), code_page);
}

namespace {

// Ctrl-C or Ctrl-Break at the console: said once, then the process ends as
// a kill would end it (the journal makes that safe).
BOOL WINAPI SayStoppedAndEnd(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  static constexpr char kStopped[] =
      "\r\nquorvane: stopped by Ctrl-C: the next night finishes what this one began\r\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), kStopped, DWORD(sizeof kStopped - 1), &written,
            nullptr);
  ExitProcess(130);
}

}  // namespace

void StopSayingSoOnSignals() { SetConsoleCtrlHandler(SayStoppedAndEnd, TRUE); }

void PrepareTheProcess() {
  // No box of the system's own for a drive that is not ready: the error
  // comes back to the run, which says it.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // A console shows the report's colours as a terminal does (the console
  // only: a file or a pipe never gets them, see Console).
  constexpr DWORD kVirtualTerminal = 0x0004;  // ENABLE_VIRTUAL_TERMINAL_PROCESSING
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(out, &mode) && !SetConsoleMode(out, mode | kVirtualTerminal)) {
    // The console of a Windows before 10 (Vista, 7, 8) would show the colours'
    // escapes as text: the report goes without colours there, as NO_COLOR asks.
    SetEnvironmentVariableW(L"NO_COLOR", L"1");
  }
}

std::unique_ptr<Host> MakeNativeHost() { return std::make_unique<Win32Host>(); }

}  // namespace quorvane
