#include "driver/run.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <string_view>

#include "bbsdata/bbs_files.h"
#include "bbsdata/dates.h"
#include "bbsdata/run_log.h"
#include "common/coding.h"
#include "common/console.h"
#include "common/counted_string.h"
#include "common/cp437.h"
#include "common/file_handle.h"
#include "common/run_error.h"
#include "compose/expand_macros.h"
#include "compose/notice.h"
#include "compose/sysop_summary.h"
#include "driver/options.h"
#include "driver/run_state.h"
#include "msgbase/area_paths.h"
#include "msgbase/message_base.h"

namespace quorvane {
namespace {

constexpr int kFatalStatus = 1;
// The log is rotated at the start of a run once it is larger than this.
constexpr uint64_t kRotateLogPast = 64 * 1024;
constexpr std::string_view kNoticeSubject = "Expiry Notice";
const std::string kNoticeTemplate = "USERMSG.TXT";
constexpr std::string_view kWarningSubject = "Expiry Warning";
const std::string kWarningTemplate = "USERWARN.TXT";
const std::string kBullet = std::string(" ") + kSmallSquare;
const std::string kUserBullet = std::string("   ") + kSmallSquare;

constexpr std::string_view kUsage[] = {
    " Usage: QUORVANE <path to CONFIG.EZY> [-L???] [-U???] [-S???] [-E???] [-W?] [-N]",
    "",
    " -L         Drop expired users to security level ??? (default 1)",
    " -E         Only update users with security level ??? (default 0)",
    " -U         Post expiry message to user in area ??? (default 1)",
    " -S         Post expiry message to SysOp in area ??? (default 1)",
    " -W         Warn users whose RegoDate comes within ? days (default 0: none)",
    " -N         Dry run: show what a run would do, write nothing (--dry-run)",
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
  explicit Report(Console* console) : console_(console) {}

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

 private:
  Console* console_;
};

std::string Plural(uint32_t count, std::string_view word) {
  return DecimalText(count) + " " + std::string(word) + (count == 1 ? "" : "s");
}

// Checks, before the first user is examined, what the run will need, so
// that a misconfigured nightly batch fails on its first night and not on
// the first night someone is due: the template, and both area directories
// (the user area first).
void CheckBeforeTheWalk(RunState* run) {
  run->notice = LoadTemplate(run->host, kNoticeTemplate);
  // The warning's template is read once, here; without -W it is never
  // opened.
  if (run->options.warn_days > 0) run->warning = LoadTemplate(run->host, kWarningTemplate);
  for (const uint16_t area : {run->options.user_area, run->options.sysop_area}) {
    const std::string directory = AreaPathsFor(run->config.MsgBaseDir(), area).directory;
    if (const int error = run->host->CheckDirectory(directory); error != 0) {
      if (!CannotBeFound(error)) throw RunError{error, "opening", directory};
      Fatal("Error: Cannot locate " + directory,
            run->host->ExplainOpenFailure(directory, OpenMode::kReadOnly));
    }
  }
}

// What the first posting of a run needs before anything is written for
// it: a SysOp area that can take the summary (a missing or full one must
// stop the run now, not after every user was lowered).
void PrepareFirstPosting(RunState* run) {
  if (run->ready_to_post) return;
  run->message_base->CheckArea(run->options.sysop_area);
  run->ready_to_post = true;
}

// Makes room for one more name in names, or stops the run with error 203.
void ReserveName(ExpiredNames* names) {
  try {
    names->ReserveOne();
  } catch (const std::bad_alloc&) {
    throw RunError{kNoMemory, "allocating the name list", ""};
  }
}

// The most due users one batch takes: one lock of the area, one intent
// write and sync of the log, one append and sync of each message base
// file, one sync of USERS.BBS for all of them. The area is held for the
// time a batch takes, some tens of milliseconds at this size.
constexpr size_t kBatchSize = 1024;
// Records re-read in one read per file when a batch lies within this many.
constexpr uint64_t kSpanReadLimit = 4096;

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
    } catch (const RunError&) {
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

// A due user of a batch, with its pair as read afresh under the locks.
struct Taken {
  const DueUser* due;
  UserRecord user;
  UserExtRecord user_ext;
  int32_t days = 0;  // a warning: the days left
};

// Tells the console what the walk found of a due user, before what became
// of it.
void TellFound(Report* report, const DueUser& due) {
  if (!due.warning) report->Status(kUserBullet, " Found expired RegoDate (" + due.name + ")");
}

// Puts a user whose record another program holds aside for a later try,
// or, on the last try, leaves the user for tonight.
void SetAside(RunState* run, Report* report, const DueUser& due, Try attempt) {
  if (attempt == Try::kLast) {
    report->Status(kUserBullet, " Left alone tonight, its record stays locked (" + due.name + ")");
    if (run->log) run->log->Locked(due.record, due.name);
    return;
  }
  if (attempt == Try::kFirst) {
    report->Status(kUserBullet,
                   " Record locked by another program, tried again later (" + due.name + ")");
  }
  run->deferred.push_back(due);
}

// One batch of due users, lowered and warned as one. In the order that
// keeps both a node's work and the journal sound:
//   1. the area's lock (waited for, within the bound), then the batch's
//      record locks (never waited for while the area is held, so a program
//      that locks in the other order cannot deadlock with us);
//   2. under both, every pair read afresh and tested again: a node may have
//      renewed the user since the walk read it;
//   3. the intents (who, which record, old and new level, where the area
//      ends) in the log, made durable;
//   4. the messages posted, durable (texts, then headers, then indexes),
//      and logged as posted, durable;
//   5. the levels' two bytes written, USERS.BBS made durable;
//   6. the done lines, which ride on the log's next sync.
// A kill, a fault or a power cut anywhere leaves what the next run's redo
// finishes exactly once.
void ProcessBatch(RunState* run, Report* report, const ExpiryTest& expiry,
                  const std::vector<DueUser>& batch, Try attempt) {
  if (batch.empty()) return;
  const Options& options = run->options;
  // The report tells of the first user before anything can stop the run
  // on its account (a full area, a lock that is never let go).
  TellFound(report, batch.front());
  PrepareFirstPosting(run);
  UserFiles& files = *run->user_files;
  AreaLock area = run->message_base->LockArea(options.user_area);
  BatchLocks locks(&files);
  // One range of each user file over the whole batch: one lock, however
  // many users (the kernel keeps a process's record locks of a file in a
  // list, so a thousand locks of single records cost it a thousand times a
  // thousand). A node that holds a record in the range makes it each user's
  // own pair instead.
  const uint64_t first = batch.front().record;
  const uint64_t span = batch.back().record - first + 1;
  const bool spanned = batch.size() > 1 && locks.TrySpan(first, span);
  // Read afresh in one read per file when the batch lies close together.
  const bool read_whole_span = spanned && span <= kSpanReadLimit;
  std::vector<uint8_t> users, users_ext;
  const uint64_t readable = read_whole_span ? files.ReadSpan(first, span, &users, &users_ext) : 0;

  std::vector<Taken> taken;
  taken.reserve(batch.size());
  for (const DueUser& due : batch) {
    if (&due != &batch.front()) TellFound(report, due);
    if (!spanned && !locks.TryPair(due.record)) {
      SetAside(run, report, due, attempt);
      continue;
    }
    if (attempt != Try::kFirst && !due.warning) {
      report->Status(kUserBullet, " Tried again (" + due.name + ")");
    }
    Taken one{&due, {}, {}, 0};
    bool whole = false;
    if (read_whole_span) {
      const uint64_t i = due.record - first;
      whole = i < readable;
      if (whole) {
        std::memcpy(one.user.bytes.data(), users.data() + i * UserRecord::kSize, UserRecord::kSize);
        std::memcpy(one.user_ext.bytes.data(), users_ext.data() + i * UserExtRecord::kSize,
                    UserExtRecord::kSize);
      }
    } else {
      whole = files.ReadPair(due.record, &one.user, &one.user_ext);
    }
    bool still_due = false;
    if (whole && !due.warning) {
      still_due = expiry.Expired(one.user.bytes.data(), one.user_ext.bytes.data());
    } else if (whole) {
      one.days =
          expiry.DueAWarning(one.user.bytes.data(), one.user_ext.bytes.data(), options.warn_days);
      still_due = one.days > 0 &&
                  !run->remembered.WasWarned(due.record, one.user.Name(), one.user_ext.RegoDate());
    }
    if (!still_due) {
      report->Status(kUserBullet, " Left alone, changed since the walk read it (" + due.name + ")");
      continue;
    }
    if (due.warning) {
      report->Status(kUserBullet, std::string(options.dry_run ? " Would warn" : " Warned") +
                                      " of RegoDate " + RegoDateText(one.user_ext.RegoDate()) +
                                      " (" + one.user.Name() + ")");
    }
    taken.push_back(one);
  }
  for (const Taken& one : taken) {
    ExpiredNames& names = one.due->warning ? run->warned_names : run->expired_names;
    ReserveName(&names);
  }
  if (options.dry_run || taken.empty()) {
    for (const Taken& one : taken) {
      (one.due->warning ? run->warned_names : run->expired_names).Add(one.user.Name());
    }
    return;
  }

  // 3. The intents, durable before anything is posted.
  const uint64_t at = run->message_base->HeaderCount(area);
  for (const Taken& one : taken) {
    if (one.due->warning) {
      run->log->WarningIntent(one.due->record, one.user.Name(),
                              RegoDateText(one.user_ext.RegoDate()), options.user_area, at);
    } else {
      run->log->NoticeIntent(one.due->record, one.user.Name(), options.only_level,
                             options.drop_level, options.user_area, at);
    }
  }
  run->log->Sync();

  // 4. The messages, durable.
  std::vector<MessageBase::Outgoing> messages;
  messages.reserve(taken.size());
  for (const Taken& one : taken) {
    UserRecord user = one.user;
    MessageBase::Outgoing message{
        Envelope{user.Name(), std::string(kFromName), "", options.user_area}, {}};
    const auto add_line = [&message](std::string_view line) { message.text.AddLine(line); };
    if (one.due->warning) {
      message.envelope.subject = std::string(kWarningSubject);
      MacroValues values = MacroValuesOf(user, one.user_ext, run->constant);
      values.warning = MacroValues::Warning{RegoDateText(one.user_ext.RegoDate()), one.days};
      FillTemplate(*run->warning, values, add_line);
    } else {
      message.envelope.subject = std::string(kNoticeSubject);
      user.SetSecurity(options.drop_level);  // the notice shows the new level
      FillTemplate(*run->notice, MacroValuesOf(user, one.user_ext, run->constant), add_line);
    }
    messages.push_back(std::move(message));
  }
  const std::vector<uint16_t> numbers = run->message_base->PostBatch(area, messages);
  // The messages are done: a warning entirely, a notice but for its level.
  run->log->PostedBatch(options.user_area, at, numbers.front(), numbers.size());
  run->log->Sync();

  // 5. The levels, durable; 6. the done lines.
  bool lowered = false;
  for (const Taken& one : taken) {
    if (one.due->warning) continue;
    files.WriteSecurity(one.due->record, options.drop_level);
    lowered = true;
  }
  if (lowered) files.Sync();
  for (const Taken& one : taken) {
    (one.due->warning ? run->warned_names : run->expired_names).Add(one.user.Name());
  }
  if (lowered) run->log->LoweredBatch(options.user_area, at);
  run->log->Flush();
  locks.Release();
  area.Release();
}

// The users whose record was locked when the walk came to them, tried again
// a few times, a short pause apart: a node that updates a record holds it
// for moments; a user who stays online keeps it locked, and is left for the
// next night.
void TryTheDeferredAgain(RunState* run, Report* report, const ExpiryTest& expiry) {
  constexpr int kRounds = 5;
  constexpr unsigned kPauseMillis = 200;
  for (int round = 1; round <= kRounds && !run->deferred.empty(); ++round) {
    run->host->SleepMillis(kPauseMillis);
    const std::vector<DueUser> waiting = std::move(run->deferred);
    run->deferred.clear();
    for (const DueUser& due : waiting) {
      ProcessBatch(run, report, expiry, {due}, round == kRounds ? Try::kLast : Try::kAgain);
    }
  }
}

// A message to the SysOp: a summary, or the message of a night's warnings.
struct SysopMessage {
  std::string_view subject;
  std::string_view intent_kind;  // the log's word for its intent
  std::string covers;            // the run whose message it is
  uint16_t area = 0;
  size_t names = 0;
  std::optional<OpenSysopIntent> begun;             // its posting was begun by an earlier run
  std::function<std::vector<std::string>()> write;  // writes the work file, returns its lines
};

// Posts a message to the SysOp, exactly once: its intent (where the area
// ends) logged and durable first; a message an earlier run began is looked
// for where that run's intent says before it is posted again. Its text
// goes through the work file SYSOPMSG.TXT, erased after. Returns the
// message's number. A dry run makes the same checks, the work file's name
// and the area, and posts nothing.
uint16_t PostSysopMessage(RunState* run, const SysopMessage& message) {
  CheckAreaNumber(message.area);
  const Envelope envelope{run->constant.SysopName(), std::string(kFromName),
                          std::string(message.subject), message.area};
  if (run->options.dry_run) {
    FileHandle::Open(run->host, std::string(kSummaryWorkFile), OpenMode::kReplace).Close();
    run->message_base->LockArea(message.area).Release();
    return 0;
  }
  AreaLock area = run->message_base->LockArea(message.area);
  if (message.begun) {
    const uint16_t found = run->message_base->FindPosted(area, message.begun->at, {envelope})[0];
    if (found != 0) {
      run->message_base->EnsureIndexed(area, {{found, envelope.to.substr(0, 35)}});
      return found;
    }
  }
  run->log->SysopIntent(message.intent_kind, message.covers, message.area,
                        run->message_base->HeaderCount(area), message.names);
  run->log->Sync();
  const std::vector<std::string> lines = message.write();
  const uint16_t number = run->message_base->PostBatch(
      area, {MessageBase::Outgoing{envelope, MessageText::OfLines(lines)}})[0];
  area.Release();
  EraseSummaryWorkFile(run->host);
  return number;
}

// Finishes what the log says an earlier run began and did not call done,
// before anything else is posted: each message is looked for where its
// intent says; one that is there is not posted again, and a notice's level
// is written when the record still holds that name and the old level (a
// record changed since is left alone, and its user named in no summary). A
// message that is not there is given up: the walk finds its user again
// when still due. Only ever called under the run lock.
void Redo(RunState* run, Report* report) {
  RunLogState& state = run->remembered;
  if (state.open.empty()) return;
  if (run->options.dry_run) {
    report->Status(kBullet, " Would finish " + Plural(uint32_t(state.open.size()), "message") +
                                " an earlier run began");
    return;
  }
  // Intents of one batch share their run, area and place.
  size_t i = 0;
  uint32_t finished = 0;
  while (i < state.open.size()) {
    size_t j = i;
    while (j < state.open.size() && state.open[j].run == state.open[i].run &&
           state.open[j].area == state.open[i].area && state.open[j].at == state.open[i].at) {
      ++j;
    }
    const std::vector<OpenIntent> group(state.open.begin() + long(i), state.open.begin() + long(j));
    i = j;
    CheckAreaNumber(group[0].area);
    AreaLock area = run->message_base->LockArea(group[0].area);
    std::vector<Envelope> wanted;
    for (const OpenIntent& intent : group) {
      wanted.push_back(Envelope{intent.name, std::string(kFromName),
                                std::string(intent.warning ? kWarningSubject : kNoticeSubject),
                                intent.area});
    }
    // A notice logged as posted is known to be there, whole, with its
    // indexes; the others are looked for.
    std::vector<Envelope> looked_for;
    for (size_t k = 0; k < group.size(); ++k) {
      if (group[k].posted == 0) looked_for.push_back(wanted[k]);
    }
    const std::vector<uint16_t> seen = run->message_base->FindPosted(area, group[0].at, looked_for);
    std::vector<uint16_t> found(group.size(), 0);
    std::vector<std::pair<uint16_t, std::string>> posted;
    for (size_t k = 0, next = 0; k < group.size(); ++k) {
      if (group[k].posted != 0) {
        found[k] = group[k].posted;
        continue;
      }
      found[k] = seen[next++];
      if (found[k] != 0) posted.emplace_back(found[k], group[k].name.substr(0, 35));
    }
    run->message_base->EnsureIndexed(area, posted);
    bool levels = false;
    for (size_t k = 0; k < group.size(); ++k) {
      const OpenIntent& intent = group[k];
      if (found[k] == 0) {
        run->log->Dropped(intent.record, intent.name, "unposted");
        continue;
      }
      if (intent.warning) {
        run->log->Warned(intent.record, intent.name, intent.rego, intent.area, found[k]);
        state.warned.emplace(intent.record, intent.name, intent.rego);
        bool owed = false;
        for (PendingRun& pending : state.pending_warnings) {
          if (pending.id != intent.run) continue;
          pending.warned.push_back(intent.name);
          owed = true;
        }
        if (!owed) {
          state.pending_warnings.push_back(PendingRun{intent.run,
                                                      intent.started,
                                                      0,
                                                      intent.area,
                                                      intent.sysop_area,
                                                      intent.warn_days,
                                                      {},
                                                      {intent.name},
                                                      {}});
        }
        ++finished;
        continue;
      }
      // The notice is there: the level, unless the record changed since.
      UserRecord user;
      UserExtRecord user_ext;
      BatchLocks locks(run->user_files.get());
      if (!locks.TryPair(intent.record)) continue;  // still open: the next run tries again
      const bool same = run->user_files->ReadPair(intent.record, &user, &user_ext) &&
                        user.Name() == intent.name.substr(0, UserRecord::kNameCapacity);
      if (same && user.Security() == intent.old_level) {
        run->user_files->WriteSecurity(intent.record, intent.new_level);
        levels = true;
      } else if (!same || user.Security() != intent.new_level) {
        run->log->Dropped(intent.record, intent.name, "changed");
        continue;
      }
      run->log->Lowered(intent.record, intent.name, intent.area, found[k], intent.old_level);
      bool owed = false;
      for (PendingRun& pending : state.pending) {
        if (pending.id != intent.run) continue;
        pending.users.push_back(LoggedUser{intent.record, intent.name, intent.new_level, true});
        owed = true;
      }
      if (!owed) {
        state.pending.push_back(
            PendingRun{intent.run,
                       intent.started,
                       intent.new_level,
                       intent.area,
                       intent.sysop_area,
                       intent.warn_days,
                       {LoggedUser{intent.record, intent.name, intent.new_level, true}},
                       {},
                       {}});
      }
      ++finished;
    }
    if (levels) run->user_files->Sync();
    run->log->Sync();
    area.Release();
  }
  if (finished > 0) {
    report->Status(kBullet, " Finished " + Plural(finished, "message") + " an earlier run began");
  }
}

// Posts the SysOp messages that earlier runs on this BBS owe (they died,
// or a file failed, after lowering or warning someone), each naming the
// users the journal says that run lowered (or warned), as that run would
// have posted it. Only ever called under the run lock: a run still working
// is never taken for a dead one.
void PostWhatIsOwed(RunState* run, Report* report) {
  for (const PendingRun& left : run->remembered.pending) {
    ExpiredNames names;
    for (const std::string& name : NamesLowered(left, run->user_files.get())) {
      ReserveName(&names);
      names.Add(name);
    }
    if (names.size() == 0) {
      if (run->log) run->log->NoSummary(left.id);
      continue;
    }
    const uint16_t sysop_area = left.sysop_area;
    const std::string what = " the summary left by the run of " + left.started + " (" +
                             Plural(uint32_t(names.size()), "user") + ")";
    const uint16_t number = PostSysopMessage(
        run, SysopMessage{
                 kSummarySubject, "sumintent", left.id, sysop_area, names.size(), left.intent, [&] {
                   return WriteSummaryWorkFile(run->host, names, left.drop_level, left.user_area);
                 }});
    if (run->log) run->log->Summary(sysop_area, number, names.size(), left.id);
    report->Status(kBullet, (run->options.dry_run ? " Would post" : " Posted") + what);
  }
  for (const PendingRun& left : run->remembered.pending_warnings) {
    ExpiredNames names;
    for (const std::string& name : left.warned) {
      ReserveName(&names);
      names.Add(name);
    }
    const uint16_t sysop_area = left.sysop_area;
    const uint16_t number =
        PostSysopMessage(run, SysopMessage{kWarningSummarySubject, "wsumintent", left.id,
                                           sysop_area, names.size(), left.intent, [&] {
                                             return WriteWarningWorkFile(
                                                 run->host, names, left.user_area, left.warn_days);
                                           }});
    if (run->log) run->log->WarningSummary(sysop_area, number, names.size(), left.id);
    report->Status(kBullet, std::string(run->options.dry_run ? " Would post" : " Posted") +
                                " the warnings left by the run of " + left.started + " (" +
                                Plural(uint32_t(names.size()), "user") + ")");
  }
}

// QUORVANE_LOCK_WAIT: how many seconds a wait for another program's lock
// of a message area may last (60 when unset; 0: none).
unsigned LockWaitSeconds(Host* host) {
  constexpr unsigned kDefault = 60, kMost = 3600;
  const std::optional<std::string> text = host->GetEnv("QUORVANE_LOCK_WAIT");
  if (!text) return kDefault;
  unsigned value = 0;
  bool digits = !text->empty() && text->size() <= 4;
  for (const char c : *text) {
    if (c < '0' || c > '9') digits = false;
    if (digits) value = value * 10 + unsigned(c - '0');
  }
  if (!digits || value > kMost) {
    Fatal("Error: QUORVANE_LOCK_WAIT must be a number of seconds from 0 to 3600, not \"" + *text +
          "\"");
  }
  return value;
}

// The outcome of putting one user back.
struct Restoring {
  LoggedUser user;
  uint64_t record = 0;  // where the user is now (a pack moves records)
  std::string why;      // empty: to be restored
  bool begun = false;   // an earlier undo logged its intent
};

// Where the user a run lowered is now: at its record number, or, when the
// file was packed since, the record that holds that name and the level the
// run wrote. Tells why not, when the user is not as the run left it.
Restoring Find(RunState* run, const RunHistory& target, const LoggedUser& user,
               const std::vector<std::pair<std::string, uint64_t>>& by_name) {
  Restoring found{user, user.record, "", target.restore_begun.count(user.record) != 0};
  const std::string name = user.name.substr(0, UserRecord::kNameCapacity);
  UserRecord record;
  UserExtRecord ext;
  if (run->user_files->ReadPair(user.record, &record, &ext) && record.Name() == name) {
    if (record.Security() == user.new_level) return found;
    // Put back by an earlier undo that died before it said so.
    if (found.begun && record.Security() == user.old_level) return found;
    found.why = "renewed or changed since (level " + DecimalText(record.Security()) + ")";
    return found;
  }
  for (const auto& [other, number] : by_name) {
    if (other != name) continue;
    UserRecord moved;
    if (run->user_files->ReadPair(number, &moved, &ext) && moved.Security() == user.new_level) {
      found.record = number;
      return found;
    }
  }
  found.why = "no longer in the user file";
  return found;
}

// quorvane BBSDIR --undo ID: puts the run ID's lowering back. For each user
// that run lowered (done in the journal) whose record still holds that name
// and the level the run wrote, the old level is written back, under the
// record locks, in write-ahead order: the restore intents logged and
// synced, the levels written and synced, then done. A user changed since is
// left alone and said so. The SysOp is told in that run's SysOp area. The
// notices stay where they are: messages are never deleted.
int Undo(RunState* run, Report* report) {
  const Options& options = run->options;
  Host* host = run->host;
  LoadBbsConfig(host, options.bbs_dir, &run->config, &run->constant);
  const std::optional<BbsIdentity> bbs = IdentifyUserBase(host, run->config.UserBaseDir());
  if (!bbs) throw RunError{ENOENT, "finding", run->config.UserBaseDir() + "USERS.BBS"};
  run->bbs = *bbs;
  const LocalTime now = host->Now();
  run->today_day = TodayDayNumber(now);
  const auto find_target = [&]() -> RunHistory {
    run->remembered = ReadRunLog(host, run->bbs, run->today_day, true);
    for (const RunHistory& history : run->remembered.history) {
      if (history.id == options.undo && !history.undo_run) return history;
    }
    Fatal("Error: No run " + options.undo + " of this BBS in QUORVANE.LOG",
          "quorvane-inspect runs " + options.bbs_dir + " lists the runs and their ids");
  };
  // Refused before anything is opened for writing.
  find_target();
  run->user_files =
      std::make_unique<UserFiles>(host, run->config.UserBaseDir(), OpenMode::kExisting);
  if (!RunLock::TryTake(host, run->config.UserBaseDir(), &run->run_lock)) {
    Fatal("Error: Another run is working on " + options.bbs_dir);
  }
  const RunHistory target = find_target();  // as it is now, under the lock
  std::string version = " Using EzyCom v" + run->constant.VersionText();
  if (run->constant.Multiline()) version += " (multiline)";
  report->Status(kBullet, version);
  const std::string what = "the run of " + target.started + " (" + target.id + ")";
  report->Status(kBullet, std::string(options.dry_run ? " Would undo " : " Undoing ") + what +
                              ": " + Plural(uint32_t(target.lowered.size()), "user") +
                              " lowered from level " + DecimalText(target.only_level) +
                              " to level " + DecimalText(target.drop_level));
  if (target.undone) {
    report->Status(kBullet, " The run was undone already: nothing to do");
    return 0;
  }
  run->message_base = std::make_unique<MessageBase>(host, run->config.MsgBaseDir(), run->lock_wait);
  if (options.dry_run) {
    RunLog(host, now, host->ProcessId()).Close();
  } else {
    run->log = std::make_unique<RunLog>(host, now, host->ProcessId());
    run->log->Start(options.bbs_dir, run->bbs, target.drop_level, target.only_level,
                    target.user_area, target.sysop_area, 0, target.id);
  }

  // The users still to put back, and where they are now.
  std::vector<std::pair<std::string, uint64_t>> by_name;
  bool looked_for_names = false;
  std::vector<Restoring> users;
  for (const LoggedUser& user : target.lowered) {
    if (target.restored.count(user.record) != 0 || target.left_alone.count(user.record) != 0) {
      continue;
    }
    UserRecord record;
    UserExtRecord ext;
    const bool in_place = run->user_files->ReadPair(user.record, &record, &ext) &&
                          record.Name() == user.name.substr(0, UserRecord::kNameCapacity);
    if (!in_place && !looked_for_names) {
      // The file was packed since: every name, read once.
      while (const size_t count = run->user_files->NextBlock()) {
        for (size_t i = 0; i < count; ++i) {
          by_name.emplace_back(GetCountedString({run->user_files->block_user(i), UserRecord::kSize},
                                                UserRecord::kNameOffset, UserRecord::kNameCapacity),
                               run->user_files->block_first() + i);
        }
      }
      looked_for_names = true;
    }
    users.push_back(Find(run, target, user, by_name));
  }
  // Under each user's record locks, never waited for: a user another
  // program holds is left alone, to be put back by a later undo.
  BatchLocks locks(run->user_files.get());
  for (Restoring& one : users) {
    if (one.why.empty() && !locks.TryPair(one.record)) {
      one.why = "its record is locked by another program; undo again later";
    }
  }
  ExpiredNames restored;
  std::vector<LeftAlone> left_alone;
  for (const Restoring& one : users) {
    if (one.why.empty()) {
      ReserveName(&restored);
      restored.Add(one.user.name);
      report->Status(kUserBullet, std::string(options.dry_run ? " Would restore" : " Restored") +
                                      " to level " + DecimalText(one.user.old_level) + " (" +
                                      one.user.name + ")");
    } else {
      left_alone.push_back(LeftAlone{one.user.name, one.why});
      report->Status(kUserBullet, " Left alone, " + one.why + " (" + one.user.name + ")");
    }
  }
  if (!options.dry_run) {
    for (const Restoring& one : users) {
      if (one.why.empty()) {
        run->log->RestoreIntent(target.id, one.record, one.user.name, one.user.new_level,
                                one.user.old_level);
      }
    }
    run->log->Sync();
    bool written = false;
    for (const Restoring& one : users) {
      if (!one.why.empty()) continue;
      run->user_files->WriteSecurity(one.record, one.user.old_level);
      written = true;
    }
    if (written) run->user_files->Sync();
    for (const Restoring& one : users) {
      if (one.why.empty()) {
        run->log->Restored(target.id, one.record, one.user.name);
      } else if (one.why.find("locked") == std::string::npos) {
        run->log->Unrestored(target.id, one.record, one.user.name,
                             one.why.rfind("no longer", 0) == 0 ? "gone" : "changed");
      }
    }
    run->log->Flush();
  }
  locks.Release();
  // The message names everybody this undo (or an earlier try of it that
  // stopped before its message) put back.
  for (const LoggedUser& user : target.lowered) {
    if (target.restored.count(user.record) != 0) {
      ReserveName(&restored);
      restored.Add(user.name);
    } else if (target.left_alone.count(user.record) != 0) {
      left_alone.push_back(LeftAlone{user.name, "changed since that run"});
    }
  }
  if (!users.empty() || target.undo_intent || !target.restored.empty()) {
    const uint16_t number = PostSysopMessage(
        run, SysopMessage{kRestoredSubject, "undointent", target.id, target.sysop_area,
                          restored.size(), target.undo_intent, [&] {
                            return WriteRestoredWorkFile(run->host, restored, target.only_level,
                                                         target.started, left_alone);
                          }});
    if (run->log) run->log->Undone(target.id, target.sysop_area, number, restored.size());
  } else if (run->log) {
    run->log->Undone(target.id, target.sysop_area, 0, 0);
  }
  run->message_base->Close();
  run->user_files->Close();
  if (run->log) {
    run->log->End(0);
    run->log->Close();
    run->log.reset();
  }
  run->run_lock.Release();
  report->Status(
      kBullet,
      std::string(options.dry_run ? " Would restore " : " Restored ") +
          Plural(uint32_t(restored.size()), "user") + " of " + what +
          (left_alone.empty() ? "" : "; left " + DecimalText(left_alone.size()) + " alone"));
  return 0;
}

int Run(const std::vector<std::string>& words, RunState* run, Report* report) {
  run->options = ParseOptions(words);
  const Options& options = run->options;
  CheckAreaNumber(options.user_area);
  CheckAreaNumber(options.sysop_area);
  run->lock_wait.seconds = LockWaitSeconds(run->host);
  run->lock_wait.waiting = [run, report](const std::string& path) {
    report->Status(kBullet, " Waiting for " + path + ", which another program holds locked (" +
                                Plural(run->lock_wait.seconds, "second") + " at most)");
    run->host->FlushOut();
  };
  // A dry run goes the real run's way on a host that cannot write: every
  // open it asks for is checked as asked and made read-only, every lock
  // tested and not taken, so it meets each stop the real run would meet.
  if (options.dry_run) {
    run->dry_host = std::make_unique<ReadOnlyHost>(run->host);
    run->host = run->dry_host.get();
  }
  if (!options.undo.empty()) return Undo(run, report);
  Host* host = run->host;

  LoadBbsConfig(host, options.bbs_dir, &run->config, &run->constant);
  run->user_files =
      std::make_unique<UserFiles>(host, run->config.UserBaseDir(), OpenMode::kExisting);
  // One run at a time per BBS, whatever path or current directory it came
  // by, from here until after the log's last line.
  if (!RunLock::TryTake(host, run->config.UserBaseDir(), &run->run_lock)) {
    Fatal("Error: Another run is working on " + options.bbs_dir);
  }
  const std::optional<BbsIdentity> bbs = IdentifyUserBase(host, run->config.UserBaseDir());
  if (!bbs) throw RunError{ENOENT, "finding", run->config.UserBaseDir() + "USERS.BBS"};
  run->bbs = *bbs;
  const LocalTime now = host->Now();
  run->today_day = TodayDayNumber(now);
  // The log is kept small, so that no night pays for years of nights: past
  // a size, what still matters is carried into a new log, the old one kept
  // beside it. Done here, where the run is about to read it all anyway,
  // and not by a dry run.
  if (!options.dry_run) RotateRunLog(host, kRotateLogPast, run->today_day);
  // The log is read back (a dry run reads it too, to tell the same).
  run->remembered = ReadRunLog(host, run->bbs, run->today_day);
  run->message_base = std::make_unique<MessageBase>(host, run->config.MsgBaseDir(), run->lock_wait);

  std::string version = " Using EzyCom v" + run->constant.VersionText();
  if (run->constant.Multiline()) version += " (multiline)";
  report->Status(kBullet, version);
  const std::string settings = " users at level " + DecimalText(options.only_level) + " to level " +
                               DecimalText(options.drop_level) + "; notices in area " +
                               DecimalText(options.user_area) + ", summary in area " +
                               DecimalText(options.sysop_area);
  report->Status(
      kBullet, options.dry_run ? " Would lower" + settings + " (dry run)" : " Lowering" + settings);
  CheckBeforeTheWalk(run);
  // A run that gets this far is logged from here on; one that failed its
  // checks has written nothing at all. A dry run opens the log as the run
  // would (its host only checks that it could) and writes no line.
  if (options.dry_run) {
    RunLog(host, now, host->ProcessId()).Close();
  } else {
    run->log = std::make_unique<RunLog>(host, now, host->ProcessId());
    run->log->Start(options.bbs_dir, run->bbs, options.drop_level, options.only_level,
                    options.user_area, options.sysop_area, options.warn_days);
  }
  Redo(run, report);
  PostWhatIsOwed(run, report);
  report->Status(kBullet, " Searching userfiles...");

  const ExpiryTest expiry(run->today_day, options.only_level);
  UserFiles& files = *run->user_files;
  std::vector<DueUser> batch;
  batch.reserve(kBatchSize);
  // The users are tested where they lie in the read buffers, a block at a
  // time: this loop is the whole cost of a night when nobody is due. The
  // due are gathered and taken a batch at a time.
  while (const size_t count = files.NextBlock()) {
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* user = files.block_user(i);
      const uint64_t record = files.block_first() + i;
      bool warning = false;
      if (!expiry.Expired(user, files.block_user_ext(i))) {
        if (options.warn_days == 0 ||
            expiry.DueAWarning(user, files.block_user_ext(i), options.warn_days) == 0) {
          continue;
        }
        warning = true;
      }
      std::string name = GetCountedString({user, UserRecord::kSize}, UserRecord::kNameOffset,
                                          UserRecord::kNameCapacity);
      if (warning) {
        const uint16_t rego =
            GetU16({files.block_user_ext(i), UserExtRecord::kSize}, UserExtRecord::kRegoDateOffset);
        if (run->remembered.WasWarned(record, name, rego)) continue;
      }
      batch.push_back(DueUser{record, std::move(name), warning});
      if (batch.size() == kBatchSize) {
        ProcessBatch(run, report, expiry, batch, Try::kFirst);
        batch.clear();
      }
    }
  }
  ProcessBatch(run, report, expiry, batch, Try::kFirst);
  TryTheDeferredAgain(run, report, expiry);

  const uint32_t count = run->expired_count();
  const std::string own = run->log ? run->log->id() : std::string();
  if (count > 0) {
    const uint16_t number = PostSysopMessage(
        run, SysopMessage{kSummarySubject, "sumintent", own, options.sysop_area, count, {}, [&] {
                            return WriteSummaryWorkFile(run->host, run->expired_names,
                                                        options.drop_level, options.user_area);
                          }});
    if (run->log) run->log->Summary(options.sysop_area, number, count, own);
  }
  const uint32_t warned = uint32_t(run->warned_names.size());
  if (warned > 0) {
    const uint16_t number = PostSysopMessage(
        run, SysopMessage{
                 kWarningSummarySubject, "wsumintent", own, options.sysop_area, warned, {}, [&] {
                   return WriteWarningWorkFile(run->host, run->warned_names, options.user_area,
                                               options.warn_days);
                 }});
    if (run->log) run->log->WarningSummary(options.sysop_area, number, warned, own);
  }
  run->message_base->Close();
  run->user_files->Close();
  if (run->log) {
    run->log->End(count);
    run->log->Close();
    run->log.reset();
  }
  run->run_lock.Release();

  if (options.warn_days > 0) {
    report->Status(kBullet, std::string(options.dry_run ? " Would warn " : " Warned ") +
                                Plural(warned, "user") + " of expiry within " +
                                Plural(options.warn_days, "day"));
  }
  report->Status(kBullet, " Found " + Plural(count, "expired user") +
                              (options.dry_run ? ", would be lowered (dry run)" : ", done!"));
  return 0;
}

// The one way a run that stops on an error is reported: the error (and the
// line that says why, where there is one) in the report, the closing rule,
// and the same on standard error, so that a scheduler that keeps only one
// of the two streams still sees it; once when both are the same file.
void Stop(Host* host, Console* console, Report* report, const std::string& message,
          const std::string& why) {
  report->Status(kBullet, " " + message);
  if (!why.empty()) report->Status(kBullet, " " + why);
  console->Rule();
  console->Finish();
  if (host->ErrIsOut()) return;
  std::string err = "quorvane: " + Cp437ToUtf8(message) + "\n";
  if (!why.empty()) err += "quorvane: " + Cp437ToUtf8(why) + "\n";
  host->WriteErr(err);
}

}  // namespace

int RunQuorvane(const std::vector<std::string>& args, Host* host) {
  Console console(host);
  Report report(&console);
  const std::vector<std::string> words = SplitWords(args);
  RunState run(host);
  int status = 0;
  try {
    report.Banner();
    if (words.empty()) {
      report.Usage();
      Fatal("Nothing done");
    }
    bool help = false, version = false;
    for (const std::string& word : words) {
      help |= IsHelpWord(word);
      version |= IsVersionWord(word);
    }
    if (help) {
      report.Usage();
    } else if (!version) {  // the banner says the version
      status = Run(words, &run, &report);
    }
    if (!version || help) console.Rule();
  } catch (const FatalError& fatal) {
    status = kFatalStatus;
    Stop(host, &console, &report, fatal.message, fatal.why);
    if (run.log) run.log->EndOnError(run.expired_count(), status, fatal.message);
  } catch (const RunError& error) {
    status = error.code;
    Stop(host, &console, &report, error.Describe(), "");
    if (run.log) run.log->EndOnError(run.expired_count(), status, error.Describe());
  } catch (const std::bad_alloc&) {
    const RunError error{kNoMemory, "allocating memory", ""};
    status = kNoMemory;
    Stop(host, &console, &report, error.Describe(), "");
    if (run.log) run.log->EndOnError(run.expired_count(), status, error.Describe());
  }
  console.Finish();
  return status;
}

}  // namespace quorvane
