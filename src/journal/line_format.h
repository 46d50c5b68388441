// The journal's lines: every kind of line, the one table the writer and
// the readers share, and how a line is taken apart. doc/journal.md
// describes each kind, its fields, who writes it and what each reader
// makes of it; a test holds kLineKeys against it.
#ifndef QUORVANE_JOURNAL_LINE_FORMAT_H_
#define QUORVANE_JOURNAL_LINE_FORMAT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/file_handle.h"

namespace quorvane {

// Every kind of line, in the order of doc/journal.md.
enum class LineKind {
  kJournal,      // the first line of a journal
  kStart,        // a run began
  kNotice,       // intent: a notice to post, its level to write
  kWarning,      // intent: a warning to post
  kPosted,       // a batch's messages are on the disk
  kLowered,      // a batch's levels, or one user's, are on the disk
  kLowering,     // the version before the journal: a level about to be written
  kWarned,       // a warning found posted by a redo
  kDropped,      // an intent given up
  kSumIntent,    // intent: the summary
  kSummary,      // the summary is posted
  kWSumIntent,   // intent: the warnings' message
  kWarnSummary,  // the warnings' message is posted
  kNoSummary,    // a summary owed with nobody left to name
  kLocked,       // a user left alone, the record locked
  kRestore,      // an undo's intent to put a level back
  kRestored,     // a level put back
  kUnrestored,   // a user an undo left alone
  kUndoIntent,   // intent: the "Restored User(s)" message
  kUndone,       // the restored message is posted (or there was none to post)
  kEnd,          // a run ended
  kRan,          // an archived run, told in one line
};
inline constexpr size_t kLineKindCount = size_t(LineKind::kRan) + 1;
// A table indexed by kind, written as its rows {kind, value} in LineKind's
// order: a kind added without its row, or a row out of its place, does not
// compile (the words here, the reader's handlers in fold.cc).
template <typename T, size_t N>
consteval std::array<T, kLineKindCount> ByKind(const std::pair<LineKind, T> (&rows)[N]) {
  static_assert(N == kLineKindCount, "every kind has its row");
  std::array<T, kLineKindCount> table{};
  for (size_t i = 0; i < N; ++i) {
    if (rows[i].first != LineKind(i)) throw "a kind's row out of its place";
    table[i] = rows[i].second;
  }
  return table;
}
// The word of each kind, as it stands in a line.
inline constexpr std::array<std::string_view, kLineKindCount> kLineWords =
    ByKind<std::string_view>({
        {LineKind::kJournal, "journal"},
        {LineKind::kStart, "start"},
        {LineKind::kNotice, "notice"},
        {LineKind::kWarning, "warning"},
        {LineKind::kPosted, "posted"},
        {LineKind::kLowered, "lowered"},
        {LineKind::kLowering, "lowering"},
        {LineKind::kWarned, "warned"},
        {LineKind::kDropped, "dropped"},
        {LineKind::kSumIntent, "sumintent"},
        {LineKind::kSummary, "summary"},
        {LineKind::kWSumIntent, "wsumintent"},
        {LineKind::kWarnSummary, "warnsummary"},
        {LineKind::kNoSummary, "nosummary"},
        {LineKind::kLocked, "locked"},
        {LineKind::kRestore, "restore"},
        {LineKind::kRestored, "restored"},
        {LineKind::kUnrestored, "unrestored"},
        {LineKind::kUndoIntent, "undointent"},
        {LineKind::kUndone, "undone"},
        {LineKind::kEnd, "end"},
        {LineKind::kRan, "ran"},
    });
constexpr std::string_view LineWord(LineKind kind) { return kLineWords[size_t(kind)]; }
std::optional<LineKind> LineKindOf(std::string_view word);

// Why an intent was given up (dropped) or a user left alone for good by an
// undo (unrestored): the why= of those lines, a word each.
enum class Why {
  kUnposted,   // the intent's message is not in the message base
  kChanged,    // the user was renewed or changed since
  kUnchecked,  // the journal's line could not be checked against the BBS
  kGone,       // the user is no longer in the user file
  kLater,      // a later run lowered the user again
};
inline constexpr size_t kWhyCount = size_t(Why::kLater) + 1;
inline constexpr std::string_view kWhyWords[kWhyCount] = {"unposted", "changed", "unchecked",
                                                          "gone", "later"};
constexpr std::string_view WhyWord(Why why) { return kWhyWords[size_t(why)]; }
// The reason a why= word names; nullopt for a word of none.
std::optional<Why> WhyOf(std::string_view word);

// The keys of each kind's fields, in the order the writer writes them (a
// key in brackets is there only on some lines of that kind), a row each
// for the shapes a kind has: doc/journal.md's table, row by row.
struct LineKeys {
  LineKind kind;
  std::string_view keys;
};
inline constexpr size_t kLineKeyRows = kLineKindCount + 1;  // lowered has two shapes
extern const std::array<LineKeys, kLineKeyRows> kLineKeys;

class FieldList;

// The values of a line's fields, as a kind of line carries them: its row
// of kLineKeys says which, and in which order. EncodeFields writes them
// so; DecodeFields reads them back from a line. These two and the key
// table beside them (line_format.cc) are the one place a key is spelled.
// Texts are views: the caller's when encoding; into the line when
// decoded, where name, dir and home are still escaped (UnescapeLogText).
struct LineFields {
  // L E U S W
  std::optional<uint64_t> drop_level{}, only_level{}, user_area{}, sysop_area{}, warn_days{};
  std::optional<uint64_t> record{}, old_level{}, new_level{}, area{}, at{}, first{}, count{},
      message{}, moved{}, from{}, to{}, names{}, lowered{}, status{}, warned{}, ended{}, undone{},
      restored{}, full{};
  std::optional<std::string_view> covers{}, rego{}, why{}, undo{}, sign{};  // as they stand
  std::optional<std::string_view> home{};         // escaped, its blanks too: one field
  std::optional<std::string_view> dir{}, name{};  // escaped, to the end of the line
};
// Appends " key=value" to *out for each field of kind's row (the first
// row of kind whose keys out of brackets are all set), in its order; a
// bracketed key is written only when set.
void EncodeFields(LineKind kind, const LineFields& fields, std::string* out);
// The fields of a kind of one row (its shape the same whatever its
// fields: kNotice, kWarning) whose values but a few stay the same
// from line to line (a batch's intents: the levels, the area, at=), those
// encoded once; Encode writes what EncodeFields would of fixed's fields
// with each's set fields among them, in the row's order.
class FieldsShape {
 public:
  FieldsShape() = default;
  // fixed: the fields that stay; a key of the row it leaves unset is
  // taken from each line's fields.
  FieldsShape(LineKind kind, const LineFields& fixed);
  void Encode(const LineFields& each, std::string* out) const;

 private:
  // A key taken from each line, written after fixed_'s first `after`
  // bytes.
  struct Varying {
    uint32_t after;
    uint8_t key;
  };
  std::string fixed_;
  std::vector<Varying> varying_;
};
// Every field of a line whose key is known; a number that is not one is
// left unset.
LineFields DecodeFields(const FieldList& fields);

// "%HH" for every byte below 32, 127 and "%"; Unescape reverses it.
std::string EscapeLogText(std::string_view text);
std::string UnescapeLogText(std::string_view text);

// Every line we write ends in CR LF, as a DOS text file's (the readers
// take LF and CR CR LF too: log_lines.h).
inline constexpr std::string_view kLineEnd = "\r\n";
// A line longer than this is none of ours: skipped unread.
inline constexpr size_t kLongestLine = 4096;

// Every line of this version carries its own check, right after its stamp:
//   YYYY-MM-DD HH:MM:SS #XXXXXXXX RUN KIND FIELDS
// "#" and eight upper-case hexadecimal digits, the CRC-32 of the line
// without them and their blank ("YYYY-MM-DD HH:MM:SS RUN KIND FIELDS", its
// line end not included). The check stands in the head, not at the end,
// so that every part of a line a cut keeps that still has a head has its
// check too: a torn line is never taken for a line written before the
// check (which has none, and is read as it always was).
inline constexpr size_t kStampSize = 19;
inline constexpr size_t kCheckSize = 10;  // "#XXXXXXXX "
// The CRC-32 (reflected, polynomial 0xEDB88320) of a line's bytes without
// its check: of head ("YYYY-MM-DD HH:MM:SS ") then rest ("RUN KIND ...").
uint32_t LineCheck(std::string_view head, std::string_view rest);
// The line of stamp and rest ("RUN KIND FIELDS"), its check between them,
// without its line end.
std::string LineOf(std::string_view stamp, std::string_view rest);
// Fills in the check of the line that begins at (*out)[from] and runs to
// the end of *out, written as stamp, " ", kCheckSize bytes of room, rest.
void SealLine(std::string* out, size_t from);
// The same for a writer of many lines of one head (head: stamp, " ",
// kCheckSize bytes of room, then the first bytes of rest that every line
// shares, as the run's id): state is LineHeadState(head), the check's
// CRC over the head made once, and the line at (*out)[from] begins with
// head's bytes.
uint32_t LineHeadState(std::string_view head);
void SealLine(std::string* out, size_t from, std::string_view head, uint32_t state);

// Appends text to *out escaped as EscapeLogText escapes it.
void AppendEscaped(std::string* out, std::string_view text);

// "YYYY-MM-DD HH:MM:SS" at the start of every line.
bool IsStamp(std::string_view text);

// The fields of a line, split once: at most kMostFields "key=value" pairs,
// the last of which (a name or a directory) may run to the end of the line.
// Kept as offsets into the line (no line of ours is longer than
// kLongestLine), so that a parsed line is small and cheap to hand on.
class FieldList {
  static_assert(kLongestLine <= UINT16_MAX);

 public:
  static constexpr size_t kMostFields = 16;
  FieldList() = default;
  explicit FieldList(std::string_view fields) : text_(fields) {
    if (fields.size() > UINT16_MAX) return;  // no line of ours: no field at all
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
  struct Entry {
    uint16_t at, key_size, value_size;  // the field's offset in text_, its parts' sizes
  };
  std::string_view KeyOf(const Entry& entry) const {
    return text_.substr(entry.at, entry.key_size);
  }
  std::string_view ValueOf(const Entry& entry) const {
    return text_.substr(entry.at + entry.key_size + 1, entry.value_size);
  }

  std::string_view text_;
  std::array<Entry, kMostFields> entries_{};
  size_t count_ = 0;
};

// The value of "key=" among a line's fields; to_end: to the end of the
// line (a name or a directory, which may hold blanks).
inline std::optional<std::string_view> Field(const FieldList& fields, std::string_view key,
                                             bool to_end = false) {
  return fields.Find(key, to_end);
}

// The greatest value a 16-bit word of a field holds.
inline constexpr uint64_t kWordMax = 65535;
// A field's digits as a number; as a 16-bit word (nullopt past kWordMax).
std::optional<uint64_t> NumberOf(std::optional<std::string_view> text);
std::optional<uint16_t> WordOf(std::optional<std::string_view> text);
inline std::optional<uint16_t> WordOf(std::optional<uint64_t> value) {
  if (!value || *value > kWordMax) return std::nullopt;
  return uint16_t(*value);
}

inline std::span<const uint8_t> BytesOf(const std::string& text) {
  return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// What the start of a line tells without its fields split: its stamp, the
// run that wrote it, its kind, the run it belongs to (the run its covers=
// names, which follows the kind where a line has one, else its own), and
// its fields as they stand. The one reader of a line's head: a line whose
// stamp is none, whose check fails, or whose kind is unknown is nothing,
// to every reader alike. checked: the line carries a check (it was written
// by this version); rest: the line from its run on, as the check covers it.
struct LineHead {
  std::string_view stamp, id, owner;
  LineKind kind;
  std::string_view word;    // the kind as written
  std::string_view fields;  // after the kind and its blank (empty when none)
  std::string_view rest;    // "RUN KIND FIELDS"
  bool checked = false;
};

std::optional<LineHead> HeadOf(std::string_view line);

// A line split into its parts.
struct ParsedLine {
  std::string_view stamp;  // YYYY-MM-DD HH:MM:SS
  std::string_view id;
  LineKind kind;
  std::string_view word;  // the kind as written
  std::string_view rest;  // "RUN KIND FIELDS", as the check covers it
  FieldList fields;
  LineFields values;  // the fields decoded (but a ran line's: ReadRanFields)
};

std::optional<ParsedLine> ParseLine(std::string_view line);

// The day number of a RegoDate as the journal writes it, MM-DD-YYYY; -1
// when it is none.
int32_t DayOfRegoText(std::string_view text);

}  // namespace quorvane

#endif  // QUORVANE_JOURNAL_LINE_FORMAT_H_
