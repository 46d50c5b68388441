// The journal's writer and reader. The format, the write-ahead order and
// what each reader makes of each kind of line: doc/journal.md.
#include "bbsdata/run_log.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>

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

// The fields of a line, split once: at most kMostFields "key=value" pairs,
// the last of which (a name or a directory) may run to the end of the line.
// Kept as offsets into the line (no line of ours is longer than
// kLongestLine), so that a parsed line is small and cheap to hand on.
class FieldList {
 public:
  static constexpr size_t kMostFields = 16;
  FieldList() = default;
  explicit FieldList(std::string_view fields) : text_(fields) {
    size_t at = 0;
    while (at < fields.size() && count_ < kMostFields) {
      size_t end = fields.find(' ', at);
      if (end == std::string_view::npos) end = fields.size();
      const std::string_view field = fields.substr(at, end - at);
      const size_t equals = field.find('=');
      if (equals != std::string_view::npos && equals > 0) {
        entries_[count_++] = Entry{uint16_t(at), uint16_t(equals), uint16_t(end - at - equals - 1)};
        // A name or a directory runs to the end of the line and may hold
        // blanks and "key=" of its own: no field is looked for inside it.
        const std::string_view key = field.substr(0, equals);
        if (key == "name" || key == "dir") break;
      }
      at = end + 1;
    }
  }
  std::optional<std::string_view> Find(std::string_view key, bool to_end) const {
    for (size_t i = 0; i < count_; ++i) {
      if (KeyOf(entries_[i]) == key) {
        return to_end ? text_.substr(entries_[i].at + entries_[i].key_size + 1)
                      : ValueOf(entries_[i]);
      }
    }
    return std::nullopt;
  }
  std::string_view text() const { return text_; }
  // Each field in turn, as visit(key, value).
  template <typename Visit>
  void ForEach(Visit visit) const {
    for (size_t i = 0; i < count_; ++i) visit(KeyOf(entries_[i]), ValueOf(entries_[i]));
  }

 private:
  static_assert(kLongestLine <= UINT16_MAX);
  struct Entry {
    uint16_t at, key_size, value_size;  // the field's offset in text_, its parts' sizes
  };
  std::string_view KeyOf(const Entry& entry) const { return text_.substr(entry.at, entry.key_size); }
  std::string_view ValueOf(const Entry& entry) const {
    return text_.substr(entry.at + entry.key_size + 1, entry.value_size);
  }

  std::string_view text_;
  std::array<Entry, kMostFields> entries_{};
  size_t count_ = 0;
};

std::optional<std::string_view> Field(const FieldList& fields, std::string_view key,
                                      bool to_end = false) {
  return fields.Find(key, to_end);
}

std::optional<uint64_t> Number(std::optional<std::string_view> text) {
  return text ? ReadDecimal(*text) : std::nullopt;
}

std::optional<uint16_t> Word(std::optional<std::string_view> text) {
  const std::optional<uint64_t> value = Number(text);
  if (!value || *value > 65535) return std::nullopt;
  return uint16_t(*value);
}

// Hands every whole line of a file to visit, where it lies in the
// reader's block (see LineEnds::kLogLines).
template <typename Visit>
void ForEachLogLine(FileHandle* file, Visit visit) {
  LineReader reader(file, LineEnds::kLogLines, kLongestLine);
  for (std::string_view line; reader.Next(&line);) visit(line);
}

std::span<const uint8_t> Bytes(const std::string& text) {
  return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace

std::optional<LineKind> LineKindOf(std::string_view word) {
  // The kinds by the letter they begin with, so that a word is compared
  // with the two or three that may be it, not with all of them.
  struct Starts {
    uint8_t first[26] = {}, count[26] = {};
    LineKind kinds[kLineKindCount] = {};
  };
  static constexpr Starts kStarts = [] {
    Starts starts;
    uint8_t at = 0;
    for (char letter = 'a'; letter <= 'z'; ++letter) {
      starts.first[letter - 'a'] = at;
      for (size_t i = 0; i < kLineKindCount; ++i) {
        if (kLineWords[i][0] == letter) starts.kinds[at++] = LineKind(i);
      }
      starts.count[letter - 'a'] = uint8_t(at - starts.first[letter - 'a']);
    }
    return starts;
  }();
  if (word.empty() || word[0] < 'a' || word[0] > 'z') return std::nullopt;
  const size_t letter = size_t(word[0] - 'a');
  for (size_t i = kStarts.first[letter]; i < size_t(kStarts.first[letter] + kStarts.count[letter]);
       ++i) {
    if (LineWord(kStarts.kinds[i]) == word) return kStarts.kinds[i];
  }
  return std::nullopt;
}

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
  LineKind kind;
  std::string_view word;  // the kind as written
  FieldList fields;
};

std::optional<ParsedLine> Parse(std::string_view line) {
  // "YYYY-MM-DD HH:MM:SS RUN KIND FIELDS"
  if (line.size() < 22 || !IsStamp(line.substr(0, 19)) || line[19] != ' ') return std::nullopt;
  std::string_view rest = line.substr(20);
  const size_t blank = rest.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  ParsedLine parsed{};
  parsed.stamp = line.substr(0, 19);
  parsed.id = rest.substr(0, blank);
  rest.remove_prefix(blank + 1);
  const size_t word_end = rest.find(' ');
  parsed.word = rest.substr(0, word_end);
  const std::optional<LineKind> kind = LineKindOf(parsed.word);
  if (!kind) return std::nullopt;
  parsed.kind = *kind;
  parsed.fields = FieldList(word_end == std::string_view::npos ? std::string_view()
                                                               : rest.substr(word_end + 1));
  return parsed;
}

// The day number of a RegoDate as the journal writes it, MM-DD-YYYY; -1
// when it is none.
int32_t DayOfRegoText(std::string_view text) {
  if (text.size() != 10 || text[2] != '-' || text[5] != '-') return -1;
  const std::optional<uint64_t> month = Number(text.substr(0, 2));
  const std::optional<uint64_t> day = Number(text.substr(3, 2));
  const std::optional<uint64_t> year = Number(text.substr(6, 4));
  if (!month || !day || !year) return -1;
  return DayNumber(CivilDate{int32_t(*year), int32_t(*month), int32_t(*day)});
}

// What the journal says of one run, line by line.
struct RunRecord {
  // Its settings; run.users: every user it lowered, in order. Its id and
  // start are history's, given to a copy by Pending.
  PendingRun run;
  RunHistory history;
  // Intents by record number, open until done or dropped.
  std::map<uint64_t, OpenIntent> open_notices, open_warnings;
  std::set<uint64_t> lowered_records;  // who is in run.users already
  // How many of run.users a summary (or a nosummary) has settled: a user
  // whose level a later redo writes is owed a summary of its own.
  size_t users_summarized = 0;
  std::optional<OpenSysopIntent> summary_intent;
  std::vector<std::pair<std::string, std::string>> warned;  // name, rego, of every warning
  size_t warned_summarized = 0;
  std::optional<OpenSysopIntent> warnings_intent;
  size_t order = 0;

  PendingRun Pending() const {
    PendingRun pending = run;
    pending.id = history.id;
    pending.started = history.started;
    return pending;
  }
};

// What a night still needs of one run: the one rule that the redo, the
// owed messages, the rotation and inspect share.
struct Needs {
  std::vector<OpenIntent> open;          // in the order the run posted them
  std::vector<LoggedUser> unsummarized;  // lowered and named by no summary yet
  std::vector<std::string> unreported;   // warned, and in no warnings' message yet
  bool future_warning = false;           // a warning whose RegoDate is to come
  bool restore_begun = false;            // an undo's restore intent not yet settled
  // Restored or left alone by an undo, and in no Restored message yet.
  std::vector<LoggedUser> restored_untold, left_alone_untold;
  bool Any() const {
    return !open.empty() || !unsummarized.empty() || !unreported.empty() || future_warning ||
           restore_begun || !restored_untold.empty() || !left_alone_untold.empty();
  }
};

Needs NeedsOf(const RunRecord& record, int32_t today_day) {
  Needs needs;
  for (const auto& [number, intent] : record.open_notices) needs.open.push_back(intent);
  for (const auto& [number, intent] : record.open_warnings) needs.open.push_back(intent);
  // Batch by batch (where its area ended), and in walk order within one.
  std::sort(needs.open.begin(), needs.open.end(), [](const OpenIntent& a, const OpenIntent& b) {
    return a.at != b.at ? a.at < b.at : a.record < b.record;
  });
  // Users an undo restored were lowered by nobody: no summary names them.
  for (size_t i = record.users_summarized; i < record.run.users.size(); ++i) {
    const LoggedUser& user = record.run.users[i];
    if (record.history.restored.count(user.record) == 0) needs.unsummarized.push_back(user);
  }
  for (size_t i = record.warned_summarized; i < record.warned.size(); ++i) {
    needs.unreported.push_back(record.warned[i].first);
  }
  for (const auto& [name, rego] : record.warned) {
    needs.future_warning |= DayOfRegoText(rego) >= today_day;
  }
  const RunHistory& history = record.history;
  needs.restore_begun = !history.restore_begun.empty();
  for (const LoggedUser& user : record.run.users) {
    if (!user.done || history.reported.count(user.record) != 0) continue;
    if (history.restored.count(user.record) != 0) {
      needs.restored_untold.push_back(user);
    } else if (history.left_alone.count(user.record) != 0) {
      needs.left_alone_untold.push_back(user);
    }
  }
  return needs;
}

// What a ran line tells of its run (all but its id and start), from its
// fields (the text after its kind), read in one pass without splitting
// them first: the oldest runs are listed from these alone, a line each.
// Returns its full= (0 when it has none).
uint64_t ReadRanFields(std::string_view fields, RunHistory* history) {
  RunHistory told;
  told.id = std::move(history->id);
  told.started = std::move(history->started);
  *history = std::move(told);
  history->archived = true;
  uint64_t full = 0;
  // "key=value" fields, one blank between; a value's digits read as it is
  // passed (a value of other bytes, or of more digits than 64 bits hold,
  // counts 0).
  const size_t size = fields.size();
  for (size_t i = 0; i < size;) {
    const size_t key_at = i;
    while (i < size && fields[i] != '=' && fields[i] != ' ') ++i;
    if (i == key_at) {
      while (i < size && fields[i] != ' ') ++i;  // "=…" is no field
    }
    if (i == size || fields[i] == ' ') {
      ++i;
      continue;
    }
    const std::string_view key = fields.substr(key_at, i - key_at);
    const size_t value_at = ++i;
    uint64_t number = 0;
    bool digits = true;
    for (; i < size && fields[i] != ' '; ++i) {
      const unsigned digit = unsigned(uint8_t(fields[i])) - unsigned('0');
      digits = digits && digit <= 9;
      number = number * 10 + digit;
    }
    const std::string_view value = fields.substr(value_at, i - value_at);
    ++i;
    if (!digits || value.empty() || value.size() > 19) number = 0;
    const uint16_t word = number > 65535 ? 0 : uint16_t(number);
    const bool one = value == "1";
    // Each key known by its first letter and its length.
    switch (key[0]) {
      case 'L':
        if (key.size() == 1) history->drop_level = word;
        break;
      case 'E':
        if (key.size() == 1) history->only_level = word;
        break;
      case 'U':
        if (key.size() == 1) history->user_area = word;
        break;
      case 'S':
        if (key.size() == 1) history->sysop_area = word;
        break;
      case 'W':
        if (key.size() == 1) history->warn_days = word;
        break;
      case 'l':
        if (key == "lowered") history->lowered_count = uint32_t(number);
        break;
      case 'w':
        if (key == "warned") history->warned = uint32_t(number);
        break;
      case 's':
        if (key == "status") history->status = int(number);
        break;
      case 'e':
        if (key == "ended") history->ended = one;
        break;
      case 'u':
        if (key == "undone") {
          history->undone = one;
        } else if (key == "undo") {
          history->undo_run = one;
        }
        break;
      case 'r':
        if (key == "restored") history->put_back = uint32_t(number);
        break;
      case 'f':
        if (key == "full") full = number;
        break;
    }
  }
  return full;
}

void ReadRanLine(const ParsedLine& line, RunHistory* history) {
  ReadRanFields(line.fields.text(), history);
}

// Reads lines into the runs they tell of: one handler per kind of line,
// each returning the run whose line it is (the run a settling line covers),
// or nullptr for a line of no run of ours.
class LogReader {
 public:
  // Every run, or (KeepOnly) those whose start line keep accepts.
  LogReader() = default;
  void KeepOnly(std::function<bool(std::string_view)> keep) { keep_ = std::move(keep); }

  // Takes one line. *covers_added, when given, is set to the run a line of
  // the version before settles though it does not say so (a redo of that
  // version wrote its own id): the line that says so has " covers=RUN"
  // after its kind.
  RunRecord* Take(std::string_view text, std::string* covers_added = nullptr) {
    const std::optional<ParsedLine> line = Parse(text);
    if (!line) return nullptr;
    covers_added_ = covers_added;
    if (covers_added_ != nullptr) covers_added_->clear();
    return (this->*kHandlers[size_t(line->kind)])(*line);
  }

  const std::vector<RunRecord*>& InOrder() const { return order_; }
  // Whether an undone line covered a run the reader never read of.
  bool UndoneUnread(std::string_view id) const {
    return undone_unread_.find(id) != undone_unread_.end();
  }

  RunRecord* Find(std::string_view id) {
    const auto it = by_id_.find(id);
    return it == by_id_.end() ? nullptr : it->second;
  }

 private:
  using Handler = RunRecord* (LogReader::*)(const ParsedLine&);
  static const Handler kHandlers[kLineKindCount];

  // The run a line settles: the one it names in covers=, else its own.
  RunRecord* Covered(const ParsedLine& line) {
    const std::optional<std::string_view> covers = Field(line.fields, "covers");
    return Find(covers ? *covers : line.id);
  }

  // The run whose intent for record a settling line of a user settles: the
  // one it names in covers=; else its own run when that has the intent;
  // else (a redo of the version before) the oldest run with that intent.
  RunRecord* SettledBy(const ParsedLine& line, uint64_t record) {
    if (const std::optional<std::string_view> covers = Field(line.fields, "covers")) {
      return Find(*covers);
    }
    RunRecord* own = Find(line.id);
    const auto holds = [record](const RunRecord* run) {
      return run->open_notices.count(record) != 0 || run->open_warnings.count(record) != 0;
    };
    if (own == nullptr || holds(own)) return own;
    for (RunRecord* run : order_) {
      if (run != own && holds(run)) {
        if (covers_added_ != nullptr) *covers_added_ = run->history.id;
        return run;
      }
    }
    return own;
  }

  RunRecord* OnJournal(const ParsedLine&) { return nullptr; }

  RunRecord* OnStart(const ParsedLine& line) {
    if (RunRecord* known = Find(line.id)) return known;  // the same line again
    const FieldList& fields = line.fields;
    const std::optional<std::string_view> dir = Field(fields, "dir", true);
    const std::optional<uint16_t> drop = Word(Field(fields, "L"));
    const std::optional<uint16_t> user_area = Word(Field(fields, "U"));
    const std::optional<uint16_t> sysop_area = Word(Field(fields, "S"));
    if (!dir || !drop || !user_area || !sysop_area) return nullptr;
    if (keep_ && !keep_(fields.text())) return nullptr;
    RunRecord& record = Add(line);
    record.run.drop_level = *drop;
    record.run.user_area = *user_area;
    record.run.sysop_area = *sysop_area;
    record.run.warn_days = Word(Field(fields, "W")).value_or(0);
    RunHistory& history = record.history;
    history.drop_level = *drop;
    history.only_level = Word(Field(fields, "E")).value_or(0);
    history.user_area = *user_area;
    history.sysop_area = *sysop_area;
    history.warn_days = record.run.warn_days;
    history.undo_run = Field(fields, "undo").has_value();
    return &record;
  }

  RunRecord* OnRan(const ParsedLine& line) {
    if (RunRecord* known = Find(line.id)) return known;
    if (keep_ && !keep_(line.fields.text())) return nullptr;
    RunRecord& record = Add(line);
    ReadRanLine(line, &record.history);
    record.run.drop_level = record.history.drop_level;
    record.run.user_area = record.history.user_area;
    record.run.sysop_area = record.history.sysop_area;
    record.run.warn_days = record.history.warn_days;
    return &record;
  }

  RunRecord* OnIntent(const ParsedLine& line) {
    RunRecord* record = Find(line.id);
    const std::optional<uint64_t> number = Number(Field(line.fields, "record"));
    const std::optional<std::string_view> name = Field(line.fields, "name", true);
    const std::optional<uint16_t> area = Word(Field(line.fields, "area"));
    const std::optional<uint64_t> at = Number(Field(line.fields, "at"));
    if (record == nullptr || !number || !name || !area || !at) return nullptr;
    OpenIntent intent;
    intent.run = record->history.id;
    intent.started = record->history.started;
    intent.sysop_area = record->run.sysop_area;
    intent.warn_days = record->run.warn_days;
    intent.record = *number;
    intent.name = UnescapeLogText(*name);
    intent.warning = line.kind == LineKind::kWarning;
    intent.rego = std::string(Field(line.fields, "rego").value_or(""));
    intent.area = *area;
    intent.at = *at;
    if (!intent.warning) {
      const std::optional<uint16_t> old_level = Word(Field(line.fields, "old"));
      const std::optional<uint16_t> new_level = Word(Field(line.fields, "new"));
      intent.old_level = old_level.value_or(record->history.only_level);
      intent.new_level = new_level.value_or(record->run.drop_level);
      intent.levels_of_its_run = intent.old_level == record->history.only_level &&
                                 intent.new_level == record->run.drop_level;
    }
    (intent.warning ? record->open_warnings : record->open_notices)[*number] = intent;
    return record;
  }

  // "posted area=3 at=41 first=42 count=9": the batch whose intents say
  // at=41 is on the disk as messages 42 to 50 in walk order (a warning is
  // then done, a notice owes its level). "posted record=R msg=M": one
  // notice, in logs of the version before batches.
  RunRecord* OnPosted(const ParsedLine& line) {
    RunRecord* record = Find(line.id);
    if (record == nullptr) return nullptr;
    const FieldList& fields = line.fields;
    if (const std::optional<uint64_t> number = Number(Field(fields, "record"))) {
      const auto it = record->open_notices.find(*number);
      const std::optional<uint16_t> message = Word(Field(fields, "msg"));
      if (it != record->open_notices.end() && message) it->second.posted = *message;
      return record;
    }
    const std::optional<uint16_t> area = Word(Field(fields, "area"));
    const std::optional<uint64_t> at = Number(Field(fields, "at"));
    const std::optional<uint64_t> first = Number(Field(fields, "first"));
    const std::optional<uint64_t> count = Number(Field(fields, "count"));
    if (!area || !at || !first || !count) return record;
    std::vector<OpenIntent*> batch;
    for (auto* intents : {&record->open_notices, &record->open_warnings}) {
      for (auto& [number, intent] : *intents) {
        if (intent.area == *area && intent.at == *at) batch.push_back(&intent);
      }
    }
    if (batch.size() != *count) return record;  // not this batch's line
    std::sort(batch.begin(), batch.end(),
              [](const OpenIntent* a, const OpenIntent* b) { return a->record < b->record; });
    std::vector<uint64_t> warned;
    for (size_t i = 0; i < batch.size(); ++i) {
      batch[i]->posted = uint16_t(*first + i);
      if (batch[i]->warning) {
        record->warned.emplace_back(batch[i]->name, batch[i]->rego);
        warned.push_back(batch[i]->record);
      }
    }
    for (const uint64_t number : warned) record->open_warnings.erase(number);
    return record;
  }

  // "lowered area=3 at=41": every posted notice of that batch has its level
  // on the disk. "lowered [covers=RUN] record=R ...": one user's, written by
  // a redo (or by a run of the version before batches).
  RunRecord* OnLowered(const ParsedLine& line) {
    const FieldList& fields = line.fields;
    const std::optional<uint64_t> number = Number(Field(fields, "record"));
    if (!number) {
      RunRecord* record = Find(line.id);
      const std::optional<uint16_t> area = Word(Field(fields, "area"));
      const std::optional<uint64_t> at = Number(Field(fields, "at"));
      if (record == nullptr || !area || !at) return record;
      for (auto it = record->open_notices.begin(); it != record->open_notices.end();) {
        const OpenIntent& intent = it->second;
        if (intent.area == *area && intent.at == *at && intent.posted != 0) {
          AddLowered(record, LoggedUser{intent.record, intent.name, intent.new_level, true,
                                        intent.old_level, intent.rego, intent.area, intent.posted,
                                        std::nullopt});
          it = record->open_notices.erase(it);
        } else {
          ++it;
        }
      }
      return record;
    }
    return OnLoweredUser(line, *number, true);
  }

  RunRecord* OnLowering(const ParsedLine& line) {
    const std::optional<uint64_t> number = Number(Field(line.fields, "record"));
    return number ? OnLoweredUser(line, *number, false) : nullptr;
  }

  RunRecord* OnLoweredUser(const ParsedLine& line, uint64_t number, bool done) {
    RunRecord* record = SettledBy(line, number);
    const std::optional<std::string_view> name = Field(line.fields, "name", true);
    if (record == nullptr || !name) return record;
    const auto it = record->open_notices.find(number);
    const uint16_t level = it != record->open_notices.end()
                               ? it->second.new_level
                               : Word(Field(line.fields, "new")).value_or(record->run.drop_level);
    const uint16_t old = Word(Field(line.fields, "old")).value_or(record->history.only_level);
    LoggedUser user{number,
                    UnescapeLogText(*name),
                    level,
                    done,
                    old,
                    std::string(Field(line.fields, "rego").value_or("")),
                    Word(Field(line.fields, "area")).value_or(0),
                    Word(Field(line.fields, "msg")).value_or(0),
                    Number(Field(line.fields, "moved"))};
    if (it != record->open_notices.end()) {
      if (user.rego.empty()) user.rego = it->second.rego;
      record->open_notices.erase(it);
    }
    AddLowered(record, std::move(user));
    return record;
  }

  RunRecord* OnWarned(const ParsedLine& line) {
    const std::optional<uint64_t> number = Number(Field(line.fields, "record"));
    if (!number) return nullptr;
    RunRecord* record = SettledBy(line, *number);
    const std::optional<std::string_view> name = Field(line.fields, "name", true);
    const std::optional<std::string_view> rego = Field(line.fields, "rego");
    if (record == nullptr || !name || !rego) return record;
    record->open_warnings.erase(*number);
    record->warned.emplace_back(UnescapeLogText(*name), std::string(*rego));
    return record;
  }

  RunRecord* OnDropped(const ParsedLine& line) {
    const std::optional<uint64_t> number = Number(Field(line.fields, "record"));
    if (!number) return nullptr;
    RunRecord* record = SettledBy(line, *number);
    if (record == nullptr) return nullptr;
    record->open_notices.erase(*number);
    record->open_warnings.erase(*number);
    return record;
  }

  RunRecord* OnSysopIntent(const ParsedLine& line) {
    RunRecord* covered = Covered(line);
    const std::optional<uint16_t> area = Word(Field(line.fields, "area"));
    const std::optional<uint64_t> at = Number(Field(line.fields, "at"));
    if (covered == nullptr || !area || !at) return covered;
    const OpenSysopIntent intent{*area, *at};
    switch (line.kind) {
      case LineKind::kSumIntent:
        covered->summary_intent = intent;
        break;
      case LineKind::kWSumIntent:
        covered->warnings_intent = intent;
        break;
      default:
        covered->history.undo_intent = intent;
    }
    return covered;
  }

  // A summary settles the users lowered before it; a warnings' message the
  // warnings given before it.
  RunRecord* OnSysopPosted(const ParsedLine& line) {
    RunRecord* covered = Covered(line);
    if (covered == nullptr) {
      // An undo of a run told only by a ran line the reader passed over.
      const std::optional<std::string_view> covers = Field(line.fields, "covers");
      if (line.kind == LineKind::kUndone && covers) undone_unread_.emplace(*covers);
      return nullptr;
    }
    switch (line.kind) {
      case LineKind::kWarnSummary:
        covered->warned_summarized = covered->warned.size();
        covered->warnings_intent.reset();
        break;
      case LineKind::kUndone: {
        // The Restored message names every user settled so far; the run is
        // undone once none of its users is left to restore (one whose
        // record was locked is put back by a later undo).
        RunHistory& history = covered->history;
        history.undo_intent.reset();
        history.undone = true;
        for (const LoggedUser& user : covered->run.users) {
          if (!user.done) continue;
          const bool restored = history.restored.count(user.record) != 0;
          if (restored || history.left_alone.count(user.record) != 0) {
            history.reported.insert(user.record);
          } else {
            history.undone = false;
          }
        }
        break;
      }
      default:  // summary, nosummary
        covered->users_summarized = covered->run.users.size();
        covered->summary_intent.reset();
    }
    return covered;
  }

  RunRecord* OnLocked(const ParsedLine& line) { return Find(line.id); }

  RunRecord* OnRestoring(const ParsedLine& line) {
    RunRecord* covered = Covered(line);
    const std::optional<uint64_t> number = Number(Field(line.fields, "record"));
    if (line.kind == LineKind::kRestored && number) {
      // The undo that wrote it counts it among those it put back, whether
      // or not this reader holds the run it undid (one that has left the
      // journal for the archive).
      if (RunRecord* undo = Find(line.id); undo != nullptr && undo != covered) {
        ++undo->history.put_back;
      }
    }
    if (covered == nullptr || !number) return covered;
    RunHistory& history = covered->history;
    switch (line.kind) {
      case LineKind::kRestore:
        history.restore_begun.insert(*number);
        break;
      case LineKind::kRestored:
        history.restore_begun.erase(*number);
        history.restored.insert(*number);
        // Where the undo found the user, when a pack had moved him.
        if (const std::optional<uint64_t> moved = Number(Field(line.fields, "moved"))) {
          for (LoggedUser& user : covered->run.users) {
            if (user.record == *number) user.moved = *moved;
          }
        }
        break;
      default:  // unrestored
        history.restore_begun.erase(*number);
        history.left_alone[*number] = std::string(Field(line.fields, "why").value_or("changed"));
    }
    return covered;
  }

  RunRecord* OnEnd(const ParsedLine& line) {
    RunRecord* record = Find(line.id);
    if (record == nullptr) return nullptr;
    record->history.ended = true;
    const std::optional<uint64_t> status = Number(Field(line.fields, "status"));
    record->history.status = status ? int(*status) : 0;
    // "lowered=N status=S the error": the words after the status.
    const std::string_view text = line.fields.text();
    if (const size_t at = text.find(" status="); status && at != std::string_view::npos) {
      const size_t words = text.find(' ', at + 1);
      if (words != std::string_view::npos) {
        record->history.reason = UnescapeLogText(text.substr(words + 1));
      }
    }
    return record;
  }

  RunRecord& Add(const ParsedLine& line) {
    RunRecord& record = records_.emplace_back();
    record.history.id = std::string(line.id);
    record.history.started = std::string(line.stamp);
    record.order = order_.size();
    order_.push_back(&record);
    // The key views the record's own id: a deque never moves its elements.
    by_id_.emplace(record.history.id, &record);
    return record;
  }

  // A user lowered, once however often its line is read.
  static void AddLowered(RunRecord* record, LoggedUser user) {
    if (!record->lowered_records.insert(user.record).second) return;
    record->run.users.push_back(std::move(user));
  }

  std::function<bool(std::string_view)> keep_;
  std::deque<RunRecord> records_;  // as first read; the pointers stay valid
  std::unordered_map<std::string_view, RunRecord*> by_id_;
  std::vector<RunRecord*> order_;  // as first read
  std::set<std::string, std::less<>> undone_unread_;
  std::string* covers_added_ = nullptr;
};

// In the order of LineKind.
const LogReader::Handler LogReader::kHandlers[kLineKindCount] = {
    &LogReader::OnJournal,     &LogReader::OnStart,       &LogReader::OnIntent,
    &LogReader::OnIntent,      &LogReader::OnPosted,      &LogReader::OnLowered,
    &LogReader::OnLowering,    &LogReader::OnWarned,      &LogReader::OnDropped,
    &LogReader::OnSysopIntent, &LogReader::OnSysopPosted, &LogReader::OnSysopIntent,
    &LogReader::OnSysopPosted, &LogReader::OnSysopPosted, &LogReader::OnLocked,
    &LogReader::OnRestoring,   &LogReader::OnRestoring,   &LogReader::OnRestoring,
    &LogReader::OnSysopIntent, &LogReader::OnSysopPosted, &LogReader::OnEnd,
    &LogReader::OnRan};

// The line as the journal keeps it: with " covers=RUN" after its kind when
// the reader found the run it settles.
std::string Resolved(std::string_view line, const std::string& covers_added) {
  std::string out;
  if (covers_added.empty()) {
    out.assign(line);
  } else {
    const std::optional<ParsedLine> parsed = Parse(line);
    const size_t after_word = size_t(parsed->word.data() - line.data()) + parsed->word.size();
    out.assign(line.substr(0, after_word));
    out += " covers=" + covers_added;
    out.append(line.substr(after_word));
  }
  return out;
}

// The decision of which BBS a start line of the version before names,
// each spelling looked up once: by identity (bbs=DEVICE:INODE), or, in
// older lines, by its directory.
class SameBbs {
 public:
  SameBbs(Host* host, const BbsIdentity& bbs) : host_(host), bbs_(bbs) {}
  bool operator()(std::string_view text) {
    const FieldList fields(text);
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

// What stands at a path: nothing, a journal (its first line the journal
// line), or another file (a log of the version before).
enum class Found { kNothing, kJournal, kOther };

Found OpenToRead(Host* host, const std::string& path, FileHandle* file) {
  if (const int error = FileHandle::TryOpen(host, path, OpenMode::kReadOnly, file); error != 0) {
    if (IsNotFound(error)) return Found::kNothing;
    // Any other failure must stop the run: the journal may hold what is owed.
    FailToOpen(host, error, path, OpenMode::kReadOnly);
  }
  std::array<uint8_t, 160> head{};
  const size_t got = file->Read(0, head);
  const std::string_view text(reinterpret_cast<const char*>(head.data()), got);
  const std::optional<ParsedLine> first = Parse(text.substr(0, text.find('\r')));
  return first && first->kind == LineKind::kJournal ? Found::kJournal : Found::kOther;
}

// Every line of the files a reader of the journal reads, in order: the
// archive (when with_archive) and the journal; before the journal is
// adopted, this BBS's lines of the logs of the version before (archive and
// log both, whatever with_archive says: adoption carries both), each line
// once (a rotation of that version left lines in both files). visit(line,
// owner) gets each line that belongs to a run of ours, as the journal
// keeps it, and the reader that took it.
template <typename Visit>
void ReadJournal(Host* host, const Journal& journal, bool with_archive, LogReader* reader,
                 Visit visit) {
  FileHandle log, archive;
  // Both opened before either is read: a rotation between the two opens
  // would leave the lines of the journal it replaced in neither.
  const Found at_log = OpenToRead(host, journal.log(), &log);
  const Found at_archive =
      with_archive ? OpenToRead(host, journal.archive(), &archive) : Found::kNothing;
  std::string covers;
  if (at_log == Found::kJournal) {
    for (FileHandle* file : {&archive, &log}) {
      if (file == &archive && at_archive != Found::kJournal) continue;
      ForEachLogLine(file, [&](std::string_view line) {
        if (RunRecord* owner = reader->Take(line, &covers)) visit(line, covers, owner);
      });
    }
    return;
  }
  log.Close();
  archive.Close();
  // The version before: its files in the current directory (which may be
  // this very directory), archive first, and of their runs only this BBS's.
  reader->KeepOnly(SameBbs(host, journal.bbs));
  std::unordered_set<std::string> seen;
  for (const std::string& path :
       {std::string(kWorkingDirectoryArchive), std::string(kWorkingDirectoryLog), journal.archive(),
        journal.log()}) {
    FileHandle file;
    if (OpenToRead(host, path, &file) != Found::kOther) continue;
    ForEachLogLine(&file, [&](std::string_view line) {
      if (!seen.emplace(line).second) return;
      if (RunRecord* owner = reader->Take(line, &covers)) visit(line, covers, owner);
    });
  }
}

// The journal line that heads a journal, an archive and a new journal.
std::string JournalLine(Host* host, const Journal& journal) {
  std::string line = StampText(host->Now());
  line += " - ";
  line += LineWord(LineKind::kJournal);
  if (!journal.sign.empty()) line += " sign=" + journal.sign;
  line += " home=";
  for (const char c : EscapeLogText(journal.bbs.host_path)) {
    if (c == ' ') {
      line += "%20";
    } else {
      line += c;
    }
  }
  line += kLineEnd;
  return line;
}

// Writes text whole to QUORVANE.NEW, makes it durable and gives it the name
// to in one step, that name made durable too.
void ReplaceWhole(Host* host, const Journal& journal, const std::string& to,
                  const std::string& text) {
  const std::string fresh_path = journal.fresh();
  FileHandle fresh = FileHandle::Open(host, fresh_path, OpenMode::kReplace);
  fresh.Append(Bytes(text));
  fresh.Sync();
  fresh.Close();
  if (const int error = host->Rename(fresh_path, to); error != 0) {
    throw Error::Failure(error, "renaming " + fresh_path + " to", to);
  }
  if (const int error = host->SyncDirectoryOf(to); error != 0) {
    throw Error::Failure(error, "syncing the directory of", to);
  }
}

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
  std::string line = history.started + " " + history.id + " ";
  line += LineWord(LineKind::kRan);
  line += " L=" + DecimalText(history.drop_level) + " E=" + DecimalText(history.only_level) +
          " U=" + DecimalText(history.user_area) + " S=" + DecimalText(history.sysop_area) +
          " W=" + DecimalText(history.warn_days) + " lowered=" + DecimalText(lowered) +
          " warned=" + DecimalText(warned_count) + " ended=" + (history.ended ? "1" : "0") +
          " status=" + DecimalText(uint64_t(history.status)) +
          " undone=" + (history.undone ? "1" : "0") + " undo=" + (history.undo_run ? "1" : "0");
  if (history.undo_run) line += " restored=" + DecimalText(history.put_back);
  if (full > 0) line += " full=" + DecimalText(full);
  line += kLineEnd;
  return line;
}

// The history of the runs a reader has read, taken from it.
std::vector<RunHistory> HistoryOf(LogReader* reader) {
  std::vector<RunHistory> history;
  history.reserve(reader->InOrder().size());
  for (RunRecord* record : reader->InOrder()) {
    RunHistory run = std::move(record->history);
    if (!run.archived) {
      for (const LoggedUser& user : record->run.users) {
        if (user.done) run.lowered.push_back(user);
      }
      run.lowered_count = uint32_t(run.lowered.size());
      std::set<std::pair<std::string, std::string>> warned(record->warned.begin(),
                                                           record->warned.end());
      run.warned = uint32_t(warned.size());
      std::set<std::string> named;
      for (const auto& [name, rego] : record->warned) {
        if (named.insert(name).second) run.warned_names.push_back(name);
      }
    }
    history.push_back(std::move(run));
  }
  return history;
}

}  // namespace

bool RunLogState::WasWarned(const std::string& name, uint16_t rego_date) const {
  return warned.count({name, RegoDateText(rego_date)}) != 0;
}

namespace {

// Runs by id, looked up by the views a line's head gives.
struct IdHash {
  using is_transparent = void;
  size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
};
template <typename Value>
using IdMap = std::unordered_map<std::string, Value, IdHash, std::equal_to<>>;

// A set of run ids whose texts are kept in blocks of their own, so that
// adding one costs no allocation of its own.
class IdSet {
 public:
  IdSet() { ids_.reserve(4096); }
  bool Has(std::string_view id) const { return ids_.find(id) != ids_.end(); }
  void Add(std::string_view id) {
    if (blocks_.empty() || blocks_.back().size() + id.size() > blocks_.back().capacity()) {
      blocks_.emplace_back().reserve(std::max<size_t>(kBlock, id.size()));
    }
    std::string& block = blocks_.back();
    const size_t at = block.size();
    block += id;  // within its capacity: the views of earlier ids stay valid
    if (!ids_.insert(std::string_view(block).substr(at, id.size())).second) block.resize(at);
  }

 private:
  static constexpr size_t kBlock = 16 * 1024;
  std::deque<std::string> blocks_;
  std::unordered_set<std::string_view> ids_;
};

// What the start of a line tells without its fields split: its stamp, the
// run that wrote it, its kind, and the run it belongs to (the run its
// covers= names, which follows the kind where a line has one, else its
// own). nullopt for a line that is none of ours.
struct LineHead {
  std::string_view stamp, id, owner;
  LineKind kind;
};

std::optional<LineHead> HeadOf(std::string_view line) {
  if (line.size() < 22 || line[19] != ' ') return std::nullopt;
  const size_t id_end = line.find(' ', 20);
  if (id_end == std::string_view::npos) return std::nullopt;
  const size_t word_end = line.find(' ', id_end + 1);
  const std::optional<LineKind> kind = LineKindOf(line.substr(
      id_end + 1, word_end == std::string_view::npos ? std::string_view::npos
                                                     : word_end - id_end - 1));
  if (!kind) return std::nullopt;
  LineHead head{line.substr(0, 19), line.substr(20, id_end - 20), {}, *kind};
  head.owner = head.id;
  constexpr std::string_view kCovers = "covers=";
  if (word_end != std::string_view::npos && line.substr(word_end + 1, kCovers.size()) == kCovers) {
    const size_t from = word_end + 1 + kCovers.size();
    const size_t end = line.find(' ', from);
    head.owner = line.substr(from, end == std::string_view::npos ? std::string_view::npos
                                                                 : end - from);
  }
  return head;
}

// The lines of file[begin, end) from the last to the first, read a block at
// a time; the bytes after the last line end (a line torn by a power cut)
// and a line too long to be ours are passed over. JumpTo passes over the
// lines before the last one handed down to an offset, without reading
// them.
class BackwardLines {
 public:
  BackwardLines(FileHandle* file, uint64_t begin, uint64_t end)
      : file_(file), begin_(begin), at_(end), end_torn_(true) {}

  // The line before the last one handed (without its CR LF), and where it
  // starts in the file; false once begin is reached.
  bool Previous(std::string_view* line, uint64_t* start) {
    for (;;) {
      // buffer_ holds the file's bytes [at_, at_ + buffer_.size()): what
      // lies before the last line handed and is not handed yet.
      if (end_torn_) {
        // Up to the last CR LF: the bytes after it are no whole line.
        const size_t crlf = buffer_.rfind(kLineEnd);
        if (crlf != std::string::npos) {
          buffer_.resize(crlf + 2);
          end_torn_ = false;
        } else if (at_ == begin_ || buffer_.size() > kLongestLine + 2) {
          buffer_.clear();  // no line end at all, or a line too long to be ours
          if (at_ == begin_) return false;
          if (!ReadBefore()) return false;
          continue;
        } else if (!ReadBefore()) {
          return false;
        } else {
          continue;
        }
      }
      if (buffer_.size() < 2) {
        if (at_ == begin_) return false;
        if (!ReadBefore()) return false;
        continue;
      }
      // buffer_ ends in the CR LF of the line to hand; it starts after the
      // CR LF before, or at begin.
      const size_t before = buffer_.size() >= 4 ? buffer_.rfind(kLineEnd, buffer_.size() - 4)
                                                : std::string::npos;
      if (before == std::string::npos && at_ != begin_) {
        if (buffer_.size() > kLongestLine + 2) {
          // Inside a line too long to be ours: it is passed over whole.
          buffer_.clear();
          end_torn_ = true;
        }
        if (!ReadBefore()) return false;
        continue;
      }
      const size_t from = before == std::string::npos ? 0 : before + 2;
      held_.assign(buffer_, from, buffer_.size() - 2 - from);
      buffer_.resize(from);
      if (held_.size() > kLongestLine) continue;
      *line = held_;
      *start = at_ + from;
      return true;
    }
  }

  // Goes on from offset, a line's start before the last line handed: the
  // next line handed is the one that ends there. False, and nothing passed
  // over, when no line ends at offset (a count of bytes that is wrong).
  bool JumpTo(uint64_t offset) {
    const uint64_t now = at_ + buffer_.size();
    if (offset > now || offset < begin_) return false;
    if (offset == begin_) {
      buffer_.clear();
      at_ = begin_;
      return true;
    }
    if (offset >= at_ + 2) {
      if (buffer_.compare(size_t(offset - at_) - 2, 2, kLineEnd) != 0) return false;
      buffer_.resize(size_t(offset - at_));
      return true;
    }
    std::array<uint8_t, 2> crlf{};
    if (file_->Read(offset - 2, crlf) != 2 || crlf[0] != '\r' || crlf[1] != '\n') return false;
    buffer_.clear();
    at_ = offset;
    return true;
  }

 private:
  static constexpr size_t kBlock = 64 * 1024;

  // Puts the block before at_ in front of what buffer_ holds.
  bool ReadBefore() {
    if (at_ == begin_) return false;
    const size_t size = size_t(std::min<uint64_t>(kBlock, at_ - begin_));
    at_ -= size;
    // Read in place in front of what is held. A file that shrank under us
    // leaves NULs there, which no line of ours holds: the offsets stay the
    // file's.
    buffer_.insert(0, size, '\0');
    file_->Read(at_, std::span(reinterpret_cast<uint8_t*>(buffer_.data()), size));
    return true;
  }

  FileHandle* file_;
  uint64_t begin_;
  uint64_t at_;             // the file offset of buffer_'s first byte
  bool end_torn_;           // buffer_ may end inside a line: cut it at its last CR LF first
  std::string buffer_;
  std::string held_;        // the line handed, valid until the next call
};

// The lines of the runs ids from the archive, read backwards from its end
// until each run's start line (or the one line of a run told so) is
// reached, the blocks of other runs passed over: by id, oldest first.
std::map<std::string, std::vector<std::string>, std::less<>> LinesOfRuns(
    FileHandle* archive, uint64_t begin, std::set<std::string, std::less<>> ids) {
  std::map<std::string, std::vector<std::string>, std::less<>> found;
  BackwardLines lines(archive, begin, archive->Size());
  std::string_view text;
  uint64_t start = 0;
  while (!ids.empty() && lines.Previous(&text, &start)) {
    const std::optional<LineHead> head = HeadOf(text);
    if (!head) continue;
    const auto wanted = ids.find(head->owner);
    if (wanted == ids.end()) {
      if (head->kind == LineKind::kRan) {
        if (const std::optional<ParsedLine> ran = Parse(text)) {
          const uint64_t full = Number(Field(ran->fields, "full")).value_or(0);
          if (full > 0 && full <= start) lines.JumpTo(start - full);
        }
      }
      continue;
    }
    std::vector<std::string>& mine = found[*wanted];
    mine.emplace_back(text);
    // Its start line ends it; so does a ran line that follows no lines of
    // its run (a run an archive of the version before told in one line).
    bool whole = head->kind == LineKind::kStart && head->id == head->owner;
    if (head->kind == LineKind::kRan) {
      const std::optional<ParsedLine> ran = Parse(text);
      whole = !ran || !Field(ran->fields, "full").has_value();
    }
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

// The offset of the archive's second line: where its runs begin.
uint64_t AfterJournalLine(FileHandle* archive) {
  LineReader first(archive, LineEnds::kLogLines, kLongestLine);
  std::string_view line;
  first.Next(&line);
  return first.Offset();
}

// A run told in full by the archive: its lines, oldest first, and the
// journal's lines that settle something of it (an undo's), read as the
// journal's own reader reads them.
std::optional<RunHistory> RunOfLines(const std::vector<std::string>& lines,
                                     const std::vector<std::string>* later, std::string_view id) {
  LogReader one;
  for (const std::string& line : lines) one.Take(line);
  if (later != nullptr) {
    for (const std::string& line : *later) one.Take(line);
  }
  if (one.Find(id) == nullptr) return std::nullopt;
  for (RunHistory& run : HistoryOf(&one)) {
    if (run.id == id) return std::move(run);
  }
  return std::nullopt;
}

}  // namespace

void ForEachRunNewestFirst(Host* host, const Journal& journal,
                           const std::function<void(const RunHistory&)>& visit) {
  FileHandle log, archive;
  const Found at_log = OpenToRead(host, journal.log(), &log);
  const Found at_archive = OpenToRead(host, journal.archive(), &archive);
  if (at_log != Found::kJournal) {
    // Not adopted yet: the logs of the version before, read whole.
    log.Close();
    archive.Close();
    LogReader reader;
    ReadJournal(host, journal, true, &reader,
                [](std::string_view, const std::string&, RunRecord*) {});
    const std::vector<RunHistory> history = HistoryOf(&reader);
    for (auto it = history.rbegin(); it != history.rend(); ++it) visit(*it);
    return;
  }
  // The journal, read whole (a rotation keeps it small): its runs, and its
  // lines that belong to runs it does not hold (an undo of a run that has
  // left it), kept for when the archive tells that run.
  LogReader reader;
  std::map<std::string, std::vector<std::string>, std::less<>> later;
  ForEachLogLine(&log, [&](std::string_view line) {
    if (reader.Take(line) != nullptr) return;
    const std::optional<LineHead> head = HeadOf(line);
    if (head && head->owner != head->id && reader.Find(head->owner) == nullptr) {
      later[std::string(head->owner)].emplace_back(line);
    }
  });
  std::vector<RunHistory> told = HistoryOf(&reader);
  std::stable_sort(told.begin(), told.end(), [](const RunHistory& a, const RunHistory& b) {
    return a.started < b.started;
  });
  // The archive's runs come newest first as its lines are read backwards;
  // each of the journal's is handed before the first of them that did not
  // start after it.
  size_t left = told.size();
  const auto hand = [&](const RunHistory& run) {
    while (left > 0 && told[left - 1].started >= run.started) visit(told[--left]);
    visit(run);
  };
  if (at_archive == Found::kJournal) {
    // Each run's lines are gathered, newest first, until its start line;
    // a run older than the archive keeps in full is told by its ran line,
    // its lines passed over unread. A run the journal tells, or one told
    // already (appended again by a rotation a power cut undid), is passed
    // over wherever else its lines are.
    BackwardLines lines(&archive, AfterJournalLine(&archive), archive.Size());
    // A run that started before this day is older than the archive keeps
    // in full: its stamp's date, compared as text (YYYY-MM-DD sorts so).
    const CivilDate first_in_full =
        CivilDateOf(TodayDayNumber(host->Now()) - kArchiveDaysInFull);
    std::string in_full_from;
    AppendDate(&in_full_from, first_in_full.year, first_in_full.month, first_in_full.day,
               DateOrder::kYearFirst);
    IdMap<std::vector<std::string>> gathering;
    IdMap<uint32_t> put_back;  // undos told in full: their ran line's count
    IdSet handed;
    RunHistory run;  // a run told by its ran line: one, its strings' room kept from run to run
    std::string_view text;
    uint64_t start = 0;
    while (lines.Previous(&text, &start)) {
      const std::optional<LineHead> head = HeadOf(text);
      if (!head) continue;
      const bool told_already =
          reader.Find(head->owner) != nullptr || handed.Has(head->owner);
      if (head->kind == LineKind::kRan) {
        // "STAMP RUN ran FIELDS": its stamp checked, its fields read once.
        if (!IsStamp(head->stamp)) continue;
        const size_t fields_at = 20 + head->id.size() + 1 + LineWord(LineKind::kRan).size() + 1;
        const std::string_view fields =
            fields_at < text.size() ? text.substr(fields_at) : std::string_view();
        run.id.assign(head->id);
        run.started.assign(head->stamp);
        const uint64_t full = ReadRanFields(fields, &run);
        const bool block_before = full > 0 && full <= start;
        if (told_already || gathering.find(head->owner) != gathering.end()) {
          if (block_before && !told_already) continue;  // an older telling: its lines are gathered
          if (block_before) lines.JumpTo(start - full);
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
          if (block_before) lines.JumpTo(start - full);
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
  }
  while (left > 0) visit(told[--left]);
}

RunLogState ReadRunLog(Host* host, const Journal& journal, int32_t today_day) {
  LogReader reader;
  ReadJournal(host, journal, false, &reader,
              [](std::string_view, const std::string&, RunRecord*) {});
  RunLogState state;
  for (const RunRecord* record : reader.InOrder()) {
    if (record->history.archived) continue;
    Needs needs = NeedsOf(*record, today_day);
    state.open.insert(state.open.end(), needs.open.begin(), needs.open.end());
    for (size_t i = 0; i < record->warned.size(); ++i) {
      const auto& [name, rego] = record->warned[i];
      if (DayOfRegoText(rego) >= today_day) {
        state.warned.emplace(name, rego);
      }
    }
    if (!needs.unsummarized.empty()) {
      PendingRun run = record->Pending();
      run.users = std::move(needs.unsummarized);
      run.intent = record->summary_intent;
      state.pending.push_back(std::move(run));
    }
    if (!needs.restored_untold.empty() || !needs.left_alone_untold.empty()) {
      OwedRestore owed;
      owed.id = record->history.id;
      owed.started = record->history.started;
      owed.only_level = record->history.only_level;
      owed.sysop_area = record->history.sysop_area;
      owed.restored = std::move(needs.restored_untold);
      for (const LoggedUser& user : needs.left_alone_untold) {
        owed.left_alone.emplace_back(user.name, record->history.left_alone.at(user.record));
      }
      owed.intent = record->history.undo_intent;
      state.restores.push_back(std::move(owed));
    }
    if (!needs.unreported.empty()) {
      PendingRun run = record->Pending();
      run.users.clear();
      run.warned = std::move(needs.unreported);
      run.intent = record->warnings_intent;
      state.pending_warnings.push_back(std::move(run));
    }
  }
  return state;
}

bool AdoptWorkingDirectoryLog(Host* host, const Journal& journal, bool dry_run) {
  FileHandle probe;
  const Found found = OpenToRead(host, journal.log(), &probe);
  probe.Close();
  if (found == Found::kJournal) return false;
  // The journal's name is never given to a link's target, nor the link
  // replaced: a journal that is a link stops the run as its open would.
  if (const int error = host->CheckOpen(journal.log(), OpenMode::kOpenOrCreate);
      error == kLinkRefused) {
    throw Error::Failure(error, "opening", journal.log())
        .Because("the journal is " + journal.HostPath());
  }
  LogReader reader;
  std::string text = JournalLine(host, journal);
  bool any = found == Found::kOther;  // a file at the journal's place is replaced either way
  ReadJournal(host, journal, true, &reader,
              [&](std::string_view line, const std::string& covers, RunRecord*) {
                text += Resolved(line, covers);
                text += kLineEnd;
                any = true;
              });
  if (!any) return false;
  if (dry_run) {
    // The night's stops, met without writing: QUORVANE.NEW made anew, then
    // given the journal's name.
    if (const int error = host->CheckOpen(journal.fresh(), OpenMode::kReplace); error != 0) {
      throw Error::Failure(error, "creating", journal.fresh());
    }
    return true;
  }
  ReplaceWhole(host, journal, journal.log(), text);
  return true;
}

std::optional<Journal> JournalOf(Host* host, const std::string& user_base_dir,
                                 const ConstantRecord& constant) {
  const std::optional<BbsIdentity> bbs = IdentifyUserBase(host, user_base_dir);
  if (!bbs) return std::nullopt;
  return Journal{user_base_dir, *bbs, BbsSign(constant)};
}

std::optional<std::string> ForeignHome(Host* host, const Journal& journal,
                                       const std::string& path) {
  FileHandle file;
  if (const int error = FileHandle::TryOpen(host, path, OpenMode::kReadOnly, &file); error != 0) {
    if (IsNotFound(error)) return std::nullopt;
    // A directory at the archive's name is the rotation's to tell (it
    // fails, says so, and the night goes on); any other failure stops the
    // run, as reading the journal would.
    if (host->CheckDirectory(path) == 0) return std::nullopt;
    FailToOpen(host, error, path, OpenMode::kReadOnly);
  }
  std::array<uint8_t, 4096> head{};
  const size_t got = file.Read(0, head);
  const std::string_view text(reinterpret_cast<const char*>(head.data()), got);
  const std::optional<ParsedLine> line = Parse(text.substr(0, text.find('\r')));
  if (!line) return std::nullopt;
  const std::optional<std::string_view> home = Field(line->fields, "home");
  const std::optional<std::string_view> sign = Field(line->fields, "sign");
  // A journal line without a sign was written before journals bore one:
  // nothing tells whose it is, and it is taken as this BBS's, as it was.
  if (!home || !sign) return std::nullopt;
  const std::string other = UnescapeLogText(*home);
  if (other == journal.bbs.host_path || *sign == journal.sign) return std::nullopt;
  return other;
}

bool RotationDue(Host* host, const Journal& journal, uint64_t threshold) {
  FileHandle log;
  return OpenToRead(host, journal.log(), &log) == Found::kJournal && log.Size() > threshold;
}

void RotateRunLog(Host* host, const Journal& journal, int32_t today_day) {
  // The journal's lines, read whole: a rotation keeps it small.
  FileHandle log, archive;
  if (OpenToRead(host, journal.log(), &log) != Found::kJournal) return;
  const Found at_archive = OpenToRead(host, journal.archive(), &archive);
  std::vector<std::string> journal_lines;
  ForEachLogLine(&log, [&](std::string_view line) { journal_lines.emplace_back(line); });
  log.Close();
  // The runs its lines settle something of without holding them (an undo
  // of a run that has left it) are read back from the archive first, so
  // that what a night still needs of them is known, and carried.
  std::set<std::string, std::less<>> started, wanted;
  for (const std::string& line : journal_lines) {
    const std::optional<LineHead> head = HeadOf(line);
    if (head && (head->kind == LineKind::kStart || head->kind == LineKind::kRan)) {
      started.emplace(head->id);
    }
  }
  for (const std::string& line : journal_lines) {
    const std::optional<LineHead> head = HeadOf(line);
    if (head && head->owner != head->id && started.find(head->owner) == started.end()) {
      wanted.emplace(head->owner);
    }
  }
  std::map<std::string, std::vector<std::string>, std::less<>> from_archive;
  if (at_archive == Found::kJournal && !wanted.empty()) {
    from_archive = LinesOfRuns(&archive, AfterJournalLine(&archive), std::move(wanted));
  }
  // Every line by the run it belongs to, each once; those read back from
  // the archive first, and counted, for they are there already.
  struct Lines {
    std::vector<std::string> lines;
    std::unordered_set<std::string> seen;
    size_t in_archive = 0;
  };
  std::map<const RunRecord*, Lines> by_run;
  LogReader reader;
  std::string covers;
  const auto take = [&](std::string_view line, bool archived) {
    RunRecord* owner = reader.Take(line, &covers);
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
  // What a night still needs is carried into the new journal; every other
  // run leaves it for the archive: its lines not there yet, then its ran
  // line, appended. Nothing already in the archive is written again.
  std::string carried = JournalLine(host, journal), leaving;
  for (const RunRecord* record : reader.InOrder()) {
    const Lines& lines = by_run[record];
    if (!record->history.archived && NeedsOf(*record, today_day).Any()) {
      for (const std::string& line : lines.lines) {
        carried += line;
        carried += kLineEnd;
      }
      continue;
    }
    std::string block;
    for (size_t i = lines.in_archive; i < lines.lines.size(); ++i) {
      const std::optional<LineHead> head = HeadOf(lines.lines[i]);
      if (head && head->kind == LineKind::kRan) continue;  // told anew below
      block += lines.lines[i];
      block += kLineEnd;
    }
    if (block.empty()) continue;
    leaving += block;
    leaving += RanLine(*record, block.size());
  }
  // The archive first: until the journal is replaced, every line is in it
  // at least once, and a power cut between the two leaves the lines of the
  // runs that left in both, which its readers take once.
  if (!leaving.empty()) {
    if (at_archive != Found::kJournal) {
      // No archive yet (or a file of another sort at its name): made whole.
      archive.Close();
      ReplaceWhole(host, journal, journal.archive(), JournalLine(host, journal) + leaving);
    } else {
      archive.Close();
      FileHandle out = FileHandle::Open(host, journal.archive(), OpenMode::kExisting);
      // An append a power cut cut short may have torn its last line: it is
      // ended first, so that what leaves now starts a line of its own.
      const uint64_t size = out.Size();
      std::array<uint8_t, 2> end{};
      if (size >= 2 && (out.Read(size - 2, end) != 2 || end[0] != '\r' || end[1] != '\n')) {
        leaving.insert(0, kLineEnd);
      }
      out.Append(Bytes(leaving));
      out.Sync();
      out.Close();
    }
  }
  ReplaceWhole(host, journal, journal.log(), carried);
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

namespace {

// The last lines of the journal, 16 KiB, and of its archive where a run of
// the second start names can be there: only when a rotation made the
// journal anew in that very second (its journal line is stamped then), or
// the journal is new. Every other run of that second is still in the
// journal, so that a night reads the archive only on the night it rotates.
std::string NewestLines(Host* host, const Journal& journal, FileHandle* log,
                        const LocalTime& start) {
  constexpr uint64_t kTail = 16 * 1024;
  std::string tail;
  const auto read_tail = [&tail](FileHandle* file) {
    const uint64_t size = file->Size();
    const uint64_t from = size > kTail ? size - kTail : 0;
    std::string block(size_t(size - from), '\0');
    block.resize(
        file->Read(from, std::span(reinterpret_cast<uint8_t*>(block.data()), block.size())));
    tail += block;
    tail += '\n';
  };
  read_tail(log);
  const std::string second = StampText(start);
  std::array<char, 19> head{};
  const size_t got = log->Read(0, std::span(reinterpret_cast<uint8_t*>(head.data()), head.size()));
  if (got == head.size() && std::string_view(head.data(), head.size()) != second) return tail;
  FileHandle archive;
  if (const int error = FileHandle::TryOpen(host, journal.archive(), OpenMode::kReadOnly, &archive);
      error == 0) {
    read_tail(&archive);
  } else if (!IsNotFound(error) && host->CheckDirectory(journal.archive()) != 0) {
    // A directory there is the rotation's to tell; any other failure
    // stops the run, as reading the archive would.
    FailToOpen(host, error, journal.archive(), OpenMode::kReadOnly);
  }
  return tail;
}

}  // namespace

RunLog::RunLog(Host* host, const Journal& journal, const LocalTime& start, long pid)
    : host_(host), journal_(journal) {
  try {
    file_ = FileHandle::Open(host, journal.log(), OpenMode::kOpenOrCreate);
  } catch (Error& error) {
    throw std::move(error).Because("the journal is " + journal.HostPath());
  }
  const uint64_t size = file_.Size();
  created_ = size == 0;
  if (!created_) {
    std::array<uint8_t, 2> last{};
    const size_t got = file_.Read(size >= 2 ? size - 2 : 0, last);
    end_torn_line_ = !(got == 2 && last[0] == '\r' && last[1] == '\n');
  }
  // "R" and the start's digits, then the process: R20261222102031-4711.
  id_ = "R";
  AppendDecimal(&id_, uint64_t(start.year), 4, '0');
  for (const int part : {start.month, start.day, start.hour, start.minute, start.second}) {
    AppendDecimal(&id_, uint64_t(part), 2, '0');
  }
  id_ += '-';
  AppendDecimal(&id_, uint64_t(pid));
  // Two runs of one second may share a process number (each the first
  // process of its own container): a run whose id the newest lines of the
  // journal or its archive carry already takes the next free "-N" after it.
  // Only runs under the run lock write, so the newest lines are the runs
  // just before this one, and a run of this very second is among them.
  const std::string tail = NewestLines(host, journal, &file_, start);
  const auto taken = [&tail](const std::string& id) {
    return tail.find(" " + id + " ") != std::string::npos;
  };
  if (taken(id_)) {
    const std::string base = id_;
    for (uint64_t n = 2; taken(id_); ++n) {
      id_ = base + "-";
      AppendDecimal(&id_, n);
    }
  }
}

void RunLog::Add(LineKind kind, std::string_view fields) {
  BeginLine();
  gathered_ += LineWord(kind);
  if (!fields.empty()) {
    gathered_ += ' ';
    gathered_ += fields;
  }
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
    stamp_ += id_;
    stamp_ += ' ';
    stamp_time_ = now;
  }
  gathered_ += stamp_;
}

void RunLog::AddUserLine(LineKind kind, std::string_view covers, uint64_t record,
                         std::initializer_list<std::pair<std::string_view, uint64_t>> numbers,
                         std::string_view name, std::optional<uint64_t> moved,
                         std::string_view rego) {
  BeginLine();
  gathered_ += LineWord(kind);
  if (!covers.empty()) {
    gathered_ += " covers=";
    gathered_ += covers;
  }
  gathered_ += " record=";
  AppendDecimal(&gathered_, record);
  for (const auto& [key, value] : numbers) {
    gathered_ += ' ';
    gathered_ += key;
    gathered_ += '=';
    AppendDecimal(&gathered_, value);
  }
  if (moved) {
    gathered_ += " moved=";
    AppendDecimal(&gathered_, *moved);
  }
  if (!rego.empty()) {
    gathered_ += " rego=";
    gathered_ += rego;
  }
  gathered_ += " name=";
  AppendEscaped(&gathered_, name);
  gathered_ += kLineEnd;
}

void RunLog::Flush() {
  if (gathered_.empty()) return;
  // Whole lines, one write: a torn write costs only the last line.
  file_.Append(Bytes(gathered_));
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
  // The home is one field: its blanks are escaped too.
  std::string home;
  for (const char c : EscapeLogText(journal_.bbs.host_path)) {
    if (c == ' ') {
      home += "%20";
    } else {
      home += c;
    }
  }
  Add(LineKind::kStart, "L=" + DecimalText(drop_level) + " E=" + DecimalText(only_level) +
                            " U=" + DecimalText(user_area) + " S=" + DecimalText(sysop_area) +
                            " W=" + DecimalText(warn_days) + (undo.empty() ? "" : " undo=" + undo) +
                            " home=" + home + " dir=" + EscapeLogText(bbs_dir));
}

void RunLog::NoticeIntent(uint64_t record, std::string_view name, const std::string& rego,
                          uint16_t old_level, uint16_t new_level, uint16_t area, uint64_t at) {
  AddUserLine(LineKind::kNotice, "", record,
              {{"old", old_level}, {"new", new_level}, {"area", area}, {"at", at}}, name,
              std::nullopt, rego);
}

void RunLog::PostedBatch(uint16_t area, uint64_t at, uint16_t first, size_t count) {
  Add(LineKind::kPosted, "area=" + DecimalText(area) + " at=" + DecimalText(at) +
                             " first=" + DecimalText(first) + " count=" + DecimalText(count));
}

void RunLog::LoweredBatch(uint16_t area, uint64_t at) {
  Add(LineKind::kLowered, "area=" + DecimalText(area) + " at=" + DecimalText(at));
}

void RunLog::WarningIntent(uint64_t record, std::string_view name, const std::string& rego,
                           uint16_t area, uint64_t at) {
  Add(LineKind::kWarning, "record=" + DecimalText(record) + " rego=" + rego +
                              " area=" + DecimalText(area) + " at=" + DecimalText(at) +
                              " name=" + EscapeLogText(name));
}

void RunLog::Lowered(const std::string& covers, uint64_t record, std::optional<uint64_t> moved,
                     std::string_view name, const std::string& rego, uint16_t area,
                     uint16_t message, uint16_t old_level) {
  AddUserLine(LineKind::kLowered, covers, record,
              {{"area", area}, {"msg", message}, {"old", old_level}}, name, moved, rego);
}

void RunLog::Warned(const std::string& covers, uint64_t record, std::string_view name,
                    const std::string& rego, uint16_t area, uint16_t message) {
  Add(LineKind::kWarned, "covers=" + covers + " record=" + DecimalText(record) + " rego=" + rego +
                             " area=" + DecimalText(area) + " msg=" + DecimalText(message) +
                             " name=" + EscapeLogText(name));
}

void RunLog::Dropped(const std::string& covers, uint64_t record, std::string_view name,
                     std::string_view why) {
  Add(LineKind::kDropped, "covers=" + covers + " record=" + DecimalText(record) +
                              " why=" + std::string(why) + " name=" + EscapeLogText(name));
}

void RunLog::SysopIntent(LineKind kind, const std::string& covers, uint16_t area, uint64_t at,
                         size_t names) {
  Add(kind, "covers=" + covers + " area=" + DecimalText(area) + " at=" + DecimalText(at) +
                " names=" + DecimalText(names));
}

void RunLog::SysopPosted(LineKind kind, const std::string& covers, uint16_t area, uint16_t message,
                         size_t names) {
  Add(kind, "covers=" + covers + " area=" + DecimalText(area) + " msg=" + DecimalText(message) +
                " names=" + DecimalText(names));
}

void RunLog::NoSummary(const std::string& covers) { Add(LineKind::kNoSummary, "covers=" + covers); }

void RunLog::Locked(uint64_t record, std::string_view name) {
  Add(LineKind::kLocked, "record=" + DecimalText(record) + " name=" + EscapeLogText(name));
}

void RunLog::RestoreIntent(const std::string& covers, uint64_t record,
                           std::optional<uint64_t> moved, std::string_view name, uint16_t from,
                           uint16_t to) {
  AddUserLine(LineKind::kRestore, covers, record, {{"from", from}, {"to", to}}, name, moved);
}

void RunLog::Restored(const std::string& covers, uint64_t record, std::optional<uint64_t> moved,
                      std::string_view name) {
  AddUserLine(LineKind::kRestored, covers, record, {}, name, moved);
}

void RunLog::Unrestored(const std::string& covers, uint64_t record, std::string_view name,
                        std::string_view why) {
  Add(LineKind::kUnrestored, "covers=" + covers + " record=" + DecimalText(record) +
                                 " why=" + std::string(why) + " name=" + EscapeLogText(name));
}

void RunLog::End(uint32_t lowered) {
  Add(LineKind::kEnd, "lowered=" + DecimalText(lowered) + " done");
}

void RunLog::EndOnError(uint32_t lowered, int status, std::string_view why) noexcept {
  if (!file_.is_open()) return;  // closed already: the failure was its close
  try {
    // What was gathered goes first: lines of effects already made.
    Add(LineKind::kEnd, "lowered=" + DecimalText(lowered) +
                            " status=" + DecimalText(uint64_t(status)) + " " + EscapeLogText(why));
    Sync();
  } catch (...) {
  }
}

}  // namespace quorvane
