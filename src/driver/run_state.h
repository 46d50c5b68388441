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
#include "compose/notice.h"
#include "compose/sysop_summary.h"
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

struct RunState {
  explicit RunState(Host* h) : host(h) {}
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  // Members are destroyed in the reverse order: the log is closed before
  // the run lock is released, so that no second run starts before this
  // one's last line.
  Host* host;                              // a dry run's is dry_host
  std::unique_ptr<ReadOnlyHost> dry_host;  // the host a dry run works on: it cannot write
  Options options;
  LockWait lock_wait;  // QUORVANE_LOCK_WAIT
  ConfigRecord config;
  ConstantRecord constant;
  RunLock run_lock;  // from before the log is read until after its last line
  BbsIdentity bbs;
  std::unique_ptr<UserFiles> user_files;      // open from before the log is read to the end
  std::unique_ptr<MessageBase> message_base;  // files opened at their first use
  std::optional<MessageTemplate> notice;      // USERMSG.TXT, read once before the walk
  std::optional<MessageTemplate> warning;     // USERWARN.TXT, read before the walk with -W
  std::unique_ptr<RunLog> log;                // QUORVANE.LOG, from the checks on (not in a dry run)
  RunLogState remembered;                     // what the log held at the start
  std::vector<DueUser> deferred;              // records found locked, tried again after the walk
  bool ready_to_post = false;                 // the SysOp area checked, at the first posting
  int32_t today_day = 0;
  NameList expired_names;
  NameList warned_names;

  uint32_t expired_count() const { return uint32_t(expired_names.size()); }
};

}  // namespace quorvane

#endif  // QUORVANE_DRIVER_RUN_STATE_H_
