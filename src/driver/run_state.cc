#include "driver/run_state.h"

#include <cerrno>
#include <utility>

#include "bbsdata/dates.h"
#include "common/file_handle.h"
#include "host/error.h"
#include "journal/reader.h"

namespace quorvane {

RunState::~RunState() {
  // The reverse of the opening: the log closes before the run lock is let
  // go, so that no second run reads it half-written; the host a dry run
  // worked on goes last, after every file opened through it. Errors are
  // the unwinding run's to report, not these closes' (a destructor throws
  // nothing: the run lock is let go by its own, which ignores them).
  log_.reset();
  message_base_.reset();
  user_files_.reset();
  run_lock_ = RunLock();
  dry_host_.reset();
}

void RunState::TakeTheSettings(Options options, LockWait lock_wait) {
  options_ = std::move(options);
  lock_wait_ = std::move(lock_wait);
  // The one place a dry run is decided: from here on, its effects tell
  // and its host cannot write.
  if (options_.dry_run) {
    dry_host_ = std::make_unique<ReadOnlyHost>(host_);
    host_ = dry_host_.get();
    effects_ = Effects::Telling();
  }
}

void RunState::ReadTheBbs() {
  LoadBbsConfig(host_, options_.bbs_dir, &config_, &constant_);
  paths_ = StoredDirectories(options_.bbs_dir, config_);
  // Versions before 1.10 keep the message base under other names
  // (AREAn\MSGHnnn.BBS and MSGTnnn.BBS): files written where the later
  // versions keep it would be read by nobody, and users lowered with
  // notices nobody sees. Refused before anything is opened for writing.
  if (const std::string version = constant_.VersionText(); version < kFirstVersionWritten) {
    Fatal("Error: " + TypedDirectory(options_.bbs_dir) + " is a BBS of EzyCom v" + version +
              ", whose message base quorvane does not write",
          "quorvane writes the message base of EzyCom v" + std::string(kFirstVersionWritten) +
              " and later (the version text of CONSTANT.EZY)");
  }
  const std::optional<Journal> journal = JournalOf(host_, paths_.user_base, constant_);
  // A BBS without its user file is one the run cannot locate, said as for
  // every file it needs.
  if (!journal)
    StopForOpen(host_, NotFoundError(), paths_.user_base + "USERS.BBS", OpenMode::kExisting);
  journal_ = *journal;
  today_day_ = TodayDayNumber(host_->Now());
  message_base_ = std::make_unique<MessageBase>(host_, paths_.msg_base, lock_wait_);
}

UserFiles* RunState::OpenUserFiles() {
  const std::string users = paths_.user_base + "USERS.BBS";
  if (const int error = host_->WorkAsOwnerOf(users, &working_as_); error != 0) {
    throw Error::Failure(error, "taking on the owner of", users);
  }
  user_files_ = std::make_unique<UserFiles>(host_, paths_.user_base, OpenMode::kExisting);
  // One run at a time per BBS, whatever path or current directory it came
  // by.
  holds_the_lock_ = RunLock::TryTake(host_, paths_.user_base, &run_lock_);
  return holds_the_lock_ ? user_files_.get() : nullptr;
}

RunLogState RunState::ReadTheJournal() const {
  if (journal_ignored_) return {};
  return ReadRunLog(host_, journal_, today_day_);
}

void RunState::StartLog(uint16_t drop_level, uint16_t only_level, uint16_t user_area,
                        uint16_t sysop_area, uint16_t warn_days, const std::string& undo) {
  const LocalTime now = host_->Now();
  effects_->Apply(
      [&] {
        log_ = std::make_unique<RunLog>(host_, journal_, now, host_->ProcessId());
        log_->Start(options_.bbs_dir, drop_level, only_level, user_area, sysop_area, warn_days,
                    undo);
      },
      [&] {
        // The open the night makes, checked; a journal the night would
        // make anew is opened by it as its own new file (checked by the
        // adoption).
        if (!would_adopt_) RunLog(host_, journal_, now, host_->ProcessId()).Close();
      });
}

void RunState::Finish(uint32_t lowered) {
  message_base_->Close();
  user_files_->Close();
  if (log_) {
    log_->End(lowered);
    log_->Close();
    log_.reset();
  }
  run_lock_.Release();
}

void RunState::EndOnError(uint32_t lowered, int status, const std::string& line) {
  // A night stopped before its start line (a template missing, a file it
  // may not write) is in the history too, with its reason: where it holds
  // the run lock, and the journal can be written at all (a dry run's
  // effects write no line).
  if (!log_ && holds_the_lock_ && options_.undo.empty() && !journal_ignored_) {
    try {
      effects_->Apply([&] {
        log_ = std::make_unique<RunLog>(host_, journal_, host_->Now(), host_->ProcessId());
        log_->Start(options_.bbs_dir, options_.drop_level, options_.only_level, options_.user_area,
                    options_.sysop_area, options_.warn_days);
      });
    } catch (...) {
      log_.reset();
      return;
    }
  }
  if (log_) log_->EndOnError(lowered, status, line);
}

}  // namespace quorvane
