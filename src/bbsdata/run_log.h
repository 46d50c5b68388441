// The run log, QUORVANE.LOG in the current directory: the journal of every
// run, one DOS text line per event, only ever appended to. Every effect a
// run has on the BBS is written here as an intent, made durable, before the
// effect, and called done once the effect is durable; so the next run can
// finish, exactly once, whatever a kill, a fault or a power cut left half
// done.
//
// Every line is "YYYY-MM-DD HH:MM:SS RUN EVENT FIELDS", RUN naming the run
// (R, its start as YYYYMMDDHHMMSS, "-" and its process number). The events:
//   start L=10 E=20 U=3 S=2 W=0 bbs=fd01:2c4a1 home=/srv/bbs/EZY/USERS dir=C:\EZY\ (to the end)
//     bbs: device and inode of the directory of USERS.BBS, which is what
//     the log matches runs on; home: that directory for people; dir: the
//     BBS directory as formed, to the end of the line.
//   notice record=0 old=20 new=10 area=3 at=41 name=ALPHA BRAVO
//     intent: the notice is about to be posted to area 3, whose header file
//     held 41 whole headers, and the level then written
//   posted area=3 at=41 first=42 count=9
//     the batch whose intents say at=41 is on the disk, whole, as messages
//     42 to 50 in walk order: its warnings are done, its notices owe their
//     levels
//   lowered area=3 at=41
//     done: every posted notice of that batch has its new level on the disk
//   lowered record=0 area=3 msg=42 name=ALPHA BRAVO
//     done, for one user (what the redo writes)
//   warning record=7 rego=12-29-2026 area=3 at=44 name=ECHO FOXTROT
//   warned record=7 rego=12-29-2026 area=3 msg=45 name=ECHO FOXTROT
//     a warning's intent, and done
//   dropped record=0 why=changed name=ALPHA BRAVO
//     an intent that ended with no effect on the user: the record changed
//     (why=changed) or the message was never posted (why=unposted; the walk
//     finds the user again if still due)
//   sumintent covers=R20261222102031-4711 area=2 at=9 names=3
//   summary area=2 msg=10 names=3 covers=R20261222102031-4711
//   wsumintent covers=... area=2 at=10 names=1
//   warnsummary area=2 msg=11 names=1 covers=...
//     a SysOp message's intent, and done
//   nosummary covers=...            (owed, but nobody to name)
//   locked record=9 name=GOLF HOTEL (left alone: its record stayed locked)
//   end lowered=3 done
//   end lowered=1 status=28 run-time error 28 writing ...
// Logs of the version before the journal hold "lowering" lines (written
// after the notice, before the record); they are still read, their users
// named when the record shows the new level.
//
// In names and texts a byte below 32, 127 and "%" are written as "%" and
// two hexadecimal digits, so that no byte can break a line; every other
// byte stands as the BBS stores it.
#ifndef QUORVANE_BBSDATA_RUN_LOG_H_
#define QUORVANE_BBSDATA_RUN_LOG_H_

#include <cstdint>
#include <initializer_list>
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

inline constexpr std::string_view kRunLogFile = "QUORVANE.LOG";
// Where a rotation keeps the lines of the log it replaced (appended), and
// the new log it writes first.
inline constexpr std::string_view kOldRunLogFile = "QUORVANE.OLD";
inline constexpr std::string_view kNewRunLogFile = "QUORVANE.NEW";

// "%HH" for every byte below 32, 127 and "%"; Unescape reverses it.
std::string EscapeLogText(std::string_view text);
std::string UnescapeLogText(std::string_view text);

// A user that a run logged as lowered: done ("lowered"), or, in a log of
// the version before, "lowering" (to be checked against the record).
struct LoggedUser {
  uint64_t record = 0;
  std::string name;
  uint16_t new_level = 0;
  bool done = true;  // false: an old "lowering" line
  uint16_t old_level = 0;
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
  std::string rego;                       // a warning: MM-DD-YYYY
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

// One run as the log tells it, for the history of runs and for an undo.
struct RunHistory {
  std::string id;
  std::string started;  // YYYY-MM-DD HH:MM:SS
  uint16_t drop_level = 0, only_level = 0, user_area = 0, sysop_area = 0;
  std::vector<LoggedUser> lowered;  // done, in walk order
  uint32_t warned = 0;
  bool ended = false;  // an end line: done, or status
  int status = 0;
  bool undo_run = false;  // the run was an undo of another
  // What undos of this run did: the records restored, and those left alone.
  std::set<uint64_t> restored, left_alone;
  std::set<uint64_t> restore_begun;  // restore intents not yet settled
  bool undone = false;               // an undo of it finished
  std::optional<OpenSysopIntent> undo_intent;
};

// What the log remembers of the runs on one BBS.
struct RunLogState {
  // Messages begun and not finished, oldest first: the redo at the start
  // of the next run looks for each before anything is posted again.
  std::vector<OpenIntent> open;
  // The runs owed their summary, and those owed their warnings' message.
  std::vector<PendingRun> pending;
  std::vector<PendingRun> pending_warnings;
  // The warnings given whose RegoDate is still to come: record number,
  // name and RegoDate (as MM-DD-YYYY). Older ones can no longer matter.
  std::set<std::tuple<uint64_t, std::string, std::string>> warned;
  // Every run, oldest first, when asked for (ReadRunLog's with_history).
  std::vector<RunHistory> history;

  bool WasWarned(uint64_t record, const std::string& name, uint16_t rego_date) const;
};

// Reads the log (missing: nothing remembered) for the runs on the BBS
// bbs; today_day prunes the warnings whose RegoDate has passed. A run's
// start line names its BBS by identity; a line of an older version that
// names it by its directory alone counts when that directory is the same
// BBS now. A line it cannot read (garbage, a torn line, another program's
// text) is skipped. A log that cannot be opened but exists, or a failing
// read, throws an Error.
RunLogState ReadRunLog(Host* host, const BbsIdentity& bbs, int32_t today_day,
                       bool with_history = false);
// The history of the runs on bbs in QUORVANE.OLD and then QUORVANE.LOG
// (what quorvane-inspect runs shows).
std::vector<RunHistory> ReadRunHistory(Host* host, const BbsIdentity& bbs);

// The names of the run's users that a summary names: every done one, and
// each old "lowering" one whose record at that number holds that name and
// the new level.
std::vector<std::string> NamesLowered(const PendingRun& run, UserFiles* user_files);

// The log of one run, open for appending from its start to its end. Lines
// are gathered and written together: Flush writes what is gathered in one
// write, Sync also makes it durable (fdatasync) before it returns.
class RunLog {
 public:
  // Opens the log, creating it when missing (a symbolic link is refused;
  // a new log's name is made durable); failures throw an Error. The run's
  // id is made from now and pid. A log whose last line is torn (it does not
  // end in CR LF) has that line ended before the first line of this run, so
  // that a torn line costs only itself.
  RunLog(Host* host, const LocalTime& start, long pid);
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  const std::string& id() const { return id_; }

  // undo: the run an undo run undoes (then the levels and areas are that
  // run's), or empty.
  void Start(const std::string& bbs_dir, const BbsIdentity& bbs, uint16_t drop_level,
             uint16_t only_level, uint16_t user_area, uint16_t sysop_area, uint16_t warn_days,
             const std::string& undo = "");
  void NoticeIntent(uint64_t record, std::string_view name, uint16_t old_level, uint16_t new_level,
                    uint16_t area, uint64_t at);
  // A batch's messages, logged as intents with at: posted as messages
  // first .. first + count - 1 in walk order; then their levels written.
  void PostedBatch(uint16_t area, uint64_t at, uint16_t first, size_t count);
  void LoweredBatch(uint16_t area, uint64_t at);
  void Lowered(uint64_t record, std::string_view name, uint16_t area, uint16_t message,
               uint16_t old_level);
  void WarningIntent(uint64_t record, std::string_view name, const std::string& rego, uint16_t area,
                     uint64_t at);
  void Warned(uint64_t record, std::string_view name, const std::string& rego, uint16_t area,
              uint16_t message);
  void Dropped(uint64_t record, std::string_view name, std::string_view why);
  // A SysOp message: kind "sumintent" / "wsumintent" for its intent.
  void SysopIntent(std::string_view kind, const std::string& covers, uint16_t area, uint64_t at,
                   size_t names);
  void Summary(uint16_t area, uint16_t message, size_t names, const std::string& covers);
  void WarningSummary(uint16_t area, uint16_t message, size_t names, const std::string& covers);
  void NoSummary(const std::string& covers);
  void Locked(uint64_t record, std::string_view name);
  // An undo of the run covers: the intent to write level back to record
  // (from the level that run wrote), done, or left alone (why).
  void RestoreIntent(const std::string& covers, uint64_t record, std::string_view name,
                     uint16_t from, uint16_t to);
  void Restored(const std::string& covers, uint64_t record, std::string_view name);
  void Unrestored(const std::string& covers, uint64_t record, std::string_view name,
                  std::string_view why);
  void Undone(const std::string& covers, uint16_t area, uint16_t message, size_t names);
  void End(uint32_t lowered);

  void Flush();
  void Sync();
  // Closes the log after End, its last lines written (not synced: see
  // run_log.cc); a failing close throws an Error.
  void Close();
  // Best effort, for a run that is ending on an error: failures are ignored.
  void EndOnError(uint32_t lowered, int status, std::string_view why) noexcept;

 private:
  void Add(std::string_view event);
  void BeginLine();
  // "EVENT record=R key=value ... name=NAME", written in place.
  void AddUserLine(std::string_view event, uint64_t record,
                   std::initializer_list<std::pair<std::string_view, uint64_t>> numbers,
                   std::string_view name);

  Host* host_;
  FileHandle file_;
  std::string id_;
  std::string gathered_;  // lines not yet written
  std::string stamp_;     // "YYYY-MM-DD HH:MM:SS RUN " of stamp_time_
  LocalTime stamp_time_;
  bool end_torn_line_ = false;  // the log ended in a torn line: end it first
  bool created_ = false;        // the log was made by this run: sync its directory
};

// Rotates the log when it has grown past threshold bytes: the lines that
// still matter to any BBS (runs owed something, messages begun, warnings
// whose RegoDate is to come) are carried into a new log, the old one goes
// on the end of QUORVANE.OLD (the archive of every line), and the new one
// takes its name in one step, each step durable; a power cut leaves either
// log whole.
// Only done when no other run has the log open; returns whether it rotated.
bool RotateRunLog(Host* host, uint64_t threshold, int32_t today_day);

}  // namespace quorvane

#endif  // QUORVANE_BBSDATA_RUN_LOG_H_
