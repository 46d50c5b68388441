// Taking a journal's lines apart: kinds, escaping, fields.
#include "journal/line_format.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

#include "bbsdata/dates.h"
#include "host/ascii.h"
#include "host/local_time.h"

namespace quorvane {

namespace {

// The places of N words in a table, by the byte each begins with, so that
// a word is compared with the two or three that begin as it does, not with
// all of them (every line of a journal is read this way).
template <size_t N>
class ByFirstByte {
 public:
  template <typename WordAt>
  constexpr explicit ByFirstByte(WordAt word_at) {
    uint8_t at = 0;
    for (size_t byte = 0; byte < 128; ++byte) {
      first_[byte] = at;
      for (size_t i = 0; i < N; ++i) {
        if (size_t(uint8_t(word_at(i)[0])) == byte) places_[at++] = uint8_t(i);
      }
      count_[byte] = uint8_t(at - first_[byte]);
    }
  }
  template <typename WordAt>
  std::optional<size_t> Find(std::string_view word, WordAt word_at) const {
    if (word.empty() || uint8_t(word[0]) >= 128) return std::nullopt;
    const size_t byte = uint8_t(word[0]);
    for (size_t i = first_[byte]; i < size_t(first_[byte] + count_[byte]); ++i) {
      if (word_at(places_[i]) == word) return places_[i];
    }
    return std::nullopt;
  }

 private:
  static_assert(N <= 255);
  std::array<uint8_t, 128> first_{}, count_{};
  std::array<uint8_t, N> places_{};
};

}  // namespace

constexpr std::array<LineKeys, kLineKeyRows> kRows = {{
    {LineKind::kJournal, "sign home"},
    {LineKind::kStart, "L E U S W [undo] home dir"},
    {LineKind::kNotice, "record old new area at rego name"},
    {LineKind::kWarning, "record rego area at name"},
    {LineKind::kPosted, "area at first count"},
    {LineKind::kLowered, "area at"},
    {LineKind::kLowered, "covers record area msg old [moved] [rego] name"},
    {LineKind::kWarned, "covers record rego area msg name"},
    {LineKind::kDropped, "covers record why name"},
    {LineKind::kLowering, "record old new area msg name"},
    {LineKind::kSumIntent, "covers area at names"},
    {LineKind::kSummary, "covers area msg names"},
    {LineKind::kNoSummary, "covers"},
    {LineKind::kWSumIntent, "covers area at names"},
    {LineKind::kWarnSummary, "covers area msg names"},
    {LineKind::kLocked, "record name"},
    {LineKind::kRestore, "covers record from to [moved] name"},
    {LineKind::kRestored, "covers record [moved] name"},
    {LineKind::kUnrestored, "covers record why name"},
    {LineKind::kUndoIntent, "covers area at names"},
    {LineKind::kUndone, "covers area msg names"},
    {LineKind::kEnd, "lowered [status]"},
    {LineKind::kRan, "L E U S W lowered warned ended status undone undo [restored] [full]"},
}};
const std::array<LineKeys, kLineKeyRows> kLineKeys = kRows;

namespace {

// How a text field stands in a line.
enum class Form {
  kPlain,         // as it is: a run id, a RegoDate, a word
  kOneField,      // escaped, its blanks too, so that it stays one field
  kToTheLineEnd,  // escaped, running to the end of the line
};

// A key, and where its value is kept: a number, or a text in its form.
struct Key {
  std::string_view key;
  std::string_view written;  // " key=", as the encoder writes it before the value
  std::optional<uint64_t> LineFields::*number;
  std::optional<std::string_view> LineFields::*text;
  Form form;
};
// Each key given as it is written, " key=".
constexpr Key Number(std::string_view written, std::optional<uint64_t> LineFields::*field) {
  return Key{written.substr(1, written.size() - 2), written, field, nullptr, Form::kPlain};
}
constexpr Key Text(std::string_view written, std::optional<std::string_view> LineFields::*field,
                   Form form = Form::kPlain) {
  return Key{written.substr(1, written.size() - 2), written, nullptr, field, form};
}

// Every key of every kind, and where its value is kept.
constexpr Key kKeys[] = {
    Number(" L=", &LineFields::drop_level),
    Number(" E=", &LineFields::only_level),
    Number(" U=", &LineFields::user_area),
    Number(" S=", &LineFields::sysop_area),
    Number(" W=", &LineFields::warn_days),
    Number(" record=", &LineFields::record),
    Number(" old=", &LineFields::old_level),
    Number(" new=", &LineFields::new_level),
    Number(" area=", &LineFields::area),
    Number(" at=", &LineFields::at),
    Number(" first=", &LineFields::first),
    Number(" count=", &LineFields::count),
    Number(" msg=", &LineFields::message),
    Number(" moved=", &LineFields::moved),
    Number(" from=", &LineFields::from),
    Number(" to=", &LineFields::to),
    Number(" names=", &LineFields::names),
    Number(" lowered=", &LineFields::lowered),
    Number(" status=", &LineFields::status),
    Number(" warned=", &LineFields::warned),
    Number(" ended=", &LineFields::ended),
    Number(" undone=", &LineFields::undone),
    Number(" restored=", &LineFields::restored),
    Number(" full=", &LineFields::full),
    Text(" covers=", &LineFields::covers),
    Text(" rego=", &LineFields::rego),
    Text(" why=", &LineFields::why),
    Text(" undo=", &LineFields::undo),
    Text(" sign=", &LineFields::sign),
    Text(" home=", &LineFields::home, Form::kOneField),
    Text(" dir=", &LineFields::dir, Form::kToTheLineEnd),
    Text(" name=", &LineFields::name, Form::kToTheLineEnd),
};
constexpr size_t kKeyCount = std::size(kKeys);
static_assert(kKeyCount <= 64);

// The key of a field, looked up among the few that begin with its letter
// (every line is decoded, and most of its keys are looked up once each).
const Key* KeyOf(std::string_view key) {
  static constexpr ByFirstByte<kKeyCount> kIndex([](size_t i) { return kKeys[i].key; });
  const std::optional<size_t> found = kIndex.Find(key, [](size_t i) { return kKeys[i].key; });
  return found ? &kKeys[*found] : nullptr;
}

// A row of the key table made, once, at compile time, into what the
// encoder walks: each key's place in kKeys, and whether it is bracketed.
struct CompiledRow {
  LineKind kind{};
  uint8_t count = 0;
  std::array<uint8_t, FieldList::kMostFields> keys{};
  std::array<bool, FieldList::kMostFields> optional{};
};
constexpr size_t KeyIndex(std::string_view key) {
  for (size_t i = 0; i < kKeyCount; ++i) {
    if (kKeys[i].key == key) return i;
  }
  return kKeyCount;
}
constexpr std::array<CompiledRow, kLineKeyRows> kCompiledRows = [] {
  std::array<CompiledRow, kLineKeyRows> compiled{};
  for (size_t r = 0; r < kLineKeyRows; ++r) {
    CompiledRow& row = compiled[r];
    row.kind = kRows[r].kind;
    const std::string_view keys = kRows[r].keys;
    for (size_t at = 0; at < keys.size();) {
      size_t end = keys.find(' ', at);
      if (end == std::string_view::npos) end = keys.size();
      std::string_view key = keys.substr(at, end - at);
      const bool optional = key.size() > 2 && key.front() == '[' && key.back() == ']';
      if (optional) key = key.substr(1, key.size() - 2);
      const size_t index = KeyIndex(key);
      // A key of the table that kKeys does not hold, or a row of more
      // keys than a line parses, stops the build here.
      if (index == kKeyCount || row.count == FieldList::kMostFields) throw "no such key";
      row.keys[row.count] = uint8_t(index);
      row.optional[row.count] = optional;
      ++row.count;
      at = end + 1;
    }
  }
  return compiled;
}();

// The rows of each kind, by kind: where they begin among kCompiledRows,
// and how many (the table keeps a kind's rows together).
struct RowsOfKinds {
  std::array<uint8_t, kLineKindCount> first{}, count{};
};
constexpr RowsOfKinds kRowsOfKinds = [] {
  RowsOfKinds rows;
  for (size_t r = kLineKeyRows; r-- > 0;) {
    const size_t kind = size_t(kRows[r].kind);
    if (rows.count[kind] != 0 && rows.first[kind] != r + 1) throw "a kind's rows apart";
    rows.first[kind] = uint8_t(r);
    ++rows.count[kind];
  }
  for (const uint8_t count : rows.count) {
    if (count == 0) throw "a kind without its keys";
  }
  return rows;
}();

bool IsSet(const LineFields& fields, const Key& key) {
  return key.number ? (fields.*key.number).has_value() : (fields.*key.text).has_value();
}

// Writes text from out on, escaped: every byte below 32, 127 and "%" as
// "%" and two hexadecimal digits, and a blank too when blanks is set (a
// text that must stay one field). Room for three bytes a byte. The end of
// what was written.
char* WriteEscaped(char* out, std::string_view text, bool blanks) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // For each byte, whether it is escaped: 1 always, 2 where blanks are.
  static constexpr std::array<uint8_t, 256> kEscaped = [] {
    std::array<uint8_t, 256> escaped{};
    for (size_t byte = 0; byte < 32; ++byte) escaped[byte] = 1;
    escaped[127] = escaped['%'] = 1;
    escaped[' '] = 2;
    return escaped;
  }();
  const uint8_t mask = blanks ? 3 : 1;
  for (size_t i = 0; i < text.size();) {
    // The run of bytes that stand as they are, copied at once: most of a
    // name is one.
    size_t plain = i;
    while (plain < text.size() && (kEscaped[uint8_t(text[plain])] & mask) == 0) ++plain;
    std::memcpy(out, text.data() + i, plain - i);
    out += plain - i;
    if (plain == text.size()) break;
    const uint8_t byte = uint8_t(text[plain]);
    *out++ = '%';
    *out++ = kHex[byte >> 4];
    *out++ = kHex[byte & 15];
    i = plain + 1;
  }
  return out;
}

}  // namespace

namespace {

// The most a field of key can take, written, " key=" and its value.
size_t FieldRoom(const Key& key, const LineFields& fields) {
  return key.written.size() + (key.number ? kDecimalRoom : 3 * (fields.*key.text)->size());
}

// Writes " key=" and the field's value at at, as the line holds it: the
// end of what was written.
char* WriteField(char* at, const Key& key, const LineFields& fields) {
  at = std::copy(key.written.begin(), key.written.end(), at);
  if (key.number) return WriteDecimal(at, *(fields.*key.number));
  const std::string_view value = *(fields.*key.text);
  if (key.form == Form::kPlain) return std::copy(value.begin(), value.end(), at);
  return WriteEscaped(at, value, key.form == Form::kOneField);
}

}  // namespace

void EncodeFields(LineKind kind, const LineFields& fields, std::string* out) {
  const size_t first = kRowsOfKinds.first[size_t(kind)];
  for (size_t r = first; r < first + kRowsOfKinds.count[size_t(kind)]; ++r) {
    const CompiledRow& row = kCompiledRows[r];
    // A kind of one shape writes it; of two, the first whose keys out of
    // brackets are all set.
    bool whole = true;
    for (size_t i = 0; i < row.count && whole && kRowsOfKinds.count[size_t(kind)] > 1; ++i) {
      whole = row.optional[i] || IsSet(fields, kKeys[row.keys[i]]);
    }
    if (!whole) continue;
    // The room the fields can take at most, then each written in place: a
    // night writes thousands of lines.
    size_t room = 0;
    for (size_t i = 0; i < row.count; ++i) {
      const Key& key = kKeys[row.keys[i]];
      if (IsSet(fields, key)) room += FieldRoom(key, fields);
    }
    const size_t start = out->size();
    out->resize(start + room);
    char* const begin = out->data() + start;
    char* at = begin;
    for (size_t i = 0; i < row.count; ++i) {
      const Key& key = kKeys[row.keys[i]];
      if (IsSet(fields, key)) at = WriteField(at, key, fields);
    }
    out->resize(start + size_t(at - begin));
    return;
  }
}

FieldsShape::FieldsShape(LineKind kind, const LineFields& fixed) {
  const CompiledRow& row = kCompiledRows[kRowsOfKinds.first[size_t(kind)]];
  for (size_t i = 0; i < row.count; ++i) {
    const Key& key = kKeys[row.keys[i]];
    if (!IsSet(fixed, key)) {
      varying_.push_back(Varying{uint32_t(fixed_.size()), row.keys[i]});
      continue;
    }
    const size_t start = fixed_.size();
    fixed_.resize(start + FieldRoom(key, fixed));
    char* const begin = fixed_.data() + start;
    fixed_.resize(start + size_t(WriteField(begin, key, fixed) - begin));
  }
}

void FieldsShape::Encode(const LineFields& each, std::string* out) const {
  size_t room = fixed_.size();
  for (const Varying& field : varying_) {
    const Key& key = kKeys[field.key];
    if (IsSet(each, key)) room += FieldRoom(key, each);
  }
  const size_t start = out->size();
  out->resize(start + room);
  char* const begin = out->data() + start;
  char* at = begin;
  size_t from = 0;
  for (const Varying& field : varying_) {
    at = std::copy(fixed_.data() + from, fixed_.data() + field.after, at);
    from = field.after;
    const Key& key = kKeys[field.key];
    if (IsSet(each, key)) at = WriteField(at, key, each);
  }
  at = std::copy(fixed_.data() + from, fixed_.data() + fixed_.size(), at);
  out->resize(start + size_t(at - begin));
}

LineFields DecodeFields(const FieldList& list) {
  LineFields fields;
  // A key given twice is read from its first field, as a reader that
  // looks each key up finds it.
  uint64_t seen = 0;
  list.ForEach([&](std::string_view key, std::string_view value) {
    const Key* known = KeyOf(key);
    if (known == nullptr) return;
    const uint64_t bit = uint64_t(1) << (known - kKeys);
    if ((seen & bit) != 0) return;
    seen |= bit;
    if (known->number) {
      fields.*known->number = ReadDecimal(value);
    } else {
      // A name or a directory runs from its value to the end of the line.
      const std::string_view text = list.text();
      fields.*known->text = known->form == Form::kToTheLineEnd
                                ? text.substr(size_t(value.data() - text.data()))
                                : value;
    }
  });
  return fields;
}

void AppendEscaped(std::string* out, std::string_view text) {
  const size_t start = out->size();
  out->resize(start + 3 * text.size());
  char* const begin = out->data() + start;
  out->resize(start + size_t(WriteEscaped(begin, text, false) - begin));
}

bool IsStamp(std::string_view text) {
  return text.size() == 19 && text[10] == ' ' && ReadStamp(text);
}

std::optional<uint64_t> NumberOf(std::optional<std::string_view> text) {
  return text ? ReadDecimal(*text) : std::nullopt;
}

std::optional<uint16_t> WordOf(std::optional<std::string_view> text) {
  return WordOf(NumberOf(text));
}

std::optional<LineKind> LineKindOf(std::string_view word) {
  static constexpr ByFirstByte<kLineKindCount> kIndex([](size_t i) { return kLineWords[i]; });
  const std::optional<size_t> found = kIndex.Find(word, [](size_t i) { return kLineWords[i]; });
  if (!found) return std::nullopt;
  return LineKind(*found);
}

std::optional<Why> WhyOf(std::string_view word) {
  for (size_t i = 0; i < kWhyCount; ++i) {
    if (kWhyWords[i] == word) return Why(i);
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

// The CRC's tables for eight bytes at a time: kLineCrcTables[0] is the
// byte-wise table; table k gives what a byte does to the CRC k bytes
// further on, so that eight bytes take eight look-ups and no shift chain.
constexpr std::array<std::array<uint32_t, 256>, 8> kLineCrcTables = [] {
  std::array<std::array<uint32_t, 256>, 8> tables{};
  for (uint32_t byte = 0; byte < 256; ++byte) {
    uint32_t entry = byte;
    for (int bit = 0; bit < 8; ++bit) entry = (entry & 1) ? (entry >> 1) ^ 0xEDB88320u : entry >> 1;
    tables[0][byte] = entry;
  }
  for (size_t k = 1; k < 8; ++k) {
    for (uint32_t byte = 0; byte < 256; ++byte) {
      const uint32_t before = tables[k - 1][byte];
      tables[k][byte] = tables[0][before & 0xFF] ^ (before >> 8);
    }
  }
  return tables;
}();

uint32_t CrcOver(uint32_t crc, std::string_view bytes) {
  const auto& t = kLineCrcTables;
  const char* at = bytes.data();
  size_t left = bytes.size();
  for (; left >= 8; left -= 8, at += 8) {
    const uint32_t low = crc ^ (uint32_t(uint8_t(at[0])) | uint32_t(uint8_t(at[1])) << 8 |
                                uint32_t(uint8_t(at[2])) << 16 | uint32_t(uint8_t(at[3])) << 24);
    const uint32_t high = uint32_t(uint8_t(at[4])) | uint32_t(uint8_t(at[5])) << 8 |
                          uint32_t(uint8_t(at[6])) << 16 | uint32_t(uint8_t(at[7])) << 24;
    crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
          t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^
          t[0][high >> 24];
  }
  for (; left > 0; --left, ++at) crc = t[0][(crc ^ uint8_t(*at)) & 0xFF] ^ (crc >> 8);
  return crc;
}

void WriteCheck(char* at, uint32_t check) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  at[0] = '#';
  for (int i = 0; i < 8; ++i) at[1 + i] = kHex[(check >> (28 - 4 * i)) & 15];
  at[9] = ' ';
}

// The kinds whose covers= names the run they settle, as the reader takes
// them (a start, an intent, a batch's lines, an end or a ran line belong
// to their own run whatever they hold).
constexpr bool kSettles[kLineKindCount] = {false, false, false, false, false, true, true,  true,
                                           true,  true,  true,  true,  true,  true, false, true,
                                           true,  true,  true,  true,  false, false};
static_assert(!kSettles[size_t(LineKind::kStart)] && kSettles[size_t(LineKind::kLowered)] &&
              kSettles[size_t(LineKind::kUndone)] && !kSettles[size_t(LineKind::kLocked)] &&
              !kSettles[size_t(LineKind::kRan)]);

// "YYYY-MM-DD HH:MM:SS [#XXXXXXXX ]RUN KIND[ FIELDS]": the head of a line,
// its check made good where it has one; its owner left as its own run.
std::optional<LineHead> SplitHead(std::string_view line) {
  if (line.size() < kStampSize + 3 || line[kStampSize] != ' ' ||
      !IsStamp(line.substr(0, kStampSize))) {
    return std::nullopt;
  }
  LineHead head{};
  head.stamp = line.substr(0, kStampSize);
  std::string_view rest = line.substr(kStampSize + 1);
  if (rest[0] == '#') {
    // A check: it must be whole, and the line's.
    if (rest.size() < kCheckSize + 3 || rest[kCheckSize - 1] != ' ') return std::nullopt;
    uint32_t written = 0;
    for (size_t i = 1; i < kCheckSize - 1; ++i) {
      const char c = rest[i];
      const uint32_t digit = c >= '0' && c <= '9'   ? uint32_t(c - '0')
                             : c >= 'A' && c <= 'F' ? uint32_t(c - 'A' + 10)
                                                    : 16;
      if (digit == 16) return std::nullopt;
      written = written << 4 | digit;
    }
    rest.remove_prefix(kCheckSize);
    if (LineCheck(line.substr(0, kStampSize + 1), rest) != written) return std::nullopt;
    head.checked = true;
  }
  head.rest = rest;
  const size_t blank = rest.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  head.id = head.owner = rest.substr(0, blank);
  rest.remove_prefix(blank + 1);
  const size_t word_end = rest.find(' ');
  head.word = rest.substr(0, word_end);
  const std::optional<LineKind> kind = LineKindOf(head.word);
  if (!kind) return std::nullopt;
  head.kind = *kind;
  if (word_end != std::string_view::npos) head.fields = rest.substr(word_end + 1);
  return head;
}

}  // namespace

uint32_t LineCheck(std::string_view head, std::string_view rest) {
  return ~CrcOver(CrcOver(0xFFFFFFFFu, head), rest);
}

std::string LineOf(std::string_view stamp, std::string_view rest) {
  std::string line;
  line.reserve(stamp.size() + 1 + kCheckSize + rest.size() + kLineEnd.size());
  line += stamp;
  line += ' ';
  line.append(kCheckSize, ' ');
  line += rest;
  SealLine(&line, 0);
  return line;
}

void SealLine(std::string* out, size_t from) {
  const std::string_view line = std::string_view(*out).substr(from);
  const uint32_t check =
      LineCheck(line.substr(0, kStampSize + 1), line.substr(kStampSize + 1 + kCheckSize));
  WriteCheck(out->data() + from + kStampSize + 1, check);
}

uint32_t LineHeadState(std::string_view head) {
  return CrcOver(CrcOver(0xFFFFFFFFu, head.substr(0, kStampSize + 1)),
                 head.substr(kStampSize + 1 + kCheckSize));
}

void SealLine(std::string* out, size_t from, std::string_view head, uint32_t state) {
  const std::string_view rest = std::string_view(*out).substr(from + head.size());
  WriteCheck(out->data() + from + kStampSize + 1, ~CrcOver(state, rest));
}

std::optional<LineHead> HeadOf(std::string_view line) {
  std::optional<LineHead> head = SplitHead(line);
  if (!head || !kSettles[size_t(head->kind)]) return head;
  // covers= among the fields, as the fold's FieldList finds it (not inside
  // a name or a directory, whose text may hold "covers=" of its own).
  if (const std::optional<std::string_view> covers =
          FieldList(head->fields).Find("covers", false)) {
    head->owner = *covers;
  }
  return head;
}

std::optional<ParsedLine> ParseLine(std::string_view line) {
  const std::optional<LineHead> head = SplitHead(line);
  if (!head) return std::nullopt;
  ParsedLine parsed{};
  parsed.stamp = head->stamp;
  parsed.id = head->id;
  parsed.kind = head->kind;
  parsed.word = head->word;
  parsed.rest = head->rest;
  parsed.fields = FieldList(head->fields);
  // A ran line, of which the history reads thousands, is read field by
  // field as it is passed (ReadRanFields).
  if (parsed.kind != LineKind::kRan) parsed.values = DecodeFields(parsed.fields);
  return parsed;
}

int32_t DayOfRegoText(std::string_view text) {
  if (text.size() != 10 || text[2] != '-' || text[5] != '-') return -1;
  const std::optional<uint64_t> month = NumberOf(text.substr(0, 2));
  const std::optional<uint64_t> day = NumberOf(text.substr(3, 2));
  const std::optional<uint64_t> year = NumberOf(text.substr(6, 4));
  if (!month || !day || !year) return -1;
  return DayNumber(CivilDate{int32_t(*year), int32_t(*month), int32_t(*day)});
}

}  // namespace quorvane
