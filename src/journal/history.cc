// The runs newest first: the journal whole, the archive backwards.
#include "journal/history.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "bbsdata/dates.h"
#include "host/local_time.h"
#include "journal/fold.h"
#include "journal/ids.h"
#include "journal/line_format.h"
#include "journal/log_lines.h"
#include "journal/reader.h"

namespace quorvane {

// The lines of the runs ids from the archive, read backwards from its end
// until each run's start line (or the one line of a run told so) is
// reached, the blocks of other runs passed over: by id, oldest first.
namespace {

// The ids a set of the history's runs makes room for at once: a journal
// and an archive of years of nights, without a rehash as they come.
constexpr size_t kIdsAtOnce = 4096;

// Passes over the full bytes of the run owner's lines just before its ran
// line at start, when the line they begin with is one of that run's: a
// count of bytes that a tool made wrong (line ends converted) is not
// trusted to land on a line of another run, whose lines it would skip.
void PassOver(BackwardLines* lines, FileHandle* file, uint64_t start, uint64_t full,
              std::string_view owner) {
  if (full == 0 || full > start) return;
  const uint64_t from = start - full;
  std::string first(kLongestSegment + 1, '\0');
  first.resize(file->Read(from, std::span(reinterpret_cast<uint8_t*>(first.data()), first.size())));
  const size_t lf = first.find('\n');
  if (lf == std::string::npos) return;
  const std::optional<std::string_view> line =
      LineOfSegment(std::string_view(first).substr(0, lf), from == 0, true);
  const std::optional<LineHead> head = line ? HeadOf(*line) : std::nullopt;
  if (head && head->owner == owner) lines->JumpTo(from);
}

}  // namespace

std::map<std::string, std::vector<std::string>, std::less<>> LinesOfRuns(
    FileHandle* archive, uint64_t begin, std::set<std::string, std::less<>> ids) {
  std::map<std::string, std::vector<std::string>, std::less<>> found;
  BackwardLines lines(archive, begin, archive->Size());
  std::string_view text;
  uint64_t start = 0;
  while (!ids.empty() && lines.Previous(&text, &start)) {
    const std::optional<LineHead> head = HeadOf(text);
    if (!head) continue;
    // A ran line's full=: the bytes of its run's lines just before it.
    std::optional<uint64_t> full;
    if (head->kind == LineKind::kRan) full = DecodeFields(FieldList(head->fields)).full;
    const auto wanted = ids.find(head->owner);
    if (wanted == ids.end()) {
      PassOver(&lines, archive, start, full.value_or(0), head->owner);
      continue;
    }
    std::vector<std::string>& mine = found[*wanted];
    mine.emplace_back(text);
    // Its start line ends it; so does a ran line that follows no lines of
    // its run (a run an archive of the version before told in one line).
    const bool whole = head->kind == LineKind::kRan
                           ? !full.has_value()
                           : head->kind == LineKind::kStart && head->id == head->owner;
    if (whole) {
      std::reverse(mine.begin(), mine.end());
      ids.erase(wanted);
    }
  }
  for (auto& [id, mine] : found) {
    if (ids.count(id) != 0) std::reverse(mine.begin(), mine.end());  // its start not found
  }
  return found;
}

void RunsNotHeld::Take(std::string_view line) {
  const std::optional<LineHead> head = HeadOf(line);
  if (!head) return;
  if (head->kind == LineKind::kStart || head->kind == LineKind::kRan) {
    held_.Add(head->id);
    if (const auto it = not_held_.find(head->id); it != not_held_.end()) not_held_.erase(it);
    return;
  }
  if (head->owner == head->id || held_.Has(head->owner)) return;
  // An undo's lines of the run owe its Restored message until its undone
  // line; what else names a run the journal does not hold owes nothing.
  const auto known = not_held_.find(head->owner);
  bool& owed = known != not_held_.end() ? known->second
                                        : not_held_.emplace(head->owner, false).first->second;
  switch (head->kind) {
    case LineKind::kRestore:
    case LineKind::kRestored:
    case LineKind::kUnrestored:
    case LineKind::kUndoIntent:
      owed = true;
      break;
    case LineKind::kUndone:
      owed = false;
      break;
    default:
      break;
  }
}

std::set<std::string, std::less<>> RunsNotHeld::All() const {
  std::set<std::string, std::less<>> all;
  for (const auto& [id, owed] : not_held_) all.insert(id);
  return all;
}

std::set<std::string, std::less<>> RunsNotHeld::Owing() const {
  std::set<std::string, std::less<>> owing;
  for (const auto& [id, owed] : not_held_) {
    if (owed) owing.insert(id);
  }
  return owing;
}

namespace {

// The runs of the logs of the version before (not adopted yet), read
// whole, newest first.
void ForEachRunOfTheVersionBefore(Host* host, const Journal& journal,
                                  const std::function<void(const RunHistory&)>& visit) {
  LogReader reader;
  ReadJournal(host, journal, true, &reader,
              [](std::string_view, const std::string&, RunRecord*) {});
  const std::vector<RunHistory> history = HistoryOf(&reader);
  for (auto it = history.rbegin(); it != history.rend(); ++it) visit(*it);
}

// The journal, read whole (a rotation keeps it small) into reader: its
// runs; and, returned, its lines that belong to runs it does not hold (an
// undo of a run that has left it), kept for when the archive tells that run.
std::map<std::string, std::vector<std::string>, std::less<>> ReadTheJournal(FileHandle* log,
                                                                            LogReader* reader) {
  std::map<std::string, std::vector<std::string>, std::less<>> later;
  ForEachLogLine(log, [&](std::string_view line) {
    if (reader->Take(line) != nullptr) return;
    const std::optional<LineHead> head = HeadOf(line);
    if (head && head->owner != head->id && reader->Find(head->owner) == nullptr) {
      later[std::string(head->owner)].emplace_back(line);
    }
  });
  return later;
}

// The first day whose runs the archive tells in full (a run that started
// before it is told by its ran line): its date as a stamp starts, compared
// as text (YYYY-MM-DD sorts so); in_full_since, when earlier, instead.
std::string FirstDayInFull(Host* host, std::string_view in_full_since) {
  const CivilDate first_in_full = CivilDateOf(TodayDayNumber(host->Now()) - kArchiveDaysInFull);
  std::string in_full_from;
  AppendDate(&in_full_from, first_in_full.year, first_in_full.month, first_in_full.day,
             DateOrder::kYearFirst);
  if (!in_full_since.empty() && in_full_since < in_full_from) in_full_from = in_full_since;
  return in_full_from;
}

// The archive's runs, newest first as its lines are read backwards, each
// handed to hand once; the runs in_journal holds passed over. later: the
// journal's lines of runs it does not hold, by run.
void WalkTheArchive(FileHandle* archive,
                    const std::map<std::string, std::vector<std::string>, std::less<>>& later,
                    const IdSet& in_journal, const std::string& in_full_from, RunDetail detail,
                    const std::function<void(const RunHistory&)>& hand) {
  // Each run's lines are gathered, newest first, until its start line;
  // a run older than the archive keeps in full is told by its ran line,
  // its lines passed over unread. A run the journal tells, or one told
  // already (appended again by a rotation a power cut undid), is passed
  // over wherever else its lines are.
  BackwardLines lines(archive, AfterJournalLine(archive), archive->Size());
  IdMap<std::vector<std::string>> gathering;
  IdMap<uint32_t> put_back;  // undos told in full: their ran line's count
  IdSet handed(kIdsAtOnce);
  RunHistory run;  // a run told by its ran line: one, its strings' room kept from run to run
  // A listed run told by its ran line while its lines, from begin on,
  // are looked over for what that line cannot tell (kListed): kept as
  // they come (their room kept from run to run), for the run is told in
  // full after all when one of them tells of a user restored.
  struct Skim {
    RunHistory run;
    uint64_t begin = 0;
    bool on = false;
    std::vector<std::string> lines;
    size_t kept = 0;
  } skim;
  std::string_view text;
  uint64_t start = 0;
  while (lines.Previous(&text, &start)) {
    const std::optional<LineHead> head = HeadOf(text);
    // Its lines are those from begin on that are its own: a line of
    // another run there (a count of bytes a tool made wrong) ends it.
    if (skim.on && start >= skim.begin && (!head || head->owner == skim.run.id)) {
      if (!head) continue;
      if (skim.kept == skim.lines.size()) skim.lines.emplace_back();
      skim.lines[skim.kept++].assign(text);
      if (head->kind == LineKind::kRestore || head->kind == LineKind::kRestored ||
          head->kind == LineKind::kUnrestored) {
        // A user restored: the run is gathered in full, as if it had been
        // from its ran line on.
        skim.on = false;
        put_back[skim.run.id] = skim.run.put_back;
        std::vector<std::string>& gathered = gathering[skim.run.id];
        gathered.assign(skim.lines.begin(), skim.lines.begin() + long(skim.kept));
        continue;
      }
      if (start > skim.begin) continue;
    }
    if (skim.on) {
      // Its first line passed: what its ran line tells is all there is.
      skim.on = false;
      hand(skim.run);
      handed.Add(skim.run.id);
      if (start >= skim.begin && head && head->owner == skim.run.id) continue;
    }
    if (!head) continue;
    const bool told_already = in_journal.Has(head->owner) || handed.Has(head->owner);
    if (head->kind == LineKind::kRan) {
      // Its fields read once, as they are passed.
      run.id.assign(head->id);
      run.started.assign(head->stamp);
      const uint64_t full = ReadRanFields(head->fields, &run);
      const bool block_before = full > 0 && full <= start;
      if (told_already || gathering.find(head->owner) != gathering.end()) {
        if (block_before && !told_already) continue;  // an older telling: its lines are gathered
        PassOver(&lines, archive, start, full, head->owner);
        continue;
      }
      if (full == 0 || head->stamp.substr(0, 10) < in_full_from) {
        if (const auto it = later.find(run.id); it != later.end()) {
          for (const std::string& line : it->second) {
            const std::optional<LineHead> settling = HeadOf(line);
            run.undone = run.undone || settling->kind == LineKind::kUndone;
          }
        }
        hand(run);
        handed.Add(run.id);
        PassOver(&lines, archive, start, full, head->owner);
      } else if (detail == RunDetail::kListed && block_before && run.status == 0 &&
                 later.find(run.id) == later.end()) {
        skim.run = run;
        skim.begin = start - full;
        skim.kept = 0;
        skim.on = true;
      } else {
        put_back[run.id] = run.put_back;
        gathering[run.id];
      }
      continue;
    }
    if (told_already) continue;
    const auto at = gathering.try_emplace(std::string(head->owner)).first;
    at->second.emplace_back(text);
    if (head->kind != LineKind::kStart || head->id != head->owner) continue;
    std::vector<std::string> mine = std::move(at->second);
    gathering.erase(at);
    std::reverse(mine.begin(), mine.end());
    const std::string id(head->owner);
    const auto settling = later.find(id);
    std::optional<RunHistory> in_full =
        RunOfLines(mine, settling == later.end() ? nullptr : &settling->second, id);
    if (in_full) {
      if (const auto counted = put_back.find(id); counted != put_back.end()) {
        in_full->put_back = std::max(in_full->put_back, counted->second);
        put_back.erase(counted);
      }
      hand(*in_full);
    }
    handed.Add(id);
  }
  if (skim.on) {
    hand(skim.run);
    handed.Add(skim.run.id);
  }
}

}  // namespace

void ForEachRunNewestFirst(Host* host, const Journal& journal,
                           const std::function<void(const RunHistory&)>& visit,
                           std::string_view in_full_since, RunDetail detail) {
  FileHandle log, archive;
  const Found at_log = OpenToRead(host, journal.log(), &log);
  const Found at_archive = OpenToRead(host, journal.archive(), &archive);
  if (at_log != Found::kJournal) {
    log.Close();
    archive.Close();
    ForEachRunOfTheVersionBefore(host, journal, visit);
    return;
  }
  LogReader reader;
  const auto later = ReadTheJournal(&log, &reader);
  // The runs the journal tells, by id: HistoryOf takes the runs out of the
  // reader, whose lookup by id holds no longer after it.
  std::vector<RunHistory> told = HistoryOf(&reader);
  IdSet in_journal(kIdsAtOnce);
  for (const RunHistory& run : told) in_journal.Add(run.id);
  std::stable_sort(told.begin(), told.end(),
                   [](const RunHistory& a, const RunHistory& b) { return a.started < b.started; });
  // The archive's runs come newest first as its lines are read backwards;
  // each of the journal's is handed before the first of them that did not
  // start after it.
  size_t left = told.size();
  const auto hand = [&](const RunHistory& run) {
    while (left > 0 && told[left - 1].started >= run.started) visit(told[--left]);
    visit(run);
  };
  if (at_archive == Found::kJournal) {
    WalkTheArchive(&archive, later, in_journal, FirstDayInFull(host, in_full_since), detail, hand);
  }
  while (left > 0) visit(told[--left]);
}

}  // namespace quorvane
