// Fixtures for the tests: scratch directories, BBS trees built byte by byte
// with random filler in every field we do not use, and the real program run
// on them (in this process on any system; as its binary, and beside other
// processes that play nodes, on POSIX systems).
#ifndef QUORVANE_TESTS_TEST_SUPPORT_H_
#define QUORVANE_TESTS_TEST_SUPPORT_H_

#ifndef _WIN32
#include <sys/types.h>
#endif

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "msgbase/message_base.h"
#include "test_host.h"

namespace quorvane {
class Host;
}  // namespace quorvane

namespace qt {

// Posts one message of lines under its area's lock, as a batch of one.
uint16_t PostOne(quorvane::MessageBase* base, const quorvane::Envelope& envelope,
                 const std::vector<std::string>& lines);

using Bytes = std::vector<uint8_t>;

// A fresh directory, removed with everything in it at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

Bytes ReadFile(const std::string& path);
std::string ReadText(const std::string& path);
void WriteFile(const std::string& path, const Bytes& bytes);
void WriteText(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);
void MakeDirs(const std::string& path);
// Every regular file under dir, by path relative to it, with its bytes.
std::map<std::string, Bytes> Snapshot(const std::string& dir);
// The same but for the journal, EZY/USERS/QUORVANE.LOG under a BbsTree's
// root, and its archive.
std::map<std::string, Bytes> SnapshotWithoutLog(const std::string& dir);

// RegoDate word: bits 15-9 year - 1980, 8-5 month - 1, 4-0 day - 1.
uint16_t RegoWord(int year, int month, int day);

// What most tests share: the night's "today", a RegoDate long past at it,
// and the command line of a night that lowers level 20 to 10, notices in
// area 3 and the summary in area 2.
inline const char* const kNow = "2026-12-22 10:20:31";

// Whether this build runs under AddressSanitizer (GCC says so one way,
// clang another): the programs' memory is then the sanitizer's (its shadow
// and quarantine, not ours), and memory bounds are checked in the plain
// build only.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif
inline const uint16_t kLongAgo = RegoWord(2026, 1, 1);
inline const std::vector<std::string> kArgs = {"C:\\EZY", "-L10", "-E20", "-U3", "-S2"};

// What a run that stopped on a file before its start line says becomes of
// it, after the cause.
inline const std::string kNothingTouched =
    "; no user and no message was touched: run the night again once that is mended";

struct User {
  std::string name;
  uint16_t security = 20;
  uint16_t rego = 0;
  std::string alias = "ALIAS";
  std::string location = "Somewhere";
  bool deleted = false;  // byte 90 bit 0: the record marked deleted
};

// A BBS under a scratch root, drive C: mapped onto the root:
//   C:\EZY\CONFIG.EZY, C:\EZY\CONSTANT.EZY,
//   C:\EZY\USERS\USERS.BBS and USERSEXT.BBS,
//   C:\EZY\MSG\ with AREA1 .. AREA16,
// and the current directory of the run, with USERMSG.TXT, at root/work.
class BbsTree {
 public:
  explicit BbsTree(uint32_t seed = 1);

  const std::string& root() const { return dir_.path(); }
  std::string Host(const std::string& relative) const { return root() + "/" + relative; }
  std::string bbs_dir() const { return Host("EZY"); }
  std::string work_dir() const { return Host("work"); }
  std::string msg_dir() const { return Host("EZY/MSG"); }
  std::string users_path() const { return Host("EZY/USERS/USERS.BBS"); }
  std::string users_ext_path() const { return Host("EZY/USERS/USERSEXT.BBS"); }
  // The journal and its archive, beside USERS.BBS.
  std::string journal_path() const { return Host("EZY/USERS/QUORVANE.LOG"); }
  std::string archive_path() const { return Host("EZY/USERS/QUORVANE.OLD"); }

  // Record images, filled with random bytes, then the fields.
  Bytes ConfigRecord(const std::string& msg_base_dir, const std::string& user_base_dir);
  Bytes ConstantRecord(const std::string& version, bool multiline);
  Bytes UserRecord(const User& user);
  Bytes UserExtRecord(const User& user);

  // Writes all four BBS files and the message base directories; the
  // template is written separately.
  void Write(const std::vector<User>& users);
  void WriteUsers(const std::vector<User>& users);
  void WriteTemplate(const std::string& text);

  Bytes RandomBytes(size_t n);

  std::string sysop_name = "Sysop Name";
  std::string sysop_alias = "The Boss";
  std::string bbs_name = "Test BBS";
  std::string bbs_location = "Testville";
  std::string version = "1.21g";
  bool multiline = false;
  std::string msg_base_dir = "C:\\EZY\\MSG\\";
  std::string user_base_dir = "C:\\EZY\\USERS\\";

 private:
  TempDir dir_;
  std::mt19937 random_;
};

// " sign=S" as the journal line of tree's journal bears it: the mark of
// its BBS's name and SysOp's name.
std::string SignField(const BbsTree& tree);

struct RunResult {
  int status = -1;       // the exit status; -1 when a signal ended it
  int signal = 0;        // the signal that ended it, if one did
  long max_rss_kib = 0;  // its peak memory (a child's)
  std::string out;
  std::string err;
  std::vector<std::string> lines;  // out split at '\n'
};
// Whether the output of r has line, whole.
bool HasLine(const RunResult& r, const std::string& line);

// Runs quorvane in this process on host (a fault host, a host that plays a
// node), in the work directory of tree (or in cwd), and returns its status;
// the current directory is put back however the run ends.
int RunInProcess(const BbsTree& tree, quorvane::Host* host, const std::vector<std::string>& args);
int RunInProcess(const std::string& cwd, quorvane::Host* host,
                 const std::vector<std::string>& args);

// Runs quorvane in this process in cwd on a TestHost with drive C: at
// tree's root, its clock at now and env its environment: every wait and
// retry of the run takes no time. at_sleep, when set, acts at each pause.
RunResult RunOnFakeClock(const BbsTree& tree, const std::vector<std::string>& args,
                         const std::string& cwd, const std::string& now,
                         const std::map<std::string, std::string>& env = {},
                         const std::function<void(TestHost&)>& at_sleep = {});

#ifndef _WIN32
// Runs the quorvane binary with args in cwd, with QUORVANE_DRIVE_C set to
// drive_c (when not empty), QUORVANE_NOW to now, and env added.
RunResult RunQuorvane(const std::vector<std::string>& args, const std::string& cwd,
                      const std::string& drive_c, const std::string& now = "2026-12-22 10:20:31",
                      const std::map<std::string, std::string>& env = {});

#endif  // _WIN32

// The run id of the journal line of text that holds offset at, as the
// journal's own codec reads its head (empty when it reads none).
std::string IdOfLineAt(const std::string& text, size_t at);

// A journal line of this version as it would stand without its check
// ("STAMP RUN KIND FIELDS"), the check made good; a line without a check
// (or with one that fails) as it stands, and *checked false.
std::string Unsealed(const std::string& line, bool* checked = nullptr);

// text with every line of it Unsealed.
std::string UnsealedText(const std::string& text);

// text's lines (each ending in CR LF) as this version writes them: each
// given its check after its stamp, or a check made anew where it has one
// (a forger, or an editor, who knows the codec).
std::string SealedLines(const std::string& text);

// The id of the run whose start line is the last in the tree's journal.
std::string LastRunId(const BbsTree& tree);

// A line of quorvane-inspect runs: the run's id, when it started, how many
// it lowered and warned, and its state, in their columns.
std::string RunsLine(const std::string& id, const std::string& started, uint32_t lowered,
                     uint32_t warned, const std::string& state);

#ifndef _WIN32
// The same, the program run as that user and group (the test runs as root).
RunResult RunQuorvaneAs(uid_t uid, gid_t gid, const std::vector<std::string>& args,
                        const std::string& cwd, const std::string& drive_c);

// A second process that plays a BBS node: body runs in a child, which can
// tell the test that a step is done (Tell) and wait for the test's word to
// go on (AwaitWord); the test does the reverse.
class Node {
 public:
  explicit Node(const std::function<void(Node&)>& body);
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // In the child.
  void Tell();
  void AwaitWord();
  // True once the test has said its word (never waits).
  bool WordSaid();
  // In the test.
  void AwaitTell();
  void Say();
  // Waits for the child's end; its exit status.
  int Join();
  long pid() const { return pid_; }

 private:
  int pid_ = -1;
  int to_child_[2] = {-1, -1};
  int to_test_[2] = {-1, -1};
};

// A POSIX write lock of length bytes from offset of the file at path (0:
// to its end), taken without waiting on a descriptor of its own; the file
// stays open, so the lock lasts as long as the process. False when another
// process holds one. For a Node's body.
bool LockRange(const std::string& path, uint64_t offset, uint64_t length);

// Runs quorvane (in this process, on the fake clock) while a node holds the
// write lock of area's header file for the whole run, with
// QUORVANE_LOCK_WAIT=1: the run stops with status 33
// when it comes to post there (with the SysOp area, after lowering and
// warning its users, before their SysOp messages).
RunResult RunWithAreaLocked(const BbsTree& tree, uint16_t area,
                            const std::vector<std::string>& args, const std::string& cwd,
                            const std::string& now);

#ifndef _WIN32
// One of our programs run as a child of the test: binary with args in cwd,
// drive C: at drive_c and the clock at now (each unset when empty), env
// added. prepare, when given, runs in the child just before the program
// starts (to close or point its descriptors, set a limit, change user).
// Its standard output and error are kept in the result unless prepare
// points them elsewhere. The one way the tests start a child process.
struct Child {
  std::string binary;
  std::vector<std::string> args;
  std::string cwd, drive_c, now;
  std::map<std::string, std::string> env;
  std::function<void()> prepare;
};
RunResult RunChild(const Child& child);
// The same, not waited for (its output as prepare points it): its pid,
// for WaitChild.
pid_t StartChild(const Child& child);
RunResult WaitChild(pid_t pid);
#endif

// The same for quorvane-inspect.
RunResult RunInspect(const std::vector<std::string>& args, const std::string& cwd,
                     const std::string& drive_c, const std::string& now = "2026-12-22 10:20:31");

#endif  // _WIN32

// The console lines of a report.
std::string Rule();
std::string BulletLine(const std::string& text);  // " ■" + text
std::string UserLine(const std::string& name);    // "   ■ Found expired ..."
extern const char* const kBannerLine;

// Little-endian reads from a byte buffer.
uint16_t U16(const Bytes& bytes, size_t offset);
uint32_t U32(const Bytes& bytes, size_t offset);
// A CountedString in a byte buffer.
std::string Counted(const Bytes& bytes, size_t offset);

// The 186 bytes of a message header as the BBS lays it out: TextStart at 4,
// TextLength at 8, 0x48 at 30, the stamp at 33 and 37, ToName at 41,
// FromName at 77, Subject at 113; zero everywhere else.
Bytes HeaderBytes(uint32_t text_start, uint32_t text_length, uint32_t stamp, const std::string& to,
                  const std::string& from, const std::string& subject);
// The packed DOS date and time of a clock reading.
uint32_t Stamp(int year, int month, int day, int hour, int minute, int second);
// An 8-byte MSGFAST.BBS entry.
Bytes FastEntry(uint32_t crc, uint16_t area, uint16_t number);
// Bytes from a text.
Bytes B(const std::string& text);

// A message as the BBS would read it back from one area's two files.
struct Posted {
  uint32_t number;  // from 1
  std::string to, from, subject;
  std::string text;  // without its closing NUL
};
// Every message of an area under msg_dir (a host directory with AREAn in
// it); empty when the area has no header file.
std::vector<Posted> ReadArea(const std::string& msg_dir, uint16_t area);

// How many times each name is named in the SysOp summaries ("Expired
// User(s)") of an area; in its SysOp messages of another subject.
std::map<std::string, int> SummaryNameCounts(const std::string& msg_dir, uint16_t area);
std::map<std::string, int> NameCounts(const std::string& msg_dir, uint16_t area,
                                      const std::string& subject);

// Both records of one user, as the user files hold them.
struct Pair {
  Bytes user, ext;
};
std::vector<Pair> ReadPairs(const BbsTree& tree);
void WritePairs(const BbsTree& tree, const std::vector<Pair>& pairs);

// What the SysOp's tools may do to the user files between two nights: a
// pack (record removed), an insert (a new user "NEW" before record, due
// nothing, the last one's other bytes), a sort (here: every record in reverse).
enum class Shuffle { kNone, kPack, kInsert, kSort };
void ShuffleUsers(const BbsTree& tree, Shuffle shuffle, size_t record);

// The BBS's own message maintenance on one area of the message base under
// msg_dir (a host directory): a purge of the messages remove picks, then a
// pack. The headers left move down and are numbered anew from 1, their
// texts move down with them (end to end, in the order of the headers), a
// torn header at the end goes; MSGFAST.BBS is rebuilt (every other area's
// entries as they were, this area's renumbered, the purged ones' gone) and
// the area's MSGCOUNT.BBS word set to the headers left. How many went.
size_t PurgeArea(const std::string& msg_dir, uint16_t area,
                 const std::function<bool(const Posted&)>& remove);
// What the SysOp's message maintenance may do between two nights, as the
// sweeps run it after a stop: nothing, or a purge of the notice area
// (expected.user_area) or of the SysOp area (expected.sysop_area) that
// removes a message of another program before ours, or one that a node
// posts after the stop, after ours.
enum class Purge { kNone, kNoticesBefore, kSysopBefore, kNoticesAfter, kSysopAfter };
inline constexpr int kPurges = 5;
void PurgeMessages(const std::string& root, Purge purge, uint16_t user_area = 3,
                   uint16_t sysop_area = 2);
// Two messages of another program in each of areas, posted before a
// night: what PurgeMessages removes before ours.
void PostForeignMessages(const std::string& root, const std::vector<uint16_t>& areas);

// Who a night on a BBS under a root laid out as BbsTree's is due to lower
// and to warn.
struct Expected {
  std::vector<std::string> due, warned;
  uint16_t drop_level = 10, user_area = 3, sysop_area = 2;
};
// Exactly once: every due user has one notice, is named in one summary and
// holds the lowered level; every user due a warning has one warning and is
// named in one warnings' message; nobody else has either.
void ExpectExactlyOnce(const std::string& root, const Expected& expected);
// What a stopped night (a fault, a kill, a power cut) leaves on a BBS under
// root: the message base sound (a torn tail at the very end of a file
// allowed), and every record of USERS.BBS as in users_before, or lowered
// to expected.drop_level in bytes 88-89 alone, and then with its intent and
// its batch's posted line in the journal and a whole notice in
// expected.user_area (header, text, its MSGFAST.BBS entry). Returns the
// names lowered.
std::vector<std::string> ExpectNothingLost(const std::string& root, const Bytes& users_before,
                                           const Expected& expected);
// The nights after a stop, each run by night (its exit status): the first
// finishes what was begun, exactly once; the second and third change no
// byte of the BBS (every file but the journal and its archive).
void ExpectTheNightsAfter(const std::string& root, const Expected& expected,
                          const std::function<int()>& night);
// Counts each name of one name line of a SysOp message ("A, B & C") in
// *counts.
void CountNamesOfLine(std::string line, std::map<std::string, int>* counts);

// What a reader of the message base under msg_dir (a host directory) would
// find wrong, by the program's one definition of a sound base (headers
// whose text lies outside the text file or lacks its NUL, overlapping
// texts, MSGFAST.BBS entries that name no header or the wrong name, counts
// above the headers, indexes behind them). Empty when the base is sound. A torn record at the
// very end of a header file or MSGFAST.BBS (what a short write leaves) is
// no message to a reader, which counts whole records only, and the next
// posting mends it; allow_torn_tails lets it pass.
// allow_behind lets an index behind the headers pass (what a posting
// stopped between its headers and its indexes leaves for the next night to
// mend).
std::vector<std::string> MessageBaseProblems(const std::string& msg_dir,
                                             bool allow_torn_tails = false,
                                             bool allow_behind = false);

// CRC of the MSGFAST.BBS entries, written out here independently: the
// reflected CRC-32 register started at all ones, no final complement, over
// the upper-cased name.
uint32_t ToNameCrc(const std::string& name);

}  // namespace qt

#endif  // QUORVANE_TESTS_TEST_SUPPORT_H_
