#include <algorithm>
#include <map>
#include <optional>
#include <string_view>

#include "bbsdata/bbs_files.h"
#include "bbsdata/dates.h"
#include "compose/sysop_messages.h"
#include "driver/batch.h"
#include "driver/known_user.h"
#include "driver/night.h"
#include "driver/options.h"
#include "driver/our_messages.h"
#include "driver/owed.h"
#include "driver/run_state.h"
#include "host/ascii.h"
#include "host/error.h"
#include "journal/history.h"
#include "journal/line_format.h"
#include "journal/reader.h"
#include "journal/runs.h"
#include "journal/writer.h"
#include "msgbase/area_paths.h"
#include "msgbase/message_base.h"

namespace quorvane {
namespace {

// The outcome of putting one user back.
struct Restoring {
  LoggedUser user;
  uint64_t record = 0;      // where the user is now (a pack moves records)
  std::string why;          // empty: to be restored; else why the user is left alone
  std::string then;         // what the SysOp can do about it, after the name
  std::optional<Why> word;  // of its unrestored line; none: a later undo tries again
  bool begun = false;       // an earlier undo logged its intent
  uint16_t rego = 0;        // the RegoDate read under the lock
};

void LeaveAlone(Restoring* one, std::string why, std::optional<Why> word, std::string then = "") {
  one->why = std::move(why);
  one->word = word;
  one->then = std::move(then);
}

// Who the run lowered, as his record shows him now: his name, his RegoDate
// and the level the run wrote (or the old level, which an earlier undo
// that died before it said so may have written back).
KnownUser WhoWasLowered(const Restoring& one) {
  KnownUser who{one.user.name, one.user.rego, {one.user.new_level}};
  if (one.begun) who.levels.push_back(one.user.old_level);
  return who;
}

// Whether the record, as read now under its locks, still holds the user
// as the run left him; else the user is left alone.
void TestAgain(Restoring* one, const UserRecord* record, const UserExtRecord* ext) {
  const LoggedUser& user = one->user;
  if (record == nullptr || record->Name() != user.name.substr(0, UserRecord::kNameCapacity)) {
    LeaveAlone(one, "no longer in the user file", Why::kGone);
  } else if (!UserFinder::Holds(*record, *ext, WhoWasLowered(*one))) {
    LeaveAlone(one, "renewed or changed since (level " + DecimalText(record->Security()) + ")",
               Why::kChanged);
  }
}

std::string RunText(const RunHistory& target) {
  return "the run of " + target.started + " (" + target.id + ")";
}

// The run to undo, and the users that runs after it lowered again (by
// who they are: name and RegoDate; the newest such run), whose level is
// that run's work now.
struct Target {
  RunHistory run;
  std::map<std::pair<std::string, std::string>, std::string> lowered_later;  // name, RegoDate

  // The later run that lowered this user again, if one did. A line of the
  // version before, without the RegoDate, is matched by name alone.
  const std::string* LoweredLater(const LoggedUser& user) const {
    const auto first = lowered_later.lower_bound({user.name, ""});
    for (auto it = first; it != lowered_later.end() && it->first.first == user.name; ++it) {
      if (user.rego.empty() || it->first.second.empty() || it->first.second == user.rego) {
        return &it->second;
      }
    }
    return nullptr;
  }
};

// The run found, and the user files taken under the run lock to undo it.
struct TakenRun {
  Target target;
  UserFiles& users;
};

// The day a run id's run started (YYYY-MM-DD, from its RYYYYMMDDHHMMSS),
// or empty when the id is not of that form.
std::string StartDayOf(std::string_view id) {
  if (id.size() < 9 || id[0] != 'R' || !ReadDecimal(id.substr(1, 8))) return "";
  return std::string(id.substr(1, 4)) + "-" + std::string(id.substr(5, 2)) + "-" +
         std::string(id.substr(7, 2));
}

// The BBS's configuration and user files, the run lock, and the run to
// undo as the log tells it now. An unknown run is refused before anything
// is opened for writing, and looked for again under the lock. The run,
// and every run after it, is read in full however old: one that has left
// the journal is read from the archive, its users' lines and all.
TakenRun OpenTheBbsAndFindTheRun(RunState* run, Report* report) {
  const Options& options = run->options();
  Host* host = run->host();
  run->ReadTheBbs();
  const auto find_target = [&]() -> Target {
    Target target;
    bool found = false;
    // Newest first: every run met before the target ran after it.
    ForEachRunNewestFirst(
        host, run->journal(),
        [&](const RunHistory& history) {
          if (found) return;
          if (history.id == options.undo) {
            target.run = history;
            found = true;
            return;
          }
          if (history.undo_run) return;
          for (const LoggedUser& user : history.lowered) {
            if (history.restored.count(user.record) == 0) {
              target.lowered_later.emplace(std::pair(user.name, user.rego), RunText(history));
            }
          }
        },
        StartDayOf(options.undo));
    if (!found) {
      Fatal("Error: No run " + options.undo + " of this BBS in its journal",
            "quorvane-inspect runs " + ShellWord(TypedDirectory(options.bbs_dir)) +
                " lists the runs and their ids (the journal is " + run->journal().HostPath() + ")");
    }
    const RunHistory& history = target.run;
    if (history.archived && history.lowered.empty() && history.lowered_count > 0) {
      // An archive of the version before keeps such a run in one line.
      Fatal("Error: The journal keeps only one line of " + RunText(history) +
                ", not who it lowered: it cannot be undone",
            "the archive " + run->journal().HostPath() +
                " was written by a version before, which kept no more of a run that old");
    }
    if (history.undo_run) {
      Fatal("Error: " + options.undo + " is an undo, and an undo cannot be undone",
            "to lower those users again, run a night with that run's options: quorvane " +
                ShellWord(TypedDirectory(options.bbs_dir)) + " -L" +
                DecimalText(history.settings.drop_level) + " -E" +
                DecimalText(history.settings.only_level) + " -U" +
                DecimalText(history.settings.user_area) + " -S" +
                DecimalText(history.settings.sysop_area));
    }
    return target;
  };
  find_target();
  UserFiles& users = TakeTheBbs(run, report);
  return TakenRun{find_target(), users};
}

// Where one user that run lowered is now, believed only where it can be
// checked: the levels its line names are its run's (-E and -L); and he is
// found by who he is (name, RegoDate, the level the run wrote), at his
// record or, when the file was packed or sorted since, at the one record
// that holds him. A user a later run lowered again is that run's to undo.
Restoring WhereIsNow(const Target& target, UserFinder* finder, const LoggedUser& user) {
  const RunHistory& history = target.run;
  Restoring one{.user = user,
                .record = user.where(),
                .why = {},
                .then = {},
                .word = std::nullopt,
                .begun = history.restore_begun.count(user.record) != 0,
                .rego = 0};
  if (const std::string* later = target.LoweredLater(user); later != nullptr) {
    LeaveAlone(&one, "lowered again by " + *later, Why::kLater, ": undo that run");
    return one;
  }
  if (user.old_level != history.settings.only_level ||
      user.new_level != history.settings.drop_level) {
    LeaveAlone(&one,
               "the journal's line is not believed (level " + DecimalText(user.old_level) + " to " +
                   DecimalText(user.new_level) + " is not what the run did)",
               Why::kUnchecked);
    return one;
  }
  Whereabouts where;
  try {
    where = finder->Find(user.where(), WhoWasLowered(one));
  } catch (const Error& error) {
    // A record a node holds where locks keep readers out (Windows): the
    // user is taken at its record as any other, under the record locks,
    // which a node that keeps it leaves to a later undo.
    if (error.kind() != Error::Kind::kRunTime || !HeldByAnother(error.system_error())) throw;
    return one;
  }
  switch (where.kind) {
    case Whereabouts::kFound:
      one.record = where.record;
      break;
    case Whereabouts::kGone:
      LeaveAlone(&one, "no longer in the user file", Why::kGone);
      break;
    case Whereabouts::kChanged:
      LeaveAlone(&one, "renewed or changed since (level " + DecimalText(where.level) + ")",
                 Why::kChanged);
      break;
    case Whereabouts::kAmbiguous:
      // Not for good: once the SysOp has told them apart, an undo again
      // puts the right one back.
      LeaveAlone(&one, DecimalText(where.holders) + " records hold this user", {},
                 ": tell them apart and undo again");
      break;
  }
  return one;
}

// Each user's notice found where the journal says, addressed to him; one
// whose notice is not is left alone, the journal's line not believed.
void CheckTheNotices(RunState* run, const RunHistory& history, std::vector<Restoring>* users) {
  // Each notice looked for under its area's lock, by what its header holds
  // (to him, from us, the notice's subject, since the run's start): the
  // BBS's message maintenance may have moved it and given it another
  // number since. The area's messages are read once for all its users.
  std::map<uint16_t, std::vector<Restoring*>> by_area;
  for (Restoring& one : *users) {
    if (one.why.empty()) by_area[one.user.area].push_back(&one);
  }
  const uint32_t since = StampOfStart(history.started);
  for (auto& [area, group] : by_area) {
    const bool valid = area >= 1 && area <= kLastArea;
    std::optional<AreaLock> lock;
    std::optional<OurMessages> ours;
    // A notice stands where the journal says it was posted, or lower (a
    // purge moves it down): one to him standing there or past it was posted
    // since, whatever its stamp (a clock set back stamps it early).
    const auto at_or_past = [](const Restoring* one) {
      return one->user.message == 0 ? uint16_t(UINT16_MAX) : uint16_t(one->user.message - 1);
    };
    if (valid) {
      lock.emplace(run->message_base().LockArea(area));
      uint16_t after = UINT16_MAX;
      for (const Restoring* one : group) after = std::min(after, at_or_past(one));
      ours.emplace(run, *lock, since, after);
    }
    for (Restoring* one : group) {
      if (ours && ours->Take(one->user.name, kNoticeSubject, since, at_or_past(one),
                             one->user.message) != 0) {
        continue;
      }
      LeaveAlone(one,
                 "its notice is not in the message base (area " + DecimalText(area) + ", message " +
                     DecimalText(one->user.message) +
                     "), so the journal's line "
                     "is not believed",
                 Why::kUnchecked);
    }
  }
}

// The users that run lowered and no undo has settled yet, and where each
// is now (WhereIsNow), their notices checked (CheckTheNotices).
std::vector<Restoring> WhereTheyAreNow(RunState* run, UserFiles* files, const Target& target) {
  const RunHistory& history = target.run;
  UserFinder finder(files);
  std::vector<Restoring> users;
  for (const LoggedUser& user : history.lowered) {
    if (history.restored.count(user.record) != 0 || history.left_alone.count(user.record) != 0) {
      continue;
    }
    users.push_back(WhereIsNow(target, &finder, user));
  }
  CheckTheNotices(run, history, &users);
  return users;
}

// Each user still to restore taken as the night's batch takes its users:
// the record locks taken without waiting, the pair read afresh under them
// and tested again. A user whose record another program holds is left for
// a later undo.
void TakeTheUsers(UserFiles* files, BatchLocks* locks, std::vector<Restoring>* users) {
  for (Restoring& one : *users) {
    if (!one.why.empty()) continue;
    UserRecord record;
    UserExtRecord ext;
    bool whole = false;
    if (!TakePair(locks, files, one.record, &record, &ext, &whole)) {
      LeaveAlone(&one, "its record stays locked", {}, ": undo again later");
      continue;
    }
    TestAgain(&one, whole ? &record : nullptr, &ext);
    one.rego = ext.RegoDate();
  }
}

// Where the user is now, for the journal, when not at the record its run's
// lines name.
std::optional<uint64_t> MovedTo(const Restoring& one) {
  if (one.record == one.user.record) return std::nullopt;
  return one.record;
}

// In write-ahead order: the restore intents logged and synced, the levels
// written and USERS.BBS synced, then each user's outcome. A user left alone
// for good is settled by an unrestored line; one whose record was locked
// is not, so that a later undo restores it.
// Who finishes an undo stopped by a user file replaced under it: a night
// does not.
constexpr std::string_view kUndoAgain = "the next undo of the run finishes what this one began";

void PutTheLevelsBack(RunState* run, UserFiles* files, const RunHistory& target,
                      const std::vector<Restoring>& users) {
  RunLog& log = run->log();
  for (const Restoring& one : users) {
    if (one.why.empty()) {
      log.RestoreIntent(target.id, one.user.record, MovedTo(one), one.user.name, one.user.new_level,
                        one.user.old_level);
    }
  }
  log.Sync();
  bool written = false;
  if (std::any_of(users.begin(), users.end(),
                  [](const Restoring& one) { return one.why.empty(); })) {
    // The files the undo opened, still of their names.
    files->CheckStillAtTheirPaths(kUndoAgain);
  }
  for (const Restoring& one : users) {
    if (!one.why.empty()) continue;
    files->WriteSecurity(one.record, one.user.old_level);
    written = true;
  }
  if (written) {
    files->Sync();
    // Replaced while the levels went in: not called restored, so that the
    // next undo of the run writes them into the file that stands there.
    files->CheckStillAtTheirPaths(kUndoAgain);
  }
  for (const Restoring& one : users) {
    if (one.why.empty()) {
      log.Restored(target.id, one.user.record, MovedTo(one), one.user.name);
    } else if (one.word) {
      log.Unrestored(target.id, one.user.record, one.user.name, *one.word);
    }
  }
  log.Flush();
}

// Who the SysOp's message names: everybody this undo put back, or an
// earlier undo did and no message named yet; and who was left alone.
struct Outcome {
  NameList restored;
  uint32_t still_due = 0;  // of the restored, those whose RegoDate has passed
  std::vector<LeftAlone> left_alone;
};

Outcome TellEach(RunState* run, UserFiles* files, const RunHistory& target,
                 const std::vector<Restoring>& users, Report* report) {
  Outcome outcome;
  const ExpiryTest expiry(run->today_day(), target.settings.only_level);
  for (const Restoring& one : users) {
    if (one.why.empty()) {
      ReserveName(&outcome.restored);
      outcome.restored.Add(one.user.name);
      outcome.still_due += expiry.RegoDateDue(one.rego) ? 1 : 0;
      report->Status(kUserBullet, std::string(run->effects().tense().restore) + " to level " +
                                      DecimalText(one.user.old_level) + " (" + one.user.name + ")");
    } else {
      outcome.left_alone.push_back(LeftAlone{one.user.name, one.why + one.then});
      // Something the SysOp must act on: on standard error too.
      report->Warning(kUserBullet,
                      " Left alone, " + one.why + " (" + one.user.name + ")" + one.then);
    }
  }
  // What an earlier undo of the run settled and no message told.
  std::vector<LoggedUser> untold;
  for (const LoggedUser& user : target.lowered) {
    if (target.reported.count(user.record) != 0) continue;
    if (target.restored.count(user.record) != 0) {
      untold.push_back(user);
    } else if (const auto left = target.left_alone.find(user.record);
               left != target.left_alone.end()) {
      outcome.left_alone.push_back(LeftAlone{user.name, LeftAloneText(left->second)});
    }
  }
  const OwedRestore owed{target.id, target.started, target.settings, untold, {}, {}};
  outcome.still_due += RestoredStillDue(*run, files, owed);
  for (const LoggedUser& user : untold) {
    ReserveName(&outcome.restored);
    outcome.restored.Add(user.name);
  }
  return outcome;
}

// The "Restored User(s)" message in that run's SysOp area, through the
// same intent, find and post as the night's own messages.
void PostTheRestoredMessage(RunState* run, const RunHistory& target, bool anything,
                            const Outcome& outcome) {
  if (!anything) {
    run->effects().Apply([&] {
      run->log().SysopPosted(LineKind::kUndone, target.id, target.settings.sysop_area, 0, 0);
    });
    return;
  }
  SysopText text;
  text.names = &outcome.restored;
  text.level = target.settings.only_level;
  text.started = target.started;
  text.still_due = outcome.still_due;
  text.left_alone = outcome.left_alone;
  PostSysopMessage(run, SysopMessage{SysopKind::kRestored, target.id, target.settings.sysop_area,
                                     target.undo_intent, std::move(text)});
}

}  // namespace

// quorvane BBSDIR --undo ID: puts the run ID's lowering back. For each user
// that run lowered (done in the journal) whose record still holds that name
// and the level the run wrote, and whom no later run lowered again, the old
// level is written back, under the record locks, in write-ahead order: the
// restore intents logged and synced, the levels written and synced, then
// done. A user changed since is left alone and said so; one whose record is
// locked is left for a later undo, and the run is undone only once none is
// left. The SysOp is told in that run's SysOp area, of each user once over
// all the undos. The notices stay where they are: messages are never
// deleted.
int Undo(RunState* run, Report* report) {
  const Tense& tense = run->effects().tense();
  const TakenRun found = OpenTheBbsAndFindTheRun(run, report);
  const RunHistory& target = found.target.run;
  UserFiles* const files = &found.users;
  TellTheBbs(*run, report);
  if (!run->working_as().empty()) {
    report->Status(kBullet, " Working as " + run->working_as() + ", the owner of USERS.BBS");
  }
  report->Status(kBullet, std::string(tense.undoing) + RunText(target) + ": " +
                              Plural(uint32_t(target.lowered.size()), "user") +
                              " lowered from level " + DecimalText(target.settings.only_level) +
                              " to level " + DecimalText(target.settings.drop_level));
  CheckTheFilesToWrite(run, {target.settings.sysop_area});
  // Restored messages other undos owe: posted first, each once.
  std::vector<OwedRestore> owed =
      ReadRunLog(run->host(), run->journal(), run->today_day()).restores;
  std::erase_if(owed, [&](const OwedRestore& one) { return one.id == target.id; });
  if (target.undone) {
    if (!owed.empty()) {
      run->StartLog(target.settings.drop_level, target.settings.only_level,
                    target.settings.user_area, target.settings.sysop_area, 0, target.id);
      PostTheRestoresOwed(run, files, report, owed);
      run->Finish(0);
    }
    report->Status(kBullet, " The run was undone already: nothing to do");
    return 0;
  }
  run->StartLog(target.settings.drop_level, target.settings.only_level, target.settings.user_area,
                target.settings.sysop_area, 0, target.id);
  PostTheRestoresOwed(run, files, report, owed);
  std::vector<Restoring> users = WhereTheyAreNow(run, files, found.target);
  BatchLocks locks(files);
  TakeTheUsers(files, &locks, &users);
  const Outcome outcome = TellEach(run, files, target, users, report);
  run->effects().Apply([&] { PutTheLevelsBack(run, files, target, users); });
  locks.Release();
  PostTheRestoredMessage(run, target,
                         !users.empty() || target.undo_intent || outcome.restored.size() > 0 ||
                             !outcome.left_alone.empty(),
                         outcome);
  TidyTheWorkFile(run, report);
  run->Finish(0);
  report->Status(kBullet,
                 std::string(tense.restore) + " " +
                     Plural(uint32_t(outcome.restored.size()), "user") + " of " + RunText(target) +
                     (outcome.left_alone.empty()
                          ? ""
                          : "; left " + DecimalText(outcome.left_alone.size()) + " alone"));
  if (const std::string still = StillDueText(outcome.still_due, target.settings.only_level);
      !still.empty()) {
    report->Status(kBullet, " " + still);
  }
  return 0;
}

}  // namespace quorvane
