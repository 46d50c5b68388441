// Folding the journal's lines into runs.
#include "journal/fold.h"

#include <algorithm>

#include "bbsdata/dates.h"
#include "host/ascii.h"

namespace quorvane {

// Rebuilds in memory what runs did, from the log lines they left. LogReader::Take parses a line
// and hands it to the handler of its kind, which finds or adds a RunRecord and updates its open
// intents, users, warnings and undo sets. Lines must come in the order they were written, since an
// id that no start or ran line has added yet finds no record. NeedsOf derives from a record what
// is still owed and leaves the record as it was. HistoryOf moves the histories out of the reader,
// so it comes last; RunOfLines goes the whole way for one id.
Needs NeedsOf(const RunRecord& record, int32_t today_day) {
  Needs needs;
  // An intent is kept without its run's id and start (thousands are folded
  // and settled a night): they are its record's, given to those handed out.
  for (const auto* intents : {&record.open_notices, &record.open_warnings}) {
    for (const auto& [number, intent] : *intents) {
      OpenIntent& open = needs.open.emplace_back(intent);
      open.run = record.history.id;
      open.started = record.history.started;
    }
  }
  // Batch by batch (where its area ended), and in walk order within one.
  std::sort(needs.open.begin(), needs.open.end(), [](const OpenIntent& a, const OpenIntent& b) {
    // Notices and warnings were appended as two groups, though a batch may mix them, so the sort
    // brings each batch together: record 7 of the batch at 500 comes before record 3 of the batch
    // at 900.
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
    // One warned user whose RegoDate is today or later is enough to set it.
    needs.future_warning |= DayOfRegoText(rego) >= today_day;
  }
  const RunHistory& history = record.history;
  // Set while some restore line has neither its restored nor its unrestored line.
  needs.restore_begun = !history.restore_begun.empty();
  for (const LoggedUser& user : record.run.users) {
    // Only users whose lowering is done can be owed a word about an undo, and those an earlier
    // undone line covered have had it.
    if (!user.done || history.reported.count(user.record) != 0) continue;
    // Asked before left_alone, because a user left alone by one undo and restored by a later one
    // stands in both sets. One in neither set has not been settled by an undo and goes on neither
    // list.
    if (history.restored.count(user.record) != 0) {
      needs.restored_untold.push_back(user);
    } else if (history.left_alone.count(user.record) != 0) {
      needs.left_alone_untold.push_back(user);
    }
  }
  return needs;
}

// Fills history from the fields of a ran line, the one line that stands for a whole run. Fields
// may come in any order, unknown keys are passed over, and an absent key leaves its default.
// Returns the value of full=, or 0 without one.
uint64_t ReadRanFields(std::string_view fields, RunHistory* history) {
  // Starting from a fresh RunHistory clears whatever was there before; only the id and the start
  // are carried over, as they come from the line's head and not from these fields.
  RunHistory told;
  told.id = std::move(history->id);
  told.started = std::move(history->started);
  *history = std::move(told);
  history->archived = true;
  uint64_t full = 0;
  // "key=value" fields, one blank between; a value's digits read as it is
  // passed (a value of other bytes, or of more digits than 64 bits hold,
  // counts 0).
  const char* at = fields.data();
  const char* const end = at + fields.size();
  while (at < end) {
    const char* const key_at = at;
    while (at < end && *at != '=' && *at != ' ') ++at;
    if (at == key_at) {
      while (at < end && *at != ' ') ++at;  // "=…" is no field
    }
    // A word without '=' is no field: "abc L=10" passes over abc and goes on at L.
    if (at == end || *at == ' ') {
      ++at;
      continue;
    }
    // The key has at least one byte here, as a field that begins with '=' was skipped above, so
    // key[0] below can be read.
    const std::string_view key(key_at, size_t(at - key_at));
    const char* const value_at = ++at;
    uint64_t number = 0;
    bool digits = true;
    for (; at < end && *at != ' '; ++at) {
      // Unsigned, so that a byte below '0' wraps to a large number and one test against 9 catches
      // bytes on both sides of the digits.
      const unsigned digit = unsigned(uint8_t(*at)) - unsigned('0');
      digits = digits && digit <= 9;
      number = number * 10 + digit;
    }
    const size_t value_size = size_t(at - value_at);
    ++at;
    // Nineteen digits fit in 64 bits whatever they are (at most 9999999999999999999), while twenty
    // may not, so the length alone rules out a number that wrapped in the loop.
    if (!digits || value_size == 0 || value_size > 19) number = 0;
    // Levels, areas and days are 16 bits wide: a larger number becomes 0 rather than being cut to
    // its low bits.
    const uint16_t word = number > kWordMax ? 0 : uint16_t(number);
    // A flag is set by exactly "1"; "01" or "2" leaves it false.
    const bool one = value_size == 1 && *value_at == '1';
    // Each key known by its first letter and its length.
    switch (key[0]) {
      case 'L':
        if (key.size() == 1) history->settings.drop_level = word;
        break;
      case 'E':
        if (key.size() == 1) history->settings.only_level = word;
        break;
      case 'U':
        if (key.size() == 1) history->settings.user_area = word;
        break;
      case 'S':
        if (key.size() == 1) history->settings.sysop_area = word;
        break;
      case 'W':
        if (key.size() == 1) history->settings.warn_days = word;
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

// Returns the record the line concerned, or nullptr when the line does not parse or its handler
// has no record for it. *covers_added, when asked for, gets the id of the run SettledBy had to
// search for, and is empty after any other parsed line; Resolved takes it from there.
RunRecord* LogReader::Take(std::string_view text, std::string* covers_added) {
  const std::optional<ParsedLine> line = ParseLine(text);
  if (!line) return nullptr;
  covers_added_ = covers_added;
  // Cleared for each line, so that the id found for one line is not written into the next.
  if (covers_added_ != nullptr) covers_added_->clear();
  return (this->*kHandlers[size_t(line->kind)])(*line);
}

// The run a SysOp message or an undo line is about: the one named by covers=, or else the run that
// wrote the line.
RunRecord* LogReader::Covered(const ParsedLine& line) {
  const std::optional<std::string_view> covers = line.values.covers;
  return Find(covers ? *covers : line.id);
}

// Finds the run whose intent for this user record the line settles, as a run may finish what an
// earlier one left open. In order: the run named by covers=, the writing run if it holds such an
// intent, then the first other run in order_ that does. With no holder the line counts for its own
// run.
RunRecord* LogReader::SettledBy(const ParsedLine& line, uint64_t record) {
  if (const std::optional<std::string_view> covers = line.values.covers) {
    return Find(*covers);
  }
  RunRecord* own = Find(line.id);
  const auto holds = [record](const RunRecord* run) {
    return run->open_notices.count(record) != 0 || run->open_warnings.count(record) != 0;
  };
  // An unknown own run ends the search too: its line is not credited to another run.
  if (own == nullptr || holds(own)) return own;
  for (RunRecord* run : order_) {
    if (run != own && holds(run)) {
      // Noted so that the line can be written again with covers=, and its run then found without
      // this search.
      if (covers_added_ != nullptr) *covers_added_ = run->history.id;
      return run;
    }
  }
  return own;
}

// Opens a record from a start line. The directory, the drop level and both areas must be there;
// only_level and warn_days fall back to 0.
RunRecord* LogReader::OnStart(const ParsedLine& line) {
  if (RunRecord* known = Find(line.id)) return known;  // the same line again
  const std::optional<std::string_view> dir = line.values.dir;
  const std::optional<uint16_t> drop = WordOf(line.values.drop_level);
  const std::optional<uint16_t> user_area = WordOf(line.values.user_area);
  const std::optional<uint16_t> sysop_area = WordOf(line.values.sysop_area);
  if (!dir || !drop || !user_area || !sysop_area) return nullptr;
  // A run that keep_ turns down gets no record, so its later lines find nothing under its id.
  if (keep_ && !keep_(line)) return nullptr;
  RunRecord& record = Add(line);
  const RunSettings settings{*drop, WordOf(line.values.only_level).value_or(0), *user_area,
                             *sysop_area, WordOf(line.values.warn_days).value_or(0)};
  record.run.settings = settings;
  RunHistory& history = record.history;
  history.settings = settings;
  history.undo_run = line.values.undo.has_value();
  return &record;
}

// A run already known keeps what its own lines told, and the ran line changes nothing.
RunRecord* LogReader::OnRan(const ParsedLine& line) {
  if (RunRecord* known = Find(line.id)) return known;
  if (keep_ && !keep_(line)) return nullptr;
  RunRecord& record = Add(line);
  ReadRanFields(line.fields.text(), &record.history);
  // The settings are held twice, and handlers read both copies: OnIntent takes only_level from the
  // history and drop_level from the run.
  record.run.settings = record.history.settings;
  return &record;
}

// Opens the intent of a notice or a warning. It stays open until a posted, lowered, lowering,
// warned or dropped line settles it, and NeedsOf hands out those that remain.
RunRecord* LogReader::OnIntent(const ParsedLine& line) {
  RunRecord* record = Find(line.id);
  const std::optional<uint64_t> number = line.values.record;
  const std::optional<std::string_view> name = line.values.name;
  const std::optional<uint16_t> area = WordOf(line.values.area);
  const std::optional<uint64_t> at = line.values.at;
  if (record == nullptr || !number || !name || !area || !at) return nullptr;
  OpenIntent intent;  // its run and start are given by NeedsOf
  intent.settings = record->history.settings;
  intent.record = *number;
  intent.name = UnescapeLogText(*name);
  intent.warning = line.kind == LineKind::kWarning;
  intent.rego = std::string(line.values.rego.value_or(""));
  intent.area = *area;
  intent.at = *at;
  if (!intent.warning) {
    const std::optional<uint16_t> old_level = WordOf(line.values.old_level);
    const std::optional<uint16_t> new_level = WordOf(line.values.new_level);
    // A line may leave out levels equal to its run's settings: with only_level 20 and drop_level
    // 10, a notice without levels reads as 20 to 10, and levels_of_its_run is true.
    intent.old_level = old_level.value_or(record->history.settings.only_level);
    intent.new_level = new_level.value_or(record->run.settings.drop_level);
    intent.levels_of_its_run = intent.old_level == record->history.settings.only_level &&
                               intent.new_level == record->run.settings.drop_level;
  }
  (intent.warning ? record->open_warnings : record->open_notices)[*number] = std::move(intent);
  return record;
}

// Two forms. With a record number it gives one open notice its message number; without one it
// covers a whole batch, known by its area and at, whose messages are numbered on from first.
RunRecord* LogReader::OnPosted(const ParsedLine& line) {
  RunRecord* record = Find(line.id);
  if (record == nullptr) return nullptr;
  if (const std::optional<uint64_t> number = line.values.record) {
    const auto it = record->open_notices.find(*number);
    const std::optional<uint16_t> message = WordOf(line.values.message);
    if (it != record->open_notices.end() && message) it->second.posted = *message;
    return record;
  }
  const std::optional<uint16_t> area = WordOf(line.values.area);
  const std::optional<uint64_t> at = line.values.at;
  const std::optional<uint64_t> first = line.values.first;
  const std::optional<uint64_t> count = line.values.count;
  if (!area || !at || !first || !count) return record;
  std::vector<OpenIntent*> batch;
  for (auto* intents : {&record->open_notices, &record->open_warnings}) {
    for (auto& [number, intent] : *intents) {
      if (intent.area == *area && intent.at == *at) batch.push_back(&intent);
    }
  }
  // Numbers are given out by position, so a batch with one intent more or fewer than count would
  // give users the wrong messages; the intents then stay as they are.
  if (batch.size() != *count) return record;  // not this batch's line
  std::sort(batch.begin(), batch.end(),
            [](const OpenIntent* a, const OpenIntent* b) { return a->record < b->record; });
  std::vector<uint64_t> warned;
  for (size_t i = 0; i < batch.size(); ++i) {
    // Messages follow the order of the records: with first=101, records 4, 9 and 12 get 101, 102
    // and 103.
    batch[i]->posted = uint16_t(*first + i);
    // A warning is finished once posted, while a notice stays open until its user is lowered.
    if (batch[i]->warning) {
      record->warned.emplace_back(batch[i]->name, batch[i]->rego);
      warned.push_back(batch[i]->record);
    }
  }
  // Erased only now, since batch holds pointers into open_warnings that the loop above still
  // reads.
  for (const uint64_t number : warned) record->open_warnings.erase(number);
  return record;
}

// Without a record number the line settles a whole batch: the notices of that area and at which
// have a message become lowered users. With one it goes the way of a single user.
RunRecord* LogReader::OnLowered(const ParsedLine& line) {
  const std::optional<uint64_t> number = line.values.record;
  if (!number) {
    RunRecord* record = Find(line.id);
    const std::optional<uint16_t> area = WordOf(line.values.area);
    const std::optional<uint64_t> at = line.values.at;
    if (record == nullptr || !area || !at) return record;
    for (auto it = record->open_notices.begin(); it != record->open_notices.end();) {
      OpenIntent& intent = it->second;
      // A notice with no message number yet is not settled by the batch's line and stays open.
      if (intent.area == *area && intent.at == *at && intent.posted != 0) {
        // The intent is settled and erased: its texts move to the user.
        AddLowered(record, LoggedUser{intent.record, std::move(intent.name), intent.new_level, true,
                                      intent.old_level, std::move(intent.rego), intent.area,
                                      intent.posted, std::nullopt});
        it = record->open_notices.erase(it);
      } else {
        ++it;
      }
    }
    return record;
  }
  return OnLoweredUser(line, *number, true);
}

// Logs the user with done false: HistoryOf and the undo steps pass over such a user.
RunRecord* LogReader::OnLowering(const ParsedLine& line) {
  const std::optional<uint64_t> number = line.values.record;
  return number ? OnLoweredUser(line, *number, false) : nullptr;
}

RunRecord* LogReader::OnLoweredUser(const ParsedLine& line, uint64_t number, bool done) {
  // Must come before the intent is erased below, because the open intent is what leads SettledBy
  // to the run.
  RunRecord* record = SettledBy(line, number);
  const std::optional<std::string_view> name = line.values.name;
  if (record == nullptr || !name) return record;
  // The open notice decides the new level when there is one; without it the line's own new_level
  // counts, then the run's drop_level.
  const auto it = record->open_notices.find(number);
  const uint16_t level =
      it != record->open_notices.end()
          ? it->second.new_level
          : WordOf(line.values.new_level).value_or(record->run.settings.drop_level);
  const uint16_t old = WordOf(line.values.old_level).value_or(record->history.settings.only_level);
  LoggedUser user{number,
                  UnescapeLogText(*name),
                  level,
                  done,
                  old,
                  std::string(line.values.rego.value_or("")),
                  WordOf(line.values.area).value_or(0),
                  WordOf(line.values.message).value_or(0),
                  line.values.moved};
  if (it != record->open_notices.end()) {
    // A line without a RegoDate takes it from the notice, which has to be read before it is
    // erased.
    if (user.rego.empty()) user.rego = it->second.rego;
    record->open_notices.erase(it);
  }
  AddLowered(record, std::move(user));
  return record;
}

RunRecord* LogReader::OnWarned(const ParsedLine& line) {
  const std::optional<uint64_t> number = line.values.record;
  if (!number) return nullptr;
  RunRecord* record = SettledBy(line, *number);
  const std::optional<std::string_view> name = line.values.name;
  const std::optional<std::string_view> rego = line.values.rego;
  if (record == nullptr || !name || !rego) return record;
  // Erasing does nothing when the warning was already settled by its batch's posted line. The pair
  // is still added to warned, and HistoryOf counts equal pairs once.
  record->open_warnings.erase(*number);
  record->warned.emplace_back(UnescapeLogText(*name), std::string(*rego));
  return record;
}

// Closes the user's intents without adding him to the lowered or the warned.
RunRecord* LogReader::OnDropped(const ParsedLine& line) {
  const std::optional<uint64_t> number = line.values.record;
  if (!number) return nullptr;
  RunRecord* record = SettledBy(line, *number);
  if (record == nullptr) return nullptr;
  record->open_notices.erase(*number);
  record->open_warnings.erase(*number);
  return record;
}

// Remembers where a message to the SysOp was about to be posted. A later intent of the same kind
// replaces the earlier one, and the matching posted line clears it in OnSysopPosted.
RunRecord* LogReader::OnSysopIntent(const ParsedLine& line) {
  RunRecord* covered = Covered(line);
  const std::optional<uint16_t> area = WordOf(line.values.area);
  const std::optional<uint64_t> at = line.values.at;
  if (covered == nullptr || !area || !at) return covered;
  const OpenSysopIntent intent{*area, *at, std::string(line.stamp)};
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

RunRecord* LogReader::OnSysopPosted(const ParsedLine& line) {
  RunRecord* covered = Covered(line);
  if (covered == nullptr) return nullptr;
  switch (line.kind) {
    case LineKind::kWarnSummary:
      // A position in warned, which only grows at its end: the entries before it are reported, and
      // NeedsOf lists those from it on.
      covered->warned_summarized = covered->warned.size();
      covered->warnings_intent.reset();
      break;
    case LineKind::kUndone: {
      // The Restored message names every user settled so far; the run is
      // undone once none of its users is left to restore (one whose
      // record was locked is put back by a later undo).
      RunHistory& history = covered->history;
      history.undo_intent.reset();
      // Assumed true until the loop finds a user not settled. With three users lowered and one of
      // them neither restored nor left alone, two become reported and the run stays not undone
      // until a later undone line finds the third settled.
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
      // As with warnings, a position and not a flag: users lowered after this line are still owed
      // a summary.
      covered->users_summarized = covered->run.users.size();
      covered->summary_intent.reset();
  }
  return covered;
}

// Follows one user through an undo: restore marks him begun, and restored or unrestored ends that
// and says how it went.
RunRecord* LogReader::OnRestoring(const ParsedLine& line) {
  RunRecord* covered = Covered(line);
  const std::optional<uint64_t> number = line.values.record;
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
      if (const std::optional<uint64_t> moved = line.values.moved) {
        for (LoggedUser& user : covered->run.users) {
          if (user.record == *number) user.moved = *moved;
        }
      }
      break;
    default:  // unrestored
      history.restore_begun.erase(*number);
      // A reason that is missing or not known counts as kChanged.
      history.left_alone[*number] = WhyOf(line.values.why.value_or("")).value_or(Why::kChanged);
  }
  return covered;
}

// A missing status reads as 0. The reason is kept only when words follow the status.
RunRecord* LogReader::OnEnd(const ParsedLine& line) {
  RunRecord* record = Find(line.id);
  if (record == nullptr) return nullptr;
  record->history.ended = true;
  const std::optional<uint64_t> status = line.values.status;
  record->history.status = status ? int(*status) : 0;
  // "lowered=N status=S the error": the words after the status.
  const std::string_view text = line.fields.text();
  if (const size_t at = text.find(" status="); status && at != std::string_view::npos) {
    // The search starts past the blank that opens " status=", so it finds the one after the value:
    // "lowered=3 status=2 disk full" gives "disk full".
    const size_t words = text.find(' ', at + 1);
    if (words != std::string_view::npos) {
      record->history.reason = UnescapeLogText(text.substr(words + 1));
    }
  }
  return record;
}

// Both stamps come from the line that opened the run. The caller has made sure with Find that the
// id is new.
RunRecord& LogReader::Add(const ParsedLine& line) {
  RunRecord& record = records_.emplace_back();
  record.history.id = std::string(line.id);
  record.history.started = std::string(line.stamp);
  record.order = order_.size();
  order_.push_back(&record);
  // The key views the record's own id: a deque never moves its elements.
  by_id_.emplace(record.history.id, &record);
  return record;
}

// One entry for each user record in a run: a second line about the same record is dropped, so a
// repeated line does not count a user twice.
void LogReader::AddLowered(RunRecord* record, LoggedUser user) {
  if (!record->lowered_records.insert(user.record).second) return;
  record->run.users.push_back(std::move(user));
}

// Each kind's handler (ByKind: none can be left without one).
constinit const std::array<LogReader::Handler, kLineKindCount> LogReader::kHandlers =
    ByKind<LogReader::Handler>({
        {LineKind::kJournal, &LogReader::OnJournal},
        {LineKind::kStart, &LogReader::OnStart},
        {LineKind::kNotice, &LogReader::OnIntent},
        {LineKind::kWarning, &LogReader::OnIntent},
        {LineKind::kPosted, &LogReader::OnPosted},
        {LineKind::kLowered, &LogReader::OnLowered},
        {LineKind::kLowering, &LogReader::OnLowering},
        {LineKind::kWarned, &LogReader::OnWarned},
        {LineKind::kDropped, &LogReader::OnDropped},
        {LineKind::kSumIntent, &LogReader::OnSysopIntent},
        {LineKind::kSummary, &LogReader::OnSysopPosted},
        {LineKind::kWSumIntent, &LogReader::OnSysopIntent},
        {LineKind::kWarnSummary, &LogReader::OnSysopPosted},
        {LineKind::kNoSummary, &LogReader::OnSysopPosted},
        {LineKind::kLocked, &LogReader::OnLocked},
        {LineKind::kRestore, &LogReader::OnRestoring},
        {LineKind::kRestored, &LogReader::OnRestoring},
        {LineKind::kUnrestored, &LogReader::OnRestoring},
        {LineKind::kUndoIntent, &LogReader::OnSysopIntent},
        {LineKind::kUndone, &LogReader::OnSysopPosted},
        {LineKind::kEnd, &LogReader::OnEnd},
        {LineKind::kRan, &LogReader::OnRan},
    });

// Gives the line back with the run it settled written in. The line must be one that ParseLine
// accepts, as Take has found before. covers= goes straight after the kind's word: "lowered
// record=5" with the run A1 becomes "lowered covers=A1 record=5".
std::string Resolved(std::string_view line, const std::string& covers_added) {
  const std::optional<ParsedLine> parsed = ParseLine(line);
  if (covers_added.empty()) return LineOf(parsed->stamp, parsed->rest);
  // word is a view into rest, so the distance between their starts is the word's offset there.
  const size_t after_word = size_t(parsed->word.data() - parsed->rest.data()) + parsed->word.size();
  std::string rest(parsed->rest.substr(0, after_word));
  rest += " covers=" + covers_added;
  rest.append(parsed->rest.substr(after_word));
  return LineOf(parsed->stamp, rest);
}

// Empties the reader's histories into a list in the order of its runs, adding the totals a ran
// line would have carried.
std::vector<RunHistory> HistoryOf(LogReader* reader) {
  std::vector<RunHistory> history;
  history.reserve(reader->InOrder().size());
  for (RunRecord* record : reader->InOrder()) {
    // Takes the id along, which the reader's by_id_ keys view: Find must not be used on this
    // reader afterwards.
    RunHistory run = std::move(record->history);
    // An archived run has its counts from its ran line and no users to count here; counting would
    // set them to 0.
    if (!run.archived) {
      for (const LoggedUser& user : record->run.users) {
        if (user.done) run.lowered.push_back(user);
      }
      run.lowered_count = uint32_t(run.lowered.size());
      // Counts pairs of name and RegoDate: Ann warned twice for one date and once for another
      // counts 2 in warned, and stands once in warned_names.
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

// The history of one run from its own lines, then from later ones that may settle or undo it.
// Nothing is returned when no line opened a run with that id.
std::optional<RunHistory> RunOfLines(const std::vector<std::string>& lines,
                                     const std::vector<std::string>* later, std::string_view id) {
  LogReader one;
  for (const std::string& line : lines) one.Take(line);
  // Taken second, because a line that covers the run finds it only once its start line has been
  // read.
  if (later != nullptr) {
    for (const std::string& line : *later) one.Take(line);
  }
  // Asked before HistoryOf, which moves the ids out from under the reader's index.
  if (one.Find(id) == nullptr) return std::nullopt;
  for (RunHistory& run : HistoryOf(&one)) {
    if (run.id == id) return std::move(run);
  }
  return std::nullopt;
}

// Both name and date must match, so a user whose RegoDate changed since the warning counts as not
// warned.
bool RunLogState::WasWarned(const std::string& name, uint16_t rego_date) const {
  return warned.count({name, RegoDateText(rego_date)}) != 0;
}

}  // namespace quorvane
