/*
 * Builds scratch BBS trees of random filler with known fields, runs the program on them, and reads
 * the files back to judge what it did. A run goes either through a child process, whose output is
 * captured in files, or through a call in this process on a host with a fake clock; both end in a
 * RunResult. User and message files are read, rewritten and purged here in their raw layouts, so a
 * test can act as another program between runs. The expectation helpers compare messages, user
 * records and journal after a stop and after the nights that follow. Node is a forked second
 * process that keeps step with the test over two pipes, mostly to hold locks.
 */
#include "test_support.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "bbsdata/bbs_files.h"
#include "bbsdata/records.h"
#include "driver/run.h"
#include "host/local_time.h"
#include "host/native_host.h"
#include "journal/line_format.h"
#include "msgbase/base_check.h"

namespace qt {

// Posts through the program's own MessageBase as a batch of one, so at(0) is the number of that
// one message. The area's lock is held from before the batch is built until after it is posted.
uint16_t PostOne(quorvane::MessageBase* base, const quorvane::Envelope& envelope,
                 const std::vector<std::string>& lines) {
  quorvane::AreaLock lock = base->LockArea(envelope.area);
  quorvane::OutgoingBatch batch;
  batch.Add(envelope, lines);
  const uint16_t number = base->PostBatch(lock, batch).at(0);
  lock.Release();
  return number;
}

namespace fs = std::filesystem;

TempDir::TempDir() {
  // A name nobody else has: made exclusively, tried again when taken.
  static std::mt19937_64 names(std::random_device{}());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "quorvane-test-%012llx",
                  static_cast<unsigned long long>(names() & 0xFFFFFFFFFFFFull));
    const fs::path path = fs::temp_directory_path() / name;
    std::error_code ec;
    // create_directory returns false without an error when the name exists, so a taken name leads
    // to the next attempt and an existing directory is not shared.
    if (fs::create_directory(path, ec) && !ec) {
      fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace, ec);
      path_ = path.string();
      return;
    }
  }
  throw std::runtime_error("no scratch directory could be made");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Read-only files and directories made by a test must not stop the clean-up.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Rights are added before increment steps into the entry, so a directory closed by a test can
    // still be entered. A failure here does not end the walk, since increment sets ec anew.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

// Throws when the file cannot be opened; an empty file gives empty Bytes. Where absence is
// allowed, callers ask FileExists first.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string ReadText(const std::string& path) {
  const Bytes bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteText(const std::string& path, const std::string& text) {
  WriteFile(path, Bytes(text.begin(), text.end()));
}

bool FileExists(const std::string& path) { return fs::exists(path); }

void MakeDirs(const std::string& path) { fs::create_directories(path); }

// Maps each regular file's relative path to its contents, so comparing two snapshots shows added,
// lost and changed files at once. Directories themselves leave no entry.
std::map<std::string, Bytes> Snapshot(const std::string& dir) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) {
      // Named with "/" on every system, as the tests name them.
      files[fs::relative(entry.path(), dir).generic_string()] = ReadFile(entry.path().string());
    }
  }
  return files;
}

// Leaves out the journal and its archive, so that two states that differ only in what runs logged
// compare equal.
std::map<std::string, Bytes> SnapshotWithoutLog(const std::string& dir) {
  std::map<std::string, Bytes> files = Snapshot(dir);
  files.erase("EZY/USERS/QUORVANE.LOG");
  files.erase("EZY/USERS/QUORVANE.OLD");
  return files;
}

// Packs a date as year since 1980, month and day, the last two counted from 0. 2026-12-22 gives
// 46<<9 | 11<<5 | 21 = 0x5D75. Stamp counts month and day from 1, so the two forms must not be
// mixed.
uint16_t RegoWord(int year, int month, int day) {
  return uint16_t(((year - 1980) << 9) | ((month - 1) << 5) | (day - 1));
}

namespace {

// Writes a length byte and then the characters; what follows them in the field keeps its filler.
// The caller keeps the text within the field, as nothing is cut here.
void PutCounted(Bytes* record, size_t offset, const std::string& text) {
  (*record)[offset] = uint8_t(text.size());
  for (size_t i = 0; i < text.size(); ++i) (*record)[offset + 1 + i] = uint8_t(text[i]);
}

void PutWord(Bytes* record, size_t offset, uint16_t value) {
  (*record)[offset] = uint8_t(value);
  (*record)[offset + 1] = uint8_t(value >> 8);
}

}  // namespace

// The same seed and the same order of calls give the same filler, so a failing tree can be built
// again. A new draw in between changes the bytes that come after it.
BbsTree::BbsTree(uint32_t seed) : random_(seed) {}

Bytes BbsTree::RandomBytes(size_t n) {
  Bytes bytes(n);
  for (uint8_t& b : bytes) b = uint8_t(random_());
  return bytes;
}

// Offsets below are the BBS's layouts, written out independently of the
// program's own constants so that a wrong constant there shows here.
Bytes BbsTree::ConfigRecord(const std::string& msg_base, const std::string& user_base) {
  // Noise around the set fields means that a read at a wrong offset gives garbage rather than a
  // plausible zero.
  Bytes record = RandomBytes(6144);
  PutCounted(&record, 452, msg_base);
  PutCounted(&record, 757, user_base);
  return record;
}

// Each counted field starts where the one before it ends, which sets the longest text: 8
// characters at 0, 40 at 9, then 35 each at 50, 86 and 122, up to the byte at 158.
Bytes BbsTree::ConstantRecord(const std::string& version_text, bool multi) {
  Bytes record = RandomBytes(1511);
  PutCounted(&record, 0, version_text);
  PutCounted(&record, 9, bbs_name);
  PutCounted(&record, 50, sysop_name);
  PutCounted(&record, 86, sysop_alias);
  PutCounted(&record, 122, bbs_location);
  // Any value from 1 to 255 stands for multiline, so a program that tests for exactly 1 is caught.
  record[158] = multi ? uint8_t(1 + random_() % 255) : 0;
  return record;
}

Bytes BbsTree::UserRecord(const User& user) {
  Bytes record = RandomBytes(128);
  PutCounted(&record, 0, user.name);
  PutCounted(&record, 36, user.alias);
  PutWord(&record, 88, user.security);
  // The flags' other bits stay random filler; bit 0 marks a deleted record.
  record[90] = uint8_t((record[90] & ~1) | (user.deleted ? 1 : 0));
  return record;
}

// The second half of a user: the location and the RegoDate word, in the form RegoWord makes, at
// bytes 130 and 131.
Bytes BbsTree::UserExtRecord(const User& user) {
  Bytes record = RandomBytes(320);
  PutCounted(&record, 0, user.location);
  PutWord(&record, 130, user.rego);
  return record;
}

// Record r of one file and record r of the other are the same user. Both are filled in one pass to
// keep them in step, which ReadPairs relies on.
void BbsTree::WriteUsers(const std::vector<User>& users) {
  Bytes users_bytes, ext_bytes;
  for (const User& user : users) {
    const Bytes u = UserRecord(user);
    const Bytes e = UserExtRecord(user);
    users_bytes.insert(users_bytes.end(), u.begin(), u.end());
    ext_bytes.insert(ext_bytes.end(), e.begin(), e.end());
  }
  WriteFile(users_path(), users_bytes);
  WriteFile(users_ext_path(), ext_bytes);
}

void BbsTree::Write(const std::vector<User>& users) {
  MakeDirs(Host("EZY/USERS"));
  MakeDirs(work_dir());
  // A directory holds a hundred areas, so sixteen of them cover the 1536 areas of the index files:
  // (1536 + 99) / 100 = 16.
  for (int area_dir = 1; area_dir <= 16; ++area_dir) {
    MakeDirs(msg_dir() + "/AREA" + std::to_string(area_dir));
  }
  WriteFile(Host("EZY/CONFIG.EZY"), ConfigRecord(msg_base_dir, user_base_dir));
  WriteFile(Host("EZY/CONSTANT.EZY"), ConstantRecord(version, multiline));
  WriteUsers(users);
}

void BbsTree::WriteTemplate(const std::string& text) {
  WriteText(work_dir() + "/USERMSG.TXT", text);
}

#ifndef _WIN32
namespace {

// With a user and group given, the child gets a prepare step and is therefore forked by Start;
// without them it is spawned.
RunResult RunBinary(const std::string& binary_path, const std::vector<std::string>& args,
                    const std::string& cwd, const std::string& drive_c, const std::string& now,
                    const std::map<std::string, std::string>& env,
                    const std::optional<std::pair<uid_t, gid_t>>& as = std::nullopt) {
  Child child{binary_path, args, cwd, drive_c, now, env, {}};
  if (as) {
    child.prepare = [as] {
      // The groups go before the user: once the user id is given up, the process may no longer
      // change them. A failure exits with 125, apart from 126 for the working directory and 127
      // for the program's start.
      if (::setgroups(0, nullptr) != 0 || ::setgid(as->second) != 0 || ::setuid(as->first) != 0) {
        ::_exit(125);
      }
    };
  }
  return RunChild(child);
}

// The words and the environment a child runs our program with, made before
// it starts: QUORVANE_DRIVE_C set to drive_c (unset when empty),
// QUORVANE_NOW to now (unset when empty), the variables the tests set
// cleared, env added. argv() and envp() point into it.
class ChildWords {
 public:
  // Words and variables are first completed as strings and then pointed to, because argv and envp
  // need null-terminated arrays of pointers to writable characters.
  explicit ChildWords(const Child& child) : words_{child.binary} {
    words_.insert(words_.end(), child.args.begin(), child.args.end());
    std::map<std::string, std::string> vars;
    for (char** at = environ; *at != nullptr; ++at) {
      const std::string_view var(*at);
      const size_t equals = var.find('=');
      if (equals != std::string_view::npos) {
        vars.emplace(std::string(var.substr(0, equals)), std::string(var.substr(equals + 1)));
      }
    }
    // What the person running the tests has set for these must not change a run's result.
    for (const char* name :
         {"NO_COLOR", "QUORVANE_DRIVE_C", "QUORVANE_LOCK_WAIT", "QUORVANE_NOW"}) {
      vars.erase(name);
    }
    if (!child.drive_c.empty()) vars["QUORVANE_DRIVE_C"] = child.drive_c;
    if (!child.now.empty()) vars["QUORVANE_NOW"] = child.now;
    // Added last, so a test's own env wins over drive_c and now when it names the same variable.
    for (const auto& [name, value] : child.env) vars[name] = value;
    for (const auto& [name, value] : vars) vars_.push_back(name + "=" + value);
    // Pointers are taken only once both string vectors are complete; a later push_back could move
    // the strings and leave these pointing at freed memory.
    for (std::string& word : words_) argv_.push_back(word.data());
    argv_.push_back(nullptr);
    for (std::string& var : vars_) envp_.push_back(var.data());
    envp_.push_back(nullptr);
  }
  // A copy's pointers would still lead into the first object's strings.
  ChildWords(const ChildWords&) = delete;
  ChildWords& operator=(const ChildWords&) = delete;
  char* const* argv() const { return argv_.data(); }
  char* const* envp() const { return envp_.data(); }

 private:
  std::vector<std::string> words_, vars_;
  std::vector<char*> argv_, envp_;
};

// Starts child with its standard output and error in out_path and
// err_path (none when empty). A child with nothing to prepare is spawned:
// no copy of this process's pages is made (the tests' process grows large
// under the sanitizers, and a sweep starts thousands of children); one with
// a prepare step is forked, to run it.
pid_t Start(const Child& child, const std::string& out_path, const std::string& err_path) {
  const ChildWords words(child);
  // Indexed by descriptor less one: 1 is standard output, 2 standard error.
  const std::string* paths[] = {&out_path, &err_path};
  if (!child.prepare) {
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addchdir_np(&actions, child.cwd.c_str());
    for (int fd = 1; fd <= 2; ++fd) {
      const std::string& path = *paths[fd - 1];
      // With no path, the child keeps the stream it inherits from this process.
      if (path.empty()) continue;
      ::posix_spawn_file_actions_addopen(&actions, fd, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    }
    pid_t pid = -1;
    // posix_spawn returns its error number instead of setting errno, hence strerror of the result
    // below.
    const int error =
        ::posix_spawn(&pid, child.binary.c_str(), &actions, nullptr, words.argv(), words.envp());
    ::posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
      throw std::runtime_error("posix_spawn " + child.binary + ": " + std::strerror(error));
    }
    return pid;
  }
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    if (::chdir(child.cwd.c_str()) != 0) ::_exit(126);
    for (int fd = 1; fd <= 2; ++fd) {
      const std::string& path = *paths[fd - 1];
      if (path.empty()) continue;
      const int opened = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // When this process had the descriptor closed, open may return that very number; dup2
      // followed by close would then close the stream just made.
      if (opened != fd) {
        ::dup2(opened, fd);
        ::close(opened);
      }
    }
    // Comes after the working directory and the output files are in place. It may switch to
    // another user, who could not open files in the capture directory, which only its owner can
    // enter.
    child.prepare();
    ::execve(child.binary.c_str(), words.argv(), words.envp());
    ::_exit(127);
  }
  return pid;
}

}  // namespace

// The output is not captured, and the caller must pass the pid to WaitChild to collect the child.
pid_t StartChild(const Child& child) { return Start(child, "", ""); }

// Uses wait4 because it reports the resource use of this one child. Either status or signal is
// set, depending on how the child ended; the other keeps its default.
RunResult WaitChild(pid_t pid) {
  int wait_status = 0;
  struct rusage usage {};
  while (::wait4(pid, &wait_status, 0, &usage) < 0 && errno == EINTR) {
  }
  RunResult result;
  if (WIFEXITED(wait_status)) {
    result.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    result.signal = WTERMSIG(wait_status);
  }
  result.max_rss_kib = usage.ru_maxrss;
  return result;
}

// Captures into files rather than pipes, so a child that writes a lot cannot block on a pipe that
// nobody is reading while this waits for its end.
RunResult RunChild(const Child& child) {
  TempDir capture;
  const std::string out_path = capture.path() + "/out";
  const std::string err_path = capture.path() + "/err";
  RunResult result = WaitChild(Start(child, out_path, err_path));
  // A forked child that fails to enter its working directory exits before it makes the files, so
  // either may be missing.
  if (FileExists(out_path)) result.out = ReadText(out_path);
  if (FileExists(err_path)) result.err = ReadText(err_path);
  std::istringstream lines(result.out);
  // A final newline makes no extra empty line, while a last line without one still counts.
  for (std::string line; std::getline(lines, line);) result.lines.push_back(line);
  return result;
}

namespace {}  // namespace

RunResult RunQuorvane(const std::vector<std::string>& args, const std::string& cwd,
                      const std::string& drive_c, const std::string& now,
                      const std::map<std::string, std::string>& env) {
  return RunBinary(QUORVANE_BINARY, args, cwd, drive_c, now, env);
}

#endif  // _WIN32

// Gives the id of the line that holds position at, or an empty string when that line has no
// readable head.
std::string IdOfLineAt(const std::string& text, size_t at) {
  // The search starts one before at, so a position on a newline belongs to the line it ends. In
  // "ab\ncd", position 4 finds the newline at 2 and begins at 3.
  const size_t begin = at == 0 ? 0 : text.rfind('\n', at - 1) + 1;  // npos + 1 is 0
  std::string_view line = std::string_view(text).substr(begin);
  line = line.substr(0, line.find('\n'));
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::optional<quorvane::LineHead> head = quorvane::HeadOf(line);
  return head ? std::string(head->id) : "";
}

// Puts the line together again from its stamp and rest, without the check between them. A line
// with no head or no check comes back as it was; checked, which may be null, tells the two cases
// apart.
std::string Unsealed(const std::string& line, bool* checked) {
  const std::optional<quorvane::LineHead> head = quorvane::HeadOf(line);
  if (checked != nullptr) *checked = head && head->checked;
  if (!head || !head->checked) return line;
  return std::string(head->stamp) + " " + std::string(head->rest);
}

std::string UnsealedText(const std::string& text) {
  std::string unsealed;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    unsealed += Unsealed(text.substr(at, end - at));
    if (end < text.size()) unsealed += "\r\n";
    // After a last line without CR LF this lies past the end of the text, which stops the loop.
    // For "a\r\nb" the starts are 0 and 3, then 6 ends it.
    at = end + 2;
  }
  return unsealed;
}

// Gives each line a new check over its present contents, so that a test can edit a journal and
// still have its lines accepted as whole.
std::string SealedLines(const std::string& text) {
  std::string sealed;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    // A line that already has a check, known by the # after the stamp and one separator, loses it
    // first; otherwise the old check would be sealed in as part of the text.
    if (line.size() > quorvane::kStampSize + quorvane::kCheckSize + 1 &&
        line[quorvane::kStampSize + 1] == '#') {
      line.erase(quorvane::kStampSize + 1, quorvane::kCheckSize);
    }
    // A line too short to hold a stamp and something after it, such as an empty one, passes
    // through unchanged.
    sealed += line.size() > quorvane::kStampSize + 1
                  ? quorvane::LineOf(line.substr(0, quorvane::kStampSize),
                                     line.substr(quorvane::kStampSize + 1))
                  : line;
    if (end < text.size()) sealed += "\r\n";
    at = end + 2;
  }
  return sealed;
}

// Later start lines overwrite earlier ones, so the last run in the file wins. The result is empty
// when no line starts a run.
std::string LastRunId(const BbsTree& tree) {
  // Through the journal's own reader of a line's head: a line's form is
  // its codec's, not this test's.
  std::istringstream lines(ReadText(tree.journal_path()));
  std::string id;
  for (std::string line; std::getline(lines, line);) {
    while (!line.empty() && line.back() == '\r') line.pop_back();
    const std::optional<quorvane::LineHead> head = quorvane::HeadOf(line);
    if (head && head->kind == quorvane::LineKind::kStart) id = std::string(head->id);
  }
  return id;
}

// Builds the expected row of a listing of runs: the counts are right-aligned to 7 and 6 places, so
// 3 and 12 become six spaces and 3, two spaces, four spaces and 12.
std::string RunsLine(const std::string& id, const std::string& started, uint32_t lowered,
                     uint32_t warned, const std::string& state) {
  char counts[32];
  std::snprintf(counts, sizeof counts, "%7u  %6u", lowered, warned);
  std::string padded = id;
  // The larger of the two sizes keeps resize from cutting an id longer than the column.
  padded.resize(std::max<size_t>(id.size(), 23), ' ');
  return padded + "  " + started + "  " + counts + "  " + state;
}

#ifndef _WIN32
namespace {

// The program copied where any user may run it: the build directory may lie
// in a directory only its owner can enter (root's home, a 0700 scratch
// folder), and a test that runs the program as another user must not fail
// for that. Made once a process, removed at its exit.
const std::string& StagedBinary() {
  static const std::string staged = [] {
    char dir[] = "/tmp/quorvane-staged-XXXXXX";
    // mkdtemp makes a directory that only its owner can enter, so it must be opened up for the
    // other users.
    if (::mkdtemp(dir) == nullptr || ::chmod(dir, 0755) != 0) {
      throw std::runtime_error("cannot make a folder for the staged program");
    }
    const std::string path = std::string(dir) + "/quorvane";
    std::filesystem::copy_file(QUORVANE_BINARY, path);
    ::chmod(path.c_str(), 0755);
    // Static so that the handler, which must be a plain function without captures, can reach it.
    // It is made before atexit is called and is therefore destroyed only after the handler has
    // run.
    static const std::string remove = dir;
    std::atexit([] { std::filesystem::remove_all(remove); });
    return path;
  }();
  return staged;
}

}  // namespace

// The test process needs the right to change its user, as root has; otherwise the child exits with
// 125 and the program does not start.
RunResult RunQuorvaneAs(uid_t uid, gid_t gid, const std::vector<std::string>& args,
                        const std::string& cwd, const std::string& drive_c) {
  return RunBinary(StagedBinary(), args, cwd, drive_c, "2026-12-22 10:20:31", {},
                   std::pair(uid, gid));
}

RunResult RunInspect(const std::vector<std::string>& args, const std::string& cwd,
                     const std::string& drive_c, const std::string& now) {
  return RunBinary(QUORVANE_INSPECT_BINARY, args, cwd, drive_c, now, {});
}

#endif  // _WIN32

const char* const kBannerLine = " Quorvane v1.00a, by the Quorvane developers";

std::string Rule() {
  std::string rule;
  for (int i = 0; i < 78; ++i) rule += "\u2500";
  return rule;
}

std::string BulletLine(const std::string& text) { return " \u25A0" + text; }

std::string UserLine(const std::string& name) {
  return "   \u25A0 Found expired RegoDate (" + name + ")";
}

// Low byte first. at() makes a buffer that is too short throw instead of being read past its end.
uint16_t U16(const Bytes& bytes, size_t offset) {
  return uint16_t(bytes.at(offset) | (bytes.at(offset + 1) << 8));
}

uint32_t U32(const Bytes& bytes, size_t offset) {
  return uint32_t(U16(bytes, offset)) | (uint32_t(U16(bytes, offset + 2)) << 16);
}

// Reads back what PutCounted writes. The record must be long enough for the length its first byte
// states.
std::string Counted(const Bytes& bytes, size_t offset) {
  const size_t n = bytes.at(offset);
  return std::string(bytes.begin() + long(offset) + 1, bytes.begin() + long(offset + 1 + n));
}

// Makes one 186-byte message header. text_length counts the closing zero byte of the stored text,
// which ReadArea takes off again.
Bytes HeaderBytes(uint32_t text_start, uint32_t text_length, uint32_t stamp, const std::string& to,
                  const std::string& from, const std::string& subject) {
  Bytes h(186, 0);
  auto put32 = [&h](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + i] = uint8_t(v >> (8 * i));
  };
  put32(4, text_start);
  put32(8, text_length);
  h[30] = 0x48;
  put32(33, stamp);
  put32(37, stamp);
  // The cuts keep each text in its field, a length byte plus the characters: 41 + 36 = 77, 77 + 36
  // = 113, and 113 + 73 = 186, the record's end.
  PutCounted(&h, 41, to.substr(0, 35));
  PutCounted(&h, 77, from.substr(0, 35));
  PutCounted(&h, 113, subject.substr(0, 72));
  return h;
}

// DOS date in the high word, DOS time in the low one. 2026-12-22 10:41:00 gives 0x5D96 and 0x5520,
// so 0x5D965520. Seconds are halved, so an odd one is rounded down: 57 is stored as 28.
uint32_t Stamp(int year, int month, int day, int hour, int minute, int second) {
  const uint32_t date = uint32_t((year - 1980) * 512 + month * 32 + day);
  const uint32_t time = uint32_t(hour * 2048 + minute * 32 + second / 2);
  return date << 16 | time;
}

// Eight bytes, each value low byte first: the addressee's CRC in four, then area and message
// number in two each.
Bytes FastEntry(uint32_t crc, uint16_t area, uint16_t number) {
  return Bytes{uint8_t(crc),  uint8_t(crc >> 8),  uint8_t(crc >> 16), uint8_t(crc >> 24),
               uint8_t(area), uint8_t(area >> 8), uint8_t(number),    uint8_t(number >> 8)};
}

Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

namespace {

// Areas are grouped by hundreds and counted from 1: area 100 is in AREA1, and area 101 gives
// /AREA2/MH00101.BBS for MH.
std::string AreaFile(const std::string& msg_dir, uint16_t area, const char* kind) {
  char name[32];
  std::snprintf(name, sizeof name, "/AREA%u/%s%05u.BBS", (area + 99u) / 100u, kind, unsigned(area));
  return msg_dir + name;
}

}  // namespace

// A message's number is its header's place in the file, counted from 1. An area without a header
// file has no messages.
std::vector<Posted> ReadArea(const std::string& msg_dir, uint16_t area) {
  std::vector<Posted> messages;
  const std::string header_path = AreaFile(msg_dir, area, "MH");
  if (!FileExists(header_path)) return messages;
  const Bytes headers = ReadFile(header_path);
  const Bytes texts =
      FileExists(AreaFile(msg_dir, area, "MT")) ? ReadFile(AreaFile(msg_dir, area, "MT")) : Bytes{};
  // Only whole headers are read, so a torn tail shorter than 186 bytes is passed over.
  for (size_t k = 0; k + 186 <= headers.size(); k += 186) {
    const Bytes h(headers.begin() + long(k), headers.begin() + long(k + 186));
    Posted m;
    m.number = uint32_t(k / 186 + 1);
    m.to = Counted(h, 41);
    m.from = Counted(h, 77);
    m.subject = Counted(h, 113);
    const uint64_t start = U32(h, 4), length = U32(h, 8);
    // A range that runs past the text file leaves the message with empty text, which
    // ExpectNothingLost takes as not whole. The values are 64 bits wide so that their sum cannot
    // wrap. The last byte, the closing zero, is left out.
    if (start + length <= texts.size() && length > 0) {
      m.text.assign(texts.begin() + long(start), texts.begin() + long(start + length - 1));
    }
    messages.push_back(m);
  }
  return messages;
}

// Turns both separators into a bar and counts the pieces: "Ann, Bob & Cy" becomes "Ann|Bob|Cy" and
// adds one to each. Counts add up over calls, so a name listed twice shows as 2.
void CountNamesOfLine(std::string line, std::map<std::string, int>* counts) {
  for (const std::string separator : {", ", " & "}) {
    for (size_t at = line.find(separator); at != std::string::npos; at = line.find(separator, at)) {
      line.replace(at, separator.size(), "|");
    }
  }
  size_t from = 0;
  // The piece after the last bar is counted before the loop ends, so a line without a bar counts
  // as one name.
  for (size_t bar = line.find('|');; bar = line.find('|', from)) {
    ++(*counts)[line.substr(from, bar == std::string::npos ? std::string::npos : bar - from)];
    if (bar == std::string::npos) break;
    from = bar + 1;
  }
}

// Adds up the names over all messages of the area with exactly this subject, so a name repeated in
// a second message is seen as well.
std::map<std::string, int> NameCounts(const std::string& msg_dir, uint16_t area,
                                      const std::string& subject) {
  std::map<std::string, int> counts;
  for (const Posted& m : ReadArea(msg_dir, area)) {
    if (m.subject != subject) continue;
    // The name lines run from the line after the first empty one to the
    // next empty one.
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t cr = m.text.find('\r'); cr != std::string::npos; cr = m.text.find('\r', start)) {
      lines.push_back(m.text.substr(start, cr - start));
      start = cr + 1;
    }
    size_t i = 0;
    while (i < lines.size() && !lines[i].empty()) ++i;
    // Steps over the empty line first. When there was none, i is already past the end and nothing
    // is counted.
    for (++i; i < lines.size() && !lines[i].empty(); ++i) CountNamesOfLine(lines[i], &counts);
  }
  return counts;
}

std::map<std::string, int> SummaryNameCounts(const std::string& msg_dir, uint16_t area) {
  return NameCounts(msg_dir, area, "Expired User(s)");
}

// Works out the sign from the tree's own CONSTANT.EZY, which must be at least as long as the
// program's constant record.
std::string SignField(const BbsTree& tree) {
  quorvane::ConstantRecord constant;
  const Bytes bytes = ReadFile(tree.Host("EZY/CONSTANT.EZY"));
  std::copy_n(bytes.begin(), constant.bytes.size(), constant.bytes.begin());
  return " sign=" + quorvane::BbsSign(constant);
}

// Cuts the two user files into records of 128 and 320 bytes and joins them by position. USERSEXT
// must hold a record for each one in USERS.
std::vector<Pair> ReadPairs(const BbsTree& tree) {
  const Bytes users = ReadFile(tree.users_path());
  const Bytes ext = ReadFile(tree.users_ext_path());
  std::vector<Pair> pairs;
  for (size_t r = 0; r * 128 < users.size(); ++r) {
    pairs.push_back({Bytes(users.begin() + long(r * 128), users.begin() + long(r * 128 + 128)),
                     Bytes(ext.begin() + long(r * 320), ext.begin() + long(r * 320 + 320))});
  }
  return pairs;
}

void WritePairs(const BbsTree& tree, const std::vector<Pair>& pairs) {
  Bytes users, ext;
  for (const Pair& pair : pairs) {
    users.insert(users.end(), pair.user.begin(), pair.user.end());
    ext.insert(ext.end(), pair.ext.begin(), pair.ext.end());
  }
  WriteFile(tree.users_path(), users);
  WriteFile(tree.users_ext_path(), ext);
}

// Moves users about as another program might between two runs. Both halves of a user move
// together, so only the record numbers change. kNone returns before anything is written.
void ShuffleUsers(const BbsTree& tree, Shuffle shuffle, size_t record) {
  std::vector<Pair> pairs = ReadPairs(tree);
  switch (shuffle) {
    case Shuffle::kNone:
      return;
    case Shuffle::kPack:
      // Users after the removed one move down by one record number.
      pairs.erase(pairs.begin() + long(record));
      break;
    case Shuffle::kInsert: {
      // Starts as a copy of the last user, so there must be at least one. The new length byte of 3
      // hides what is left of the old name behind NEW.
      Pair fresh = pairs.back();
      fresh.user[0] = 3;
      std::copy_n("NEW", 3, fresh.user.begin() + 1);
      // Due nothing: a level no night here takes, a RegoDate years ahead.
      fresh.user[88] = 99;
      fresh.user[89] = 0;
      // 60<<9 with month and day both 0, so 0x7800.
      const uint16_t rego = RegoWord(2040, 1, 1);
      fresh.ext[130] = uint8_t(rego);
      fresh.ext[131] = uint8_t(rego >> 8);
      pairs.insert(pairs.begin() + long(record), fresh);
      break;
    }
    case Shuffle::kSort:
      std::reverse(pairs.begin(), pairs.end());
      break;
  }
  WritePairs(tree, pairs);
}

namespace {

// Little-endian writes into a byte buffer, growing it as needed.
void PutU16At(Bytes* bytes, size_t offset, uint16_t value) {
  // Bytes added by growing are zero, and existing ones beyond the offset stay as they are.
  if (bytes->size() < offset + 2) bytes->resize(offset + 2, 0);
  (*bytes)[offset] = uint8_t(value);
  (*bytes)[offset + 1] = uint8_t(value >> 8);
}

void PutU32At(Bytes* bytes, size_t offset, uint32_t value) {
  PutU16At(bytes, offset, uint16_t(value));
  PutU16At(bytes, offset + 2, uint16_t(value >> 16));
}

// Treats a missing file as empty, so the first message of an area needs no case of its own.
Bytes ReadIfThere(const std::string& path) { return FileExists(path) ? ReadFile(path) : Bytes{}; }

// Another program's posting, as the BBS's own writer makes it: the text
// appended, the header appended, its MSGFAST.BBS entry, the area's
// MSGEXPRT.BBS flag and MSGCOUNT.BBS word.
void AppendMessage(const std::string& msg_dir, uint16_t area, const std::string& to,
                   const std::string& from, const std::string& subject, const std::string& text,
                   uint32_t stamp) {
  const std::string header_path = AreaFile(msg_dir, area, "MH");
  const std::string text_path = AreaFile(msg_dir, area, "MT");
  Bytes headers = ReadIfThere(header_path);
  Bytes texts = ReadIfThere(text_path);
  // Drops a torn last header so that the new one begins on a record boundary: 400 bytes become
  // 372, and the new message is number 3. Areas are counted from 1.
  headers.resize(headers.size() / 186 * 186);
  const Bytes stored = B(text + '\0');
  // Made before the text is added, while texts.size() is still the place where the new text will
  // start.
  const Bytes header =
      HeaderBytes(uint32_t(texts.size()), uint32_t(stored.size()), stamp, to, from, subject);
  texts.insert(texts.end(), stored.begin(), stored.end());
  headers.insert(headers.end(), header.begin(), header.end());
  const uint16_t number = uint16_t(headers.size() / 186);
  WriteFile(text_path, texts);
  WriteFile(header_path, headers);
  // At the last whole entry, as the BBS places it: over a torn one.
  Bytes fast = ReadIfThere(msg_dir + "/MSGFAST.BBS");
  fast.resize(fast.size() / 8 * 8);
  // The CRC is taken over the name as cut for the header, so that index and header agree for names
  // longer than 35 characters.
  const Bytes entry = FastEntry(ToNameCrc(to.substr(0, 35)), area, number);
  fast.insert(fast.end(), entry.begin(), entry.end());
  WriteFile(msg_dir + "/MSGFAST.BBS", fast);
  Bytes flags = ReadIfThere(msg_dir + "/MSGEXPRT.BBS");
  // One byte for each of 1536 areas, area 1 at offset 0. A longer file is not cut.
  if (flags.size() < 1536) flags.resize(1536, 0);
  flags[area - 1u] = 1;
  WriteFile(msg_dir + "/MSGEXPRT.BBS", flags);
  Bytes counts = ReadIfThere(msg_dir + "/MSGCOUNT.BBS");
  // One word for each of the 1536 areas. It takes the number of the newest message, which equals
  // the count because numbers have no gaps.
  if (counts.size() < 3072) counts.resize(3072, 0);
  PutU16At(&counts, 2 * (area - 1u), number);
  WriteFile(msg_dir + "/MSGCOUNT.BBS", counts);
}

// Differs from the sender the program's own messages carry, so ExpectExactlyOnce passes over these
// messages and a purge can pick them out.
const char* const kForeignSender = "Mail Editor";

}  // namespace

// Rewrites the area without the messages that remove picks, as a BBS's packer would: texts move
// together, later messages get lower numbers, and index and count follow. Returns how many
// messages went.
size_t PurgeArea(const std::string& msg_dir, uint16_t area,
                 const std::function<bool(const Posted&)>& remove) {
  const std::string header_path = AreaFile(msg_dir, area, "MH");
  const std::string text_path = AreaFile(msg_dir, area, "MT");
  const Bytes headers = ReadIfThere(header_path);
  const Bytes texts = ReadIfThere(text_path);
  const std::vector<Posted> messages = ReadArea(msg_dir, area);
  Bytes kept_headers, kept_texts;
  // With message 1 of 3 removed, this holds 2 to 1 and 3 to 2. A number that is missing here is a
  // message that was removed.
  std::map<uint16_t, uint16_t> renumbered;  // old number, new
  for (const Posted& m : messages) {
    if (remove(m)) continue;
    Bytes header(headers.begin() + long(m.number - 1) * 186,
                 headers.begin() + long(m.number) * 186);
    const uint64_t start = U32(header, 4);
    const uint64_t length = U32(header, 8);
    // A header whose text range does not fit the file is kept with its old range, and no text is
    // copied for it.
    if (start + length <= texts.size()) {
      PutU32At(&header, 4, uint32_t(kept_texts.size()));
      kept_texts.insert(kept_texts.end(), texts.begin() + long(start),
                        texts.begin() + long(start + length));
    }
    kept_headers.insert(kept_headers.end(), header.begin(), header.end());
    renumbered[uint16_t(m.number)] = uint16_t(kept_headers.size() / 186);
  }
  WriteFile(header_path, kept_headers);
  WriteFile(text_path, kept_texts);
  const Bytes fast = ReadIfThere(msg_dir + "/MSGFAST.BBS");
  Bytes rebuilt;
  for (size_t i = 0; i + 8 <= fast.size(); i += 8) {
    Bytes entry(fast.begin() + long(i), fast.begin() + long(i + 8));
    // Entries of other areas are copied as they stand. In this area an entry goes with its message
    // or takes the new number.
    if (U16(entry, 4) == area) {
      const auto moved = renumbered.find(U16(entry, 6));
      if (moved == renumbered.end()) continue;
      PutU16At(&entry, 6, moved->second);
    }
    rebuilt.insert(rebuilt.end(), entry.begin(), entry.end());
  }
  WriteFile(msg_dir + "/MSGFAST.BBS", rebuilt);
  Bytes counts = ReadIfThere(msg_dir + "/MSGCOUNT.BBS");
  if (counts.size() < 3072) counts.resize(3072, 0);
  PutU16At(&counts, 2 * (area - 1u), uint16_t(kept_headers.size() / 186));
  WriteFile(msg_dir + "/MSGCOUNT.BBS", counts);
  return messages.size() - renumbered.size();
}

// Gives each area two older messages, so that the program's own do not start at number 1 and a
// later purge has something to take.
void PostForeignMessages(const std::string& root, const std::vector<uint16_t>& areas) {
  for (const uint16_t area : areas) {
    for (int i = 1; i <= 2; ++i) {
      AppendMessage(root + "/EZY/MSG", area, "All", kForeignSender,
                    "Before the night " + std::to_string(i), "An older message.\r",
                    Stamp(2026, 12, 1, 9, i, 0));
    }
  }
}

// The two kinds that purge before need PostForeignMessages to have run first; the two after post
// their own messages. Taking an old message lowers the numbers of all later ones in the area, the
// program's included, while taking a later one leaves those numbers alone.
void PurgeMessages(const std::string& root, Purge purge, uint16_t user_area, uint16_t sysop_area) {
  if (purge == Purge::kNone) return;
  const std::string msg_dir = root + "/EZY/MSG";
  const uint16_t area =
      purge == Purge::kNoticesBefore || purge == Purge::kNoticesAfter ? user_area : sysop_area;
  const bool after = purge == Purge::kNoticesAfter || purge == Purge::kSysopAfter;
  if (after) {
    // A node posts two messages after the stop; the first of them goes.
    for (int i = 1; i <= 2; ++i) {
      AppendMessage(msg_dir, area, "All", kForeignSender, "After the night " + std::to_string(i),
                    "A later message.\r", Stamp(2026, 12, 22, 10, 40 + i, 0));
    }
  }
  const std::string gone = after ? "After the night 1" : "Before the night 1";
  // Sender and subject together pick a single message. The check below guards against a test that
  // passes because nothing was purged.
  const size_t removed = PurgeArea(msg_dir, area, [&](const Posted& m) {
    return m.from == kForeignSender && m.subject == gone;
  });
  EXPECT_EQ(removed, 1u) << "the purge found no message to remove";
}

// Compares whole maps of counts, so a missing name, a name found twice and a name nobody expected
// all fail. Due users are looked for in notices and summaries, warned users in warnings and the
// message that lists them.
void ExpectExactlyOnce(const std::string& root, const Expected& expected) {
  const std::string msg_dir = root + "/EZY/MSG";
  std::map<std::string, int> notices, warnings;
  for (const Posted& m : ReadArea(msg_dir, expected.user_area)) {
    // Of the program's messages in the users' area, any that is not an Expiry Notice is counted as
    // a warning, so one with an unknown subject fails the comparison too.
    if (m.from != "Quorvane v1.00a") continue;
    (m.subject == "Expiry Notice" ? notices : warnings)[m.to]++;
  }
  std::map<std::string, int> once_each_due, once_each_warned;
  for (const std::string& name : expected.due) once_each_due[name] = 1;
  for (const std::string& name : expected.warned) once_each_warned[name] = 1;
  EXPECT_EQ(notices, once_each_due) << "notices";
  EXPECT_EQ(SummaryNameCounts(msg_dir, expected.sysop_area), once_each_due) << "summaries";
  EXPECT_EQ(warnings, once_each_warned) << "warnings";
  EXPECT_EQ(NameCounts(msg_dir, expected.sysop_area, "Warned User(s)"), once_each_warned)
      << "warnings' messages";
  const Bytes users = ReadFile(root + "/EZY/USERS/USERS.BBS");
  for (size_t r = 0; r * 128 < users.size(); ++r) {
    const std::string name = Counted(users, r * 128);
    // Only due users are held to the drop level; the others are not looked at here.
    if (once_each_due.count(name) != 0) {
      EXPECT_EQ(U16(users, r * 128 + 88), expected.drop_level) << name;
    }
  }
}

// Judges the state right after a stop, when work may be half done but no user may be lowered
// without an intent in the journal and a complete, indexed notice. Torn tails and indexes that lag
// behind are allowed. Returns the names of the users lowered so far.
std::vector<std::string> ExpectNothingLost(const std::string& root, const Bytes& users_before,
                                           const Expected& expected) {
  const std::string msg_dir = root + "/EZY/MSG";
  EXPECT_EQ(MessageBaseProblems(msg_dir, true, true), std::vector<std::string>{});
  const Bytes users = ReadFile(root + "/EZY/USERS/USERS.BBS");
  EXPECT_EQ(users.size(), users_before.size());
  // The journal, with what a rotation moved to its archive.
  std::string log;
  // The archive comes first, so that the joined text runs from old to new.
  for (const char* name : {"QUORVANE.OLD", "QUORVANE.LOG"}) {
    const std::string path = root + "/EZY/USERS/" + name;
    if (FileExists(path)) log += ReadText(path);
  }
  const std::vector<Posted> notices = ReadArea(msg_dir, expected.user_area);
  const Bytes fast =
      FileExists(msg_dir + "/MSGFAST.BBS") ? ReadFile(msg_dir + "/MSGFAST.BBS") : Bytes{};
  std::vector<std::string> lowered;
  // Ends at the shorter file; a difference in size has been reported above and must not lead to
  // reads past the end.
  for (size_t r = 0; r * 128 < std::min(users.size(), users_before.size()); ++r) {
    Bytes was(users_before.begin() + long(r * 128), users_before.begin() + long(r * 128 + 128));
    const Bytes now(users.begin() + long(r * 128), users.begin() + long(r * 128 + 128));
    if (was == now) continue;
    const std::string name = Counted(now, 0);
    EXPECT_EQ(U16(now, 88), expected.drop_level) << "record " << r;
    // With the two security bytes made equal, the comparison covers the other 126 bytes of the
    // record.
    was[88] = now[88];
    was[89] = now[89];
    EXPECT_EQ(was, now) << "record " << r << " changed outside bytes 88-89";
    lowered.push_back(name);
    // Its intent, and its whole notice. (Its batch's posted line rides on
    // the journal's next sync: a stop may take it, and the batch is then
    // known by its messages.)
    if (log.find(" notice record=" + std::to_string(r) + " ") == std::string::npos) {
      ADD_FAILURE() << name << " lowered without its intent\n" << log;
      continue;
    }
    bool whole = false;
    for (const Posted& m : notices) {
      if (m.to != name || m.subject != "Expiry Notice" || m.text.empty()) continue;
      // The notice counts only when the index holds exactly this entry: name CRC, area and number,
      // on an eight-byte boundary.
      const Bytes entry = FastEntry(ToNameCrc(name), expected.user_area, uint16_t(m.number));
      for (size_t i = 0; i + 8 <= fast.size(); i += 8) {
        whole |= std::equal(entry.begin(), entry.end(), fast.begin() + long(i));
      }
    }
    EXPECT_TRUE(whole) << name << " lowered without a whole notice";
  }
  return lowered;
}

// The first night must finish what the stop left, with every message there exactly once. The two
// after it must change nothing but the journal, which shows that finished work is not done again.
void ExpectTheNightsAfter(const std::string& root, const Expected& expected,
                          const std::function<int()>& night) {
  EXPECT_EQ(night(), 0) << "the first night after";
  ExpectExactlyOnce(root, expected);
  // Every message the night took as posted is in all three indexes.
  EXPECT_EQ(MessageBaseProblems(root + "/EZY/MSG", true), std::vector<std::string>{});
  // Taken after the first night, as that one may still have work to finish; both later nights are
  // compared with this state.
  const auto after_first = SnapshotWithoutLog(root);
  for (const char* which : {"the second night after", "the third night after"}) {
    EXPECT_EQ(night(), 0) << which;
    const auto now = SnapshotWithoutLog(root);
    if (now == after_first) continue;
    std::string changed;
    for (const auto& [path, bytes] : now) {
      const auto was = after_first.find(path);
      if (was == after_first.end() || was->second != bytes) changed += " " + path;
    }
    // The loop above finds new and changed files; files that have vanished show only from this
    // side.
    for (const auto& [path, bytes] : after_first) {
      if (now.count(path) == 0) changed += " " + path + " (gone)";
    }
    ADD_FAILURE() << which << " changed the BBS:" << changed;
  }
}

int RunInProcess(const BbsTree& tree, quorvane::Host* host, const std::vector<std::string>& args) {
  return RunInProcess(tree.work_dir(), host, args);
}

// Changes the working directory of the whole process for the length of the run, so two such runs
// must not overlap in threads.
int RunInProcess(const std::string& cwd, quorvane::Host* host,
                 const std::vector<std::string>& args) {
  // A destructor puts the old directory back even when the run throws. Its path is read before the
  // directory changes.
  struct BackAgain {
    std::filesystem::path old = std::filesystem::current_path();
    ~BackAgain() { std::filesystem::current_path(old); }
  } back;
  std::filesystem::current_path(cwd);
  return quorvane::RunQuorvane(args, host);
}

// Gives the same kind of result as a child process, but pauses cost no real time, since the host's
// clock just jumps ahead. now must be a stamp that ReadStamp accepts. The result's signal and
// memory use keep their defaults.
RunResult RunOnFakeClock(const BbsTree& tree, const std::vector<std::string>& args,
                         const std::string& cwd, const std::string& now,
                         const std::map<std::string, std::string>& env,
                         const std::function<void(TestHost&)>& at_sleep) {
  TestHost host(tree.root());
  host.now = *quorvane::ReadStamp(now);
  host.env = env;
  host.at_sleep = at_sleep;
  RunResult result;
  result.status = RunInProcess(cwd, &host, args);
  result.out = host.out;
  result.err = host.err;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) result.lines.push_back(line);
  return result;
}

// CRC-32 over the name with a to z made upper case, without the usual inversion at the end. For
// "123456789" it gives 0x340BC6D9, the complement of the common 0xCBF43926; an empty name gives
// 0xFFFFFFFF.
uint32_t ToNameCrc(const std::string& name) {
  uint32_t crc = 0xFFFFFFFFu;
  for (char c : name) {
    uint8_t byte = uint8_t(c);
    if (byte >= 'a' && byte <= 'z') byte = uint8_t(byte - 32);
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

std::vector<std::string> MessageBaseProblems(const std::string& msg_dir, bool allow_torn_tails,
                                             bool allow_behind) {
  // The program's own definition of a sound base, which quorvane-inspect
  // check uses too; its notes are torn tails at the very ends.
  const std::unique_ptr<quorvane::Host> host = quorvane::MakeNativeHost();
  quorvane::MessageBaseCheck check(host.get(), msg_dir + "/", SIZE_MAX);
  std::vector<std::string> problems;
  check.Run([&](const quorvane::Finding& finding) {
    // A finding that marks an index as behind is dropped here even when it counts as a problem. Of
    // the others, those that count no problem are mere notes and are listed only when torn tails
    // are not allowed.
    if (finding.behind && allow_behind) return;
    if (finding.problems > 0 || !allow_torn_tails) problems.push_back(finding.text);
  });
  return problems;
}

}  // namespace qt

namespace qt {

#ifndef _WIN32
// Forks a process that runs body, with one pipe for each direction. Each side closes the ends it
// does not use; if the test kept its copy of the child's writing end, AwaitTell would hang instead
// of seeing the end of file when the child dies.
Node::Node(const std::function<void(Node&)>& body) {
  if (::pipe(to_child_) != 0 || ::pipe(to_test_) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    ::close(to_child_[1]);
    ::close(to_test_[0]);
    // The child leaves through _exit afterwards, so it does not go on into the rest of the test or
    // run the exit handlers, which would remove the staged program.
    body(*this);
    ::_exit(0);
  }
  ::close(to_child_[0]);
  ::close(to_test_[1]);
}

// Ends a node that was not joined, such as when a test throws, and collects it so that no zombie
// stays. After Join pid_ is -1 and no signal is sent.
Node::~Node() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ::close(to_child_[1]);
  ::close(to_test_[0]);
}

// Called in the child: one byte that lets AwaitTell in the test return.
void Node::Tell() {
  const char byte = 1;
  if (::write(to_test_[1], &byte, 1) != 1) ::_exit(3);
}

// Called in the child. It returns on the byte that Say writes, and also at end of file when the
// test's end is closed, so the node does not wait for ever.
void Node::AwaitWord() {
  char byte;
  while (::read(to_child_[0], &byte, 1) < 0 && errno == EINTR) {
  }
}

// Looks without waiting and without taking the byte, so AwaitWord still returns at once
// afterwards. A closed pipe counts as the word too, which lets a polling loop end.
bool Node::WordSaid() {
  struct pollfd poll_fd {
    to_child_[0], POLLIN, 0
  };
  return ::poll(&poll_fd, 1, 0) == 1;
}

void Node::AwaitTell() {
  char byte;
  ssize_t n;
  while ((n = ::read(to_test_[0], &byte, 1)) < 0 && errno == EINTR) {
  }
  // Zero bytes means end of file: the child ended before Tell, for example because it could not
  // get its lock.
  if (n != 1) throw std::runtime_error("the node ended before it told");
}

void Node::Say() {
  const char byte = 1;
  // A node whose body ended on its own (a bounded loop that ran out before
  // the word) has closed its end: that is no failure, and Join tells its
  // status. The signal that writing to a closed pipe raises would kill the
  // test instead, so it is ignored here.
  ::signal(SIGPIPE, SIG_IGN);
  if (::write(to_child_[1], &byte, 1) != 1 && errno != EPIPE) {
    throw std::runtime_error("the word could not be said to the node");
  }
}

// Returns the child's exit status, or -1 when a signal ended it. Clearing pid_ keeps the
// destructor from signalling a process id that may since belong to another process.
int Node::Join() {
  int wait_status = 0;
  ::waitpid(pid_, &wait_status, 0);
  pid_ = -1;
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

// The lock is held by a second process because fcntl locks do not conflict within one process. The
// run starts only after AwaitTell, when the lock is in place, and the wait for it passes on the
// fake clock.
RunResult RunWithAreaLocked(const BbsTree& tree, uint16_t area,
                            const std::vector<std::string>& args, const std::string& cwd,
                            const std::string& now) {
  const std::string headers = AreaFile(tree.msg_dir(), area, "MH");
  // LockRange opens only existing files, so an area without messages gets an empty header file
  // first.
  if (!FileExists(headers)) WriteFile(headers, {});
  Node node([&](Node& n) {
    if (!LockRange(headers, 0, 0)) ::_exit(2);
    n.Tell();
    n.AwaitWord();
  });
  node.AwaitTell();
  const RunResult r = RunOnFakeClock(tree, args, cwd, now, {{"QUORVANE_LOCK_WAIT", "1"}});
  // Lets the node's body return; the lock goes when its process ends.
  node.Say();
  node.Join();
  return r;
}

// Asks for a write lock without waiting, so a range that another process holds gives false at
// once. A length of 0 reaches to the end of the file, however far it grows.
bool LockRange(const std::string& path, uint64_t offset, uint64_t length) {
  const int fd = ::open(path.c_str(), O_RDWR);
  if (fd < 0) return false;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = off_t(offset);
  lock.l_len = off_t(length);
  // The descriptor is left open because closing it would drop the lock, which has to last until
  // the process ends.
  return ::fcntl(fd, F_SETLK, &lock) == 0;
}

#endif  // _WIN32

bool HasLine(const RunResult& r, const std::string& line) {
  return std::find(r.lines.begin(), r.lines.end(), line) != r.lines.end();
}

}  // namespace qt
