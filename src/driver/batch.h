// A night's batches of due users (batch.cc): what the night gathers as it
// goes, the record locks a batch holds, and the batch itself.
#ifndef QUORVANE_DRIVER_BATCH_H_
#define QUORVANE_DRIVER_BATCH_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bbsdata/dates.h"
#include "compose/message_template.h"
#include "driver/remembered.h"
#include "driver/report.h"
#include "driver/run_state.h"

namespace quorvane {

// A warning found in the notice area: the day it was posted, its number.
struct WarningInTheBase {
  int32_t day = 0;
  uint16_t number = 0;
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
  // Records due but marked deleted (awaiting the BBS's pack): passed over,
  // their names in walk order for the report.
  std::vector<std::string> deleted;
  bool ready_to_post = false;
  uint64_t told_posted = 0;  // a dry run: the notices and warnings the night would have posted
  // Where each batch reads its records afresh, kept from batch to batch:
  // the span, or a window of it at a time.
  std::vector<uint8_t> span_users, span_users_ext;
  // A pair's room for each user of a batch whose records are not read in
  // one with the span's (UserRecord::kSize bytes, then UserExtRecord::kSize):
  // made once a night, never cleared, so that only the rooms used are ever
  // touched.
  std::unique_ptr<uint8_t[]> pair_rooms;
  size_t pair_room_count = 0;
  // Where each chunk's messages are composed, kept from chunk to chunk.
  OutgoingBatch outgoing;
  // The warnings the notice area holds that are recent enough to be of a
  // RegoDate still to come (by name, the latest: its day number and its
  // message number), read at the first warning of the night: a journal
  // that lost a warning's lines never has it posted twice.
  std::optional<std::map<std::string, WarningInTheBase>> warnings_in_base;

  uint32_t expired_count() const { return uint32_t(expired_names.size()); }
};

// What every batch of a night's walk works with, made once before the walk
// (LoadTheWalk): the test of a due user, the user files, what the night
// knows of earlier
// nights, and the templates, the notice's and, with -W, the warning's
// (without -W it is never opened), each with what is the same all night
// filled in. An undo has none.
// A template's lines as a batch composes them: each run of lines that
// name no macro stored once, as the text file holds them (copied into
// every message as it stands), each other line filled in for each user.
struct TextStep {
  size_t line = 0;     // the template's line to fill in, when stored is empty
  std::string stored;  // the stored lines (never empty: a stored line ends in CR)
};

struct Walk {
  ExpiryTest expiry;
  UserFiles& users;
  const Remembered& remembered;
  MessageTemplate notice;                  // USERMSG.TXT
  std::optional<MessageTemplate> warning;  // USERWARN.TXT, with -W
  // The areas the night writes that are nearly full, as the SysOp's
  // summary tells them.
  std::vector<std::string> nearly_full;
  // The BBS's fields as the messages show them, made once; the templates
  // above hold them filled in already, and the notice its new level.
  MacroValues bbs_values = {};
  // The notice's and the warning's lines, as each message is composed.
  std::vector<TextStep> notice_steps = {}, warning_steps = {};
};
Walk LoadTheWalk(const RunState& run, UserFiles& users, const Remembered& remembered);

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
// RegoDate); nullopt when neither. A record marked deleted is no user: it
// is neither lowered nor warned, its name kept in *deleted when it would
// have been.
std::optional<DueUser> DueOf(const RunState& run, const Walk& walk, uint64_t record,
                             const uint8_t* user, const uint8_t* user_ext,
                             std::vector<std::string>* deleted);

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

// One batch of due users, lowered and warned as one (batch.cc says in
// which order, and why).
void ProcessBatch(RunState* run, NightTally* tally, Report* report, const Walk& walk,
                  const std::vector<DueUser>& batch, Try attempt);

// The users whose record was locked when the walk came to them, tried
// again a few times after the walk.
void TryTheDeferredAgain(RunState* run, NightTally* tally, Report* report, const Walk& walk);

}  // namespace quorvane

#endif  // QUORVANE_DRIVER_BATCH_H_
