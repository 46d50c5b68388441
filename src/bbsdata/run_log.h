// The run log, QUORVANE.LOG in the current directory: one DOS text line per
// event of a run, only ever appended to. It is also where a run finds the
// SysOp summaries that an earlier run could not post.
//
// Every line is "YYYY-MM-DD HH:MM:SS RUN EVENT FIELDS", RUN naming the run
// (R, its start as YYYYMMDDHHMMSS, "-" and its process number). The events:
//   start L=10 E=20 U=3 S=2 dir=C:\EZY\ (the directory as formed, to the end)
//   lowering record=0 old=20 new=10 area=3 msg=5 name=ALPHA BRAVO
//   summary area=2 msg=1 names=3 covers=R20261222102031-4711
//   nosummary covers=R20261222102031-4711
//   warned record=7 rego=12-29-2026 area=3 msg=6 name=ECHO FOXTROT
//   warnsummary area=2 msg=2 names=1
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

#include "common/file_handle.h"
#include "host/host.h"

namespace quorvane {

class UserFiles;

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

// Reads the log (missing: nothing remembered) for the runs on bbs_dir (the
// BBS directory as formed from the command line). A line it cannot read
// (garbage, a torn last line, another program's text) is skipped. A log
// that cannot be opened but exists, or a failing read, throws RunError.
RunLogState ReadRunLog(Host* host, const std::string& bbs_dir);

// The names of the run's users whose record really was rewritten: the
// record at that number holds that name and the new level.
std::vector<std::string> NamesReallyLowered(const PendingRun& run, UserFiles* user_files);

// The log of one run, open for appending from its start to its end.
class RunLog {
 public:
  // Opens the log, creating it when missing (a symbolic link is refused);
  // failures throw RunError. The run's id is made from now and pid.
  RunLog(Host* host, const LocalTime& start, long pid);
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  const std::string& id() const { return id_; }

  void Start(const std::string& bbs_dir, uint16_t drop_level, uint16_t only_level,
             uint16_t user_area, uint16_t sysop_area);
  void Lowering(uint64_t record, std::string_view name, uint16_t old_level, uint16_t new_level,
                uint16_t area, uint16_t message);
  void Summary(uint16_t area, uint16_t message, size_t names, const std::string& covers);
  void NoSummary(const std::string& covers);
  void Warned(uint64_t record, std::string_view name, uint16_t rego_date, uint16_t area,
              uint16_t message);
  void WarningSummary(uint16_t area, uint16_t message, size_t names);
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
};

}  // namespace quorvane

#endif  // QUORVANE_BBSDATA_RUN_LOG_H_
