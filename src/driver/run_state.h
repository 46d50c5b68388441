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
#include "msgbase/message_base.h"

namespace quorvane {

struct RunState {
  explicit RunState(Host* h) : host(h) {}
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  Host* host;
  Options options;
  ConfigRecord config;
  ConstantRecord constant;
  std::unique_ptr<UserFiles> user_files;      // open for the walk only
  std::unique_ptr<MessageBase> message_base;  // open from the first posting
  std::optional<MessageTemplate> notice;      // USERMSG.TXT, read at the first expired user
  std::optional<MessageTemplate> warning;     // USERWARN.TXT, read before the walk with -W
  std::unique_ptr<RunLog> log;                // QUORVANE.LOG, from the lock on (not in a dry run)
  RunLogState remembered;                     // what the log held at the start
  bool ready_to_post = false;                 // the SysOp area checked, at the first posting
  int32_t today_day = 0;
  ExpiredNames expired_names;
  ExpiredNames warned_names;

  uint32_t expired_count() const { return uint32_t(expired_names.size()); }
};

}  // namespace quorvane

#endif  // QUORVANE_DRIVER_RUN_STATE_H_
