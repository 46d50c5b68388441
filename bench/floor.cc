// The floor of one due user's cost on this machine: the same system calls
// as quorvane makes for a due user (two reads of its records, the header
// lock, the header count, the text and header appends and where they
// landed, the index entry, the flag read, the count written, the lock
// released, the log line, the level's two bytes), on files of the same
// kinds in DIR, and nothing else; then each kind of call alone, in a loop.
// Not part of the program: the benchmark's yardstick.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kUsers = 10000;

double MicrosPer(int count, const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
             .count() /
         count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: floor DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  const auto open_file = [&dir](const char* name, int flags) {
    const std::string path = dir + "/" + name;
    ::unlink(path.c_str());
    return ::open(path.c_str(), flags | O_CREAT, 0644);
  };
  const int users = open_file("USERS", O_RDWR), ext = open_file("USERSEXT", O_RDWR);
  const int headers = open_file("MH", O_RDWR | O_APPEND),
            texts = open_file("MT", O_RDWR | O_APPEND);
  const int fast = open_file("FAST", O_RDWR | O_APPEND), flags = open_file("EXPRT", O_RDWR);
  const int counts = open_file("COUNT", O_RDWR), log = open_file("LOG", O_RDWR | O_APPEND);
  char buffer[4096];
  std::memset(buffer, 1, sizeof buffer);
  for (int i = 0; i < kUsers; ++i) {
    if (::pwrite(users, buffer, 128, i * 128LL) != 128 ||
        ::pwrite(ext, buffer, 320, i * 320LL) != 320) {
      return 1;
    }
  }
  if (::pwrite(flags, buffer, 1536, 0) != 1536 || ::pwrite(counts, buffer, 3072, 0) != 3072)
    return 1;

  struct flock lock {};
  lock.l_whence = SEEK_SET;
  bool ok = true;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kUsers; ++i) {
    ok &= ::pread(users, buffer, 128, i * 128LL) == 128;
    ok &= ::pread(ext, buffer, 320, i * 320LL) == 320;
    lock.l_type = F_WRLCK;
    ok &= ::fcntl(headers, F_SETLKW, &lock) == 0;
    struct stat st;
    ok &= ::fstat(headers, &st) == 0;
    ok &= ::write(texts, buffer, 89) == 89 && ::lseek(texts, 0, SEEK_CUR) > 0;
    ok &= ::write(headers, buffer, 186) == 186 && ::lseek(headers, 0, SEEK_CUR) > 0;
    ok &= ::write(fast, buffer, 8) == 8;
    ok &= ::pread(flags, buffer, 1536, 0) == 1536;
    ok &= ::pwrite(counts, buffer, 2, 4) == 2;
    lock.l_type = F_UNLCK;
    ok &= ::fcntl(headers, F_SETLKW, &lock) == 0;
    ok &= ::write(log, buffer, 105) == 105;
    ok &= ::pwrite(users, buffer, 2, i * 128LL + 88) == 2;
  }
  std::printf("sequence %.2f\n", MicrosPer(kUsers, start));

  const auto alone = [&](const char* name, auto call) {
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < kUsers; ++i) call(i);
    std::printf("%s %.2f\n", name, MicrosPer(kUsers, begin));
  };
  alone("getppid", [](int) { ::getppid(); });
  alone("fstat", [&](int) {
    struct stat st;
    ::fstat(headers, &st);
  });
  alone("lseek", [&](int) { ::lseek(texts, 0, SEEK_CUR); });
  alone("pread-128", [&](int i) { ok &= ::pread(users, buffer, 128, i * 128LL) == 128; });
  alone("pwrite-2", [&](int i) { ok &= ::pwrite(users, buffer, 2, i * 128LL + 88) == 2; });
  alone("lock-and-unlock", [&](int) {
    lock.l_type = F_WRLCK;
    ::fcntl(headers, F_SETLKW, &lock);
    lock.l_type = F_UNLCK;
    ::fcntl(headers, F_SETLKW, &lock);
  });
  alone("append-89", [&](int) { ok &= ::write(texts, buffer, 89) == 89; });
  for (const char* name : {"USERS", "USERSEXT", "MH", "MT", "FAST", "EXPRT", "COUNT", "LOG"}) {
    ::unlink((dir + "/" + name).c_str());
  }
  return ok ? 0 : 1;
}
