// The floor of a due user's cost on this machine: the same system calls as
// quorvane makes for a batch of due users, on files of the same kinds in
// DIR, and nothing else. A batch of kBatch users: the area's lock, one range
// lock of each user file, one read of each over the batch, the header count
// (lseek, not fstat), the text file's room looked at, the intents written
// and synced, the room looked at again, the texts appended and synced, the
// headers appended and synced, the index entries appended and synced, the
// flag read, the count's word locked, the headers counted, the count
// written and synced, its word let go, the posted line written (it rides
// on the journal's next sync), the user files known to be still those of
// their names, each user's two bytes of level, USERS.BBS synced, the user
// files known again, the done line, the locks released. After the
// batches, the SysOp's summary: its work file made, written and read back,
// its text, header, index entry and count each written and synced, the
// work file removed, the night's last lines. Then each kind of call alone,
// in a loop. Not part of the program: the benchmark's yardstick.
//
// INTENT, POSTED and DONE, when given, are the lengths of a user's intent
// line and of a batch's posted and done lines in quorvane's journal, TEXT
// and WORK those of the summary's text and of its work file, so that the
// floor writes and syncs as many bytes as a night does (64, 48, 40, 0 and
// 0 when not given: no summary). STRIDE, when given, is how many records
// lie from one due user to the next (1 when not given: every record due):
// a batch then locks and reads the span of its users' records, and writes
// each level where its user lies, as a night does in a tree where few are
// due.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kUsers = 10240;
constexpr int kBatch = 1024;

// The processor time this process has had, in user space and in the
// kernel, in microseconds.
std::pair<double, double> CpuMicros() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto micros = [](const timeval& t) { return t.tv_sec * 1e6 + double(t.tv_usec); };
  return {micros(usage.ru_utime), micros(usage.ru_stime)};
}

double MicrosPer(int count, const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
             .count() /
         count;
}

bool Lock(int fd, short type, off_t start, off_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  return ::fcntl(fd, F_SETLK, &lock) == 0;
}

// The look that the user files are still those of their names: each
// one's fstat against an lstat of its name.
bool StillAtTheirPaths(int users, const std::string& users_path, int ext,
                       const std::string& ext_path) {
  bool same = true;
  for (const auto& [fd, path] : {std::pair(users, &users_path), std::pair(ext, &ext_path)}) {
    struct stat opened, now;
    same &= ::fstat(fd, &opened) == 0 && ::lstat(path->c_str(), &now) == 0 &&
            opened.st_ino == now.st_ino && opened.st_dev == now.st_dev;
  }
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 7 && argc != 8) {
    std::fprintf(stderr, "usage: floor DIR [INTENT POSTED DONE TEXT WORK [STRIDE]]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const auto length = [&](int i, int otherwise) {
    return argc > i ? std::atoi(argv[i]) : otherwise;
  };
  const long long stride = length(7, 1);
  if (stride < 1 || stride > 100) {
    std::fprintf(stderr, "floor: a stride runs from 1 to 100 records\n");
    return 2;
  }
  const int intent = length(2, 64), posted = length(3, 48), done = length(4, 40);
  const int summary_text = length(5, 0), summary_work = length(6, 0);
  for (const int bytes : {intent, posted, done}) {
    if (bytes < 1 || bytes > 320) {
      std::fprintf(stderr, "floor: a line's length runs from 1 to 320\n");
      return 2;
    }
  }
  for (const int bytes : {summary_text, summary_work}) {
    if (bytes < 0 || bytes > (1 << 24)) {
      std::fprintf(stderr, "floor: a summary runs from 0 to 16 MiB\n");
      return 2;
    }
  }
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
  const std::string users_path = dir + "/USERS", ext_path = dir + "/USERSEXT";
  const int sysop_headers = open_file("MH2", O_RDWR | O_APPEND),
            sysop_texts = open_file("MT2", O_RDWR | O_APPEND);
  std::vector<char> buffer(
      std::max<size_t>(size_t(kBatch * stride * 320), std::max(summary_text, summary_work)), 1);
  for (long long i = 0; i < kUsers * stride; ++i) {
    if (::pwrite(users, buffer.data(), 128, i * 128LL) != 128 ||
        ::pwrite(ext, buffer.data(), 320, i * 320LL) != 320) {
      return 1;
    }
  }
  if (::pwrite(flags, buffer.data(), 1536, 0) != 1536 ||
      ::pwrite(counts, buffer.data(), 3072, 0) != 3072) {
    return 1;
  }
  ::fsync(users);

  bool ok = true;
  const auto cpu_before = CpuMicros();
  const auto start = std::chrono::steady_clock::now();
  for (int first = 0; first < kUsers; first += kBatch) {
    const char* data = buffer.data();
    ok &= Lock(headers, F_WRLCK, 0, 0);
    // The span of the batch's records: from its first user's to past its last's.
    const long long from = first * stride, span = kBatch * stride;
    ok &= Lock(users, F_WRLCK, from * 128, span * 128);
    ok &= Lock(ext, F_RDLCK, from * 320, span * 320);
    ok &= ::pread(users, buffer.data(), size_t(span * 128), from * 128) == span * 128;
    ok &= ::pread(ext, buffer.data(), size_t(span * 320), from * 320) == span * 320;
    ok &= ::lseek(headers, 0, SEEK_END) >= 0;
    ok &= ::lseek(texts, 0, SEEK_END) >= 0;
    ok &= ::write(log, data, kBatch * intent) == kBatch * intent && ::fdatasync(log) == 0;
    ok &= ::lseek(texts, 0, SEEK_END) >= 0;
    ok &= ::write(texts, data, kBatch * 89) == kBatch * 89 && ::lseek(texts, 0, SEEK_CUR) > 0;
    ok &= ::fdatasync(texts) == 0;
    ok &= ::write(headers, data, kBatch * 186) == kBatch * 186 && ::lseek(headers, 0, SEEK_CUR) > 0;
    ok &= ::fdatasync(headers) == 0;
    ok &= ::write(fast, data, kBatch * 8) == kBatch * 8 && ::fdatasync(fast) == 0;
    ok &= ::pread(flags, buffer.data(), 1536, 0) == 1536;
    ok &= Lock(counts, F_WRLCK, 4, 2) && ::lseek(headers, 0, SEEK_END) >= 0;
    ok &= ::pwrite(counts, data, 2, 4) == 2 && ::fdatasync(counts) == 0;
    ok &= Lock(counts, F_UNLCK, 4, 2);
    ok &= ::write(log, data, posted) == posted;
    ok &= StillAtTheirPaths(users, users_path, ext, ext_path);
    for (int i = first; i < first + kBatch; ++i) {
      ok &= ::pwrite(users, data, 2, i * stride * 128 + 88) == 2;
    }
    ok &= ::fdatasync(users) == 0;
    ok &= StillAtTheirPaths(users, users_path, ext, ext_path);
    ok &= ::write(log, data, done) == done;
    ok &= Lock(ext, F_UNLCK, from * 320, span * 320);
    ok &= Lock(users, F_UNLCK, from * 128, span * 128);
    ok &= Lock(headers, F_UNLCK, 0, 0);
  }
  if (summary_text > 0) {
    const std::string work = dir + "/WORK";
    ::unlink(work.c_str());
    const int file = ::open(work.c_str(), O_RDWR | O_CREAT | O_EXCL, 0664);
    ok &= file >= 0 && Lock(file, F_WRLCK, 0, 0);
    ok &= ::pwrite(file, buffer.data(), summary_work, 0) == summary_work;
    ok &= ::pread(file, buffer.data(), summary_work, 0) == summary_work;
    ok &= ::lseek(sysop_headers, 0, SEEK_END) >= 0;
    ok &= ::write(sysop_texts, buffer.data(), summary_text) == summary_text;
    ok &= ::lseek(sysop_texts, 0, SEEK_CUR) > 0 && ::fdatasync(sysop_texts) == 0;
    ok &= ::write(sysop_headers, buffer.data(), 186) == 186;
    ok &= ::lseek(sysop_headers, 0, SEEK_CUR) > 0 && ::fdatasync(sysop_headers) == 0;
    ok &= ::write(fast, buffer.data(), 8) == 8 && ::fdatasync(fast) == 0;
    ok &= ::pread(flags, buffer.data(), 1536, 0) == 1536;
    ok &= ::pwrite(counts, buffer.data(), 2, 2) == 2 && ::fdatasync(counts) == 0;
    ok &= ::close(file) == 0 && ::unlink(work.c_str()) == 0;
    ok &= ::write(log, buffer.data(), 2 * done) == 2 * done;
  }
  std::printf("sequence %.2f\n", MicrosPer(kUsers, start));
  const auto cpu_after = CpuMicros();
  std::printf("sequence-user %.3f\nsequence-system %.3f\n",
              (cpu_after.first - cpu_before.first) / kUsers,
              (cpu_after.second - cpu_before.second) / kUsers);

  const auto alone = [&](const char* name, int count, auto call) {
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) call(i);
    std::printf("%s %.2f\n", name, MicrosPer(count, begin));
  };
  alone("getppid", kUsers, [](int) { ::getppid(); });
  alone("fstat", kUsers, [&](int) {
    struct stat st;
    ::fstat(headers, &st);
  });
  alone("lseek", kUsers, [&](int) { ::lseek(texts, 0, SEEK_END); });
  alone("pwrite-2", kUsers,
        [&](int i) { ok &= ::pwrite(users, buffer.data(), 2, (i % kUsers) * 128LL + 88) == 2; });
  alone("fdatasync", 200,
        [&](int) { ok &= ::write(log, buffer.data(), 40) == 40 && ::fdatasync(log) == 0; });
  for (const char* name :
       {"USERS", "USERSEXT", "MH", "MT", "FAST", "EXPRT", "COUNT", "LOG", "MH2", "MT2"}) {
    ::unlink((dir + "/" + name).c_str());
  }
  return ok ? 0 : 1;
}
