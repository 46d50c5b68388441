// The state of one run: made once by the driver, which owns it. The layers
// below are handed plain values from it, never the state itself.
#ifndef QUORVANE_DRIVER_RUN_STATE_H_
#define QUORVANE_DRIVER_RUN_STATE_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "bbsdata/bbs_files.h"
#include "bbsdata/records.h"
#include "bbsdata/run_log.h"
#include "compose/message_template.h"
#include "compose/sysop_messages.h"
#include "driver/options.h"
#include "host/host.h"
#include "host/read_only_host.h"
#include "msgbase/message_base.h"

namespace quorvane {

// A user the walk found due, as the walk read it: taken in a batch, or,
// when another program held the record locked, tried again after the walk.
struct DueUser {
  uint64_t record = 0;
  std::string name;
  bool warning = false;  // due a warning, not a lowering
};

// What a run holds open, and what it has learnt. The files it holds are
// private, each opened by the one method that may open it and closed in
// the order the night needs by Finish, or by the destructor when the run
// unwinds: the caller never resets a member.
class RunState {
 public:
  explicit RunState(Host* host) : host_(host) {}
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  // The host the run works on: a dry run's cannot write.
  Host* host() const { return host_; }
  // From here on the run works on a host that checks every open it asks
  // for as asked, makes it read-only and tests every lock without taking
  // it, so that it meets each stop the real run would meet.
  void GoDry();

  // Opens USERS.BBS and USERSEXT.BBS (config read first) and takes the run
  // lock, held until Finish: false when another run holds it. Run as root
  // on a BBS whose USERS.BBS belongs to another user, the run first takes
  // on that user (working_as), before it opens anything for writing.
  bool OpenUserFiles();
  // The journal of the BBS whose user files are open: beside USERS.BBS.
  void FindTheJournal();
  UserFiles& user_files() { return *user_files_; }
  // The message base; its files are opened at their first use.
  void OpenMessageBase();
  MessageBase& message_base() { return *message_base_; }
  // Opens the journal and writes the run's start line with these levels,
  // areas and days (and the run it undoes); a dry run opens it only as the
  // run would, and writes nothing.
  void StartLog(uint16_t drop_level, uint16_t only_level, uint16_t user_area, uint16_t sysop_area,
                uint16_t warn_days, const std::string& undo = {});
  // The log; nullptr in a dry run, or before StartLog.
  RunLog* log() const { return log_.get(); }

  // Ends the night that got through: the message base and the user files
  // closed, the log's end line written and the log closed, then the run
  // lock released, in that order, so that no second run starts before
  // this one's last line.
  void Finish(uint32_t lowered);
  // Ends a run that stops on an error: the log, when there is one, says
  // how and with which status. The rest is closed as the run unwinds.
  void EndOnError(int status, const std::string& line);

  Options options;
  LockWait lock_wait;  // QUORVANE_LOCK_WAIT
  ConfigRecord config;
  ConstantRecord constant;
  Journal journal;                         // beside USERS.BBS
  std::optional<MessageTemplate> notice;   // USERMSG.TXT, read once before the walk
  std::optional<MessageTemplate> warning;  // USERWARN.TXT, read before the walk with -W
  RunLogState remembered;                  // what the log held at the start
  std::vector<DueUser> deferred;           // records found locked, tried again after the walk
  uint32_t left_alone = 0;                 // due users whose record stayed locked
  bool ready_to_post = false;              // the SysOp area checked, at the first posting
  int32_t today_day = 0;
  std::string working_as;  // the owner of USERS.BBS the run took on, or empty
  NameList expired_names;
  NameList warned_names;

  uint32_t expired_count() const { return uint32_t(expired_names.size()); }

 private:
  // Members are destroyed in the reverse order: the log is closed before
  // the run lock is released.
  Host* host_;                              // a dry run's is dry_host_
  std::unique_ptr<ReadOnlyHost> dry_host_;  // the host a dry run works on
  RunLock run_lock_;                        // from before the log is read until after its last line
  std::unique_ptr<UserFiles> user_files_;   // open from before the log is read to the end
  std::unique_ptr<MessageBase> message_base_;
  std::unique_ptr<RunLog> log_;  // the journal, from the checks on (not in a dry run)
};

}  // namespace quorvane

#endif  // QUORVANE_DRIVER_RUN_STATE_H_
