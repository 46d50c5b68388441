// The journal: QUORVANE.LOG beside USERS.BBS, one DOS text line per event,
// only ever appended to, and its archive QUORVANE.OLD. Every effect a run
// has on the BBS is written here as an intent, made durable, before the
// effect, and called done once the effect is durable; so the next run can
// finish, exactly once, whatever a kill, a fault or a power cut left half
// done.
//
// doc/journal.md describes the format: every kind of line, its fields, who
// writes it, what each reader makes of it, and the write-ahead order with
// each sync. The kinds below are the one table the writer and the reader
// share.
#ifndef QUORVANE_BBSDATA_RUN_LOG_H_
#define QUORVANE_BBSDATA_RUN_LOG_H_

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "bbsdata/bbs_files.h"
#include "common/file_handle.h"
#include "host/host.h"

namespace quorvane {

// Every kind of line, in the order of doc/journal.md.
enum class LineKind {
  kJournal,      // the first line of a journal
  kStart,        // a run began
  kNotice,       // intent: a notice to post, its level to write
  kWarning,      // intent: a warning to post
  kPosted,       // a batch's messages are on the disk
  kLowered,      // a batch's levels, or one user's, are on the disk
  kLowering,     // the version before the journal: a level about to be written
  kWarned,       // a warning found posted by a redo
  kDropped,      // an intent given up
  kSumIntent,    // intent: the summary
  kSummary,      // the summary is posted
  kWSumIntent,   // intent: the warnings' message
  kWarnSummary,  // the warnings' message is posted
  kNoSummary,    // a summary owed with nobody left to name
  kLocked,       // a user left alone, the record locked
  kRestore,      // an undo's intent to put a level back
  kRestored,     // a level put back
  kUnrestored,   // a user an undo left alone
  kUndoIntent,   // intent: the "Restored User(s)" message
  kUndone,       // the restored message is posted (or there was none to post)
  kEnd,          // a run ended
  kRan,          // an archived run, told in one line
};
inline constexpr size_t kLineKindCount = size_t(LineKind::kRan) + 1;
// The word of each kind, as it stands in a line.
inline constexpr std::string_view kLineWords[kLineKindCount] = {
    "journal",     "start",     "notice",  "warning",   "posted",   "lowered",
    "lowering",    "warned",    "dropped", "sumintent", "summary",  "wsumintent",
    "warnsummary", "nosummary", "locked",  "restore",   "restored", "unrestored",
    "undointent",  "undone",    "end",     "ran"};
constexpr std::string_view LineWord(LineKind kind) { return kLineWords[size_t(kind)]; }
std::optional<LineKind> LineKindOf(std::string_view word);

// Where the journal of one BBS lives: the directory of its USERS.BBS, so
// that it moves with the data it protects, whatever directory a night
// starts in.
struct Journal {
  std::string dir;  // the DOS directory of USERS.BBS, ending in a backslash
  BbsIdentity bbs;  // for reading a log of the version before (see below)
  // The BBS's own mark, kept in the journal line (BbsSign): with the home,
  // what tells this BBS's journal from one copied in from another BBS.
  std::string sign;

  std::string log() const { return dir + "QUORVANE.LOG"; }
  std::string archive() const { return dir + "QUORVANE.OLD"; }
  std::string fresh() const { return dir + "QUORVANE.NEW"; }
  // Where a journal or an archive of another BBS found here is set aside.
  std::string foreign_log() const { return dir + "QUORVANE.XLG"; }
  std::string foreign_archive() const { return dir + "QUORVANE.XLD"; }
  // The host path of the journal, or of another file beside it, for
  // people: joined with the separator the host path itself uses (a
  // backslash on Windows).
  std::string HostPath(std::string_view name = "QUORVANE.LOG") const {
    const bool backslashes = bbs.host_path.find('\\') != std::string::npos &&
                             bbs.host_path.find('/') == std::string::npos;
    return bbs.host_path + (backslashes ? "\\" : "/") + std::string(name);
  }
};

// The journal of the BBS whose user files lie in user_base_dir, marked with
// the sign of its CONSTANT.EZY; nullopt when that directory holds no
// USERS.BBS to be found. The one way every program finds a BBS's journal.
std::optional<Journal> JournalOf(Host* host, const std::string& user_base_dir,
                                 const ConstantRecord& constant);

// The version before kept one log for every BBS in the current directory;
// a journal that does not exist yet is made from this BBS's lines there
// (AdoptWorkingDirectoryLog), and the file is left for the other BBSes.
inline constexpr std::string_view kWorkingDirectoryLog = "QUORVANE.LOG";
inline constexpr std::string_view kWorkingDirectoryArchive = "QUORVANE.OLD";

// "%HH" for every byte below 32, 127 and "%"; Unescape reverses it.
std::string EscapeLogText(std::string_view text);
std::string UnescapeLogText(std::string_view text);

// A user that a run logged as lowered: done ("lowered"), or, in a log of
// the version before, "lowering" (to be checked against the record).
struct LoggedUser {
  uint64_t record = 0;  // as the intent named it: the key of every line about the user
  std::string name;
  uint16_t new_level = 0;
  bool done = true;  // false: an old "lowering" line
  uint16_t old_level = 0;
  // Who the user is beyond the record number: the RegoDate as MM-DD-YYYY
  // (empty in lines written before it was logged), and where the notice
  // is (area and number, 0 when the journal does not say).
  std::string rego;
  uint16_t area = 0;
  uint16_t message = 0;
  // Where a redo or an undo last found the user, when a pack or a sort of
  // the user files had moved him from record.
  std::optional<uint64_t> moved;

  uint64_t where() const { return moved.value_or(record); }
};

// A message a run meant to post (a notice or a warning to a user) and did
// not log as done or dropped.
struct OpenIntent {
  std::string run;
  std::string started;  // the run's start, and its settings
  uint16_t sysop_area = 0;
  uint16_t warn_days = 0;
  uint64_t record = 0;
  std::string name;
  bool warning = false;
  uint16_t old_level = 0, new_level = 0;  // a notice
  // A notice's levels are those of its run's start line (-E and -L): one
  // that says otherwise is no intent of that run.
  bool levels_of_its_run = true;
  std::string rego;  // MM-DD-YYYY (empty in a notice of the version before)
  uint16_t area = 0;
  uint64_t at = 0;      // the whole headers of the area when the intent was logged
  uint16_t posted = 0;  // a notice logged as posted: its number; the level is owed
};

// A message to the SysOp that a run meant to post and did not log as done.
struct OpenSysopIntent {
  uint16_t area = 0;
  uint64_t at = 0;
};

// A run owed a SysOp message (its summary, or the message of its warnings),
// with its settings and the users it is to name, in walk order.
struct PendingRun {
  std::string id;
  std::string started;  // YYYY-MM-DD HH:MM:SS
  uint16_t drop_level = 0;
  uint16_t user_area = 0;
  uint16_t sysop_area = 0;
  uint16_t warn_days = 0;
  std::vector<LoggedUser> users;          // for the summary
  std::vector<std::string> warned;        // for the warnings' message
  std::optional<OpenSysopIntent> intent;  // its posting was begun
};

// One run as the journal tells it, for the history of runs and for an undo.
struct RunHistory {
  std::string id;
  std::string started;  // YYYY-MM-DD HH:MM:SS
  uint16_t drop_level = 0, only_level = 0, user_area = 0, sysop_area = 0, warn_days = 0;
  std::vector<LoggedUser> lowered;  // done, in walk order (none for an archived run)
  uint32_t lowered_count = 0;       // how many it lowered
  uint32_t warned = 0;
  std::vector<std::string> warned_names;  // each once, in walk order (none for an archived run)
  bool ended = false;                     // an end line: done, or status
  int status = 0;
  std::string reason;     // a run that stopped: the error its end line gives
  bool undo_run = false;  // the run was an undo of another
  uint32_t put_back = 0;  // an undo: how many users it restored
  bool archived = false;  // older than the archive keeps per user: told in one line
  // What undos of this run did: the records restored, and those left alone
  // for good, each with the why= of its unrestored line (gone, changed,
  // later). A user whose record was locked is in neither: a later undo
  // restores it.
  std::set<uint64_t> restored;
  std::map<uint64_t, std::string> left_alone;
  std::set<uint64_t> restore_begun;  // restore intents not yet settled
  std::set<uint64_t> reported;       // named in a Restored message posted
  bool undone = false;               // none of its users is left to restore
  std::optional<OpenSysopIntent> undo_intent;
};

// A run's users that undos restored or left alone and no Restored message
// has named yet: the message is owed.
struct OwedRestore {
  std::string id;
  std::string started;  // YYYY-MM-DD HH:MM:SS
  uint16_t only_level = 0, sysop_area = 0;
  std::vector<LoggedUser> restored;                             // in walk order
  std::vector<std::pair<std::string, std::string>> left_alone;  // name, why= word
  std::optional<OpenSysopIntent> intent;                        // its posting was begun
};

// What the journal remembers of the runs on one BBS.
struct RunLogState {
  // Messages begun and not finished, oldest first: the redo at the start
  // of the next run looks for each before anything is posted again.
  std::vector<OpenIntent> open;
  // The runs owed their summary, and those owed their warnings' message.
  std::vector<PendingRun> pending;
  std::vector<PendingRun> pending_warnings;
  // The runs owed a Restored message.
  std::vector<OwedRestore> restores;
  // The warnings given whose RegoDate is still to come: the user as he is
  // known whatever his record number (a pack moves him), his name and
  // RegoDate (as MM-DD-YYYY). Older ones can no longer matter.
  std::set<std::pair<std::string, std::string>> warned;

  bool WasWarned(const std::string& name, uint16_t rego_date) const;
};

// What the journal holds that a night still needs (open intents, owed
// messages, warnings whose RegoDate is to come), read from QUORVANE.LOG;
// today_day prunes the warnings whose RegoDate has passed. A line it cannot
// read (garbage, a torn line, another program's text) is skipped. A journal
// that cannot be opened but exists, or a failing read, throws an Error.
// Before the journal is adopted, the lines of this BBS in the log of the
// current directory are read instead, as adoption would carry them.
RunLogState ReadRunLog(Host* host, const Journal& journal, int32_t today_day);
// Every run the journal and its archive tell of, newest first, handed to
// visit one at a time: what quorvane-inspect runs lists and what --undo
// looks in. The journal is read whole, the archive backwards from its end a
// run at a time (a run older than kArchiveDaysInFull by its ran line
// alone), so that the memory holds the journal and one run, however old
// the BBS. A run told in both (a rotation cut short) is handed over once,
// as the journal tells it.
void ForEachRunNewestFirst(Host* host, const Journal& journal,
                           const std::function<void(const RunHistory&)>& visit);

// Makes the journal from this BBS's lines of the log the version before
// kept in the current directory, once: when there is no journal yet (or
// the file at its place is such a log itself). Written whole to
// QUORVANE.NEW, made durable and given its name in one step. Returns
// whether it did. Only under the run lock. A dry run (dry_run, on a host
// that cannot write) makes the checks the writes would meet, and returns
// whether the night would adopt.
bool AdoptWorkingDirectoryLog(Host* host, const Journal& journal, bool dry_run = false);

// The names of the run's users that a summary names: every done one, and
// each old "lowering" one whose record at that number holds that name and
// the new level.
std::vector<std::string> NamesLowered(const PendingRun& run, UserFiles* user_files);

// The journal of one run, open for appending from its start to its end.
// Lines are gathered and written together: Flush writes what is gathered
// in one write, Sync also makes it durable (fdatasync) before it returns.
// Only one run of a BBS writes at a time: every writer holds the run lock.
class RunLog {
 public:
  // Opens the journal, creating it (its first line the journal line) when
  // missing; a symbolic link is refused; a new journal's name is made
  // durable with the first sync. Failures throw an Error that names the
  // journal's host path. The run's id is made from now and pid. A journal
  // whose last line is torn (it does not end in CR LF) has that line ended
  // before the first line of this run, so that a torn line costs only
  // itself.
  RunLog(Host* host, const Journal& journal, const LocalTime& start, long pid);
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  const std::string& id() const { return id_; }

  // undo: the run an undo run undoes (then the levels and areas are that
  // run's), or empty.
  void Start(const std::string& bbs_dir, uint16_t drop_level, uint16_t only_level,
             uint16_t user_area, uint16_t sysop_area, uint16_t warn_days,
             const std::string& undo = "");
  void NoticeIntent(uint64_t record, std::string_view name, const std::string& rego,
                    uint16_t old_level, uint16_t new_level, uint16_t area, uint64_t at);
  // A batch's messages, logged as intents with at: posted as messages
  // first .. first + count - 1 in walk order; then their levels written.
  void PostedBatch(uint16_t area, uint64_t at, uint16_t first, size_t count);
  void LoweredBatch(uint16_t area, uint64_t at);
  void WarningIntent(uint64_t record, std::string_view name, const std::string& rego, uint16_t area,
                     uint64_t at);
  // What a redo settles of the intent of the run covers: the level written
  // (or found written), the warning found posted, or the intent dropped.
  // moved: where the user is now, when not at record (a pack moved him).
  void Lowered(const std::string& covers, uint64_t record, std::optional<uint64_t> moved,
               std::string_view name, const std::string& rego, uint16_t area, uint16_t message,
               uint16_t old_level);
  void Warned(const std::string& covers, uint64_t record, std::string_view name,
              const std::string& rego, uint16_t area, uint16_t message);
  void Dropped(const std::string& covers, uint64_t record, std::string_view name,
               std::string_view why);
  // A SysOp message of the run covers: its intent (kSumIntent,
  // kWSumIntent, kUndoIntent) and its done line (kSummary, kWarnSummary,
  // kUndone).
  void SysopIntent(LineKind kind, const std::string& covers, uint16_t area, uint64_t at,
                   size_t names);
  void SysopPosted(LineKind kind, const std::string& covers, uint16_t area, uint16_t message,
                   size_t names);
  void NoSummary(const std::string& covers);
  void Locked(uint64_t record, std::string_view name);
  // An undo of the run covers: the intent to write level back to record
  // (from the level that run wrote), done, or left alone (why).
  // record is the key the run's lines gave the user; moved, where he is now.
  void RestoreIntent(const std::string& covers, uint64_t record, std::optional<uint64_t> moved,
                     std::string_view name, uint16_t from, uint16_t to);
  void Restored(const std::string& covers, uint64_t record, std::optional<uint64_t> moved,
                std::string_view name);
  void Unrestored(const std::string& covers, uint64_t record, std::string_view name,
                  std::string_view why);
  void End(uint32_t lowered);

  void Flush();
  void Sync();
  // Closes the journal after End, its last lines written (not synced: see
  // run_log.cc); a failing close throws an Error.
  void Close();
  // Best effort, for a run that is ending on an error: failures are ignored.
  void EndOnError(uint32_t lowered, int status, std::string_view why) noexcept;

 private:
  void Add(LineKind kind, std::string_view fields);
  void BeginLine();
  // "KIND [covers=RUN ]record=R key=value ... name=NAME", written in place.
  void AddUserLine(LineKind kind, std::string_view covers, uint64_t record,
                   std::initializer_list<std::pair<std::string_view, uint64_t>> numbers,
                   std::string_view name, std::optional<uint64_t> moved = std::nullopt,
                   std::string_view rego = {});

  Host* host_;
  Journal journal_;
  FileHandle file_;
  std::string id_;
  std::string gathered_;  // lines not yet written
  std::string stamp_;     // "YYYY-MM-DD HH:MM:SS RUN " of stamp_time_
  LocalTime stamp_time_;
  bool end_torn_line_ = false;  // the journal ended in a torn line: end it first
  bool created_ = false;        // the journal was made by this run: sync its directory
  bool headed_ = false;         // the journal line of a journal it made is gathered
};

// How long a run is told in full; the history tells an older run by its
// one ran line (its id, date, settings, counts and outcome), its lines
// passed over unread.
inline constexpr int32_t kArchiveDaysInFull = 400;

// The journal at path (the journal or its archive) when it is another
// BBS's: its journal line names another home and bears another BBS's sign
// (a BBS that moved keeps its sign, a BBS renamed keeps its home). Returns
// the other home, or nullopt for a journal of this BBS, one whose journal
// line bears no sign (written before journals bore one), or none at all.
std::optional<std::string> ForeignHome(Host* host, const Journal& journal, const std::string& path);

// Whether the journal has grown past threshold bytes; a journal that cannot
// be read throws an Error.
bool RotationDue(Host* host, const Journal& journal, uint64_t threshold);

// Rotates the journal: the lines of every run a night no longer needs
// (ReadRunLog's rule) leave it for the archive, appended there (each run's
// lines, then its ran line) and made durable; then the lines of the runs a
// night still needs are carried into a new journal, written whole under
// QUORVANE.NEW, made durable and given its name in one step. The archive is
// never rewritten: a rotation reads of it only the runs the journal's lines
// settle something of without holding them. A failure throws an Error and
// leaves the journal as it was (or its leaving runs in both files, which
// every reader takes once). Only under the run lock.
void RotateRunLog(Host* host, const Journal& journal, int32_t today_day);

}  // namespace quorvane

#endif  // QUORVANE_BBSDATA_RUN_LOG_H_
