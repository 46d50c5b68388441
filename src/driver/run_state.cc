#include "driver/run_state.h"

#include <cerrno>

#include "common/file_handle.h"
#include "host/error.h"

namespace quorvane {

void RunState::GoDry() {
  dry_host_ = std::make_unique<ReadOnlyHost>(host_);
  host_ = dry_host_.get();
}

bool RunState::OpenUserFiles() {
  const std::string users = config.UserBaseDir() + "USERS.BBS";
  if (const int error = host_->WorkAsOwnerOf(users, &working_as); error != 0) {
    throw Error::Failure(error, "taking on the owner of", users);
  }
  user_files_ = std::make_unique<UserFiles>(host_, config.UserBaseDir(), OpenMode::kExisting);
  // One run at a time per BBS, whatever path or current directory it came
  // by.
  return RunLock::TryTake(host_, config.UserBaseDir(), &run_lock_);
}

void RunState::FindTheJournal() {
  const std::string dir = config.UserBaseDir();
  const std::optional<BbsIdentity> bbs = IdentifyUserBase(host_, dir);
  // A BBS without its user file is one the run cannot locate, said as for
  // every file it needs.
  if (!bbs) StopForOpen(host_, ENOENT, dir + "USERS.BBS", OpenMode::kExisting);
  journal = Journal{dir, *bbs};
}

void RunState::OpenMessageBase() {
  message_base_ = std::make_unique<MessageBase>(host_, config.MsgBaseDir(), lock_wait);
}

void RunState::StartLog(uint16_t drop_level, uint16_t only_level, uint16_t user_area,
                        uint16_t sysop_area, uint16_t warn_days, const std::string& undo) {
  const LocalTime now = host_->Now();
  if (options.dry_run) {
    RunLog(host_, journal, now, host_->ProcessId()).Close();
    return;
  }
  log_ = std::make_unique<RunLog>(host_, journal, now, host_->ProcessId());
  log_->Start(options.bbs_dir, drop_level, only_level, user_area, sysop_area, warn_days, undo);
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

void RunState::EndOnError(int status, const std::string& line) {
  if (log_) log_->EndOnError(expired_count(), status, line);
}

}  // namespace quorvane
