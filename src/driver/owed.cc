#include "driver/owed.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <new>
#include <optional>
#include <string_view>

#include "bbsdata/bbs_files.h"
#include "bbsdata/dates.h"
#include "common/coding.h"
#include "common/console.h"
#include "common/cp437.h"
#include "common/file_handle.h"
#include "common/packed_date_time.h"
#include "common/version.h"
#include "compose/expand_macros.h"
#include "compose/message_template.h"
#include "compose/sysop_messages.h"
#include "driver/batch.h"
#include "driver/known_user.h"
#include "driver/options.h"
#include "driver/our_messages.h"
#include "driver/run_state.h"
#include "host/ascii.h"
#include "host/error.h"
#include "host/local_time.h"
#include "journal/line_format.h"
#include "journal/reader.h"
#include "journal/runs.h"
#include "journal/writer.h"
#include "msgbase/area_paths.h"
#include "msgbase/message_base.h"
#include "msgbase/message_header.h"

namespace quorvane {

namespace {

std::vector<std::string> WriteTheSummary(WorkFile* work, const SysopText& text) {
  return WriteSummaryWorkFile(work, *text.names, text.level, text.user_area, text.notes);
}

std::vector<std::string> WriteTheWarnings(WorkFile* work, const SysopText& text) {
  return WriteWarningWorkFile(work, *text.names, text.user_area, text.warn_days);
}

std::vector<std::string> WriteTheRestored(WorkFile* work, const SysopText& text) {
  return WriteRestoredWorkFile(work, *text.names, text.level, text.started, text.still_due,
                               text.left_alone);
}

// In SysopKind's order: the night's two messages, then the undo's.
constexpr SysopMessageKind kSysopMessages[] = {
    {kSummarySubject, LineKind::kSumIntent, LineKind::kSummary, WriteTheSummary},
    {kWarningSummarySubject, LineKind::kWSumIntent, LineKind::kWarnSummary, WriteTheWarnings},
    {kRestoredSubject, LineKind::kUndoIntent, LineKind::kUndone, WriteTheRestored},
};
static_assert(std::size(kSysopMessages) == size_t(SysopKind::kRestored) + 1,
              "every SysOp message has its row");

// The posting itself, exactly once, in write-ahead order.
uint16_t PostTheSysopMessage(RunState* run, const SysopMessage& message, const Envelope& envelope) {
  AreaLock area = run->message_base().LockArea(message.area);
  uint16_t number = 0;
  if (message.begun) {
    // Known by what it holds, not where it stands: the first of our
    // messages of its subject to the SysOp since its intent was logged (or
    // past the headers the area held then, whatever a clock set back
    // stamped it), wherever the BBS's message maintenance moved it since.
    const std::optional<LocalTime> logged = ReadStamp(message.begun->stamp);
    if (logged) {
      run->message_base().ForEachWholeSince(
          area, envelope, PackDateTime(*logged),
          [&number](uint16_t found, std::string_view) {
            if (number == 0) number = found;
          },
          uint16_t(std::min<uint64_t>(message.begun->at, UINT16_MAX)));
    } else {
      number = run->message_base().FindPosted(area, message.begun->at, {envelope})[0];
    }
    if (number != 0) {
      run->message_base().EnsureIndexed(
          area, {{number, envelope.to.substr(0, MessageHeader::kNameCapacity)}});
    }
  }
  const SysopMessageKind& kind = SysopMessageOf(message.kind);
  const size_t names = message.text.names->size();
  if (number == 0) {
    run->log().SysopIntent(kind.intent_kind, message.covers, message.area,
                           run->message_base().HeaderCount(area), names);
    run->log().Sync();
    WorkFile work = WorkFile::Take(run->host(), run->lock_wait());
    OutgoingBatch summary;
    summary.Add(envelope, kind.write(&work, message.text));
    number = run->message_base().PostBatch(area, summary)[0];
    area.Release();
    work.Erase();
  }
  run->log().SysopPosted(kind.done_kind, message.covers, message.area, number, names);
  return number;
}

}  // namespace

const SysopMessageKind& SysopMessageOf(SysopKind kind) { return kSysopMessages[size_t(kind)]; }

// Posts a message to the SysOp, exactly once: its intent (where the area
// ends) logged and durable first; a message an earlier run began is looked
// for where that run's intent says before it is posted again. Its text
// goes through the work file SYSOPMSG.TXT, erased after; its done line
// follows. Returns the message's number; a dry run's effects make the same
// checks, the work file's name and the area, post nothing and return 0.
uint16_t PostSysopMessage(RunState* run, const SysopMessage& message) {
  CheckAreaNumber(message.area);
  const Envelope envelope{run->constant().SysopName(), std::string(kFromName),
                          std::string(SysopMessageOf(message.kind).subject), message.area};
  uint16_t number = 0;
  run->effects().Apply(
      [&] { number = PostTheSysopMessage(run, message, envelope); },
      [&] {
        if (const int error =
                run->host()->CheckOpen(std::string(kWorkFile), OpenMode::kOpenOrCreate);
            error != 0) {
          FailToOpen(run->host(), error, std::string(kWorkFile), OpenMode::kOpenOrCreate);
        }
        run->message_base().LockArea(message.area).Release();
      });
  return number;
}

namespace {

// The run that logged intent, among runs: found, or added with the
// intent's settings (drop_level: the level its summary names).
PendingRun& OwedBy(std::vector<PendingRun>* runs, const OpenIntent& intent, uint16_t drop_level) {
  for (PendingRun& pending : *runs) {
    if (pending.id == intent.run) return pending;
  }
  RunSettings settings = intent.settings;
  settings.drop_level = drop_level;
  settings.user_area = intent.area;
  runs->push_back(PendingRun{intent.run, intent.started, settings, {}, {}, {}});
  return runs->back();
}

// Where one intent's message is, as the redo found it: its number, or 0
// and the reason the intent is dropped.
struct Landed {
  uint16_t number = 0;
  Why why = Why::kUnposted;  // not there, or the line is not believed (kUnchecked)
};

// Where each intent of one batch landed, under the area's lock. A line is
// believed only once checked, and a message is known by what its header
// holds, not where it stands (the BBS's message maintenance may have purged
// or packed the area since, moving every message down and numbering them
// anew): each intent's message is our whole message of its subject to the
// user's name, stamped since its run's start, that no other intent took;
// the number a posted line names is taken first when it is one. A notice
// whose levels are not its run's is no intent of it; a posted line whose
// message is nowhere is not believed. The indexes a cut lost are mended
// for every message found.
std::vector<Landed> WhereTheyLanded(RunState* run, const AreaLock& area, OurMessages* ours,
                                    const std::vector<OpenIntent>& group) {
  const uint32_t since = StampOfStart(group[0].started);
  std::vector<Landed> landed(group.size());
  std::vector<std::pair<uint16_t, std::string>> found;
  for (size_t k = 0; k < group.size(); ++k) {
    const OpenIntent& intent = group[k];
    if (!intent.levels_of_its_run) {
      landed[k].why = Why::kUnchecked;
      continue;
    }
    const uint16_t number =
        ours->Take(intent.name, intent.warning ? kWarningSubject : kNoticeSubject, since,
                   uint16_t(std::min<uint64_t>(intent.at, UINT16_MAX)), intent.posted);
    landed[k] = Landed{number, intent.posted != 0 ? Why::kUnchecked : Why::kUnposted};
    if (number != 0) found.emplace_back(number, intent.name.substr(0, 35));
  }
  run->message_base().EnsureIndexed(area, found);
  return landed;
}

// A notice that is there: its level, written to the user it was posted
// to, wherever he is now (a pack or a sort moves records: he is known by
// his name, RegoDate and level, not by his record number). True when the
// level is settled (written now, or found written); false when no record
// holds him any more (the intent is dropped: the walk judges the user
// afresh), when more than one does (the intent stays open and the user is
// left alone until the SysOp tells the records apart, said so: which one
// the notice was for, the journal cannot tell), or when another program
// holds the record locked (left open for the next run, and the user held
// back from tonight's walk, said so). Every line it writes names the run
// whose intent it settles; the line that calls him lowered is added to
// *lowered, written once the levels are durable in the files of their
// names.
bool SettleNotice(RunState* run, UserFiles* users, Remembered* remembered, UserFinder* finder,
                  Report* report, const OpenIntent& intent, uint16_t number, bool* levels,
                  std::vector<std::function<void()>>* lowered, Owed* owed) {
  const KnownUser who{intent.name, intent.rego, {intent.old_level, intent.new_level}};
  // His intent stays open for the next night's redo, which writes the
  // level the notice owes: tonight's walk must not find him due and post
  // him a second notice when the record comes free.
  const auto held_by_another = [&] {
    report->Warning(kUserBullet, " Left alone tonight, its record stays locked (" + intent.name +
                                     "): the next night finishes the notice posted to him");
    remembered->HoldBack(intent.name, intent.rego);
    return false;
  };
  Whereabouts where;
  try {
    where = finder->Find(intent.record, who);
  } catch (const Error& error) {
    // Where locks keep readers out (Windows), a record a node holds cannot
    // even be read.
    if (error.kind() != Error::Kind::kRunTime || !HeldByAnother(error.system_error())) throw;
    return held_by_another();
  }
  if (where.kind == Whereabouts::kAmbiguous) {
    // No later night can tell them apart either: only the SysOp can.
    report->Warning(kUserBullet,
                    " Left alone, " + DecimalText(where.holders) + " records hold this user (" +
                        intent.name +
                        "): the journal cannot tell which one had the notice, and every night "
                        "leaves them all as they are until the SysOp tells them apart (a name "
                        "or RegoDate of their own, or the copy removed)");
    remembered->HoldBack(intent.name, intent.rego);
    return false;
  }
  UserRecord user;
  UserExtRecord user_ext;
  BatchLocks locks(users);
  if (where.kind == Whereabouts::kFound && !locks.TryPair(where.record)) return held_by_another();
  // Read afresh under the lock: a node may have changed it since.
  if (where.kind != Whereabouts::kFound || !users->ReadPair(where.record, &user, &user_ext) ||
      !UserFinder::Holds(user, user_ext, who)) {
    run->log().Dropped(intent.run, intent.record, intent.name, Why::kChanged);
    return false;
  }
  if (user.Security() == intent.old_level) {
    users->WriteSecurity(where.record, intent.new_level);
    *levels = true;
  }
  const std::optional<uint64_t> moved =
      where.record != intent.record ? std::optional<uint64_t>(where.record) : std::nullopt;
  lowered->push_back([run, &intent, moved, number] {
    run->log().Lowered(intent.run, intent.record, moved, intent.name, intent.rego, intent.area,
                       number, intent.old_level);
  });
  OwedBy(&owed->summaries, intent, intent.new_level)
      .users.push_back(LoggedUser{intent.record, intent.name, intent.new_level, true,
                                  intent.old_level, intent.rego, intent.area, number, moved});
  return true;
}

// The redo's writing: each intent an earlier run left open settled.
void FinishWhatWasBegun(RunState* run, UserFiles* users, Report* report, Remembered* remembered,
                        const std::vector<OpenIntent>& open, Owed* owed_now) {
  Owed& owed = *owed_now;
  uint32_t finished = 0;
  UserFinder finder(users);
  std::map<uint16_t, OurMessages> in_area;
  // Intents of one batch share their run, area and place.
  for (size_t i = 0; i < open.size();) {
    size_t j = i;
    while (j < open.size() && open[j].run == open[i].run && open[j].area == open[i].area &&
           open[j].at == open[i].at) {
      ++j;
    }
    const std::vector<OpenIntent> group(open.begin() + long(i), open.begin() + long(j));
    i = j;
    CheckAreaNumber(group[0].area);
    AreaLock area = run->message_base().LockArea(group[0].area);
    // The area's messages since the earliest start of the runs with
    // intents in it, read once for all of them.
    auto ours = in_area.find(group[0].area);
    if (ours == in_area.end()) {
      uint32_t since = UINT32_MAX;
      uint16_t after = UINT16_MAX;
      for (const OpenIntent& intent : open) {
        if (intent.area != group[0].area) continue;
        since = std::min(since, StampOfStart(intent.started));
        after = std::min(after, uint16_t(std::min<uint64_t>(intent.at, UINT16_MAX)));
      }
      ours = in_area.emplace(group[0].area, OurMessages(run, area, since, after)).first;
    }
    const std::vector<Landed> landed = WhereTheyLanded(run, area, &ours->second, group);
    // Levels go only into the user files the night opened, still the
    // files of their names.
    users->CheckStillAtTheirPaths();
    bool levels = false;
    std::vector<std::function<void()>> lowered;
    for (size_t k = 0; k < group.size(); ++k) {
      const OpenIntent& intent = group[k];
      if (landed[k].number == 0) {
        run->log().Dropped(intent.run, intent.record, intent.name, landed[k].why);
      } else if (intent.warning) {
        run->log().Warned(intent.run, intent.record, intent.name, intent.rego, intent.area,
                          landed[k].number);
        remembered->Warned(intent.name, intent.rego);
        OwedBy(&owed.warnings, intent, 0).warned.push_back(intent.name);
        ++finished;
      } else if (SettleNotice(run, users, remembered, &finder, report, intent, landed[k].number,
                              &levels, &lowered, &owed)) {
        ++finished;
      }
    }
    if (levels) {
      users->Sync();
      // Replaced while the levels went in: not called done, so that the
      // next night's redo writes them into the file that stands there.
      users->CheckStillAtTheirPaths();
    }
    for (const auto& line : lowered) line();
    run->log().Sync();
    area.Release();
  }
  if (finished > 0) {
    report->Status(kBullet, " Finished " + Plural(finished, "message") + " an earlier run began");
  }
}

}  // namespace

// Finishes what the journal says an earlier run began and did not call
// done, before anything else is posted: each message is looked for where
// its intent says; one that is there is not posted again, and a notice's
// level is written when the record still holds that name and the old level
// (a record changed since is left alone, and its user named in no summary).
// A message that is not there is given up: the walk finds its user again
// when still due. Only ever called under the run lock.
Owed Redo(RunState* run, UserFiles* users, Report* report, Remembered* remembered) {
  const RunLogState& state = remembered->journal();
  Owed owed{state.pending, state.pending_warnings};
  if (state.open.empty()) return owed;
  run->effects().Apply(
      [&] { FinishWhatWasBegun(run, users, report, remembered, state.open, &owed); },
      [&] {
        report->Status(kBullet, " Would finish " + Plural(uint32_t(state.open.size()), "message") +
                                    " an earlier run began");
      });
  return owed;
}

namespace {

// Of the names a run's SysOp message is owed to list, those that a message
// of that subject we posted to area since the run's start lists already
// (the journal may have lost the line that said it was posted: a damaged
// or edited journal never has a message posted twice), each read back as
// the name lines wrote it (ListedNames); *number is the last such message.
// others: the other names such a message may list (the run's other users).
// A message found is made sure of in all three indexes, as one found from
// its intent is: the BBS must show it to the SysOp.
std::vector<bool> ToldAlready(RunState* run, uint16_t area, std::string_view subject,
                              const std::string& started, const std::vector<std::string>& names,
                              const std::vector<std::string>& others, uint16_t* number) {
  std::vector<bool> told(names.size(), false);
  const std::optional<LocalTime> start = ReadStamp(started);
  if (!start || names.empty()) return told;
  CheckAreaNumber(area);
  AreaLock lock = run->message_base().LockArea(area);
  const Envelope ours{run->constant().SysopName(), std::string(kFromName), std::string(subject),
                      area};
  std::vector<std::string> looked_for = names;
  looked_for.insert(looked_for.end(), others.begin(), others.end());
  const ListedNames listed_names(looked_for);
  std::vector<std::pair<uint16_t, std::string>> found;
  std::vector<bool> listed;
  run->message_base().ForEachWholeSince(
      lock, ours, PackDateTime(*start), [&](uint16_t message, std::string_view text) {
        listed.assign(looked_for.size(), false);
        listed_names.Mark(text, &listed);
        bool lists = false;
        for (size_t i = 0; i < names.size(); ++i) {
          if (told[i] || !listed[i]) continue;
          told[i] = true;
          lists = true;
        }
        if (!lists) return;
        *number = message;
        found.emplace_back(message, ours.to.substr(0, MessageHeader::kNameCapacity));
      });
  run->effects().Apply([&] { run->message_base().EnsureIndexed(lock, found); });
  lock.Release();
  return told;
}

// The names a run's message still owes, the others told (report and
// journal) as found posted; false when none is left.
bool StillOwed(RunState* run, Report* report, SysopKind kind, const PendingRun& left,
               std::vector<std::string>* names, const std::vector<std::string>& others) {
  const std::string_view subject = SysopMessageOf(kind).subject;
  uint16_t number = 0;
  const std::vector<bool> told =
      ToldAlready(run, left.settings.sysop_area, subject, left.started, *names, others, &number);
  std::vector<std::string> owed;
  for (size_t i = 0; i < names->size(); ++i) {
    if (!told[i]) owed.push_back((*names)[i]);
  }
  if (owed.size() == names->size()) return true;
  const bool none_left = owed.empty();
  report->Status(kBullet, " Found " + Plural(uint32_t(names->size() - owed.size()), "user") +
                              " that the run of " + left.started + " owed its \"" +
                              std::string(subject) + "\" message listed in message " +
                              DecimalText(number) + " of area " +
                              DecimalText(left.settings.sysop_area) + " already: not posted again");
  if (none_left) {
    run->effects().Apply([&] {
      run->log().SysopPosted(SysopMessageOf(kind).done_kind, left.id, left.settings.sysop_area,
                             number, names->size());
    });
  }
  *names = std::move(owed);
  return !none_left;
}

NameList NameListOf(const std::vector<std::string>& names) {
  NameList list;
  for (const std::string& name : names) {
    ReserveName(&list);
    list.Add(name);
  }
  return list;
}

// The message of kind an earlier run owes, listing those of names that no
// message of ours lists already; text: its settings, its names filled in
// here. what: the message, as the report names it.
void PostOwed(RunState* run, Report* report, SysopKind kind, const PendingRun& left,
              std::vector<std::string> names, const std::vector<std::string>& others,
              SysopText text, std::string_view what) {
  if (!StillOwed(run, report, kind, left, &names, others)) return;
  const NameList list = NameListOf(names);
  text.names = &list;
  PostSysopMessage(
      run, SysopMessage{kind, left.id, left.settings.sysop_area, left.intent, std::move(text)});
  report->Status(kBullet, std::string(run->effects().tense().post) + " the " + std::string(what) +
                              " left by the run of " + left.started + " (" +
                              Plural(uint32_t(list.size()), "user") + ")");
}

}  // namespace

// Posts the SysOp messages that earlier runs on this BBS owe (they died,
// or a file failed, after lowering or warning someone), each naming the
// users the journal says that run lowered (or warned), as that run would
// have posted it. Only ever called under the run lock: a run still working
// is never taken for a dead one.
void PostWhatIsOwed(RunState* run, UserFiles* users, Report* report, const Owed& owed) {
  for (const PendingRun& left : owed.summaries) {
    std::vector<std::string> lowered =
        NamesLowered(left, [&](uint64_t record, std::string_view name, uint16_t level) {
          return users->Holds(record, name, level);
        });
    if (lowered.empty()) {
      run->effects().Apply([&] { run->log().NoSummary(left.id); });
      continue;
    }
    std::vector<std::string> others;
    for (const LoggedUser& user : left.users) others.push_back(user.name);
    SysopText text;
    text.level = left.settings.drop_level;
    text.user_area = left.settings.user_area;
    PostOwed(run, report, SysopKind::kSummary, left, std::move(lowered), others, std::move(text),
             "summary");
  }
  for (const PendingRun& left : owed.warnings) {
    SysopText text;
    text.user_area = left.settings.user_area;
    text.warn_days = left.settings.warn_days;
    PostOwed(run, report, SysopKind::kWarnings, left, left.warned, {}, std::move(text), "warnings");
  }
}

uint32_t RestoredStillDue(const RunState& run, UserFiles* users, const OwedRestore& restore) {
  const ExpiryTest expiry(run.today_day(), restore.settings.only_level);
  uint32_t due = 0;
  for (const LoggedUser& user : restore.restored) {
    UserRecord record;
    UserExtRecord ext;
    if (users->ReadPair(user.record, &record, &ext) &&
        record.Name() == user.name.substr(0, UserRecord::kNameCapacity) &&
        expiry.RegoDateDue(ext.RegoDate())) {
      ++due;
    }
  }
  return due;
}

std::string LeftAloneText(Why why) {
  switch (why) {
    case Why::kGone:
      return "no longer in the user file";
    case Why::kLater:
      return "lowered again by a later run: undo that run";
    case Why::kUnchecked:
      return "the journal's line could not be checked against the message base";
    default:
      return "renewed or changed since that run";
  }
}

void PostTheRestoresOwed(RunState* run, UserFiles* users, Report* report,
                         const std::vector<OwedRestore>& owed) {
  for (const OwedRestore& left : owed) {
    std::vector<std::string> restored;
    for (const LoggedUser& user : left.restored) restored.push_back(user.name);
    const NameList names = NameListOf(restored);
    SysopText text;
    text.names = &names;
    text.level = left.settings.only_level;
    text.started = left.started;
    text.still_due = RestoredStillDue(*run, users, left);
    for (const auto& [name, word] : left.left_alone) {
      text.left_alone.push_back(LeftAlone{name, LeftAloneText(word)});
    }
    PostSysopMessage(run, SysopMessage{SysopKind::kRestored, left.id, left.settings.sysop_area,
                                       left.intent, std::move(text)});
    report->Status(kBullet, std::string(run->effects().tense().post) +
                                " the Restored User(s) message an undo of the run of " +
                                left.started + " left (" + Plural(uint32_t(names.size()), "user") +
                                ")");
  }
}

}  // namespace quorvane
