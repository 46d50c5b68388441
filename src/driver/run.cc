#include "driver/run.h"

#include <new>
#include <string_view>

#include "bbsdata/bbs_files.h"
#include "bbsdata/dates.h"
#include "bbsdata/run_log.h"
#include "common/coding.h"
#include "common/console.h"
#include "common/counted_string.h"
#include "common/cp437.h"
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
    " -L         Drop expired users to security level ???",
    " -E         Only update users with security level ???",
    " -U         Post expiry message to user in area ???",
    " -S         Post expiry message to SysOp in area ???",
    " -W         Warn users whose RegoDate comes within ? days (USERWARN.TXT)",
    " -N         Dry run: show what a run would do, write nothing (--dry-run)",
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
  LoadTemplate(run->host, kNoticeTemplate);
  // The warning's template is read once, here; without -W it is never
  // opened.
  if (run->options.warn_days > 0) run->warning = LoadTemplate(run->host, kWarningTemplate);
  for (const uint16_t area : {run->options.user_area, run->options.sysop_area}) {
    const std::string directory = AreaPathsFor(run->config.MsgBaseDir(), area).directory;
    if (run->host->CheckDirectory(directory) != 0) {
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

// Lowers the user of record number record, found due by the walk: reads
// the pair afresh and tests it again (a node may have renewed the user
// since the walk read it), posts the notice, and only then writes the two
// bytes of the level. The record is the commit point of a user: a failure
// before it leaves the user as the BBS had it, to be found again by the
// next run.
void ExpireUser(RunState* run, Report* report, const ExpiryTest& expiry, uint64_t record,
                const std::string& name_read) {
  const Options& options = run->options;
  // The notice's template is read at the first expired user, and kept.
  if (!run->notice) run->notice = LoadTemplate(run->host, kNoticeTemplate);
  PrepareFirstPosting(run);
  UserRecord user;
  UserExtRecord user_ext;
  if (!run->user_files->ReadPair(record, &user, &user_ext) ||
      !expiry.Expired(user.bytes.data(), user_ext.bytes.data())) {
    report->Status(kUserBullet, " Left alone, changed since the walk read it (" + name_read + ")");
    return;
  }
  ReserveName(&run->expired_names);
  if (options.dry_run) {
    run->message_base->CheckArea(options.user_area);
    run->expired_names.Add(user.Name());
    return;
  }
  user.SetSecurity(options.drop_level);  // the notice shows the new level
  const std::vector<std::string> lines =
      FillTemplate(*run->notice, MacroValuesOf(user, user_ext, run->constant));
  const uint16_t number = run->message_base->Post(
      Envelope{user.Name(), std::string(kFromName), std::string(kNoticeSubject), options.user_area},
      lines);
  // The log knows of the user before the record is written: a run that
  // dies after the record leaves the next run what it needs to name the
  // user in a summary.
  run->log->Lowering(record, user.Name(), options.only_level, options.drop_level, options.user_area,
                     number);
  run->user_files->WriteSecurity(record, options.drop_level);
  run->expired_names.Add(user.Name());
}

// Warns the user of record number record, found by the walk to be due a
// warning: reads the pair afresh and tests it again, posts the warning, and
// logs it after it is posted, so a fault can at worst give a second
// warning, never none. The user's record is not written.
void WarnUser(RunState* run, Report* report, const ExpiryTest& expiry, uint64_t record,
              const std::string& name_read) {
  const Options& options = run->options;
  PrepareFirstPosting(run);
  UserRecord user;
  UserExtRecord user_ext;
  int32_t days = 0;
  if (run->user_files->ReadPair(record, &user, &user_ext)) {
    days = expiry.DueAWarning(user.bytes.data(), user_ext.bytes.data(), options.warn_days);
  }
  if (days == 0 || run->remembered.WasWarned(record, user.Name(), user_ext.RegoDate())) {
    report->Status(kUserBullet, " Left alone, changed since the walk read it (" + name_read + ")");
    return;
  }
  const std::string rego_date = RegoDateText(user_ext.RegoDate());
  report->Status(kUserBullet, std::string(options.dry_run ? " Would warn" : " Warned") +
                                  " of RegoDate " + rego_date + " (" + user.Name() + ")");
  ReserveName(&run->warned_names);
  if (options.dry_run) {
    run->message_base->CheckArea(options.user_area);
    run->warned_names.Add(user.Name());
    return;
  }
  MacroValues values = MacroValuesOf(user, user_ext, run->constant);
  values.warning = MacroValues::Warning{rego_date, days};
  const uint16_t number =
      run->message_base->Post(Envelope{user.Name(), std::string(kFromName),
                                       std::string(kWarningSubject), options.user_area},
                              FillTemplate(*run->warning, values));
  run->log->Warned(record, user.Name(), user_ext.RegoDate(), options.user_area, number);
  run->warned_names.Add(user.Name());
}

// Posts to the SysOp in area the lines just written into the work file
// (SYSOPMSG.TXT), then erases it; returns the message's number.
uint16_t PostWorkFile(RunState* run, std::string_view subject, uint16_t area,
                      const std::vector<std::string>& lines) {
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
  return PostWorkFile(run, kSummarySubject, sysop_area,
                      WriteSummaryWorkFile(run->host, names, drop_level, user_area));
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
    if (run->options.dry_run) {
      report->Status(kBullet, " Would post" + what);
      continue;
    }
    const uint16_t number =
        PostSysopSummary(run, names, left.drop_level, left.user_area, left.sysop_area);
    run->log->Summary(left.sysop_area, number, names.size(), left.id);
    report->Status(kBullet, " Posted" + what);
  }
}

int Run(const std::vector<std::string>& words, RunState* run, Report* report) {
  Host* host = run->host;
  run->options = ParseOptions(words);
  const Options& options = run->options;
  CheckAreaNumber(options.user_area);
  CheckAreaNumber(options.sysop_area);

  // A dry run opens every file read-only: it can change nothing.
  const OpenMode mode = options.dry_run ? OpenMode::kReadOnly : OpenMode::kExisting;
  LoadBbsConfig(host, options.bbs_dir, &run->config, &run->constant, mode);
  run->user_files = std::make_unique<UserFiles>(host, run->config.UserBaseDir(), mode);
  // One run at a time per BBS. The lock is on USERS.BBS, so another run
  // sees it whatever path or current directory it came by; it dies with the
  // process, so a killed run never blocks the next. A dry run writes
  // nothing and takes none.
  if (!options.dry_run && !run->user_files->TryLockRun()) {
    Fatal("Error: Another run is working on " + options.bbs_dir);
  }
  const LocalTime now = host->Now();
  run->today_day = TodayDayNumber(now);
  // The log is read back (a dry run reads it too, to tell the same).
  run->remembered = ReadRunLog(host, options.bbs_dir);
  run->message_base = std::make_unique<MessageBase>(
      host, run->config.MsgBaseDir(), options.dry_run ? Access::kReadOnly : Access::kWrite);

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
  // checks has written nothing at all.
  if (!options.dry_run) {
    run->log = std::make_unique<RunLog>(host, now, host->ProcessId());
    run->log->Start(options.bbs_dir, options.drop_level, options.only_level, options.user_area,
                    options.sysop_area);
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
      if (!expiry.Expired(user, files.block_user_ext(i))) {
        if (options.warn_days > 0 &&
            expiry.DueAWarning(user, files.block_user_ext(i), options.warn_days) > 0) {
          const uint64_t record = files.block_first() + i;
          const std::string name = GetCountedString(
              {user, UserRecord::kSize}, UserRecord::kNameOffset, UserRecord::kNameCapacity);
          const uint16_t rego = GetU16({files.block_user_ext(i), UserExtRecord::kSize},
                                       UserExtRecord::kRegoDateOffset);
          if (!run->remembered.WasWarned(record, name, rego)) {
            WarnUser(run, report, expiry, record, name);
          }
        }
        continue;
      }
      const std::string name = GetCountedString({user, UserRecord::kSize}, UserRecord::kNameOffset,
                                                UserRecord::kNameCapacity);
      report->Status(kUserBullet, " Found expired RegoDate (" + name + ")");
      ExpireUser(run, report, expiry, files.block_first() + i, name);
    }
  }
  run->user_files->Close();
  run->user_files.reset();

  const uint32_t count = run->expired_count();
  if (count > 0 && !options.dry_run) {
    const uint16_t number = PostSysopSummary(run, run->expired_names, options.drop_level,
                                             options.user_area, options.sysop_area);
    run->log->Summary(options.sysop_area, number, count, run->log->id());
  }
  const uint32_t warned = uint32_t(run->warned_names.size());
  if (warned > 0 && !options.dry_run) {
    const uint16_t number = PostWorkFile(
        run, kWarningSummarySubject, options.sysop_area,
        WriteWarningWorkFile(run->host, run->warned_names, options.user_area, options.warn_days));
    run->log->WarningSummary(options.sysop_area, number, warned);
  }
  run->message_base->Close();
  if (run->log) {
    run->log->End(count);
    run->log->Close();
  }

  if (options.warn_days > 0) {
    report->Status(kBullet, std::string(options.dry_run ? " Would warn " : " Warned ") +
                                Plural(warned, "user") + " of expiry within " +
                                Plural(options.warn_days, "day"));
  }
  report->Status(kBullet, " Found " + Plural(count, "expired user") +
                              (options.dry_run ? ", would be lowered (dry run)" : ", done!"));
  return 0;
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
    report.Status(kBullet, " " + fatal.message);
    if (!fatal.why.empty()) report.Status(kBullet, " " + fatal.why);
    console.Rule();
    status = kFatalStatus;
    if (run.log) run.log->EndOnError(run.expired_count(), status, fatal.message);
  } catch (const RunError& error) {
    console.Finish();
    host->WriteErr("quorvane: " + Cp437ToUtf8(error.Describe()) + "\n");
    status = error.code;
    if (run.log) run.log->EndOnError(run.expired_count(), status, error.Describe());
  } catch (const std::bad_alloc&) {
    console.Finish();
    const RunError error{kNoMemory, "allocating memory", ""};
    host->WriteErr("quorvane: " + error.Describe() + "\n");
    status = kNoMemory;
    if (run.log) run.log->EndOnError(run.expired_count(), status, error.Describe());
  }
  console.Finish();
  return status;
}

}  // namespace quorvane
