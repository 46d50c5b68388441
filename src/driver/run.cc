#include "driver/run.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>

#include "bbsdata/bbs_files.h"
#include "bbsdata/dates.h"
#include "common/coding.h"
#include "common/console.h"
#include "common/counted_string.h"
#include "common/cp437.h"
#include "common/file_handle.h"
#include "common/option_value.h"
#include "common/version.h"
#include "compose/expand_macros.h"
#include "compose/message_template.h"
#include "compose/sysop_messages.h"
#include "driver/batch.h"
#include "driver/kept_report.h"
#include "driver/night.h"
#include "driver/options.h"
#include "driver/owed.h"
#include "driver/run_state.h"
#include "host/ascii.h"
#include "host/error.h"
#include "journal/history.h"
#include "journal/journal.h"
#include "journal/line_format.h"
#include "journal/rotation.h"
#include "journal/writer.h"
#include "msgbase/area_paths.h"
#include "msgbase/message_base.h"
#include "msgbase/message_header.h"

namespace quorvane {
namespace {

constexpr int kFatalStatus = 1;
// The log is rotated at the start of a run once it is larger than this.
constexpr uint64_t kRotateLogPast = 64 * 1024;

// Checks, before the first user is examined, what the run will need, so
// that a misconfigured nightly batch fails on its first night and not on
// the first night someone is due: the templates, and both area directories
// (the user area first). Returns what the walk works with.
Walk CheckBeforeTheWalk(RunState* run, UserFiles& users, const Remembered& remembered,
                        Report* report) {
  Walk walk = LoadTheWalk(*run, users, remembered);
  for (const uint16_t area : {run->options().user_area, run->options().sysop_area}) {
    const std::string directory = AreaPathsFor(run->msg_base_dir(), area).directory;
    if (const int error = run->host()->CheckDirectory(directory); error != 0) {
      StopForOpen(run->host(), error, directory, OpenMode::kReadOnly);
    }
  }
  // Every file the night may write opens for writing, on every night, so
  // that a fault shows before anything is written, and not only on the
  // night it matters.
  CheckTheFilesToWrite(run, {run->options().user_area, run->options().sysop_area});
  // An area nearly full is told ahead of the night it fills: here, and in
  // the night's summary.
  std::vector<std::string>& notes = walk.nearly_full;
  for (const uint16_t area :
       std::set<uint16_t>{run->options().user_area, run->options().sysop_area}) {
    const std::string headers = AreaPathsFor(run->msg_base_dir(), area).header_file;
    FileHandle file;
    if (const int error = FileHandle::TryOpen(run->host(), headers, OpenMode::kReadOnly, &file);
        error != 0) {
      if (IsNotFound(error)) continue;
      FailToOpen(run->host(), error, headers, OpenMode::kReadOnly);
    }
    const std::string full = NearlyFullText(area, file.Size() / MessageHeader::kSize);
    file.Close();
    if (full.empty()) continue;
    report->Warning(kBullet, " " + full + ": pack or purge it with the BBS's message maintenance");
    notes.push_back(full + ":");
    notes.push_back("pack or purge it with the BBS's message maintenance.");
  }
  return walk;
}

// QUORVANE_LOCK_WAIT: how many seconds a wait for another program's lock
// of a message area may last (60 when unset; 0: none).
unsigned LockWaitSeconds(Host* host) {
  constexpr unsigned kDefault = 60, kMost = 3600;
  const std::optional<std::string> text = host->GetEnv("QUORVANE_LOCK_WAIT");
  if (!text) return kDefault;
  // The number syntax of the options.
  const std::optional<int64_t> value = ParseOptionValue(*text);
  if (!value || *value < 0 || *value > kMost) {
    Fatal("Error: QUORVANE_LOCK_WAIT must be a number of seconds from 0 to 3600, not \"" + *text +
          "\"");
  }
  return unsigned(*value);
}

// The options, and the settings of the environment; a dry run goes on
// with effects that tell and a host that cannot write from here.
void ReadTheSettings(const std::vector<std::string>& words, RunState* run, Report* report) {
  Options options = ParseOptions(words);
  CheckAreaNumber(options.user_area);
  CheckAreaNumber(options.sysop_area);
  LockWait lock_wait;
  lock_wait.seconds = LockWaitSeconds(run->host());
  lock_wait.waiting = [run, report, seconds = lock_wait.seconds](const std::string& path) {
    // The holder, where the system tells it: the SysOp sees whom the
    // night waits for.
    const std::vector<LockHolder> holders = run->host()->WhoLocks(path);
    const std::string who = holders.empty() ? "" : holders.front().Text() + ", ";
    report->Status(kBullet, " Waiting for " + path + ", which another program holds locked (" +
                                who + Plural(seconds, "second") + " at most)");
    run->host()->FlushOut();
  };
  run->TakeTheSettings(std::move(options), std::move(lock_wait));
}

// Rotates the journal once it has grown (so that no night pays for years
// of nights), under the run lock; a rotation that fails is told (in the
// report and on standard error) and the night goes on with the journal as
// it is: nothing it holds is lost by a rotation that did not happen.
void RotateTheJournal(RunState* run, Report* report) {
  if (!RotationDue(run->host(), run->journal(), kRotateLogPast)) return;
  try {
    RotateRunLog(run->host(), run->journal(), run->today_day());
  } catch (...) {
    const Error error = CurrentError();
    run->host()->Erase(run->journal().fresh());
    report->Warning(kBullet, " The journal was not rotated (" + error.message() +
                                 "): the night goes on with it as it is");
  }
}

// The process number of a run id (R20261222102031-4711, or -4711-2 after a
// second run of that process and second), or 0.
long ProcessOfRun(std::string_view id) {
  const size_t dash = id.find('-');
  if (dash == std::string_view::npos) return 0;
  long pid = 0;
  for (size_t i = dash + 1; i < id.size() && id[i] != '-'; ++i) {
    if (id[i] < '0' || id[i] > '9' || pid > 99999999) return 0;
    pid = pid * 10 + (id[i] - '0');
  }
  return pid;
}

// Which run holds the run lock, as the system (its process) and the
// journal (its start line: the newest run, not ended) tell it, and what
// the SysOp does: wait, or, once that process is gone, nothing.
std::string WhoHoldsTheRunLock(RunState* run) {
  long pid = 0;
  for (const LockHolder& holder : run->host()->WhoLocks(run->user_base_dir() + "USERS.BBS")) {
    if (holder.whole_file && holder.program.starts_with("quorvane")) pid = holder.pid;
  }
  std::string id, started;
  try {
    bool newest = true;
    ForEachRunNewestFirst(run->host(), run->journal(), [&](const RunHistory& history) {
      if (newest && !history.ended && (pid == 0 || ProcessOfRun(history.id) == pid)) {
        id = history.id;
        started = history.started;
        if (pid == 0) pid = ProcessOfRun(id);
      }
      newest = false;
    });
  } catch (...) {
    // A journal that cannot be read names no run: the process alone does.
  }
  const std::string next =
      "wait for it to end; if that process is gone, there is nothing to do: the lock went with "
      "it, and the next night runs as always";
  if (pid == 0) {
    return "Another night or undo holds the lock of USERS.BBS: wait for it to end; if none is "
           "running any more, there is nothing to do: the lock went with it, and the next night "
           "runs as always";
  }
  const std::string who = "It is process " + std::to_string(pid);
  if (id.empty()) return who + ", a run that has not written its start line yet: " + next;
  return who + ", the run that started " + started + " (" + id + "): " + next;
}

// Stops a night whose run lock is held: by another run (by its program's
// name), or by another program that locks the whole of USERS.BBS, which is
// named with its process, so that the SysOp knows whom to wait for.
[[noreturn]] void StopForTheRunLock(RunState* run) {
  const std::string users = run->user_base_dir() + "USERS.BBS";
  for (const LockHolder& holder : run->host()->WhoLocks(users)) {
    if (!holder.whole_file || holder.program.starts_with("quorvane")) continue;
    Fatal("Error: " + users + " is locked by another program, not by a run of quorvane",
          "P" + holder.Text().substr(1) + " holds a " + holder.kind +
              " lock of the whole file, the lock a night holds from its start to its end: run "
              "again once that program lets it go");
  }
  Fatal("Error: Another run is working on " + run->options().bbs_dir, WhoHoldsTheRunLock(run));
}

}  // namespace

UserFiles& TakeTheBbs(RunState* run, Report* report) {
  UserFiles* users = run->OpenUserFiles();
  if (users == nullptr) StopForTheRunLock(run);
  // A journal no reader can read stops the night before anything is
  // written, so that what it holds is not lost to a journal made anew (the
  // archive by its first 8 KiB, its journal line and what follows).
  const Journal& shown = run->journal();
  for (const auto& [path, name, most] :
       {std::tuple{shown.log(), std::string("QUORVANE.LOG"), UINT64_MAX},
        std::tuple{shown.archive(), std::string("QUORVANE.OLD"), uint64_t(8 * 1024)}}) {
    if (const std::optional<std::string> why = WhyUnreadable(run->host(), path, most)) {
      run->IgnoreTheJournal();
      Fatal("Error: The journal " + shown.HostPath(name) + " cannot be read", *why);
    }
  }
  // A journal or an archive copied in from another BBS is believed in
  // nothing: set aside under another name (a dry run only says so and
  // reads it as none), so that nothing it owes is posted here and nobody
  // is lowered or restored from it.
  const Journal& journal = run->journal();
  for (const auto& [path, archived, shown] :
       {std::tuple{journal.log(), false, journal.HostPath()},
        std::tuple{journal.archive(), true, journal.HostPath("QUORVANE.OLD")}}) {
    const std::optional<std::string> other = ForeignHome(run->host(), journal, path);
    if (!other) continue;
    // A name of its own: one set aside before is kept.
    const std::string aside = SetAsideName(run->host(), journal, archived);
    const std::string_view name = std::string_view(aside).substr(aside.size() - 12);
    run->effects().Apply(
        [&, &path = path, &aside = aside] {
          if (const int error = run->host()->Rename(path, aside); error != 0) {
            throw Error::Failure(error, "renaming " + path + " to", aside);
          }
          if (const int error = run->host()->SyncDirectoryOf(aside); error != 0) {
            throw Error::Failure(error, "syncing the directory of", aside);
          }
        },
        [&] { run->IgnoreTheJournal(); });
    report->Warning(kBullet, " " + shown + " is another BBS's journal (its home is " + *other +
                                 "): " + std::string(run->effects().tense().set_aside) +
                                 " aside as " + std::string(name) +
                                 ", and nothing it tells is done here");
  }
  // A dry run adopts nothing: it reads what a run would, and meets the
  // stops the adoption would meet.
  if (const std::optional<std::string> adopted = JournalToAdopt(run->host(), run->journal())) {
    run->effects().Apply([&] { AdoptTheJournal(run->host(), run->journal(), *adopted); },
                         [&] {
                           CheckTheAdoption(run->host(), run->journal());
                           run->WouldAdopt();
                         });
  }
  return *users;
}

// SYSOPMSG.TXT left in the working directory once nothing owed needs it:
// a night stopped between its making and its erasure left the names in it
// (the journal, not the file, is what the next night posts from). A file
// with a second name is said so; the other name keeps its bytes.
void TidyTheWorkFile(RunState* run, Report* report) {
  FileHandle found;
  if (const int error =
          FileHandle::TryOpen(run->host(), std::string(kWorkFile), OpenMode::kReadOnly, &found);
      error != 0) {
    if (IsNotFound(error)) return;
    FailToOpen(run->host(), error, std::string(kWorkFile), OpenMode::kReadOnly);
  }
  const uint64_t links = found.Links();
  found.Close();
  const std::string also = links > 1 ? " (it was one of " + DecimalText(links) +
                                           " names of one file: the others keep it)"
                                     : "";
  const std::string text = std::string(run->effects().tense().erase) + std::string(kWorkFile) +
                           ", which an earlier night left" + also;
  run->effects().Apply(
      [&] {
        WorkFile::Take(run->host(), run->lock_wait()).Erase();
        if (links > 1) {
          report->Warning(kBullet, text);
        } else {
          report->Status(kBullet, text);
        }
      },
      [&] { report->Status(kBullet, text); });
}

void TellTheBbs(const RunState& run, Report* report) {
  std::string version = " Using EzyCom v" + run.constant().VersionText();
  if (run.constant().Multiline()) version += " (multiline)";
  report->Status(kBullet, version);
}

namespace {

// Whether a file's path names it in the working directory (no drive, no
// directory of its own), as the templates and SYSOPMSG.TXT are.
bool InTheWorkingDirectory(const std::string& path) {
  return !path.empty() && path.find_first_of(":\\/") == std::string::npos;
}

// What a night works on, from the opening of the BBS on: its user files,
// and what the journal beside them remembers of earlier nights.
struct OpenBbs {
  UserFiles& users;
  Remembered remembered;
};

// The BBS's configuration and user files, the run lock, and what the
// journal beside USERS.BBS remembers of earlier nights.
OpenBbs OpenTheBbs(RunState* run, Report* report) {
  run->ReadTheBbs();
  UserFiles& users = TakeTheBbs(run, report);
  // A dry run rotates nothing.
  run->effects().Apply([&] { RotateTheJournal(run, report); });
  return OpenBbs{users, Remembered(run->ReadTheJournal())};
}

void ReportTheSettings(const RunState& run, Report* report) {
  const Options& options = run.options();
  TellTheBbs(run, report);
  const std::string settings = " users at level " + DecimalText(options.only_level) + " to level " +
                               DecimalText(options.drop_level) + "; notices in area " +
                               DecimalText(options.user_area) + ", summary in area " +
                               DecimalText(options.sysop_area);
  const std::string as = run.working_as().empty()
                             ? ""
                             : "; working as " + run.working_as() + ", the owner of USERS.BBS";
  // -L above -E (given both: without -E the night is refused) raises these
  // users: said in the settings line, where the SysOp reads what the night
  // does, and on standard error too, so that --quiet does not hide it.
  const bool raises = options.drop_level > options.only_level;
  const std::string raised = raises ? "; -L is above -E: these users are raised, not lowered" : "";
  const Tense& tense = run.effects().tense();
  const std::string line =
      std::string(tense.lowering) + settings + as + raised + std::string(tense.settings_end);
  if (raises) {
    report->Warning(kBullet, line);
  } else {
    report->Status(kBullet, line);
  }
}

// Every user record, tested where it lies in the read buffers, a block at
// a time: this loop is the whole cost of a night when nobody is due. The
// due are gathered and taken a batch at a time; records another program
// held locked are tried again at the end.
void WalkTheUsers(RunState* run, const Walk& walk, NightTally* tally, Report* report) {
  UserFiles& files = walk.users;
  std::vector<DueUser> batch;
  batch.reserve(kBatchSize);
  // Each block's candidates passed the test's two halves where they lie
  // (the files read only as far as the test needed): only they cost a call
  // (or a look among the held records, whose bytes were not read).
  while (files.NextCandidates(walk.expiry) != 0) {
    // Records another program held so that they could not be read (where
    // locks keep readers out) are read again after the walk.
    const std::vector<uint64_t>& held = files.block_held();
    const bool any_held = !held.empty();
    if (any_held) tally->unread.insert(tally->unread.end(), held.begin(), held.end());
    const uint64_t first = files.block_first();
    for (const uint32_t i : files.candidates()) {
      if (any_held && std::binary_search(held.begin(), held.end(), first + i)) continue;
      std::optional<DueUser> due = DueOf(*run, walk, first + i, files.block_user(i),
                                         files.block_user_ext(i), &tally->deleted);
      if (!due) continue;
      batch.push_back(std::move(*due));
      if (batch.size() == kBatchSize) {
        ProcessBatch(run, tally, report, walk, batch, Try::kFirst);
        batch.clear();
      }
    }
  }
  ProcessBatch(run, tally, report, walk, batch, Try::kFirst);
  TryTheDeferredAgain(run, tally, report, walk);
}

// The SysOp's two messages of the night: who was lowered, who was warned.
void PostTheSummaries(RunState* run, const Walk& walk, const NightTally& tally) {
  const Options& options = run->options();
  const std::string own = run->id();
  if (tally.expired_count() > 0) {
    SysopText text;
    text.names = &tally.expired_names;
    text.level = options.drop_level;
    text.user_area = options.user_area;
    text.notes = walk.nearly_full;
    PostSysopMessage(run, SysopMessage{SysopKind::kSummary, own, options.sysop_area, {}, text});
  }
  if (tally.warned_names.size() > 0) {
    SysopText text;
    text.names = &tally.warned_names;
    text.user_area = options.user_area;
    text.warn_days = options.warn_days;
    PostSysopMessage(run, SysopMessage{SysopKind::kWarnings, own, options.sysop_area, {}, text});
  }
}

// What a night adds to the disks, about: each message's header, index entry
// and text (its template's plain text and a name or two), the journal's
// lines (a start and an end, two a user), and the SysOp's messages, which
// list the names. Written to the message base and beside USERS.BBS.
struct RoomNeeded {
  uint64_t messages = 0, journal = 0;
};

RoomNeeded RoomTheNightNeeds(const Walk& walk, const NightTally& tally) {
  constexpr uint64_t kPerMessage = MessageHeader::kSize + 8 + 2 * 36;
  constexpr uint64_t kJournalLine = 160, kPerName = 38, kSysopMessage = 512;
  const uint64_t expired = tally.expired_count(), warned = tally.warned_names.size();
  RoomNeeded room;
  room.messages = expired * (kPerMessage + walk.notice.plain_size());
  if (walk.warning) room.messages += warned * (kPerMessage + walk.warning->plain_size());
  for (const uint64_t names : {expired, warned}) {
    if (names > 0) room.messages += kPerMessage + kSysopMessage + names * kPerName;
  }
  room.journal = (4 + 2 * (expired + warned)) * kJournalLine;
  return room;
}

// A disk as a dry run sees it: the free bytes, and which device it is,
// where the system tells each.
struct Disk {
  std::optional<uint64_t> free;
  std::optional<uint64_t> device;
};

// The disk that holds one of the files in paths (the first that opens).
Disk DiskBeside(Host* host, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    FileHandle file;
    if (FileHandle::TryOpen(host, path, OpenMode::kReadOnly, &file) != 0) continue;
    Disk disk{file.FreeBytes(), std::nullopt};
    FileIdentity identity;
    if (host->IdentifyFile(path, &identity) == 0) disk.device = identity.device;
    return disk;
  }
  return {};
}

// A dry run's word on the room the night needs: a warning where a disk has
// less free than the night would write there (others may write there
// too, or free some, before the night: it cannot promise either way). Two
// places on one device are one disk; where the system names no device, two
// that tell the same free bytes are taken for one.
void WarnOfTheRoomNeeded(RunState* run, const Walk& walk, const NightTally& tally, Report* report) {
  const RoomNeeded room = RoomTheNightNeeds(walk, tally);
  const std::string& msg_dir = run->msg_base_dir();
  const std::string& user_dir = run->user_base_dir();
  const Disk msg_disk =
      DiskBeside(run->host(), {msg_dir + "MSGFAST.BBS",
                               AreaPathsFor(msg_dir, run->options().user_area).header_file,
                               msg_dir + "MSGCOUNT.BBS"});
  const Disk user_disk = DiskBeside(run->host(), {user_dir + "USERS.BBS"});
  const std::optional<uint64_t>& msg_free = msg_disk.free;
  const std::optional<uint64_t>& user_free = user_disk.free;
  const auto warn = [&](const std::string& where, uint64_t need, uint64_t free) {
    if (need <= free) return;
    report->Warning(kBullet, " The night would write about " + Plural(need, "byte") + " to " +
                                 where + ", whose disk has " + Plural(free, "byte") +
                                 " free: free some space there before the night");
  };
  const bool one_disk = msg_disk.device && user_disk.device ? *msg_disk.device == *user_disk.device
                                                            : msg_free == user_free;
  if (msg_free && user_free && one_disk) {
    warn("the message base and the journal", room.messages + room.journal, *msg_free);
    return;
  }
  if (msg_free) warn(msg_dir, room.messages, *msg_free);
  if (user_free) warn("the journal beside " + user_dir + "USERS.BBS", room.journal, *user_free);
}

void ReportTheCounts(const RunState& run, const NightTally& tally, Report* report) {
  const Options& options = run.options();
  if (options.warn_days > 0) {
    report->Status(kBullet, std::string(run.effects().tense().warn) + " " +
                                Plural(uint32_t(tally.warned_names.size()), "user") +
                                " of expiry within " + Plural(options.warn_days, "day"));
  }
  const std::string left = tally.left_alone == 0
                               ? ""
                               : " " + Plural(tally.left_alone, "user") +
                                     " left alone, a record locked: the next night takes " +
                                     (tally.left_alone == 1 ? "it" : "them");
  // A record marked deleted holds a name and no user: a due one is passed
  // over, and said so, for a user who registered again under that name
  // must read no notice meant for the old record.
  for (const std::string& name : tally.deleted) {
    report->Status(kBullet,
                   " Passed over a record marked deleted, awaiting the BBS's pack (" + name + ")");
  }
  report->Status(kBullet, " Found " + Plural(tally.expired_count(), "expired user") +
                              std::string(run.effects().tense().found_end) + left);
}

// A night, in order.
int Run(const std::vector<std::string>& words, RunState* run, NightTally* tally, Report* report) {
  ReadTheSettings(words, run, report);
  if (!run->options().undo.empty()) return Undo(run, report);
  OpenBbs bbs = OpenTheBbs(run, report);
  ReportTheSettings(*run, report);
  const Walk walk = CheckBeforeTheWalk(run, bbs.users, bbs.remembered, report);
  // A run that gets this far is logged from here on; one that failed its
  // checks has written nothing at all.
  const Options& options = run->options();
  run->StartLog(options.drop_level, options.only_level, options.user_area, options.sysop_area,
                options.warn_days);
  const Owed owed = Redo(run, &bbs.users, report, &bbs.remembered);
  PostWhatIsOwed(run, &bbs.users, report, owed);
  PostTheRestoresOwed(run, &bbs.users, report, bbs.remembered.journal().restores);
  TidyTheWorkFile(run, report);
  report->Status(kBullet, " Searching userfiles...");
  WalkTheUsers(run, walk, tally, report);
  PostTheSummaries(run, walk, *tally);
  if (options.dry_run) WarnOfTheRoomNeeded(run, walk, *tally, report);
  run->Finish(tally->expired_count());
  ReportTheCounts(*run, *tally, report);
  return 0;
}

// The words for what becomes of a run stopped by a failing file operation.
std::string WhatHappensNext(const RunState& run) {
  if (!run.began())
    return "no user and no message was touched: run the night again once that is mended";
  if (!run.options().undo.empty()) return "undo again to finish what this undo began";
  return "the next night finishes what this one began";
}

}  // namespace

int RunQuorvane(const std::vector<std::string>& args, Host* host) {
  const std::vector<std::string> words = SplitWords(args);
  bool help = false, version = false, quiet = false;
  for (const std::string& word : words) {
    help |= IsHelpWord(word);
    version |= IsVersionWord(word);
    quiet |= IsQuietWord(word);
  }
  // The version alone, as a packager's script or a SysOp checking what is
  // installed reads it.
  if (version && !help) {
    host->WriteOut("quorvane " + std::string(kVersion) + "\n");
    host->FlushOut();
    return 0;
  }
  Console console(host);
  if (quiet && !help) console.Silence();
  // A scheduled night's report, kept in a file (see kept_report.h).
  const std::string kept_file = KeptReportFile(words);
  std::string kept;
  LocalTime started;
  if (!kept_file.empty()) {
    console.KeepIn(&kept);
    started = host->Now();
  }
  Report report(&console, host);
  RunState run(host);
  NightTally tally;
  int status = 0;
  try {
    report.Banner();
    if (words.empty()) {
      report.Usage();
      Fatal("Nothing done");
    }
    if (help) {
      report.Usage();
    } else {
      CheckClockSetting(host);
      status = Run(words, &run, &tally, &report);
    }
    console.Rule();
  } catch (...) {
    // Every way a run ends early comes here, and only here. An error of a
    // file in the working directory names where that is: a scheduler may
    // start the night in another directory than the SysOp thinks.
    Error error = CurrentError();
    if (error.kind() == Error::Kind::kRunTime && InTheWorkingDirectory(error.path())) {
      std::string where = error.path() + " is " + host->FullPath(error.path());
      error = std::move(error).Because(std::move(where));
    }
    // A file operation that failed says what becomes of the night: nothing
    // was written before its start line; after it, the next run finishes
    // what this one began (the journal tells it what). Said once: an error
    // that says it already is left as it is.
    const std::string next = WhatHappensNext(run);
    if (error.kind() != Error::Kind::kUsage && !error.path().empty() &&
        error.message().find(next) == std::string::npos) {
      error = std::move(error).Because(next);
    }
    status = error.kind() == Error::Kind::kRunTime ? error.code() : kFatalStatus;
    const std::string line =
        error.kind() == Error::Kind::kUsage ? "Error: " + error.message() : error.message();
    report.Stop(line, error.why());
    run.EndOnError(tally.expired_count(), status, line);
  }
  console.Finish();
  if (!kept_file.empty()) {
    KeepTheReport(host, kept_file, NightOpening(started, words), kept, status);
  }
  return status;
}

}  // namespace quorvane
