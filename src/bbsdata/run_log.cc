#include "bbsdata/run_log.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "bbsdata/bbs_files.h"
#include "bbsdata/dates.h"
#include "bbsdata/records.h"
#include "common/file_handle.h"
#include "common/line_reader.h"
#include "host/ascii.h"
#include "host/error.h"
#include "host/local_time.h"

namespace quorvane {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
// A line longer than this is none of ours: skipped unread.
constexpr size_t kLongestLine = 4096;

// "%HH" for every byte below 32, 127 and "%" (see EscapeLogText).
void AppendEscaped(std::string* out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    const uint8_t byte = uint8_t(c);
    if (byte < 32 || byte == 127 || c == '%') {
      *out += '%';
      *out += kHex[byte >> 4];
      *out += kHex[byte & 15];
    } else {
      *out += c;
    }
  }
}

// "YYYY-MM-DD HH:MM:SS" at the start of every line.
bool IsStamp(std::string_view text) {
  return text.size() == 19 && text[10] == ' ' && ReadStamp(text);
}

// The value of "key=" among the fields of a line, up to the next blank (or
// to the end of the line for the last field, which may hold blanks).
std::optional<std::string_view> Field(std::string_view fields, std::string_view key,
                                      bool to_end = false) {
  size_t at = 0;
  while (at < fields.size()) {
    size_t end = fields.find(' ', at);
    if (end == std::string_view::npos) end = fields.size();
    const std::string_view field = fields.substr(at, end - at);
    if (field.size() > key.size() && field.substr(0, key.size()) == key &&
        field[key.size()] == '=') {
      const size_t value = at + key.size() + 1;
      return to_end ? fields.substr(value) : fields.substr(value, end - value);
    }
    // A name or a directory runs to the end of the line and may hold
    // blanks and "key=" of its own: no field is looked for inside it.
    if (field.substr(0, 5) == "name=" || field.substr(0, 4) == "dir=") break;
    at = end + 1;
  }
  return std::nullopt;
}

std::optional<uint64_t> Number(std::optional<std::string_view> text) {
  return text ? ReadDecimal(*text) : std::nullopt;
}

std::optional<uint16_t> Word(std::optional<std::string_view> text) {
  const std::optional<uint64_t> value = Number(text);
  if (!value || *value > 65535) return std::nullopt;
  return uint16_t(*value);
}

// Hands every whole line of the log to visit, where it lies in the
// reader's block (see LineEnds::kLogLines).
template <typename Visit>
void ForEachLogLine(FileHandle* file, Visit visit) {
  LineReader reader(file, LineEnds::kLogLines, kLongestLine);
  for (std::string_view line; reader.Next(&line);) visit(line);
}

}  // namespace

std::string EscapeLogText(std::string_view text) {
  std::string out;
  AppendEscaped(&out, text);
  return out;
}

std::string UnescapeLogText(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      if (const std::optional<uint64_t> value = ReadHex(text.substr(i + 1, 2))) {
        out += char(*value);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

namespace {

// A line split into its parts.
struct ParsedLine {
  std::string_view stamp;  // YYYY-MM-DD HH:MM:SS
  std::string_view id;
  std::string_view event;
  std::string_view fields;
};

std::optional<ParsedLine> Parse(std::string_view line) {
  // "YYYY-MM-DD HH:MM:SS RUN EVENT FIELDS"
  if (line.size() < 22 || !IsStamp(line.substr(0, 19)) || line[19] != ' ') return std::nullopt;
  std::string_view rest = line.substr(20);
  const size_t blank = rest.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  ParsedLine parsed;
  parsed.stamp = line.substr(0, 19);
  parsed.id = rest.substr(0, blank);
  rest.remove_prefix(blank + 1);
  const size_t event_end = rest.find(' ');
  parsed.event = rest.substr(0, event_end);
  parsed.fields =
      event_end == std::string_view::npos ? std::string_view() : rest.substr(event_end + 1);
  return parsed;
}

// The day number of a RegoDate as the log writes it, MM-DD-YYYY; -1 when
// it is none.
int32_t DayOfRegoText(std::string_view text) {
  if (text.size() != 10 || text[2] != '-' || text[5] != '-') return -1;
  const std::optional<uint64_t> month = Number(text.substr(0, 2));
  const std::optional<uint64_t> day = Number(text.substr(3, 2));
  const std::optional<uint64_t> year = Number(text.substr(6, 4));
  if (!month || !day || !year) return -1;
  return DayNumber(CivilDate{int32_t(*year), int32_t(*month), int32_t(*day)});
}

// What the log says of one run, read line by line.
struct RunRecord {
  PendingRun run;
  RunHistory history;
  bool ours = false;  // a run on the BBS asked for (or, rotating, any BBS)
  // Intents by record number, with their fate: open until done or dropped.
  std::map<uint64_t, OpenIntent> open_notices, open_warnings;
  bool summary_done = false, warnings_done = false;
  std::optional<OpenSysopIntent> summary_intent, warnings_intent;
  std::vector<std::pair<std::string, std::string>> warned;  // name, rego, of every warning
  std::vector<uint64_t> warned_records;
  size_t order = 0;
};

// Reads a whole log into its runs. keep decides, from a start line's
// fields, whether a run is one to keep.
class LogReader {
 public:
  template <typename Keep>
  void Read(FileHandle* file, Keep&& keep) {
    ForEachLogLine(file, [&](std::string_view line) {
      const std::optional<ParsedLine> parsed = Parse(line);
      if (parsed) Take(*parsed, keep);
    });
  }

  std::vector<RunRecord*> InOrder() {
    std::vector<RunRecord*> runs;
    for (auto& [id, record] : runs_) runs.push_back(&record);
    std::sort(runs.begin(), runs.end(),
              [](const RunRecord* a, const RunRecord* b) { return a->order < b->order; });
    return runs;
  }

  RunRecord* Find(std::string_view id) {
    const auto it = runs_.find(std::string(id));
    return it == runs_.end() ? nullptr : &it->second;
  }

 private:
  template <typename Keep>
  void Take(const ParsedLine& line, Keep& keep) {
    const std::string_view fields = line.fields;
    if (line.event == "start") {
      const std::optional<std::string_view> dir = Field(fields, "dir", true);
      const std::optional<uint16_t> drop = Word(Field(fields, "L"));
      const std::optional<uint16_t> user_area = Word(Field(fields, "U"));
      const std::optional<uint16_t> sysop_area = Word(Field(fields, "S"));
      if (!dir || !drop || !user_area || !sysop_area || Find(line.id) != nullptr) return;
      if (!keep(fields)) return;
      RunRecord record;
      record.run.id = std::string(line.id);
      record.run.started = std::string(line.stamp);
      record.run.drop_level = *drop;
      record.run.user_area = *user_area;
      record.run.sysop_area = *sysop_area;
      record.run.warn_days = Word(Field(fields, "W")).value_or(0);
      record.history.id = record.run.id;
      record.history.started = record.run.started;
      record.history.drop_level = *drop;
      record.history.only_level = Word(Field(fields, "E")).value_or(0);
      record.history.user_area = *user_area;
      record.history.sysop_area = *sysop_area;
      record.history.undo_run = Field(fields, "undo").has_value();
      record.order = runs_.size();
      runs_.emplace(record.run.id, std::move(record));
      return;
    }
    // Lines that settle another run's message name it in covers=.
    if (line.event == "summary" || line.event == "nosummary" || line.event == "warnsummary") {
      const std::optional<std::string_view> covers = Field(fields, "covers");
      // A warnsummary of the version before covers its own run.
      RunRecord* covered = Find(covers ? *covers : line.id);
      if (covered == nullptr) return;
      if (line.event == "warnsummary") {
        covered->warnings_done = true;
        covered->warnings_intent.reset();
      } else {
        covered->summary_done = true;
        covered->summary_intent.reset();
      }
      return;
    }
    // What an undo did to the run it covers.
    if (line.event == "restore" || line.event == "restored" || line.event == "unrestored" ||
        line.event == "undointent" || line.event == "undone") {
      const std::optional<std::string_view> covers = Field(fields, "covers");
      RunRecord* covered = covers ? Find(*covers) : nullptr;
      if (covered == nullptr) return;
      RunHistory& history = covered->history;
      if (line.event == "undointent") {
        const std::optional<uint16_t> area = Word(Field(fields, "area"));
        const std::optional<uint64_t> at = Number(Field(fields, "at"));
        if (area && at) history.undo_intent = OpenSysopIntent{*area, *at};
        return;
      }
      if (line.event == "undone") {
        history.undone = true;
        history.undo_intent.reset();
        return;
      }
      const std::optional<uint64_t> number = Number(Field(fields, "record"));
      if (!number) return;
      if (line.event == "restore") history.restore_begun.insert(*number);
      if (line.event == "restored") {
        history.restore_begun.erase(*number);
        history.restored.insert(*number);
      }
      if (line.event == "unrestored") {
        history.restore_begun.erase(*number);
        history.left_alone.insert(*number);
      }
      return;
    }
    if (line.event == "end") {
      record_end(line);
      return;
    }
    if (line.event == "sumintent" || line.event == "wsumintent") {
      const std::optional<std::string_view> covers = Field(fields, "covers");
      const std::optional<uint16_t> area = Word(Field(fields, "area"));
      const std::optional<uint64_t> at = Number(Field(fields, "at"));
      RunRecord* covered = covers ? Find(*covers) : nullptr;
      if (covered == nullptr || !area || !at) return;
      (line.event == "sumintent" ? covered->summary_intent : covered->warnings_intent) =
          OpenSysopIntent{*area, *at};
      return;
    }
    RunRecord* record = Find(line.id);
    if (record == nullptr) return;
    // A batch's lines name its intents by where the area ended: "posted
    // area=3 at=41 first=42 count=9" gives them the numbers 42 to 50 in walk
    // order (a warning is then done, a notice owes its level), "lowered
    // area=3 at=41" says every posted notice of the batch has its level.
    if (Field(fields, "record") == std::nullopt &&
        (line.event == "posted" || line.event == "lowered")) {
      const std::optional<uint16_t> area = Word(Field(fields, "area"));
      const std::optional<uint64_t> at = Number(Field(fields, "at"));
      if (!area || !at) return;
      if (line.event == "lowered") {
        for (auto it = record->open_notices.begin(); it != record->open_notices.end();) {
          const OpenIntent& intent = it->second;
          if (intent.area == *area && intent.at == *at && intent.posted != 0) {
            record->run.users.push_back(
                LoggedUser{intent.record, intent.name, intent.new_level, true, intent.old_level});
            it = record->open_notices.erase(it);
          } else {
            ++it;
          }
        }
        return;
      }
      const std::optional<uint64_t> first = Number(Field(fields, "first"));
      const std::optional<uint64_t> count = Number(Field(fields, "count"));
      if (!first || !count) return;
      std::vector<OpenIntent*> batch;
      for (auto* intents : {&record->open_notices, &record->open_warnings}) {
        for (auto& [number, intent] : *intents) {
          if (intent.area == *area && intent.at == *at) batch.push_back(&intent);
        }
      }
      if (batch.size() != *count) return;  // not this batch's line
      std::sort(batch.begin(), batch.end(),
                [](const OpenIntent* a, const OpenIntent* b) { return a->record < b->record; });
      std::vector<uint64_t> warned;
      for (size_t i = 0; i < batch.size(); ++i) {
        batch[i]->posted = uint16_t(*first + i);
        if (batch[i]->warning) {
          record->warned.emplace_back(batch[i]->name, batch[i]->rego);
          record->warned_records.push_back(batch[i]->record);
          warned.push_back(batch[i]->record);
        }
      }
      for (const uint64_t number : warned) record->open_warnings.erase(number);
      return;
    }
    const std::optional<uint64_t> number = Number(Field(fields, "record"));
    const std::optional<std::string_view> name = Field(fields, "name", true);
    if (!number || !name) return;
    if (line.event == "notice" || line.event == "warning") {
      OpenIntent intent;
      intent.run = record->run.id;
      intent.started = record->run.started;
      intent.sysop_area = record->run.sysop_area;
      intent.warn_days = record->run.warn_days;
      intent.record = *number;
      intent.name = UnescapeLogText(*name);
      intent.warning = line.event == "warning";
      intent.old_level = Word(Field(fields, "old")).value_or(0);
      intent.new_level = Word(Field(fields, "new")).value_or(record->run.drop_level);
      intent.rego = std::string(Field(fields, "rego").value_or(""));
      const std::optional<uint16_t> area = Word(Field(fields, "area"));
      const std::optional<uint64_t> at = Number(Field(fields, "at"));
      if (!area || !at) return;
      intent.area = *area;
      intent.at = *at;
      (intent.warning ? record->open_warnings : record->open_notices)[*number] = intent;
    } else if (line.event == "posted") {
      const auto it = record->open_notices.find(*number);
      const std::optional<uint16_t> message = Word(Field(fields, "msg"));
      if (it != record->open_notices.end() && message) it->second.posted = *message;
    } else if (line.event == "lowered" || line.event == "lowering") {
      record->open_notices.erase(*number);
      const bool done = line.event == "lowered";
      const uint16_t level = Word(Field(fields, "new")).value_or(record->run.drop_level);
      const uint16_t old = Word(Field(fields, "old")).value_or(record->history.only_level);
      record->run.users.push_back(LoggedUser{*number, UnescapeLogText(*name), level, done, old});
    } else if (line.event == "warned") {
      record->open_warnings.erase(*number);
      const std::optional<std::string_view> rego = Field(fields, "rego");
      if (!rego) return;
      record->warned.emplace_back(UnescapeLogText(*name), std::string(*rego));
      record->warned_records.push_back(*number);
    } else if (line.event == "dropped") {
      record->open_notices.erase(*number);
      record->open_warnings.erase(*number);
    }
  }

  void record_end(const ParsedLine& line) {
    RunRecord* record = Find(line.id);
    if (record == nullptr) return;
    record->history.ended = true;
    const std::optional<uint64_t> status = Number(Field(line.fields, "status"));
    record->history.status = status ? int(*status) : 0;
  }

  std::map<std::string, RunRecord> runs_;
};

// The decision of which BBS a start line names, each spelling looked up
// once (lines of the version before name it by directory only).
class SameBbs {
 public:
  SameBbs(Host* host, const BbsIdentity& bbs) : host_(host), bbs_(bbs) {}
  bool operator()(std::string_view fields) {
    if (const std::optional<std::string_view> key = Field(fields, "bbs")) {
      return *key == bbs_.Key();
    }
    const std::optional<std::string_view> dir = Field(fields, "dir", true);
    if (!dir) return false;
    const std::string spelling = UnescapeLogText(*dir);
    const auto it = spelling_is_ours_.find(spelling);
    if (it != spelling_is_ours_.end()) return it->second;
    const std::optional<BbsIdentity> found = IdentifyBbs(host_, spelling);
    const bool ours = found && *found == bbs_;
    spelling_is_ours_.emplace(spelling, ours);
    return ours;
  }

 private:
  Host* host_;
  const BbsIdentity& bbs_;
  std::map<std::string, bool> spelling_is_ours_;
};

// Opens the log to read it; false when there is none.
bool OpenLogToRead(Host* host, FileHandle* file) {
  const std::string path(kRunLogFile);
  if (const int error = FileHandle::TryOpen(host, path, OpenMode::kReadOnly, file); error != 0) {
    if (error == ENOENT) return false;  // no log: nothing remembered
    // Any other failure must stop the run: the log may hold what is owed.
    throw Error::Failure(error, "opening", path);
  }
  return true;
}

}  // namespace

bool RunLogState::WasWarned(uint64_t record, const std::string& name, uint16_t rego_date) const {
  return warned.count({record, name, RegoDateText(rego_date)}) != 0;
}

namespace {

// The history of the runs a reader has read.
std::vector<RunHistory> HistoryOf(LogReader* reader) {
  std::vector<RunHistory> history;
  for (RunRecord* record : reader->InOrder()) {
    RunHistory run = record->history;
    // A rotated log carries some lines twice (in QUORVANE.OLD and in the
    // new log): each user counts once.
    std::set<uint64_t> seen;
    for (const LoggedUser& user : record->run.users) {
      if (user.done && seen.insert(user.record).second) run.lowered.push_back(user);
    }
    std::set<std::pair<std::string, std::string>> warned(record->warned.begin(),
                                                         record->warned.end());
    run.warned = uint32_t(warned.size());
    history.push_back(std::move(run));
  }
  return history;
}

}  // namespace

std::vector<RunHistory> ReadRunHistory(Host* host, const BbsIdentity& bbs) {
  LogReader reader;
  SameBbs same(host, bbs);
  for (const std::string_view name : {kOldRunLogFile, kRunLogFile}) {
    FileHandle file;
    const int error = FileHandle::TryOpen(host, std::string(name), OpenMode::kReadOnly, &file);
    if (error == ENOENT) continue;
    if (error != 0) throw Error::Failure(error, "opening", std::string(name));
    reader.Read(&file, same);
    file.Close();
  }
  return HistoryOf(&reader);
}

RunLogState ReadRunLog(Host* host, const BbsIdentity& bbs, int32_t today_day, bool with_history) {
  FileHandle file;
  RunLogState state;
  if (!OpenLogToRead(host, &file)) return state;
  LogReader reader;
  SameBbs same(host, bbs);
  reader.Read(&file, same);
  file.Close();
  if (with_history) state.history = HistoryOf(&reader);
  for (RunRecord* record : reader.InOrder()) {
    // Users an undo restored were lowered by nobody: no summary names them.
    std::vector<LoggedUser>& users = record->run.users;
    users.erase(std::remove_if(users.begin(), users.end(),
                               [record](const LoggedUser& user) {
                                 return record->history.restored.count(user.record) != 0;
                               }),
                users.end());
    // In the order the run posted them: batch by batch (where its area
    // ended), and in walk order within a batch.
    std::vector<OpenIntent> open;
    for (auto& [number, intent] : record->open_notices) open.push_back(intent);
    for (auto& [number, intent] : record->open_warnings) open.push_back(intent);
    std::sort(open.begin(), open.end(), [](const OpenIntent& a, const OpenIntent& b) {
      return a.at != b.at ? a.at < b.at : a.record < b.record;
    });
    state.open.insert(state.open.end(), open.begin(), open.end());
    for (size_t i = 0; i < record->warned.size(); ++i) {
      const auto& [name, rego] = record->warned[i];
      if (DayOfRegoText(rego) >= today_day) {
        state.warned.emplace(record->warned_records[i], name, rego);
      }
    }
    if (!record->summary_done && !record->run.users.empty()) {
      PendingRun run = record->run;
      run.warned.clear();
      run.intent = record->summary_intent;
      state.pending.push_back(std::move(run));
    }
    if (!record->warnings_done && !record->warned.empty()) {
      PendingRun run = record->run;
      run.users.clear();
      for (const auto& [name, rego] : record->warned) run.warned.push_back(name);
      run.intent = record->warnings_intent;
      state.pending_warnings.push_back(std::move(run));
    }
  }
  return state;
}

std::vector<std::string> NamesLowered(const PendingRun& run, UserFiles* user_files) {
  std::vector<std::string> names;
  for (const LoggedUser& user : run.users) {
    if (user.done) {
      // The journal says so: whatever became of the record since (a pack,
      // a renewal, an edit), this run lowered the user.
      names.push_back(user.name.substr(0, UserRecord::kNameCapacity));
      continue;
    }
    UserRecord record;
    UserExtRecord ext;
    if (!user_files->ReadPair(user.record, &record, &ext)) continue;
    if (record.Name() == user.name.substr(0, UserRecord::kNameCapacity) &&
        record.Security() == user.new_level) {
      names.push_back(record.Name());
    }
  }
  return names;
}

RunLog::RunLog(Host* host, const LocalTime& start, long pid)
    : host_(host),
      file_(FileHandle::Open(host, std::string(kRunLogFile), OpenMode::kOpenOrCreateNoLink)) {
  const uint64_t size = file_.Size();
  created_ = size == 0;
  if (size > 0) {
    std::array<uint8_t, 2> last{};
    const size_t got = file_.Read(size >= 2 ? size - 2 : 0, last);
    end_torn_line_ = !(got == 2 && last[0] == '\r' && last[1] == '\n');
  }
  // Held while the log is open: a rotation by another run (of another BBS
  // that shares the log) waits until no run has it open.
  file_.TryLockShared();
  // "R" and the start's digits, then the process: R20261222102031-4711.
  id_ = "R";
  AppendDecimal(&id_, uint64_t(start.year), 4, '0');
  for (const int part : {start.month, start.day, start.hour, start.minute, start.second}) {
    AppendDecimal(&id_, uint64_t(part), 2, '0');
  }
  id_ += '-';
  AppendDecimal(&id_, uint64_t(pid));
}

void RunLog::Add(std::string_view event) {
  BeginLine();
  gathered_ += event;
  gathered_ += kLineEnd;
}

void RunLog::BeginLine() {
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
    stamp_ += id_;
    stamp_ += ' ';
    stamp_time_ = now;
  }
  gathered_ += stamp_;
}

void RunLog::AddUserLine(std::string_view event, uint64_t record,
                         std::initializer_list<std::pair<std::string_view, uint64_t>> numbers,
                         std::string_view name) {
  BeginLine();
  gathered_ += event;
  gathered_ += " record=";
  AppendDecimal(&gathered_, record);
  for (const auto& [key, value] : numbers) {
    gathered_ += ' ';
    gathered_ += key;
    gathered_ += '=';
    AppendDecimal(&gathered_, value);
  }
  gathered_ += " name=";
  AppendEscaped(&gathered_, name);
  gathered_ += kLineEnd;
}

void RunLog::Flush() {
  if (gathered_.empty()) return;
  // Whole lines, one write: lines of two runs never interleave.
  file_.Append(std::span(reinterpret_cast<const uint8_t*>(gathered_.data()), gathered_.size()));
  gathered_.clear();
}

void RunLog::Sync() {
  Flush();
  file_.Sync();
  if (created_) {
    // A log this run made is there after a power cut only once its
    // directory is synced.
    if (const int error = host_->SyncDirectoryOf(kRunLogFile); error != 0) {
      throw Error::Failure(error, "syncing the directory of", std::string(kRunLogFile));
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

void RunLog::Start(const std::string& bbs_dir, const BbsIdentity& bbs, uint16_t drop_level,
                   uint16_t only_level, uint16_t user_area, uint16_t sysop_area, uint16_t warn_days,
                   const std::string& undo) {
  // The home is one field: its blanks are escaped too.
  std::string home;
  for (const char c : EscapeLogText(bbs.host_path)) {
    if (c == ' ') {
      home += "%20";
    } else {
      home += c;
    }
  }
  Add("start L=" + DecimalText(drop_level) + " E=" + DecimalText(only_level) +
      " U=" + DecimalText(user_area) + " S=" + DecimalText(sysop_area) +
      " W=" + DecimalText(warn_days) + (undo.empty() ? "" : " undo=" + undo) + " bbs=" + bbs.Key() +
      " home=" + home + " dir=" + EscapeLogText(bbs_dir));
}

void RunLog::NoticeIntent(uint64_t record, std::string_view name, uint16_t old_level,
                          uint16_t new_level, uint16_t area, uint64_t at) {
  AddUserLine("notice", record,
              {{"old", old_level}, {"new", new_level}, {"area", area}, {"at", at}}, name);
}

void RunLog::PostedBatch(uint16_t area, uint64_t at, uint16_t first, size_t count) {
  Add("posted area=" + DecimalText(area) + " at=" + DecimalText(at) +
      " first=" + DecimalText(first) + " count=" + DecimalText(count));
}

void RunLog::LoweredBatch(uint16_t area, uint64_t at) {
  Add("lowered area=" + DecimalText(area) + " at=" + DecimalText(at));
}

void RunLog::Lowered(uint64_t record, std::string_view name, uint16_t area, uint16_t message,
                     uint16_t old_level) {
  AddUserLine("lowered", record, {{"area", area}, {"msg", message}, {"old", old_level}}, name);
}

void RunLog::RestoreIntent(const std::string& covers, uint64_t record, std::string_view name,
                           uint16_t from, uint16_t to) {
  AddUserLine("restore covers=" + covers, record, {{"from", from}, {"to", to}}, name);
}

void RunLog::Restored(const std::string& covers, uint64_t record, std::string_view name) {
  AddUserLine("restored covers=" + covers, record, {}, name);
}

void RunLog::Unrestored(const std::string& covers, uint64_t record, std::string_view name,
                        std::string_view why) {
  Add("unrestored covers=" + covers + " record=" + DecimalText(record) +
      " why=" + std::string(why) + " name=" + EscapeLogText(name));
}

void RunLog::Undone(const std::string& covers, uint16_t area, uint16_t message, size_t names) {
  Add("undone covers=" + covers + " area=" + DecimalText(area) + " msg=" + DecimalText(message) +
      " names=" + DecimalText(names));
}

void RunLog::WarningIntent(uint64_t record, std::string_view name, const std::string& rego,
                           uint16_t area, uint64_t at) {
  Add("warning record=" + DecimalText(record) + " rego=" + rego + " area=" + DecimalText(area) +
      " at=" + DecimalText(at) + " name=" + EscapeLogText(name));
}

void RunLog::Warned(uint64_t record, std::string_view name, const std::string& rego, uint16_t area,
                    uint16_t message) {
  Add("warned record=" + DecimalText(record) + " rego=" + rego + " area=" + DecimalText(area) +
      " msg=" + DecimalText(message) + " name=" + EscapeLogText(name));
}

void RunLog::Dropped(uint64_t record, std::string_view name, std::string_view why) {
  Add("dropped record=" + DecimalText(record) + " why=" + std::string(why) +
      " name=" + EscapeLogText(name));
}

void RunLog::SysopIntent(std::string_view kind, const std::string& covers, uint16_t area,
                         uint64_t at, size_t names) {
  Add(std::string(kind) + " covers=" + covers + " area=" + DecimalText(area) +
      " at=" + DecimalText(at) + " names=" + DecimalText(names));
}

void RunLog::Summary(uint16_t area, uint16_t message, size_t names, const std::string& covers) {
  Add("summary area=" + DecimalText(area) + " msg=" + DecimalText(message) +
      " names=" + DecimalText(names) + " covers=" + covers);
}

void RunLog::WarningSummary(uint16_t area, uint16_t message, size_t names,
                            const std::string& covers) {
  Add("warnsummary area=" + DecimalText(area) + " msg=" + DecimalText(message) +
      " names=" + DecimalText(names) + " covers=" + covers);
}

void RunLog::NoSummary(const std::string& covers) { Add("nosummary covers=" + covers); }

void RunLog::Locked(uint64_t record, std::string_view name) {
  Add("locked record=" + DecimalText(record) + " name=" + EscapeLogText(name));
}

void RunLog::End(uint32_t lowered) { Add("end lowered=" + DecimalText(lowered) + " done"); }

void RunLog::EndOnError(uint32_t lowered, int status, std::string_view why) noexcept {
  if (!file_.is_open()) return;  // closed already: the failure was its close
  try {
    // What was gathered goes first: lines of effects already made.
    Add("end lowered=" + DecimalText(lowered) + " status=" + DecimalText(uint64_t(status)) + " " +
        EscapeLogText(why));
    Sync();
  } catch (...) {
  }
}

bool RotateRunLog(Host* host, uint64_t threshold, int32_t today_day) {
  FileHandle log;
  if (!OpenLogToRead(host, &log)) return false;
  // No other run may have the log open (each holds a shared lock while it
  // does): its lines would go to the log this one replaces.
  if (log.Size() <= threshold || !log.TryLockExclusive()) {
    log.Close();
    return false;
  }
  // What still matters, of every BBS that writes to this log.
  LogReader reader;
  reader.Read(&log, [](std::string_view) { return true; });
  std::set<std::string> carried_runs;
  for (RunRecord* record : reader.InOrder()) {
    bool future_warning = false;
    for (const auto& [name, rego] : record->warned) {
      future_warning |= DayOfRegoText(rego) >= today_day;
    }
    if (!record->open_notices.empty() || !record->open_warnings.empty() ||
        (!record->summary_done && !record->run.users.empty()) ||
        (!record->warnings_done && !record->warned.empty()) || future_warning) {
      carried_runs.insert(record->run.id);
    }
  }
  std::string carried;
  ForEachLogLine(&log, [&](std::string_view line) {
    const std::optional<ParsedLine> parsed = Parse(line);
    if (!parsed) return;
    std::string_view owner = parsed->id;
    if (const std::optional<std::string_view> covers = Field(parsed->fields, "covers")) {
      owner = *covers;
    }
    if (carried_runs.count(std::string(owner)) == 0) return;
    carried.append(line);
    carried.append(kLineEnd);
  });
  const std::string new_path(kNewRunLogFile), old_path(kOldRunLogFile), path(kRunLogFile);
  {
    FileHandle fresh = FileHandle::Open(host, new_path, OpenMode::kReplace);
    fresh.Append(std::span(reinterpret_cast<const uint8_t*>(carried.data()), carried.size()));
    fresh.Sync();
    fresh.Close();
  }
  // The old log goes on the end of QUORVANE.OLD, the archive of every line
  // (what quorvane-inspect runs reads), made durable; then the new log
  // takes the name in one step. A power cut at any point leaves
  // QUORVANE.LOG whole, old or new; one between the two steps leaves the
  // old lines twice in the archive, which its readers take once.
  {
    FileHandle archive = FileHandle::Open(host, old_path, OpenMode::kOpenOrCreateNoLink);
    std::vector<uint8_t> block(64 * 1024);
    for (uint64_t offset = 0;;) {
      const size_t got = log.Read(offset, block);
      if (got == 0) break;
      archive.Append(std::span<const uint8_t>(block.data(), got));
      offset += got;
    }
    archive.Sync();
    archive.Close();
  }
  if (const int error = host->Rename(new_path, path); error != 0) {
    throw Error::Failure(error, "renaming", new_path);
  }
  if (const int error = host->SyncDirectoryOf(path); error != 0) {
    throw Error::Failure(error, "syncing the directory of", path);
  }
  log.Close();
  return true;
}

}  // namespace quorvane
