// A second Windows process that plays a BBS node: it locks bytes OFFSET to
// OFFSET + LENGTH - 1 of FILE with LockFileEx, as a node locks the record
// of a user who is online, prints "locked", and holds the lock until a line
// arrives on its standard input (or the input ends).
//   win_lock_holder FILE OFFSET LENGTH
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: win_lock_holder FILE OFFSET LENGTH\n");
    return 2;
  }
  HANDLE file = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  const unsigned long long offset = std::strtoull(argv[2], nullptr, 10);
  const unsigned long long length = std::strtoull(argv[3], nullptr, 10);
  OVERLAPPED where{};
  where.Offset = DWORD(offset);
  where.OffsetHigh = DWORD(offset >> 32);
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, DWORD(length),
                  DWORD(length >> 32), &where)) {
    return 4;
  }
  std::printf("locked\n");
  std::fflush(stdout);
  char line[16];
  std::fgets(line, sizeof line, stdin);
  return 0;
}
