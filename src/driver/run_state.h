// The state of one run: made once by the driver, which owns it. The layers
// below are handed plain values from it, never the state itself.
#ifndef QUORVANE_DRIVER_RUN_STATE_H_
#define QUORVANE_DRIVER_RUN_STATE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bbsdata/bbs_files.h"
#include "bbsdata/records.h"
#include "compose/message_template.h"
#include "compose/sysop_messages.h"
#include "driver/effects.h"
#include "driver/options.h"
#include "host/host.h"
#include "host/read_only_host.h"
#include "journal/journal.h"
#include "journal/runs.h"
#include "journal/writer.h"
#include "msgbase/message_base.h"

namespace quorvane {

// The first version of the BBS whose message base the night writes: the
// version texts sort as the BBS's releases do.
inline constexpr std::string_view kFirstVersionWritten = "1.10";

// A user the walk found due, as the walk read it: taken in a batch, or,
// when another program held the record locked, tried again after the walk.
struct DueUser {
  uint64_t record = 0;
  std::string name;
  bool warning = false;  // due a warning, not a lowering
};

// What a run holds open, and what it has learnt of the BBS before the walk.
// Every part is private: each is set by the one method that may set it,
// and the files it holds are closed in the order the night needs by Finish,
// or, when the run unwinds, by the destructor, which writes that order out
// (the caller never resets a part). What a night gathers as it goes (who
// was lowered, warned, put aside) is the night's own (NightTally in
// batch.h), not the state's.
class RunState {
 public:
  explicit RunState(Host* host) : host_(host) {}
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;
  ~RunState();

  // The host the run works on: a dry run's cannot write.
  Host* host() const { return host_; }

  // The command line and the bounded wait for locks, taken once. A dry run
  // goes on, from here, with effects that tell and do nothing, on a host
  // that checks every open it asks for as asked, makes it read-only and
  // tests every lock without taking it, so that it meets each stop the real
  // run would meet.
  void TakeTheSettings(Options options, LockWait lock_wait);
  const Options& options() const { return options_; }
  // What the run's writing does: a night's, or a dry run's (effects.h).
  const Effects& effects() const { return *effects_; }
  const LockWait& lock_wait() const { return lock_wait_; }

  // CONFIG.EZY and CONSTANT.EZY read, the journal found beside USERS.BBS
  // (a BBS without USERS.BBS is one the run cannot locate), today's day
  // number, and the message base made ready; nothing is opened for
  // writing.
  void ReadTheBbs();
  const ConfigRecord& config() const { return config_; }
  // CONFIG.EZY's two directories as the night uses them (StoredDirectories).
  const std::string& msg_base_dir() const { return paths_.msg_base; }
  const std::string& user_base_dir() const { return paths_.user_base; }
  const ConstantRecord& constant() const { return constant_; }
  const Journal& journal() const { return journal_; }
  int32_t today_day() const { return today_day_; }

  // Opens USERS.BBS and USERSEXT.BBS and takes the run lock, held until
  // Finish: returns the user files, which the run closes at its end, or
  // nullptr when another run holds the lock. Run as root on a BBS whose
  // USERS.BBS belongs to another user, the run first takes on that user
  // (working_as), before it opens anything for writing.
  UserFiles* OpenUserFiles();
  const std::string& working_as() const { return working_as_; }

  // What the journal holds now (none, when it is another BBS's and a dry
  // run reads it as none).
  RunLogState ReadTheJournal() const;
  // A dry run whose night would make the journal anew from a log of the
  // version before: the journal it opens is that new one, not the old file.
  void WouldAdopt() { would_adopt_ = true; }
  // A dry run that found another BBS's journal here reads it as none.
  void IgnoreTheJournal() { journal_ignored_ = true; }

  // The message base, from the reading of the BBS on; its files are
  // opened at their first use.
  MessageBase& message_base() { return *message_base_; }

  // Opens the journal and writes the run's start line with these levels,
  // areas and days (and the run it undoes); a dry run's effects open it
  // only as the run would, and write nothing.
  void StartLog(uint16_t drop_level, uint16_t only_level, uint16_t user_area, uint16_t sysop_area,
                uint16_t warn_days, const std::string& undo = {});
  // The log, from StartLog on: only the writing a night's effects apply
  // reaches it (a dry run's has none).
  RunLog& log() const { return *log_; }
  // Whether the run has written its start line (a dry run never does):
  // from there on what it stops in the middle of is finished by the next.
  bool began() const { return log_ != nullptr; }
  // The run's id in the journal; empty in a dry run.
  std::string id() const { return log_ ? log_->id() : std::string(); }

  // Ends the night that got through: the message base and the user files
  // closed, the log's end line written and the log closed, then the run
  // lock released, in that order, so that no second run starts before
  // this one's last line.
  void Finish(uint32_t lowered);
  // Ends a run that stops on an error: the log says how, with how many it
  // lowered and with which status; a night stopped before its start line,
  // under the run lock, writes one first, so that the history lists it. The rest is
  // closed as the run unwinds.
  void EndOnError(uint32_t lowered, int status, const std::string& line);

 private:
  Host* host_;                              // a dry run's is dry_host_
  std::unique_ptr<ReadOnlyHost> dry_host_;  // the host a dry run works on
  std::unique_ptr<Effects> effects_ = Effects::Doing();
  Options options_;
  LockWait lock_wait_;  // QUORVANE_LOCK_WAIT
  ConfigRecord config_;
  BbsPaths paths_;
  ConstantRecord constant_;
  Journal journal_;  // beside USERS.BBS
  int32_t today_day_ = 0;
  std::string working_as_;  // the owner of USERS.BBS the run took on, or empty
  bool journal_ignored_ = false;
  bool holds_the_lock_ = false;  // the run lock taken (OpenUserFiles)
  bool would_adopt_ = false;
  RunLock run_lock_;                       // from before the log is read until after its last line
  std::unique_ptr<UserFiles> user_files_;  // open from before the log is read to the end
  std::unique_ptr<MessageBase> message_base_;
  std::unique_ptr<RunLog> log_;  // the journal, from the checks on (not in a dry run)
};

}  // namespace quorvane

#endif  // QUORVANE_DRIVER_RUN_STATE_H_
