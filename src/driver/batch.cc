#include "driver/batch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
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
#include "driver/options.h"
#include "driver/run_state.h"
#include "host/ascii.h"
#include "host/error.h"
#include "journal/writer.h"
#include "msgbase/area_paths.h"
#include "msgbase/message_base.h"

namespace quorvane {

// What the first posting of a run needs before anything is written for
// it: a SysOp area that can take the summary (a missing or full one must
// stop the run now, not after every user was lowered).
void PrepareFirstPosting(RunState* run, NightTally* tally) {
  if (tally->ready_to_post) return;
  run->message_base().CheckArea(run->options().sysop_area);
  tally->ready_to_post = true;
}

void CheckTheFilesToWrite(RunState* run, std::initializer_list<uint16_t> areas) {
  run->message_base().CheckWritable(areas);
  if (const int error = run->host()->CheckOpen(std::string(kWorkFile), OpenMode::kOpenOrCreate);
      error != 0) {
    try {
      FailToOpen(run->host(), error, std::string(kWorkFile), OpenMode::kOpenOrCreate);
    } catch (Error& failure) {
      if (run->working_as().empty() || !failure.why().empty()) throw;
      throw std::move(failure).Because("quorvane works as " + run->working_as() +
                                       ", the owner of USERS.BBS, who must be able to make it in "
                                       "the current directory");
    }
  }
}

namespace {

// The steps of message_template's lines (see TextStep).
std::vector<TextStep> StepsOf(const MessageTemplate& message_template, const MacroValues& values) {
  std::vector<TextStep> steps;
  // The plain lines since the last that names a macro, stored as a batch
  // stores a message's.
  OutgoingBatch plain;
  bool any = false;
  const auto store = [&] {
    if (!any) return;
    steps.push_back(TextStep{0, plain.StoredLines()});
    plain.Clear();
    any = false;
  };
  const MacroDigits digits(values);
  char filled[kMaxText];
  for (size_t i = 0; i < message_template.line_count(); ++i) {
    if (message_template.LineIsPlain(i)) {
      if (!any) plain.Begin({}, {}, {}, 0);
      any = true;
      plain.AddLine({filled, message_template.FillLine(i, values, digits, filled)});
      continue;
    }
    store();
    steps.push_back(TextStep{i, {}});
  }
  store();
  return steps;
}

}  // namespace

Walk LoadTheWalk(const RunState& run, UserFiles& users, const Remembered& remembered) {
  const Options& options = run.options();
  Walk walk{ExpiryTest(run.today_day(), options.only_level, options.warn_days),
            users,
            remembered,
            LoadTemplate(run.host(), kNoticeTemplate),
            std::nullopt,
            {}};
  if (options.warn_days > 0) walk.warning = LoadTemplate(run.host(), kWarningTemplate);
  // What is the same in every message of the night filled in once: the
  // BBS's fields, and in the notice its new level.
  walk.bbs_values = BbsMacroValues(run.constant());
  constexpr MacroSet kTheBbs = MacroBit(Macro::kSysopName) | MacroBit(Macro::kSysopAlias) |
                               MacroBit(Macro::kBbsName) | MacroBit(Macro::kBbsLocation);
  MacroValues notice_values = walk.bbs_values;
  notice_values.security = options.drop_level;
  walk.notice.FillIn(notice_values, kTheBbs | MacroBit(Macro::kSecurity));
  if (walk.warning) walk.warning->FillIn(walk.bbs_values, kTheBbs);
  walk.notice_steps = StepsOf(walk.notice, walk.bbs_values);
  if (walk.warning) walk.warning_steps = StepsOf(*walk.warning, walk.bbs_values);
  return walk;
}

std::optional<DueUser> DueOf(const RunState& run, const Walk& walk, uint64_t record,
                             const uint8_t* user, const uint8_t* user_ext,
                             std::vector<std::string>* deleted) {
  const ExpiryTest& expiry = walk.expiry;
  const uint16_t warn_days = run.options().warn_days;
  bool warning = false;
  if (!expiry.Expired(user, user_ext)) {
    if (warn_days == 0 || expiry.DueAWarning(user, user_ext, warn_days) == 0) return std::nullopt;
    warning = true;
  }
  std::string name = UserRecord::NameAt(user);
  if (UserRecord::DeletedAt(user)) {
    deleted->push_back(std::move(name));
    return std::nullopt;
  }
  const uint16_t rego = UserExtRecord::RegoDateAt(user_ext);
  if (warning && walk.remembered.WasWarned(name, rego)) return std::nullopt;
  if (walk.remembered.HeldBack(name, rego)) return std::nullopt;
  return DueUser{record, std::move(name), warning};
}

// Makes room for one more name in names, or stops the run with error 203.
void ReserveName(NameList* names) { ReserveNames(names, 1); }

void ReserveNames(NameList* names, size_t more) {
  try {
    names->Reserve(more);
  } catch (const std::bad_alloc&) {
    throw Error::Failure(ProgramError::kNoMemory, "allocating the name list", "");
  }
}

// Records re-read in one read per file when a batch lies within this many;
// a batch that spans more is read in windows of kSpanWindow records, each
// read when the batch's next user lies past the last (a window with no due
// user in it is never read).
constexpr uint64_t kSpanReadLimit = 4096;
constexpr uint64_t kSpanWindow = 512;
constexpr size_t kPairSize = UserRecord::kSize + UserExtRecord::kSize;

namespace {

// A due user of a batch, with its pair as read afresh under the locks:
// where it lies in the span's buffer, or in its own room.
struct Taken {
  const DueUser* due;
  const uint8_t* user = nullptr;
  const uint8_t* user_ext = nullptr;
  uint8_t* room = nullptr;  // where the pair is read when it is read alone (kPairSize bytes)
  int32_t days = 0;         // a warning: the days left
  bool left = false;        // changed when read again before its chunk: nothing is written for him

  std::string Name() const { return UserRecord::NameAt(user); }
  // The name's bytes where the pair was read, for as long as the batch.
  std::string_view NameView() const { return UserRecord::NameBytesAt(user); }
  uint16_t RegoDate() const { return UserExtRecord::RegoDateAt(user_ext); }
  // Reads the pair afresh into its room: false when the files no longer
  // hold it whole.
  bool ReadAlone(UserFiles* files) {
    user = room;
    user_ext = room + UserRecord::kSize;
    return files->ReadPairInto(due->record, room, room + UserRecord::kSize);
  }
};

// Whether the user, as read afresh under the record locks, is still due
// what the walk found (the record may have changed since the walk read
// it); a warning's days left go into one.
bool StillDueAfresh(const RunState& run, const Walk& walk, Taken* one) {
  const ExpiryTest& expiry = walk.expiry;
  // Deleted since the walk read it: no user any more.
  if (UserRecord::DeletedAt(one->user)) return false;
  if (!one->due->warning) return expiry.Expired(one->user, one->user_ext);
  one->days = expiry.DueAWarning(one->user, one->user_ext, run.options().warn_days);
  return one->days > 0 && !walk.remembered.WasWarned(one->Name(), one->RegoDate());
}

// The message to each user taken from first on, composed into *messages:
// the notice (showing the new level) or the warning, from its template,
// filled in from the user's records; as many as come to kChunkTextBytes
// (at least one), so that a batch's memory stays bounded whatever the
// template. *end is where the next chunk begins. A chunk after a batch's
// first reads each pair afresh first, under the batch's locks: the chunks
// before took their syncs, and a program that writes a record without
// taking its lock (a renewal) may have changed it since the batch read
// it; a user no longer due is left alone (said so) and nothing is written
// for him.
void Compose(const RunState& run, Report* report, const Walk& walk, std::vector<Taken>* chunks,
             size_t first, size_t* end, OutgoingBatch* messages) {
  std::vector<Taken>& taken = *chunks;
  const Options& options = run.options();
  messages->Clear();
  // The BBS's fields made once a night; each user's into the same texts.
  MacroValues values = walk.bbs_values;
  size_t next = first;
  // A chunk's size is its texts' lines, their closing NULs aside.
  const auto chunk_bytes = [messages] { return messages->text_bytes() - messages->size(); };
  for (; next < taken.size() && (messages->empty() || chunk_bytes() < kChunkTextBytes); ++next) {
    Taken& one = taken[next];
    if (first > 0 && (!one.ReadAlone(&walk.users) || !StillDueAfresh(run, walk, &one))) {
      one.left = true;
      report->Status(kUserBullet,
                     " Left alone, changed since the walk read it (" + one.due->name + ")");
      continue;
    }
    const MessageTemplate* message_template = &walk.notice;
    const std::vector<TextStep>* steps = &walk.notice_steps;
    if (one.due->warning) {
      messages->Begin(UserRecord::NameBytesAt(one.user), kFromName, kWarningSubject,
                      options.user_area);
      SetUserMacroValuesAt(one.user, one.user_ext, &values, walk.warning->used());
      values.warning = MacroValues::Warning{RegoDateText(one.RegoDate()), one.days};
      message_template = &*walk.warning;
      steps = &walk.warning_steps;
    } else {
      messages->Begin(UserRecord::NameBytesAt(one.user), kFromName, kNoticeSubject,
                      options.user_area);
      SetUserMacroValuesAt(one.user, one.user_ext, &values, walk.notice.used());
      values.security = options.drop_level;  // the notice shows the new level
      values.warning.reset();
    }
    const MacroDigits digits(values);
    char filled[kMaxText];
    for (const TextStep& step : *steps) {
      if (!step.stored.empty()) {
        messages->AddStoredLines(step.stored);
      } else {
        messages->AddLine({filled, message_template->FillLine(step.line, values, digits, filled)});
      }
    }
  }
  *end = next;
}

// Whether the notice area holds a warning to this user of this RegoDate
// already (one posted on or after the day the RegoDate came within -W),
// though the journal does not say so: read once a night, under the area's
// lock, at its first warning. One found is made sure of in all three
// indexes: the night takes it as posted.
bool WarnedInTheBase(RunState* run, NightTally* tally, const AreaLock& area, const Taken& one) {
  const int32_t window = run->options().warn_days;
  if (!tally->warnings_in_base) {
    const CivilDate from = CivilDateOf(run->today_day() - window);
    const uint32_t since = PackDateTime(LocalTime{from.year, from.month, from.day, 0, 0, 0});
    std::map<std::string, WarningInTheBase>& seen = tally->warnings_in_base.emplace();
    run->message_base().ForEachFromSince(
        area, kFromName, since,
        [&](uint16_t number, std::string_view to, std::string_view subject, uint32_t stamp) {
          if (subject != kWarningSubject) return;
          const LocalTime at = UnpackDateTime(stamp);
          const int32_t day = DayNumber(CivilDate{at.year, at.month, at.day});
          WarningInTheBase& latest = seen[std::string(to)];
          if (day >= latest.day) latest = WarningInTheBase{day, number};
        });
  }
  const auto found = tally->warnings_in_base->find(one.Name());
  if (found == tally->warnings_in_base->end() ||
      found->second.day < DayNumber(DecodeRegoDate(one.RegoDate())) - window) {
    return false;
  }
  run->effects().Apply([&] {
    run->message_base().EnsureIndexed(area, {{found->second.number, found->first}});
  });
  return true;
}

// Tells the console what the walk found of a due user, before what became
// of it.
void TellFound(Report* report, const DueUser& due) {
  if (!due.warning) report->Status(kUserBullet, {" Found expired RegoDate (", due.name, ")"});
}

// Puts a user whose record another program holds aside for a later try,
// or, on the last try, leaves the user for tonight.
void SetAside(RunState* run, NightTally* tally, Report* report, const DueUser& due, Try attempt) {
  if (attempt == Try::kLast) {
    report->Warning(kUserBullet, " Left alone tonight, its record stays locked (" + due.name +
                                     "): the next night takes it");
    ++tally->left_alone;
    run->effects().Apply([&] { run->log().Locked(due.record, due.name); });
    return;
  }
  if (attempt == Try::kFirst) {
    report->Status(kUserBullet,
                   " Record locked by another program, tried again later (" + due.name + ")");
  }
  tally->deferred.push_back(due);
}

}  // namespace

bool TakePair(BatchLocks* locks, UserFiles* files, uint64_t record, UserRecord* user,
              UserExtRecord* user_ext, bool* whole) {
  if (!locks->TryPair(record)) return false;
  *whole = files->ReadPair(record, user, user_ext);
  return true;
}

namespace {

// Step 1 of a batch, under the area's lock: the batch's record locks
// (one range of each user file over the whole batch: one lock, however
// many users, as the kernel keeps a process's record locks of a file in a
// list, so a thousand locks of single records would cost it a thousand
// times a thousand; a node that holds a record in the range makes it each
// user's own pair instead), every pair read afresh and tested again. The
// users still due, as read under the locks; those another program holds
// are set aside, those changed since the walk left alone, and said so.
std::vector<Taken> TakeUnderTheLocks(RunState* run, NightTally* tally, Report* report,
                                     const Walk& walk, const AreaLock& area, BatchLocks* locks,
                                     const std::vector<DueUser>& batch, Try attempt) {
  const Options& options = run->options();
  UserFiles& files = walk.users;
  const uint64_t first = batch.front().record;
  const uint64_t span = batch.back().record - first + 1;
  const bool spanned = batch.size() > 1 && locks->TrySpan(first, span);
  // Read afresh in one read per file when the batch lies close together,
  // else a window at a time.
  const bool read_whole_span = spanned && span <= kSpanReadLimit;
  std::vector<uint8_t>& users = tally->span_users;
  std::vector<uint8_t>& users_ext = tally->span_users_ext;
  uint64_t window = first, readable = 0;
  if (read_whole_span) readable = files.ReadSpan(first, span, &users, &users_ext);
  bool window_read = false;
  if (tally->pair_room_count < batch.size()) {
    tally->pair_rooms.reset(new uint8_t[batch.size() * kPairSize]);
    tally->pair_room_count = batch.size();
  }

  std::vector<Taken> taken;
  taken.reserve(batch.size());
  for (size_t b = 0; b < batch.size(); ++b) {
    const DueUser& due = batch[b];
    // A user tried again was told of at the first try.
    if (attempt == Try::kFirst) TellFound(report, due);
    Taken one{&due};
    one.room = tally->pair_rooms.get() + b * kPairSize;
    bool whole = false;
    if (!spanned) {
      if (!locks->TryPair(due.record)) {
        SetAside(run, tally, report, due, attempt);
        continue;
      }
      whole = one.ReadAlone(&files);
    } else {
      if (!read_whole_span && (!window_read || due.record - window >= kSpanWindow)) {
        window = due.record;
        readable = files.ReadSpan(window, std::min(kSpanWindow, first + span - window), &users,
                                  &users_ext);
        window_read = true;
      }
      const uint64_t i = due.record - window;
      whole = i < readable;
      if (whole && read_whole_span) {
        one.user = users.data() + i * UserRecord::kSize;
        one.user_ext = users_ext.data() + i * UserExtRecord::kSize;
      } else if (whole) {
        // The window is read over by the next: the pair is kept in its room.
        std::memcpy(one.room, users.data() + i * UserRecord::kSize, UserRecord::kSize);
        std::memcpy(one.room + UserRecord::kSize, users_ext.data() + i * UserExtRecord::kSize,
                    UserExtRecord::kSize);
        one.user = one.room;
        one.user_ext = one.room + UserRecord::kSize;
      }
    }
    if (attempt != Try::kFirst && !due.warning) {
      report->Status(kUserBullet, " Tried again (" + due.name + ")");
    }
    if (!whole || !StillDueAfresh(*run, walk, &one)) {
      report->Status(kUserBullet, " Left alone, changed since the walk read it (" + due.name + ")");
      continue;
    }
    if (due.warning && WarnedInTheBase(run, tally, area, one)) {
      report->Status(kUserBullet, " Warned already of RegoDate " + RegoDateText(one.RegoDate()) +
                                      ", the warning is in "
                                      "area " +
                                      DecimalText(options.user_area) + " (" + one.Name() + ")");
      continue;
    }
    if (due.warning) {
      report->Status(kUserBullet, std::string(run->effects().tense().warn) + " of RegoDate " +
                                      RegoDateText(one.RegoDate()) + " (" + one.Name() + ")");
    }
    taken.push_back(one);
  }
  return taken;
}

// What a batch will post, to whom, and where: the users taken, in walk
// order, as many as the area can still hold (a batch it cannot hold whole
// posts what fits, lowers those users, and then the night stops on the
// full area; the rest wait for the next night), and how many headers the
// area holds before it.
struct BatchPlan {
  std::vector<Taken> users;
  uint64_t at = 0;
  uint64_t left_over = 0;  // due users the area has no room for
};

BatchPlan PlanTheBatch(RunState* run, const NightTally& tally, const AreaLock& area,
                       std::vector<Taken> taken) {
  BatchPlan plan;
  plan.at = run->message_base().HeaderCount(area);
  // What a dry run would have posted by now is not in the area: counted,
  // so that it stops where the night would.
  const uint64_t filled = std::min<uint64_t>(plan.at + tally.told_posted, kMaxMessagesPerArea);
  if (taken.size() > kMaxMessagesPerArea - filled) {
    const uint64_t fit = kMaxMessagesPerArea - filled;
    plan.left_over = taken.size() - fit;
    taken.resize(size_t(fit));
  }
  plan.users = std::move(taken);
  return plan;
}

// A batch's plan, told and not written: who would be lowered and warned,
// counted as posted, and where the area would fill.
void TellTheBatch(RunState* run, NightTally* tally, Report* report, const BatchPlan& plan) {
  if (plan.left_over > 0) {
    report->Status(kBullet, " Would post " + Plural(plan.users.size(), "more message") +
                                " to area " + DecimalText(run->options().user_area) +
                                ", which then holds " + DecimalText(kMaxMessagesPerArea) +
                                ", all it can hold: the night would stop there, " +
                                Plural(plan.left_over, "user") + " left for a later night");
  }
  tally->told_posted += plan.users.size();
  for (const Taken& one : plan.users) {
    (one.due->warning ? tally->warned_names : tally->expired_names).Add(one.NameView());
  }
}

// Steps 2 to 6 of a batch, a chunk at a time: its records read afresh
// (after the first chunk) and its texts composed (a few MiB at most,
// whatever the template), then written in write-ahead order; every chunk
// of the batch under the same locks.
void ApplyTheBatch(RunState* run, NightTally* tally, Report* report, const Walk& walk,
                   const AreaLock& area, BatchPlan* plan) {
  const Options& options = run->options();
  UserFiles& files = walk.users;
  std::vector<Taken>& taken = plan->users;
  for (size_t first = 0, end = 0; first < taken.size(); first = end) {
    OutgoingBatch& messages = tally->outgoing;
    Compose(*run, report, walk, &taken, first, &end, &messages);
    if (messages.empty()) continue;  // every user of the chunk changed since
    // A text file these texts would carry past what a header can point at
    // is the area's full stop, before the chunk's intents.
    if (!run->message_base().HasRoomFor(area, messages)) MessageBase::Full(options.user_area);
    const uint64_t chunk_at = first == 0 ? plan->at : run->message_base().HeaderCount(area);

    // 2. The intents, durable before anything is posted.
    for (size_t i = first; i < end; ++i) {
      const Taken& one = taken[i];
      if (one.left) continue;
      if (one.due->warning) {
        run->log().WarningIntent(one.due->record, one.NameView(), RegoDateText(one.RegoDate()),
                                 options.user_area, chunk_at);
      } else {
        run->log().NoticeIntent(one.due->record, one.NameView(), RegoDateText(one.RegoDate()),
                                options.only_level, options.drop_level, options.user_area,
                                chunk_at);
      }
    }
    run->log().Sync();

    // 3. The messages, durable.
    const std::vector<uint16_t> numbers = run->message_base().PostBatch(area, messages);
    // 4. The messages are done: a warning entirely, a notice but for its
    // level. Durable with the journal's next sync, not before the levels:
    // a power cut that takes the line leaves the batch to be known by its
    // messages, found from the intents' at=, and its levels, found written.
    run->log().PostedBatch(options.user_area, chunk_at, numbers.front(), numbers.size());

    // 5. The levels, durable, into the user files the night opened, which
    // must still be the files of their names (a pack that renamed a new
    // file over one would never see them); 6. the done lines.
    bool lowered = false;
    if (std::any_of(taken.begin() + long(first), taken.begin() + long(end),
                    [](const Taken& one) { return !one.left && !one.due->warning; })) {
      files.CheckStillAtTheirPaths();
    }
    for (size_t i = first; i < end; ++i) {
      const Taken& one = taken[i];
      if (one.left || one.due->warning) continue;
      files.WriteSecurity(one.due->record, options.drop_level);
      lowered = true;
    }
    if (lowered) {
      files.Sync();
      // Replaced while the levels went in: not called done, so that the
      // next night's redo writes them into the file that stands there.
      files.CheckStillAtTheirPaths();
    }
    for (size_t i = first; i < end; ++i) {
      const Taken& one = taken[i];
      if (one.left) continue;
      (one.due->warning ? tally->warned_names : tally->expired_names).Add(one.NameView());
    }
    if (lowered) run->log().LoweredBatch(options.user_area, chunk_at);
    run->log().Flush();
  }
}

}  // namespace

// One batch of due users, lowered and warned as one, in the write-ahead
// order of doc/journal.md, whose steps number the code below:
//   1. the area's lock (waited for, within the bound), then the batch's
//      record locks (never waited for while the area is held, so a program
//      that locks in the other order cannot deadlock with us); under both,
//      every pair read afresh and tested again: a node may have renewed the
//      user since the walk read it;
//   2. the intents (who, which record, old and new level, where the area
//      ends) in the journal, made durable;
//   3. the messages posted, durable (texts, then headers, then indexes);
//   4. logged as posted, durable with the journal's next sync;
//   5. the levels' two bytes written, USERS.BBS made durable;
//   6. the done lines, which ride on the journal's next sync.
// A kill, a fault or a power cut anywhere leaves what the next run's redo
// finishes exactly once.
void ProcessBatch(RunState* run, NightTally* tally, Report* report, const Walk& walk,
                  const std::vector<DueUser>& batch, Try attempt) {
  if (batch.empty()) return;
  PrepareFirstPosting(run, tally);
  // 1. A wait for the area is told before the users it delays.
  AreaLock area = run->message_base().LockArea(run->options().user_area);
  BatchLocks locks(&walk.users);
  BatchPlan plan = PlanTheBatch(
      run, *tally, area, TakeUnderTheLocks(run, tally, report, walk, area, &locks, batch, attempt));
  // Room for every name is had before the first write, and each chunk's
  // texts are composed before its intents: running out of memory stops the
  // night with every chunk before it written whole, and nothing of its own.
  size_t warnings = 0;
  for (const Taken& one : plan.users) warnings += one.due->warning ? 1 : 0;
  ReserveNames(&tally->warned_names, warnings);
  ReserveNames(&tally->expired_names, plan.users.size() - warnings);
  run->effects().Apply(
      [&] {
        ApplyTheBatch(run, tally, report, walk, area, &plan);
        locks.Release();
        area.Release();
      },
      [&] { TellTheBatch(run, tally, report, plan); });
  if (plan.left_over > 0) MessageBase::Full(run->options().user_area);
}

// The users whose record was locked when the walk came to them, tried again
// a few times, a short pause apart: a node that updates a record holds it
// for moments; a user who stays online keeps it locked, and is left for the
// next night. A record another program kept the walk from reading at all
// (where locks keep readers out) is read again at each round, and tested
// as the walk would have; still unreadable at the last, it is left for the
// next night too, and said so.
void TryTheDeferredAgain(RunState* run, NightTally* tally, Report* report, const Walk& walk) {
  constexpr int kRounds = 5;
  constexpr unsigned kPauseMillis = 200;
  for (int round = 1; round <= kRounds && (!tally->deferred.empty() || !tally->unread.empty());
       ++round) {
    run->host()->SleepMillis(kPauseMillis);
    const Try attempt = round == kRounds ? Try::kLast : Try::kAgain;
    const std::vector<uint64_t> unread = std::move(tally->unread);
    tally->unread.clear();
    for (const uint64_t record : unread) {
      UserRecord user;
      UserExtRecord user_ext;
      bool whole = false;
      try {
        whole = walk.users.ReadPair(record, &user, &user_ext);
      } catch (const Error& error) {
        if (error.kind() != Error::Kind::kRunTime || !HeldByAnother(error.system_error())) throw;
        if (attempt != Try::kLast) {
          tally->unread.push_back(record);
        } else {
          report->Warning(kUserBullet, " Left alone tonight, record " + DecimalText(record) +
                                           " stays locked and could not be read: the next "
                                           "night takes it");
          ++tally->left_alone;
        }
        continue;
      }
      if (!whole) continue;  // gone since the walk counted it
      std::optional<DueUser> due =
          DueOf(*run, walk, record, user.bytes.data(), user_ext.bytes.data(), &tally->deleted);
      // Told here: the walk could not tell of it.
      if (due) ProcessBatch(run, tally, report, walk, {*due}, Try::kFirst);
    }
    const std::vector<DueUser> waiting = std::move(tally->deferred);
    tally->deferred.clear();
    for (const DueUser& due : waiting) {
      ProcessBatch(run, tally, report, walk, {due}, attempt);
    }
  }
}

}  // namespace quorvane
