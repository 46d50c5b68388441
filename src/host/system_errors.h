// The system's error numbers that the hosts give and the tests' hosts
// fail with: a file that is not there, an open for writing refused because
// the name is a link, an I/O error, a full disk, a lock another holds, and
// a directory link not followed. For the hosts and the tests only: every
// other layer asks error.h's questions (IsNotFound, IsLinkRefused,
// HeldByAnother) instead of naming a system's number.
#ifndef QUORVANE_HOST_SYSTEM_ERRORS_H_
#define QUORVANE_HOST_SYSTEM_ERRORS_H_

namespace quorvane {

#ifdef _WIN32
inline constexpr int kNotFound = 2;            // ERROR_FILE_NOT_FOUND
inline constexpr int kLinkRefused = 681;       // ERROR_STOPPED_ON_SYMLINK
inline constexpr int kIoError = 1117;          // ERROR_IO_DEVICE
inline constexpr int kLockHeld = 33;           // ERROR_LOCK_VIOLATION
inline constexpr int kDiskFull = 112;          // ERROR_DISK_FULL
inline constexpr int kLinkNotFollowed = 1920;  // ERROR_CANT_ACCESS_FILE (never given there)
inline constexpr int kFileReplaced = 1006;     // ERROR_FILE_INVALID
#else
inline constexpr int kNotFound = 2;      // ENOENT
inline constexpr int kLinkRefused = 40;  // ELOOP
inline constexpr int kIoError = 5;       // EIO
inline constexpr int kLockHeld = 11;     // EAGAIN
inline constexpr int kDiskFull = 28;     // ENOSPC
// Run as root, a directory link on the way that another user owns (see
// the POSIX host): ENOLINK, which no operation of ours meets otherwise.
inline constexpr int kLinkNotFollowed = 67;
// A file the run holds open that another file has replaced at its name:
// ESTALE, the open file no longer the one of its name.
inline constexpr int kFileReplaced = 116;
#endif

}  // namespace quorvane

#endif  // QUORVANE_HOST_SYSTEM_ERRORS_H_
