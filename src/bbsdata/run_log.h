// The run log, QUORVANE.LOG in the current directory: one DOS text line per
// event of a run, only ever appended to. It is also where a run finds the
// SysOp summaries that an earlier run could not post.
//
// Every line is "YYYY-MM-DD HH:MM:SS RUN EVENT FIELDS", RUN naming the run
// (R, its start as YYYYMMDDHHMMSS, "-" and its process number). The events:
//   start L=10 E=20 U=3 S=2 W=0 bbs=fd01:2c4a1 home=/srv/bbs/EZY/USERS dir=C:\EZY\ (to the end)
//     bbs: device and inode of the directory of USERS.BBS, which is what
//     the log matches runs on; home: that directory for people; dir: the
//     BBS directory as formed, to the end of the line.
//   lowering record=0 old=20 new=10 area=3 msg=5 name=ALPHA BRAVO
//   summary area=2 msg=1 names=3 covers=R20261222102031-4711
//   nosummary covers=R20261222102031-4711
//   warned record=7 rego=12-29-2026 area=3 msg=6 name=ECHO FOXTROT
//   warnsummary area=2 msg=2 names=1
//   locked record=9 name=GOLF HOTEL (left alone: its record stayed locked)
//   end lowered=3 done
//   end lowered=1 status=28 run-time error 28 writing ...
// A "lowering" line is written after the user's notice is posted and
// before the user's record is written. In names and texts a byte below 32,
// 127 and "%" are written as "%" and two hexadecimal digits, so that no
// byte can break a line; every other byte stands as the BBS stores it.
#ifndef QUORVANE_BBSDATA_RUN_LOG_H_
#define QUORVANE_BBSDATA_RUN_LOG_H_

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "bbsdata/bbs_files.h"
#include "common/file_handle.h"
#include "host/host.h"

namespace quorvane {

inline constexpr std::string_view kRunLogFile = "QUORVANE.LOG";

// "%HH" for every byte below 32, 127 and "%"; Unescape reverses it.
std::string EscapeLogText(std::string_view text);
std::string UnescapeLogText(std::string_view text);

// A user that a run logged as being lowered.
struct LoggedUser {
  uint64_t record = 0;
  std::string name;
  uint16_t new_level = 0;
};

// A run whose summary was never posted, with its settings and its users
// in walk order.
struct PendingRun {
  std::string id;
  std::string started;  // YYYY-MM-DD HH:MM:SS
  uint16_t drop_level = 0;
  uint16_t user_area = 0;
  uint16_t sysop_area = 0;
  std::vector<LoggedUser> users;
};

// What the log remembers of the runs on one BBS.
struct RunLogState {
  // The runs that logged a user being lowered and whose summary no line
  // marks as posted, oldest first.
  std::vector<PendingRun> pending;
  // The warnings given: record number, name and RegoDate (as MM-DD-YYYY).
  std::set<std::tuple<uint64_t, std::string, std::string>> warned;

  bool WasWarned(uint64_t record, const std::string& name, uint16_t rego_date) const;
};

// Reads the log (missing: nothing remembered) for the runs on the BBS
// bbs. A run's start line names its BBS by identity; a line of an older
// run that names it by its directory alone counts when that directory is
// the same BBS now. A line it cannot read (garbage, a torn line, another
// program's text) is skipped. A log that cannot be opened but exists, or a
// failing read, throws RunError.
RunLogState ReadRunLog(Host* host, const BbsIdentity& bbs);

// The names of the run's users whose record really was rewritten: the
// record at that number holds that name and the new level.
std::vector<std::string> NamesReallyLowered(const PendingRun& run, UserFiles* user_files);

// The log of one run, open for appending from its start to its end.
class RunLog {
 public:
  // Opens the log, creating it when missing (a symbolic link is refused);
  // failures throw RunError. The run's id is made from now and pid. A log
  // whose last line is torn (it does not end in CR LF) has that line ended
  // before the first line of this run, so that a torn line costs only
  // itself.
  RunLog(Host* host, const LocalTime& start, long pid);
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  const std::string& id() const { return id_; }

  void Start(const std::string& bbs_dir, const BbsIdentity& bbs, uint16_t drop_level,
             uint16_t only_level, uint16_t user_area, uint16_t sysop_area, uint16_t warn_days);
  void Lowering(uint64_t record, std::string_view name, uint16_t old_level, uint16_t new_level,
                uint16_t area, uint16_t message);
  void Summary(uint16_t area, uint16_t message, size_t names, const std::string& covers);
  void NoSummary(const std::string& covers);
  void Warned(uint64_t record, std::string_view name, uint16_t rego_date, uint16_t area,
              uint16_t message);
  void WarningSummary(uint16_t area, uint16_t message, size_t names);
  void Locked(uint64_t record, std::string_view name);
  void End(uint32_t lowered);
  // Closes the log after End; a failing close throws RunError.
  void Close() { file_.Close(); }
  // Best effort, for a run that is ending on an error: failures are ignored.
  void EndOnError(uint32_t lowered, int status, std::string_view why) noexcept;

 private:
  void Append(const std::string& event);

  Host* host_;
  FileHandle file_;
  std::string id_;
  bool end_torn_line_ = false;  // the log ended in a torn line: end it first
};

}  // namespace quorvane

#endif  // QUORVANE_BBSDATA_RUN_LOG_H_
