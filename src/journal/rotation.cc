// Rotation: the runs a night no longer needs leave the journal for the
// archive, appended there; the archive is never rewritten.
#include "journal/rotation.h"

#include <array>
#include <map>
#include <set>
#include <unordered_set>

#include "host/ascii.h"
#include "host/local_time.h"
#include "journal/fold.h"
#include "journal/line_format.h"
#include "journal/log_lines.h"

namespace quorvane {

namespace {

// The one line that tells an archived run: its settings, counts and
// outcome; of an undo, how many users it put back (its restored lines are
// with the runs it undid); and full=N, the bytes of its lines just before
// it in the archive, which a reader that needs only this line passes over.
std::string RanLine(const RunRecord& record, size_t full) {
  const RunHistory& history = record.history;
  uint32_t lowered = history.archived ? history.lowered_count : 0;
  std::set<std::pair<std::string, std::string>> warned(record.warned.begin(), record.warned.end());
  if (!history.archived) {
    for (const LoggedUser& user : record.run.users) lowered += user.done ? 1 : 0;
  }
  const uint32_t warned_count = history.archived ? history.warned : uint32_t(warned.size());
  std::string rest = history.id + " ";
  rest += LineWord(LineKind::kRan);
  LineFields fields;
  fields.drop_level = history.settings.drop_level;
  fields.only_level = history.settings.only_level;
  fields.user_area = history.settings.user_area;
  fields.sysop_area = history.settings.sysop_area;
  fields.warn_days = history.settings.warn_days;
  fields.lowered = lowered;
  fields.warned = warned_count;
  fields.ended = history.ended ? 1 : 0;
  fields.status = uint64_t(history.status);
  fields.undone = history.undone ? 1 : 0;
  fields.undo = history.undo_run ? "1" : "0";
  if (history.undo_run) fields.restored = history.put_back;
  if (full > 0) fields.full = full;
  EncodeFields(LineKind::kRan, fields, &rest);
  std::string line = LineOf(history.started, rest);
  line += kLineEnd;
  return line;
}

// The lines of the runs the journal's lines settle something of without
// holding them (an undo of a run that has left it), read back from the
// archive, so that what a night still needs of them is known, and carried.
std::map<std::string, std::vector<std::string>, std::less<>> LinesNotHeld(
    FileHandle* archive, Found at_archive, const std::vector<std::string>& journal_lines) {
  RunsNotHeld not_held;
  for (const std::string& line : journal_lines) not_held.Take(line);
  std::set<std::string, std::less<>> wanted = not_held.All();
  std::map<std::string, std::vector<std::string>, std::less<>> from_archive;
  if (at_archive == Found::kJournal && !wanted.empty()) {
    from_archive = LinesOfRuns(archive, AfterJournalLine(archive), std::move(wanted));
  }
  return from_archive;
}

// A run's lines, each once; those read back from the archive first, and
// counted, for they are there already.
struct Lines {
  std::vector<std::string> lines;
  std::unordered_set<std::string> seen;
  size_t in_archive = 0;
};

// Every line by the run it belongs to, as reader (which holds the runs)
// takes them: those from the archive, then the journal's.
std::map<const RunRecord*, Lines> LinesByRun(
    LogReader* reader,
    const std::map<std::string, std::vector<std::string>, std::less<>>& from_archive,
    const std::vector<std::string>& journal_lines) {
  std::map<const RunRecord*, Lines> by_run;
  std::string covers;
  const auto take = [&](std::string_view line, bool archived) {
    RunRecord* owner = reader->Take(line, &covers);
    if (owner == nullptr) return;
    Lines& lines = by_run[owner];
    std::string kept = Resolved(line, covers);
    if (!lines.seen.insert(kept).second) return;
    lines.lines.push_back(std::move(kept));
    if (archived) lines.in_archive = lines.lines.size();
  };
  for (const auto& [id, lines] : from_archive) {
    for (const std::string& line : lines) take(line, true);
  }
  for (const std::string& line : journal_lines) take(line, false);
  return by_run;
}

// A run that leaves: its lines not in the archive yet, then its ran line
// (told anew: a ran line it had already is not kept); empty when every
// line is there already.
std::string LeavingBlock(const RunRecord& record, const Lines& lines) {
  std::string block;
  for (size_t i = lines.in_archive; i < lines.lines.size(); ++i) {
    const std::optional<LineHead> head = HeadOf(lines.lines[i]);
    if (head && head->kind == LineKind::kRan) continue;
    block += lines.lines[i];
    block += kLineEnd;
  }
  if (block.empty()) return block;
  const size_t full = block.size();
  return block + RanLine(record, full);
}

// Appends leaving to the archive, durable when it returns. No archive yet
// (or a file of another sort at its name): made whole.
void AppendToArchive(Host* host, const Journal& journal, FileHandle* archive, Found at_archive,
                     std::string leaving) {
  archive->Close();
  if (at_archive != Found::kJournal) {
    ReplaceWhole(host, journal, journal.archive(), JournalLine(host, journal) + leaving);
    return;
  }
  FileHandle out = FileHandle::Open(host, journal.archive(), OpenMode::kExisting);
  // An append a power cut cut short may have torn its last line: it is
  // ended first, so that what leaves now starts a line of its own.
  if (!EndsInLineEnd(&out)) leaving.insert(0, kLineEnd);
  out.Append(BytesOf(leaving));
  out.Sync();
  out.Close();
}

}  // namespace

bool RotationDue(Host* host, const Journal& journal, uint64_t threshold) {
  FileHandle log;
  return OpenToRead(host, journal.log(), &log) == Found::kJournal && log.Size() > threshold;
}

void RotateRunLog(Host* host, const Journal& journal, int32_t today_day) {
  // A run that started in this second or later stays in the journal
  // whatever it still needs: so every run of the second a later run starts
  // in is in the journal, which is all a new run's id is made unique
  // against (writer.cc), however large the archive.
  const std::string this_second = StampText(host->Now());
  // The journal's lines, read whole: a rotation keeps it small.
  FileHandle log, archive;
  if (OpenToRead(host, journal.log(), &log) != Found::kJournal) return;
  const Found at_archive = OpenToRead(host, journal.archive(), &archive);
  std::vector<std::string> journal_lines;
  ForEachLogLine(&log, [&](std::string_view line) { journal_lines.emplace_back(line); });
  log.Close();
  const auto from_archive = LinesNotHeld(&archive, at_archive, journal_lines);
  LogReader reader;
  std::map<const RunRecord*, Lines> by_run = LinesByRun(&reader, from_archive, journal_lines);
  // What a night still needs is carried into the new journal; every other
  // run leaves it for the archive, appended. Nothing already in the archive
  // is written again.
  std::string carried = JournalLine(host, journal), leaving;
  for (const RunRecord* record : reader.InOrder()) {
    const Lines& lines = by_run[record];
    if (!record->history.archived &&
        (record->history.started >= this_second || NeedsOf(*record, today_day).Any())) {
      for (const std::string& line : lines.lines) {
        carried += line;
        carried += kLineEnd;
      }
      continue;
    }
    leaving += LeavingBlock(*record, lines);
  }
  // The archive first: until the journal is replaced, every line is in it
  // at least once, and a power cut between the two leaves the lines of the
  // runs that left in both, which its readers take once.
  if (!leaving.empty()) AppendToArchive(host, journal, &archive, at_archive, std::move(leaving));
  ReplaceWhole(host, journal, journal.log(), carried);
}

}  // namespace quorvane
