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
#include "compose/expand_macros.h"
#include "compose/notice.h"
#include "compose/sysop_messages.h"
#include "driver/night.h"
#include "driver/options.h"
#include "driver/run_state.h"
#include "host/ascii.h"
#include "host/error.h"
#include "msgbase/area_paths.h"
#include "msgbase/message_base.h"

namespace quorvane {
namespace {

// The outcome of putting one user back.
struct Restoring {
  LoggedUser user;
  uint64_t record = 0;  // where the user is now (a pack moves records)
  std::string why;      // empty: to be restored
  bool begun = false;   // an earlier undo logged its intent
};

// Where the user a run lowered is now: at its record number (in_place: the
// record there as read now, when it holds the user's name), or, when the
// file was packed since, the record that holds that name and the level the
// run wrote. Tells why not, when the user is not as the run left it.
Restoring FindLowered(RunState* run, const RunHistory& target, const LoggedUser& user,
                      const UserRecord* in_place,
                      const std::vector<std::pair<std::string, uint64_t>>& by_name) {
  Restoring found{user, user.record, "", target.restore_begun.count(user.record) != 0};
  if (in_place != nullptr) {
    if (in_place->Security() == user.new_level) return found;
    // Put back by an earlier undo that died before it said so.
    if (found.begun && in_place->Security() == user.old_level) return found;
    found.why = "renewed or changed since (level " + DecimalText(in_place->Security()) + ")";
    return found;
  }
  const std::string name = user.name.substr(0, UserRecord::kNameCapacity);
  for (const auto& [other, number] : by_name) {
    if (other != name) continue;
    UserRecord moved;
    UserExtRecord ext;
    if (run->user_files().ReadPair(number, &moved, &ext) && moved.Security() == user.new_level) {
      found.record = number;
      return found;
    }
  }
  found.why = "no longer in the user file";
  return found;
}

// The BBS's configuration and user files, the run lock, and the run to
// undo as the log tells it now. An unknown run is refused before anything
// is opened for writing, and looked for again under the lock.
RunHistory OpenTheBbsAndFindTheRun(RunState* run) {
  const Options& options = run->options;
  Host* host = run->host();
  LoadBbsConfig(host, options.bbs_dir, &run->config, &run->constant);
  run->FindTheJournal();
  run->today_day = TodayDayNumber(host->Now());
  const auto find_target = [&]() -> RunHistory {
    std::optional<RunHistory> found;
    ForEachRunNewestFirst(host, run->journal, [&](const RunHistory& history) {
      if (!found && history.id == options.undo) found = history;
    });
    if (found) {
      const RunHistory& history = *found;
      if (!history.undo_run) return history;
      Fatal("Error: " + options.undo + " is an undo, and an undo cannot be undone",
            "to lower those users again, run a night with that run's options: QUORVANE " +
                options.bbs_dir + " -L" + DecimalText(history.drop_level) + " -E" +
                DecimalText(history.only_level) + " -U" + DecimalText(history.user_area) + " -S" +
                DecimalText(history.sysop_area));
    }
    Fatal("Error: No run " + options.undo + " of this BBS in its journal",
          "quorvane-inspect runs " + options.bbs_dir +
              " lists the runs and their ids (the journal is " + run->journal.HostPath() + ")");
  };
  find_target();
  if (!run->OpenUserFiles()) Fatal("Error: Another run is working on " + options.bbs_dir);
  if (!options.dry_run) AdoptWorkingDirectoryLog(host, run->journal);
  return find_target();
}

std::string RunText(const RunHistory& target) {
  return "the run of " + target.started + " (" + target.id + ")";
}

// The users that run lowered and no undo has settled yet, and where each
// is now. The names of the whole file are read once, and only when a user
// is not where the run left it (the file was packed since).
std::vector<Restoring> WhereTheyAreNow(RunState* run, const RunHistory& target) {
  UserFiles& files = run->user_files();
  std::vector<std::pair<std::string, uint64_t>> by_name;
  bool looked_for_names = false;
  std::vector<Restoring> users;
  for (const LoggedUser& user : target.lowered) {
    if (target.restored.count(user.record) != 0 || target.left_alone.count(user.record) != 0) {
      continue;
    }
    UserRecord record;
    UserExtRecord ext;
    const bool in_place = files.ReadPair(user.record, &record, &ext) &&
                          record.Name() == user.name.substr(0, UserRecord::kNameCapacity);
    if (!in_place && !looked_for_names) {
      while (const size_t count = files.NextBlock()) {
        for (size_t i = 0; i < count; ++i) {
          by_name.emplace_back(GetCountedString({files.block_user(i), UserRecord::kSize},
                                                UserRecord::kNameOffset, UserRecord::kNameCapacity),
                               files.block_first() + i);
        }
      }
      looked_for_names = true;
    }
    users.push_back(FindLowered(run, target, user, in_place ? &record : nullptr, by_name));
  }
  return users;
}

// In write-ahead order: the restore intents logged and synced, the levels
// written and USERS.BBS synced, then each user's outcome.
void PutTheLevelsBack(RunState* run, const RunHistory& target,
                      const std::vector<Restoring>& users) {
  RunLog& log = *run->log();
  for (const Restoring& one : users) {
    if (one.why.empty()) {
      log.RestoreIntent(target.id, one.record, one.user.name, one.user.new_level,
                        one.user.old_level);
    }
  }
  log.Sync();
  bool written = false;
  for (const Restoring& one : users) {
    if (!one.why.empty()) continue;
    run->user_files().WriteSecurity(one.record, one.user.old_level);
    written = true;
  }
  if (written) run->user_files().Sync();
  for (const Restoring& one : users) {
    if (one.why.empty()) {
      log.Restored(target.id, one.record, one.user.name);
    } else if (one.why.find("locked") == std::string::npos) {
      log.Unrestored(target.id, one.record, one.user.name,
                     one.why.rfind("no longer", 0) == 0 ? "gone" : "changed");
    }
  }
  log.Flush();
}

// Who the SysOp's message names: everybody this undo, or an earlier try
// of it that stopped before its message, put back; and who was left alone.
struct Outcome {
  NameList restored;
  std::vector<LeftAlone> left_alone;
};

Outcome TellEach(const RunState& run, const RunHistory& target, const std::vector<Restoring>& users,
                 Report* report) {
  Outcome outcome;
  for (const Restoring& one : users) {
    if (one.why.empty()) {
      ReserveName(&outcome.restored);
      outcome.restored.Add(one.user.name);
      report->Status(kUserBullet,
                     std::string(run.options.dry_run ? " Would restore" : " Restored") +
                         " to level " + DecimalText(one.user.old_level) + " (" + one.user.name +
                         ")");
    } else {
      outcome.left_alone.push_back(LeftAlone{one.user.name, one.why});
      report->Status(kUserBullet, " Left alone, " + one.why + " (" + one.user.name + ")");
    }
  }
  for (const LoggedUser& user : target.lowered) {
    if (target.restored.count(user.record) != 0) {
      ReserveName(&outcome.restored);
      outcome.restored.Add(user.name);
    } else if (target.left_alone.count(user.record) != 0) {
      outcome.left_alone.push_back(LeftAlone{user.name, "changed since that run"});
    }
  }
  return outcome;
}

// The "Restored User(s)" message in that run's SysOp area, through the
// same intent, find and post as the night's own messages.
void PostTheRestoredMessage(RunState* run, const RunHistory& target, bool anything,
                            const Outcome& outcome) {
  if (!anything) {
    if (run->log()) run->log()->SysopPosted(LineKind::kUndone, target.id, target.sysop_area, 0, 0);
    return;
  }
  PostSysopMessage(
      run, SysopMessage{kRestoredSubject, LineKind::kUndoIntent, LineKind::kUndone, target.id,
                        target.sysop_area, outcome.restored.size(), target.undo_intent, [&] {
                          return WriteRestoredWorkFile(run->host(), outcome.restored,
                                                       target.only_level, target.started,
                                                       outcome.left_alone);
                        }});
}

}  // namespace

// quorvane BBSDIR --undo ID: puts the run ID's lowering back. For each user
// that run lowered (done in the journal) whose record still holds that name
// and the level the run wrote, the old level is written back, under the
// record locks, in write-ahead order: the restore intents logged and
// synced, the levels written and synced, then done. A user changed since is
// left alone and said so. The SysOp is told in that run's SysOp area. The
// notices stay where they are: messages are never deleted.
int Undo(RunState* run, Report* report) {
  const bool dry = run->options.dry_run;
  const RunHistory target = OpenTheBbsAndFindTheRun(run);
  std::string version = " Using EzyCom v" + run->constant.VersionText();
  if (run->constant.Multiline()) version += " (multiline)";
  report->Status(kBullet, version);
  report->Status(kBullet, std::string(dry ? " Would undo " : " Undoing ") + RunText(target) + ": " +
                              Plural(uint32_t(target.lowered.size()), "user") +
                              " lowered from level " + DecimalText(target.only_level) +
                              " to level " + DecimalText(target.drop_level));
  if (target.undone) {
    report->Status(kBullet, " The run was undone already: nothing to do");
    return 0;
  }
  run->OpenMessageBase();
  run->StartLog(target.drop_level, target.only_level, target.user_area, target.sysop_area, 0,
                target.id);
  std::vector<Restoring> users = WhereTheyAreNow(run, target);
  // Under each user's record locks, never waited for: a user another
  // program holds is left alone, to be put back by a later undo.
  BatchLocks locks(&run->user_files());
  for (Restoring& one : users) {
    if (one.why.empty() && !locks.TryPair(one.record)) {
      one.why = "its record is locked by another program; undo again later";
    }
  }
  const Outcome outcome = TellEach(*run, target, users, report);
  if (!dry) PutTheLevelsBack(run, target, users);
  locks.Release();
  PostTheRestoredMessage(run, target,
                         !users.empty() || target.undo_intent || !target.restored.empty(), outcome);
  run->Finish(0);
  report->Status(kBullet,
                 std::string(dry ? " Would restore " : " Restored ") +
                     Plural(uint32_t(outcome.restored.size()), "user") + " of " + RunText(target) +
                     (outcome.left_alone.empty()
                          ? ""
                          : "; left " + DecimalText(outcome.left_alone.size()) + " alone"));
  return 0;
}

}  // namespace quorvane
