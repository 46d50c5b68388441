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
    FileHandle::Open(run->host(), std::string(kWorkFile), OpenMode::kReplace).Close();
    run->message_base().LockArea(message.area).Release();
    return 0;
  }
  AreaLock area = run->message_base().LockArea(message.area);
  if (message.begun) {
    const uint16_t found = run->message_base().FindPosted(area, message.begun->at, {envelope})[0];
    if (found != 0) {
      run->message_base().EnsureIndexed(area, {{found, envelope.to.substr(0, 35)}});
      return found;
    }
  }
  run->log()->SysopIntent(message.intent_kind, message.covers, message.area,
                          run->message_base().HeaderCount(area), message.names);
  run->log()->Sync();
  const std::vector<std::string> lines = message.write();
  const uint16_t number = run->message_base().PostBatch(
      area, {MessageBase::Outgoing{envelope, MessageText::OfLines(lines)}})[0];
  area.Release();
  EraseWorkFile(run->host());
  return number;
}

// Finishes what the log says an earlier run began and did not call done,
// before anything else is posted: each message is looked for where its
// intent says; one that is there is not posted again, and a notice's level
// is written when the record still holds that name and the old level (a
// record changed since is left alone, and its user named in no summary). A
// message that is not there is given up: the walk finds its user again
// when still due. Only ever called under the run lock.
// The run that logged intent, among runs: found, or added with the
// intent's settings (drop_level: the level its summary names).
PendingRun& OwedBy(std::vector<PendingRun>* runs, const OpenIntent& intent, uint16_t drop_level) {
  for (PendingRun& pending : *runs) {
    if (pending.id == intent.run) return pending;
  }
  runs->push_back(PendingRun{intent.run,
                             intent.started,
                             drop_level,
                             intent.area,
                             intent.sysop_area,
                             intent.warn_days,
                             {},
                             {},
                             {}});
  return runs->back();
}

// The message number each intent of one batch landed as (0: not there),
// under the area's lock. A notice logged as posted is known to be there,
// whole, with its indexes; the others are looked for from the batch's
// place on, and the indexes a cut lost are mended for those found.
std::vector<uint16_t> WhereTheyLanded(RunState* run, const AreaLock& area,
                                      const std::vector<OpenIntent>& group) {
  std::vector<Envelope> looked_for;
  for (const OpenIntent& intent : group) {
    if (intent.posted != 0) continue;
    looked_for.push_back(Envelope{intent.name, std::string(kFromName),
                                  std::string(intent.warning ? kWarningSubject : kNoticeSubject),
                                  intent.area});
  }
  const std::vector<uint16_t> seen = run->message_base().FindPosted(area, group[0].at, looked_for);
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
  run->message_base().EnsureIndexed(area, posted);
  return found;
}

// A notice that is there: its level, unless the record changed since.
// True when the level is settled (written now, or found written); false
// when the record changed (the intent is dropped: the walk judges the user
// afresh) or another program holds it locked (the intent stays open for
// the next run).
bool SettleNotice(RunState* run, const OpenIntent& intent, uint16_t number, bool* levels) {
  UserRecord user;
  UserExtRecord user_ext;
  BatchLocks locks(&run->user_files());
  if (!locks.TryPair(intent.record)) return false;
  const bool same = run->user_files().ReadPair(intent.record, &user, &user_ext) &&
                    user.Name() == intent.name.substr(0, UserRecord::kNameCapacity);
  if (same && user.Security() == intent.old_level) {
    run->user_files().WriteSecurity(intent.record, intent.new_level);
    *levels = true;
  } else if (!same || user.Security() != intent.new_level) {
    run->log()->Dropped(intent.record, intent.name, "changed");
    return false;
  }
  run->log()->Lowered(intent.record, intent.name, intent.area, number, intent.old_level);
  OwedBy(&run->remembered.pending, intent, intent.new_level)
      .users.push_back(LoggedUser{intent.record, intent.name, intent.new_level, true});
  return true;
}

void Redo(RunState* run, Report* report) {
  RunLogState& state = run->remembered;
  if (state.open.empty()) return;
  if (run->options.dry_run) {
    report->Status(kBullet, " Would finish " + Plural(uint32_t(state.open.size()), "message") +
                                " an earlier run began");
    return;
  }
  uint32_t finished = 0;
  // Intents of one batch share their run, area and place.
  for (size_t i = 0; i < state.open.size();) {
    size_t j = i;
    while (j < state.open.size() && state.open[j].run == state.open[i].run &&
           state.open[j].area == state.open[i].area && state.open[j].at == state.open[i].at) {
      ++j;
    }
    const std::vector<OpenIntent> group(state.open.begin() + long(i), state.open.begin() + long(j));
    i = j;
    CheckAreaNumber(group[0].area);
    AreaLock area = run->message_base().LockArea(group[0].area);
    const std::vector<uint16_t> found = WhereTheyLanded(run, area, group);
    bool levels = false;
    for (size_t k = 0; k < group.size(); ++k) {
      const OpenIntent& intent = group[k];
      if (found[k] == 0) {
        run->log()->Dropped(intent.record, intent.name, "unposted");
      } else if (intent.warning) {
        run->log()->Warned(intent.record, intent.name, intent.rego, intent.area, found[k]);
        state.warned.emplace(intent.record, intent.name, intent.rego);
        OwedBy(&state.pending_warnings, intent, 0).warned.push_back(intent.name);
        ++finished;
      } else if (SettleNotice(run, intent, found[k], &levels)) {
        ++finished;
      }
    }
    if (levels) run->user_files().Sync();
    run->log()->Sync();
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
    NameList names;
    for (const std::string& name : NamesLowered(left, &run->user_files())) {
      ReserveName(&names);
      names.Add(name);
    }
    if (names.size() == 0) {
      if (run->log()) run->log()->NoSummary(left.id);
      continue;
    }
    const uint16_t sysop_area = left.sysop_area;
    const std::string what = " the summary left by the run of " + left.started + " (" +
                             Plural(uint32_t(names.size()), "user") + ")";
    const uint16_t number = PostSysopMessage(
        run, SysopMessage{
                 kSummarySubject, "sumintent", left.id, sysop_area, names.size(), left.intent, [&] {
                   return WriteSummaryWorkFile(run->host(), names, left.drop_level, left.user_area);
                 }});
    if (run->log()) run->log()->Summary(sysop_area, number, names.size(), left.id);
    report->Status(kBullet, (run->options.dry_run ? " Would post" : " Posted") + what);
  }
  for (const PendingRun& left : run->remembered.pending_warnings) {
    NameList names;
    for (const std::string& name : left.warned) {
      ReserveName(&names);
      names.Add(name);
    }
    const uint16_t sysop_area = left.sysop_area;
    const uint16_t number = PostSysopMessage(
        run, SysopMessage{kWarningSummarySubject, "wsumintent", left.id, sysop_area, names.size(),
                          left.intent, [&] {
                            return WriteWarningWorkFile(run->host(), names, left.user_area,
                                                        left.warn_days);
                          }});
    if (run->log()) run->log()->WarningSummary(sysop_area, number, names.size(), left.id);
    report->Status(kBullet, std::string(run->options.dry_run ? " Would post" : " Posted") +
                                " the warnings left by the run of " + left.started + " (" +
                                Plural(uint32_t(names.size()), "user") + ")");
  }
}

}  // namespace quorvane
