// The journal's writer: a run's lines gathered and appended together.
#include "journal/writer.h"

#include <set>

#include "host/ascii.h"
#include "host/error.h"
#include "journal/log_lines.h"

namespace quorvane {

namespace {

// A text that stands in a line only when there is one.
std::optional<std::string_view> OrNone(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// Whether id is one this run's id must not be: base itself, or base and
// a "-N" after it.
bool OfBase(std::string_view id, std::string_view base) {
  return id.starts_with(base) && (id.size() == base.size() || id[base.size()] == '-');
}

// The ids of the runs, held in the journal or its archive, that share the
// second of base (its stamp, "YYYY-MM-DD HH:MM:SS"), as base itself or
// with a "-N" after it. Every run of this second is in the journal (a
// rotation never moves a run of its own second or later out of it), and
// every line after the start line of such a run is stamped in it or
// later: the journal is read back from its end only until a line stamped
// before this second, one block on most nights, whatever the archive
// holds. A journal whose newest line is stamped later than now was
// written before the clock was set back: then both files are read whole.
std::set<std::string, std::less<>> IdsOfTheSecond(Host* host, const Journal& journal,
                                                  FileHandle* log, std::string_view second,
                                                  std::string_view base) {
  std::set<std::string, std::less<>> taken;
  const auto take = [&](const LineHead& head) {
    if (OfBase(head.id, base)) taken.emplace(head.id);
  };
  BackwardLines lines(log, 0, log->Size());
  std::string_view text;
  uint64_t start = 0;
  bool newest = true, clock_set_back = false;
  while (lines.Previous(&text, &start)) {
    const std::optional<LineHead> head = HeadOf(text);
    if (!head) continue;
    if (newest) clock_set_back = head->stamp > second;
    newest = false;
    if (head->stamp < second) break;
    take(*head);
  }
  if (!clock_set_back) return taken;
  ForEachLogLine(log, [&](std::string_view line) {
    if (const std::optional<LineHead> head = HeadOf(line)) take(*head);
  });
  FileHandle archive;
  if (const int error = FileHandle::TryOpen(host, journal.archive(), OpenMode::kReadOnly, &archive);
      error == 0) {
    ForEachLogLine(&archive, [&](std::string_view line) {
      if (const std::optional<LineHead> head = HeadOf(line)) take(*head);
    });
  } else if (!IsNotFound(error) && host->CheckDirectory(journal.archive()) != 0) {
    // A directory there is the rotation's to tell; any other failure
    // stops the run, as reading the archive would.
    FailToOpen(host, error, journal.archive(), OpenMode::kReadOnly);
  }
  return taken;
}

}  // namespace

RunLog::RunLog(Host* host, const Journal& journal, const LocalTime& start, long pid)
    : host_(host), journal_(journal) {
  try {
    file_ = FileHandle::Open(host, journal.log(), OpenMode::kOpenOrCreate);
  } catch (Error& error) {
    throw std::move(error).Because("the journal is " + journal.HostPath());
  }
  created_ = file_.Size() == 0;
  end_torn_line_ = !EndsInLineEnd(&file_);
  // "R" and the start's digits, then the process: R20261222102031-4711.
  id_ = "R";
  AppendDecimal(&id_, uint64_t(start.year), 4, '0');
  for (const int part : {start.month, start.day, start.hour, start.minute, start.second}) {
    AppendDecimal(&id_, uint64_t(part), 2, '0');
  }
  id_ += '-';
  AppendDecimal(&id_, uint64_t(pid));
  // Two runs of one second may share a process number (each the first
  // process of its own container): a run whose id the journal or its
  // archive holds already takes the next free "-N" after it.
  const std::set<std::string, std::less<>> taken =
      IdsOfTheSecond(host, journal, &file_, StampText(start), id_);
  if (taken.count(id_) != 0) {
    const std::string base = id_;
    for (uint64_t n = 2; taken.count(id_) != 0; ++n) {
      id_ = base + "-";
      AppendDecimal(&id_, n);
    }
  }
}

void RunLog::Add(LineKind kind, const LineFields& fields, std::string_view tail) {
  BeginLine();
  const size_t line = gathered_.size() - stamp_.size();
  gathered_ += LineWord(kind);
  EncodeFields(kind, fields, &gathered_);
  gathered_ += tail;
  SealLine(&gathered_, line, stamp_, stamp_state_);
  gathered_ += kLineEnd;
}

void RunLog::BeginLine() {
  // A journal this run made begins with the journal line, written with the
  // run's first (an open that writes nothing, as a dry run's, adds none).
  if (created_ && !headed_) gathered_ += JournalLine(host_, journal_);
  headed_ = true;
  // A torn line before this run's first is ended in the same write.
  if (end_torn_line_) {
    gathered_ += kLineEnd;
    end_torn_line_ = false;
  }
  // The stamp, made once a second: a batch writes many lines in one.
  const LocalTime now = host_->Now();
  if (stamp_.empty() || now.second != stamp_time_.second || now.minute != stamp_time_.minute ||
      now.hour != stamp_time_.hour || now.day != stamp_time_.day ||
      now.month != stamp_time_.month || now.year != stamp_time_.year) {
    stamp_ = StampText(now);
    stamp_ += ' ';
    stamp_.append(kCheckSize, ' ');  // room for each line's check (SealLine)
    stamp_ += id_;
    stamp_ += ' ';
    stamp_state_ = LineHeadState(stamp_);
    stamp_time_ = now;
  }
  gathered_ += stamp_;
}

void RunLog::Flush() {
  if (gathered_.empty()) return;
  // Whole lines, one write: a torn write costs only the last line.
  file_.Append(BytesOf(gathered_));
  gathered_.clear();
}

void RunLog::Sync() {
  Flush();
  file_.Sync();
  if (created_) {
    // A journal this run made is there after a power cut only once its
    // directory is synced.
    if (const int error = host_->SyncDirectoryOf(journal_.log()); error != 0) {
      throw Error::Failure(error, "syncing the directory of", journal_.log());
    }
    created_ = false;
  }
}

void RunLog::Close() {
  // Written, not synced: every effect of the run had its intent synced
  // before it, and is on the disk itself; a done or end line a power cut
  // takes is found again by the next run's redo. A quiet night pays no
  // sync.
  Flush();
  file_.Close();
}

void RunLog::Start(const std::string& bbs_dir, uint16_t drop_level, uint16_t only_level,
                   uint16_t user_area, uint16_t sysop_area, uint16_t warn_days,
                   const std::string& undo) {
  Add(LineKind::kStart, {.drop_level = drop_level,
                         .only_level = only_level,
                         .user_area = user_area,
                         .sysop_area = sysop_area,
                         .warn_days = warn_days,
                         .undo = OrNone(undo),
                         .home = journal_.bbs.host_path,
                         .dir = bbs_dir});
}

void RunLog::NoticeIntent(uint64_t record, std::string_view name, const std::string& rego,
                          uint16_t old_level, uint16_t new_level, uint16_t area, uint64_t at) {
  AddIntent(LineKind::kNotice,
            {.old_level = old_level, .new_level = new_level, .area = area, .at = at},
            {.record = record, .rego = rego, .name = name});
}

void RunLog::AddIntent(LineKind kind, const LineFields& fixed, const LineFields& each) {
  // A batch's intents share their levels, area and at=: encoded once.
  const IntentKey key{kind, fixed.old_level, fixed.new_level, fixed.area, fixed.at};
  if (intent_key_ != key) {
    intent_shape_ = FieldsShape(kind, fixed);
    intent_key_ = key;
  }
  BeginLine();
  const size_t line = gathered_.size() - stamp_.size();
  gathered_ += LineWord(kind);
  intent_shape_.Encode(each, &gathered_);
  SealLine(&gathered_, line, stamp_, stamp_state_);
  gathered_ += kLineEnd;
}

void RunLog::PostedBatch(uint16_t area, uint64_t at, uint16_t first, size_t count) {
  Add(LineKind::kPosted, {.area = area, .at = at, .first = first, .count = count});
}

void RunLog::LoweredBatch(uint16_t area, uint64_t at) {
  Add(LineKind::kLowered, {.area = area, .at = at});
}

void RunLog::WarningIntent(uint64_t record, std::string_view name, const std::string& rego,
                           uint16_t area, uint64_t at) {
  AddIntent(LineKind::kWarning, {.area = area, .at = at},
            {.record = record, .rego = rego, .name = name});
}

void RunLog::Lowered(const std::string& covers, uint64_t record, std::optional<uint64_t> moved,
                     std::string_view name, const std::string& rego, uint16_t area,
                     uint16_t message, uint16_t old_level) {
  Add(LineKind::kLowered, {.record = record,
                           .old_level = old_level,
                           .area = area,
                           .message = message,
                           .moved = moved,
                           .covers = covers,
                           .rego = OrNone(rego),
                           .name = name});
}

void RunLog::Warned(const std::string& covers, uint64_t record, std::string_view name,
                    const std::string& rego, uint16_t area, uint16_t message) {
  Add(LineKind::kWarned, {.record = record,
                          .area = area,
                          .message = message,
                          .covers = covers,
                          .rego = rego,
                          .name = name});
}

void RunLog::Dropped(const std::string& covers, uint64_t record, std::string_view name, Why why) {
  Add(LineKind::kDropped, {.record = record, .covers = covers, .why = WhyWord(why), .name = name});
}

void RunLog::SysopIntent(LineKind kind, const std::string& covers, uint16_t area, uint64_t at,
                         size_t names) {
  Add(kind, {.area = area, .at = at, .names = names, .covers = covers});
}

void RunLog::SysopPosted(LineKind kind, const std::string& covers, uint16_t area, uint16_t message,
                         size_t names) {
  Add(kind, {.area = area, .message = message, .names = names, .covers = covers});
}

void RunLog::NoSummary(const std::string& covers) { Add(LineKind::kNoSummary, {.covers = covers}); }

void RunLog::Locked(uint64_t record, std::string_view name) {
  Add(LineKind::kLocked, {.record = record, .name = name});
}

void RunLog::RestoreIntent(const std::string& covers, uint64_t record,
                           std::optional<uint64_t> moved, std::string_view name, uint16_t from,
                           uint16_t to) {
  Add(LineKind::kRestore,
      {.record = record, .moved = moved, .from = from, .to = to, .covers = covers, .name = name});
}

void RunLog::Restored(const std::string& covers, uint64_t record, std::optional<uint64_t> moved,
                      std::string_view name) {
  Add(LineKind::kRestored, {.record = record, .moved = moved, .covers = covers, .name = name});
}

void RunLog::Unrestored(const std::string& covers, uint64_t record, std::string_view name,
                        Why why) {
  Add(LineKind::kUnrestored,
      {.record = record, .covers = covers, .why = WhyWord(why), .name = name});
}

void RunLog::End(uint32_t lowered) { Add(LineKind::kEnd, {.lowered = lowered}, " done"); }

void RunLog::EndOnError(uint32_t lowered, int status, std::string_view why) noexcept {
  if (!file_.is_open()) return;  // closed already: the failure was its close
  try {
    // What was gathered goes first: lines of effects already made.
    Add(LineKind::kEnd, {.lowered = lowered, .status = uint64_t(status)}, " " + EscapeLogText(why));
    Sync();
  } catch (...) {
  }
}

}  // namespace quorvane
