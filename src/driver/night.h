// The driver's own pieces of a night, shared by its files: the report,
// the batches (batch.cc), what earlier runs left (owed.cc), the undo
// (undo.cc); run.cc tells the night in order. Nothing outside driver/
// includes this.
#ifndef QUORVANE_DRIVER_NIGHT_H_
#define QUORVANE_DRIVER_NIGHT_H_

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bbsdata/bbs_files.h"
#include "bbsdata/dates.h"
#include "common/console.h"
#include "common/cp437.h"
#include "common/version.h"
#include "compose/sysop_messages.h"
#include "driver/run_state.h"
#include "host/ascii.h"
#include "host/error.h"
#include "journal/line_format.h"
#include "journal/runs.h"

namespace quorvane {

inline constexpr std::string_view kNoticeSubject = "Expiry Notice";
inline constexpr std::string_view kWarningSubject = "Expiry Warning";
inline const std::string kBullet = std::string(" ") + kSmallSquare;
inline const std::string kUserBullet = std::string("   ") + kSmallSquare;

// The usage screen.
inline constexpr std::string_view kUsage[] = {
    " Usage: QUORVANE <directory of CONFIG.EZY> [-L???] [-U???] [-S???] [-E???]",
    "                 [-W?] [-N] [--quiet]",
    "        QUORVANE <directory of CONFIG.EZY> --undo ID [-N]",
    "        QUORVANE --version",
    "",
    " -L         Drop expired users to security level ??? (default 1)",
    " -E         Only update users with security level ??? (default 0)",
    " -U         Post expiry message to user in area ??? (default 1)",
    " -S         Post expiry message to SysOp in area ??? (default 1)",
    " -W         Warn users whose RegoDate comes within ? days (default 0: none)",
    " -N         Dry run: show what a run would do, write nothing (--dry-run)",
    " --quiet    Print nothing when all goes well; errors and warnings still go",
    "            to standard error (for cron)",
    " --undo ID  Put back the levels that the run ID lowered (quorvane-inspect",
    "            runs lists the ids), e.g. QUORVANE D:\\EZY --undo R20261222010000-4711",
    "",
    "            The notice is read from USERMSG.TXT, the warning from",
    "            USERWARN.TXT, both in the current directory.",
    "",
    " e.g.       QUORVANE D:\\EZY -L100 -E200 -U3 -S1",
    "            Drop expired users (who have security level 200 and have",
    "            expired) down to security level 100, post a message to",
    "            the user in area 3, and one to the SysOp in area 1.",
    "",
    "            More in man quorvane; preview a run with quorvane-inspect.",
    "            A DOS path on drive X: is looked up in the host directory",
    "            that the variable QUORVANE_DRIVE_X names.",
    "",
};

class Report {
 public:
  Report(Console* console, Host* host) : console_(console), host_(host) {}

  void Banner() {
    console_->Write(kWhite,
                    std::string(" ") + std::string(kFromName) + ", by the Quorvane developers");
    console_->NewLine();
    console_->Rule();
  }
  void Usage() {
    for (std::string_view line : kUsage) {
      console_->Write(kWhite, line);
      console_->NewLine();
    }
  }
  // A status line: the bullet in light blue, the text in white.
  void Status(const std::string& bullet, const std::string& text) {
    console_->Write(kLightBlue, bullet);
    console_->Write(kWhite, text);
    console_->NewLine();
  }
  // A status line the SysOp must read even when the report is not kept (a
  // user left alone, a journal not rotated): also on standard error, so
  // that a scheduler mails it; once when both streams are one file.
  void Warning(const std::string& bullet, const std::string& text) {
    Status(bullet, text);
    if (!console_->silent() && host_->ErrIsOut()) return;
    std::string_view words = text;
    while (!words.empty() && words.front() == ' ') words.remove_prefix(1);
    host_->WriteErr("quorvane: " + Cp437ToUtf8(words) + "\n");
  }
  // An error that ends the run: the report's lines, and the same on
  // standard error (see Warning).
  void Stop(const std::string& message, const std::string& why) {
    Status(kBullet, " " + message);
    if (!why.empty()) Status(kBullet, " " + why);
    console_->Rule();
    console_->Finish();
    if (!console_->silent() && host_->ErrIsOut()) return;
    std::string err = "quorvane: " + Cp437ToUtf8(message) + "\n";
    if (!why.empty()) err += "quorvane: " + Cp437ToUtf8(why) + "\n";
    host_->WriteErr(err);
  }

 private:
  Console* console_;
  Host* host_;
};

// What a night gathers as it goes, passed to each step that adds to it:
// the users it lowered and warned, those whose record was locked when the
// walk came to them (tried again after it) and those left alone for good,
// and whether the SysOp area was checked at the first posting.
struct NightTally {
  NameList expired_names;
  NameList warned_names;
  std::vector<DueUser> deferred;
  std::vector<uint64_t> unread;  // records another program kept the walk from reading
  uint32_t left_alone = 0;
  bool ready_to_post = false;
  uint64_t dry_posted = 0;  // a dry run: the notices and warnings the night would have posted
  // The warnings the notice area holds that are recent enough to be of a
  // RegoDate still to come (name, the day number of the latest), read at
  // the first warning of the night: a journal that lost a warning's lines
  // never has it posted twice.
  std::optional<std::map<std::string, int32_t>> warnings_in_base;

  uint32_t expired_count() const { return uint32_t(expired_names.size()); }
};

// What the first posting of a night needs before anything is written for
// it: a SysOp area that can take the summary (once a night).
void PrepareFirstPosting(RunState* run, NightTally* tally);

// That every file a run posting to areas may write opens for writing: the
// message base's (MessageBase::CheckWritable) and SYSOPMSG.TXT. Before the
// run writes anything; the first that would not stops it with that open's
// run-time error.
void CheckTheFilesToWrite(RunState* run, std::initializer_list<uint16_t> areas);

// The walk's test of one pair of records as it lies in the read buffers:
// the user due a lowering, or a warning (and not warned yet of this
// RegoDate); nullopt when neither.
std::optional<DueUser> DueOf(const RunState& run, const ExpiryTest& expiry, uint64_t record,
                             const uint8_t* user, const uint8_t* user_ext);

// Makes room for one more name in names, or stops the run with error 203.
void ReserveName(NameList* names);
// The same for more names at once.
void ReserveNames(NameList* names, size_t more);

// The most due users one batch takes: one lock of the area, one intent
// write and sync of the log, one append and sync of each message base
// file, one sync of USERS.BBS for all of them. The area is held for the
// time a batch takes, some tens of milliseconds at this size.
constexpr size_t kBatchSize = 1024;
// The most text a batch composes before it writes: a batch whose texts
// would come to more is written in chunks of this size, one after another
// under the same locks, so that a night's memory does not grow with its
// template.
constexpr size_t kChunkTextBytes = 4 * 1024 * 1024;
// Which try at a due user this is.
enum class Try { kFirst, kAgain, kLast };

// The record locks a batch holds, released when it ends: one range of each
// user file over the whole batch, or, when a node holds a record in that
// range, each user's own pair.
class BatchLocks {
 public:
  explicit BatchLocks(UserFiles* files) : files_(files) {}
  BatchLocks(const BatchLocks&) = delete;
  BatchLocks& operator=(const BatchLocks&) = delete;
  ~BatchLocks() {
    try {
      Release();
    } catch (const Error&) {
    }
  }
  bool TrySpan(uint64_t first, uint64_t count) {
    if (!files_->TryLockSpan(first, count)) return false;
    span_ = {first, count};
    return true;
  }
  bool TryPair(uint64_t record) {
    if (!files_->TryLockPair(record)) return false;
    pairs_.push_back(record);
    return true;
  }
  void Release() {
    if (span_) files_->UnlockSpan(span_->first, span_->second);
    span_.reset();
    for (const uint64_t record : pairs_) files_->UnlockPair(record);
    pairs_.clear();
  }

 private:
  UserFiles* files_;
  std::optional<std::pair<uint64_t, uint64_t>> span_;
  std::vector<uint64_t> pairs_;
};

// A user's pair under its record locks, taken without waiting, then read
// afresh under them (a node may have changed it since it was last read):
// false when another program holds the record, and nothing is read;
// *whole tells whether the pair was read whole. The night's batch and the
// undo take their users through this.
bool TakePair(BatchLocks* locks, UserFiles* files, uint64_t record, UserRecord* user,
              UserExtRecord* user_ext, bool* whole);

// Who a journal line says a user is, beyond the record number it names:
// the name as stored, the RegoDate (MM-DD-YYYY; empty in lines written
// before it was logged), and the levels his record may hold now.
struct KnownUser {
  std::string name;
  std::string rego;
  std::vector<uint16_t> levels;
};

// Where a user is now.
struct Whereabouts {
  enum Kind {
    kFound,      // at record
    kGone,       // no record holds his name
    kChanged,    // records hold his name, none his RegoDate and a level he may have
    kAmbiguous,  // more than one record holds him: none is touched
  } kind;
  uint64_t record = 0;  // kFound: where he is
  uint16_t level = 0;   // kFound, kChanged: what the record holds
  size_t holders = 0;   // how many records hold him
};

// Finds users in the user files by who they are: at the record the journal
// names when it still holds him, else the one record of the file that
// does (the file was packed, inserted into or sorted since). The names of
// the whole file are read once, at the first user not in his place.
class UserFinder {
 public:
  explicit UserFinder(UserFiles* files) : files_(files) {}
  Whereabouts Find(uint64_t record, const KnownUser& who);
  static bool Holds(const UserRecord& user, const UserExtRecord& user_ext, const KnownUser& who);

 private:
  UserFiles* files_;
  bool indexed_ = false;
  std::unordered_map<std::string, std::vector<uint64_t>> by_name_;
};

// Whether the notice the journal says is message number of area is there,
// addressed to name, with the notice's subject, on a whole text: the check
// that the redo and the undo make before either believes a line.
bool NoticeIsThere(RunState* run, const AreaLock& lock, uint16_t number, const std::string& name);

// One batch of due users, lowered and warned as one (batch.cc says in
// which order, and why).
void ProcessBatch(RunState* run, NightTally* tally, Report* report, const ExpiryTest& expiry,
                  const std::vector<DueUser>& batch, Try attempt);

// The users whose record was locked when the walk came to them, tried
// again a few times after the walk.
void TryTheDeferredAgain(RunState* run, NightTally* tally, Report* report,
                         const ExpiryTest& expiry);

// A message to the SysOp: a summary, the message of a night's warnings, or
// an undo's restored users.
struct SysopMessage {
  std::string_view subject;
  LineKind intent_kind;  // the journal's kind for its intent
  LineKind done_kind;    // and for its posting
  std::string covers;    // the run whose message it is
  uint16_t area = 0;
  size_t names = 0;
  std::optional<OpenSysopIntent> begun;  // its posting was begun by an earlier run
  std::function<std::vector<std::string>(WorkFile*)>
      write;  // writes the work file, returns its lines
};

// Posts a message to the SysOp, exactly once, its intent and its done line
// in the journal (owed.cc); returns its number (0 in a dry run).
uint16_t PostSysopMessage(RunState* run, const SysopMessage& message);

// The SysOp messages earlier runs owe: what the journal held at the start,
// and what the redo settled since.
struct Owed {
  std::vector<PendingRun> summaries;
  std::vector<PendingRun> warnings;
};

// Finishes what the journal says an earlier run began (owed.cc), and
// returns what is owed now; the warnings it finds posted join what the walk
// counts as warned.
Owed Redo(RunState* run, Report* report);

// Posts the SysOp messages that earlier runs on this BBS owe (owed.cc).
void PostWhatIsOwed(RunState* run, Report* report, const Owed& owed);

// The Restored messages undos owe (they stopped after putting levels
// back, before their message), each posted once (owed.cc); a night and an
// undo both post them.
void PostTheRestoresOwed(RunState* run, Report* report, const std::vector<OwedRestore>& owed);
// How many of the users an undo restored are still due: their record holds
// their name and a RegoDate that has passed, so the next night with that
// run's -E lowers them again.
uint32_t StillDue(RunState* run, const OwedRestore& restore);
// What the SysOp is told of a user an undo left alone for good, from the
// why= of its unrestored line.
std::string LeftAloneText(Why why);

// Taking a BBS, for a night and an undo alike (run.cc), once it is read
// (RunState::ReadTheBbs): its user files opened under the run lock (a lock
// held by another run or program stops the run, saying which) and a log of
// the version before adopted.
void TakeTheBbs(RunState* run, Report* report);
// Erases the SYSOPMSG.TXT an earlier night or undo left in the working
// directory, once what was owed is posted (the journal, not the file, is
// what a later night posts from), and says so; a dry run only says so.
void TidyTheWorkFile(RunState* run, Report* report);
// The report's line of the BBS's version.
void TellTheBbs(const RunState& run, Report* report);

// quorvane BBSDIR --undo ID (undo.cc).
int Undo(RunState* run, Report* report);

}  // namespace quorvane

#endif  // QUORVANE_DRIVER_NIGHT_H_
