#include "driver/run.h"

#include <cerrno>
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

// Holds the record locks of one user's pair for as long as it lives.
class PairLock {
 public:
  PairLock(UserFiles* files, uint64_t record) : files_(files), record_(record) {}
  PairLock(const PairLock&) = delete;
  PairLock& operator=(const PairLock&) = delete;
  ~PairLock() {
    if (files_ == nullptr) return;
    try {
      files_->UnlockPair(record_);
    } catch (const RunError&) {
    }
  }
  void Release() {
    UserFiles* files = files_;
    files_ = nullptr;
    files->UnlockPair(record_);
  }

 private:
  UserFiles* files_;
  uint64_t record_;
};

enum class Outcome {
  kDone,     // lowered (or warned)
  kChanged,  // the record no longer passes the test: left alone
  kLocked,   // another program holds the record locked: try again later
};

// Lowers the user of record number record, found due by the walk. In the
// order that keeps a node's work safe: the area's lock (waited for, within
// the bound), then the user's record locks (never waited for while the
// area is held, so a program that locks in the other order cannot deadlock
// with us); under both the pair is read afresh and tested again (a node may
// have renewed the user since the walk read it), the notice posted, and
// only then the two bytes of the level written. The record is the commit
// point of a user: a failure before it leaves the user as the BBS had it,
// to be found again by the next run.
Outcome ExpireUser(RunState* run, const ExpiryTest& expiry, uint64_t record) {
  const Options& options = run->options;
  PrepareFirstPosting(run);
  AreaLock area = run->message_base->LockArea(options.user_area);
  if (!run->user_files->TryLockPair(record)) return Outcome::kLocked;
  PairLock pair(run->user_files.get(), record);
  UserRecord user;
  UserExtRecord user_ext;
  if (!run->user_files->ReadPair(record, &user, &user_ext) ||
      !expiry.Expired(user.bytes.data(), user_ext.bytes.data())) {
    return Outcome::kChanged;
  }
  ReserveName(&run->expired_names);
  if (!options.dry_run) {
    user.SetSecurity(options.drop_level);  // the notice shows the new level
    MessageText text;
    FillTemplate(*run->notice, MacroValuesOf(user, user_ext, run->constant),
                 [&text](std::string_view line) { text.AddLine(line); });
    const uint16_t number =
        run->message_base->Post(area,
                                Envelope{user.Name(), std::string(kFromName),
                                         std::string(kNoticeSubject), options.user_area},
                                text);
    // The log knows of the user before the record is written: a run that
    // dies after the record leaves the next run what it needs to name the
    // user in a summary.
    run->log->Lowering(record, user.Name(), options.only_level, options.drop_level,
                       options.user_area, number);
    run->user_files->WriteSecurity(record, options.drop_level);
  }
  run->expired_names.Add(user.Name());
  pair.Release();
  area.Release();
  return Outcome::kDone;
}

// Warns the user of record number record, found by the walk to be due a
// warning, under the same locks as a lowering: reads the pair afresh and
// tests it again, posts the warning, and logs it after it is posted, so a
// fault can at worst give a second warning, never none. The user's record
// is not written.
Outcome WarnUser(RunState* run, Report* report, const ExpiryTest& expiry, uint64_t record) {
  const Options& options = run->options;
  PrepareFirstPosting(run);
  AreaLock area = run->message_base->LockArea(options.user_area);
  if (!run->user_files->TryLockPair(record)) return Outcome::kLocked;
  PairLock pair(run->user_files.get(), record);
  UserRecord user;
  UserExtRecord user_ext;
  int32_t days = 0;
  if (run->user_files->ReadPair(record, &user, &user_ext)) {
    days = expiry.DueAWarning(user.bytes.data(), user_ext.bytes.data(), options.warn_days);
  }
  if (days == 0 || run->remembered.WasWarned(record, user.Name(), user_ext.RegoDate())) {
    return Outcome::kChanged;
  }
  const std::string rego_date = RegoDateText(user_ext.RegoDate());
  report->Status(kUserBullet, std::string(options.dry_run ? " Would warn" : " Warned") +
                                  " of RegoDate " + rego_date + " (" + user.Name() + ")");
  ReserveName(&run->warned_names);
  if (!options.dry_run) {
    MacroValues values = MacroValuesOf(user, user_ext, run->constant);
    values.warning = MacroValues::Warning{rego_date, days};
    MessageText text;
    FillTemplate(*run->warning, values, [&text](std::string_view line) { text.AddLine(line); });
    const uint16_t number =
        run->message_base->Post(area,
                                Envelope{user.Name(), std::string(kFromName),
                                         std::string(kWarningSubject), options.user_area},
                                text);
    run->log->Warned(record, user.Name(), user_ext.RegoDate(), options.user_area, number);
  }
  run->warned_names.Add(user.Name());
  pair.Release();
  area.Release();
  return Outcome::kDone;
}

// Which try at a due user this is.
enum class Try { kFirst, kAgain, kLast };

// Acts on one due user and tells the console what became of one who was
// not simply lowered or warned. A locked record is put aside to be tried
// again, and on the last try left alone for tonight.
void ActOn(RunState* run, Report* report, const ExpiryTest& expiry, const DeferredUser& due,
           Try attempt) {
  const Outcome outcome =
      due.warning ? WarnUser(run, report, expiry, due.record) : ExpireUser(run, expiry, due.record);
  switch (outcome) {
    case Outcome::kChanged:
      report->Status(kUserBullet, " Left alone, changed since the walk read it (" + due.name + ")");
      break;
    case Outcome::kLocked:
      if (attempt == Try::kLast) {
        report->Status(kUserBullet,
                       " Left alone tonight, its record stays locked (" + due.name + ")");
        if (run->log) run->log->Locked(due.record, due.name);
        break;
      }
      if (attempt == Try::kFirst) {
        report->Status(kUserBullet,
                       " Record locked by another program, tried again later (" + due.name + ")");
      }
      run->deferred.push_back(due);
      break;
    case Outcome::kDone:
      if (attempt != Try::kFirst && !due.warning) {
        report->Status(kUserBullet, " Lowered on a later try (" + due.name + ")");
      }
      break;
  }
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
    const std::vector<DeferredUser> waiting = std::move(run->deferred);
    run->deferred.clear();
    for (const DeferredUser& due : waiting) {
      ActOn(run, report, expiry, due, round == kRounds ? Try::kLast : Try::kAgain);
    }
  }
}

// Posts to the SysOp in area the lines of a work file (SYSOPMSG.TXT) just
// written, then erases it; returns the message's number. A dry run makes
// the same checks, the work file's name and the area, and posts nothing.
uint16_t PostWorkFile(RunState* run, std::string_view subject, uint16_t area,
                      const std::function<std::vector<std::string>()>& write) {
  if (run->options.dry_run) {
    // SYSOPMSG.TXT could be replaced (the dry run's host only checks), and
    // the area can take a message now.
    FileHandle::Open(run->host, std::string(kSummaryWorkFile), OpenMode::kReplace).Close();
    run->message_base->LockArea(area).Release();
    return 0;
  }
  const std::vector<std::string> lines = write();
  const uint16_t number = run->message_base->Post(
      Envelope{run->constant.SysopName(), std::string(kFromName), std::string(subject), area},
      lines);
  EraseSummaryWorkFile(run->host);
  return number;
}

// Writes a summary into its work file, posts it and erases the file;
// returns the message's number.
uint16_t PostSysopSummary(RunState* run, const ExpiredNames& names, uint16_t drop_level,
                          uint16_t user_area, uint16_t sysop_area) {
  return PostWorkFile(run, kSummarySubject, sysop_area, [&] {
    return WriteSummaryWorkFile(run->host, names, drop_level, user_area);
  });
}

// Posts the summaries that earlier runs on this BBS could not post (they
// died, or a file failed, after lowering someone), each naming the users
// whose record that run really rewrote, as that run would have posted it.
// Only ever called under the run lock: a run still working is never taken
// for a dead one.
void PostPendingSummaries(RunState* run, Report* report, const std::vector<PendingRun>& pending) {
  for (const PendingRun& left : pending) {
    ExpiredNames names;
    for (const std::string& name : NamesReallyLowered(left, run->user_files.get())) {
      ReserveName(&names);
      names.Add(name);
    }
    if (names.size() == 0) {
      if (run->log) run->log->NoSummary(left.id);
      continue;
    }
    CheckAreaNumber(left.sysop_area);
    const std::string what = " the summary left by the run of " + left.started + " (" +
                             Plural(uint32_t(names.size()), "user") + ")";
    const uint16_t number =
        PostSysopSummary(run, names, left.drop_level, left.user_area, left.sysop_area);
    if (run->log) run->log->Summary(left.sysop_area, number, names.size(), left.id);
    report->Status(kBullet, (run->options.dry_run ? " Would post" : " Posted") + what);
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
  // The log is read back (a dry run reads it too, to tell the same).
  run->remembered = ReadRunLog(host, run->bbs);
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
  PostPendingSummaries(run, report, run->remembered.pending);
  report->Status(kBullet, " Searching userfiles...");

  const ExpiryTest expiry(run->today_day, options.only_level);
  UserFiles& files = *run->user_files;
  // The users are tested where they lie in the read buffers, a block at a
  // time: this loop is the whole cost of a night when nobody is due.
  while (const size_t count = files.NextBlock()) {
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* user = files.block_user(i);
      const uint64_t record = files.block_first() + i;
      if (!expiry.Expired(user, files.block_user_ext(i))) {
        if (options.warn_days > 0 &&
            expiry.DueAWarning(user, files.block_user_ext(i), options.warn_days) > 0) {
          const std::string name = GetCountedString(
              {user, UserRecord::kSize}, UserRecord::kNameOffset, UserRecord::kNameCapacity);
          const uint16_t rego = GetU16({files.block_user_ext(i), UserExtRecord::kSize},
                                       UserExtRecord::kRegoDateOffset);
          if (!run->remembered.WasWarned(record, name, rego)) {
            ActOn(run, report, expiry, DeferredUser{record, name, true}, Try::kFirst);
          }
        }
        continue;
      }
      const std::string name = GetCountedString({user, UserRecord::kSize}, UserRecord::kNameOffset,
                                                UserRecord::kNameCapacity);
      report->Status(kUserBullet, " Found expired RegoDate (" + name + ")");
      ActOn(run, report, expiry, DeferredUser{record, name, false}, Try::kFirst);
    }
  }
  TryTheDeferredAgain(run, report, expiry);

  const uint32_t count = run->expired_count();
  if (count > 0) {
    const uint16_t number = PostSysopSummary(run, run->expired_names, options.drop_level,
                                             options.user_area, options.sysop_area);
    if (run->log) run->log->Summary(options.sysop_area, number, count, run->log->id());
  }
  const uint32_t warned = uint32_t(run->warned_names.size());
  if (warned > 0) {
    const uint16_t number = PostWorkFile(run, kWarningSummarySubject, options.sysop_area, [&] {
      return WriteWarningWorkFile(run->host, run->warned_names, options.user_area,
                                  options.warn_days);
    });
    if (run->log) run->log->WarningSummary(options.sysop_area, number, warned);
  }
  run->message_base->Close();
  run->user_files->Close();
  if (run->log) {
    run->log->End(count);
    run->log->Close();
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
