#include "compose/sysop_messages.h"

#include <algorithm>
#include <optional>

#include "common/buffered_writer.h"
#include "common/counted_string.h"
#include "common/file_handle.h"
#include "common/line_reader.h"
#include "common/version.h"
#include "compose/expand_macros.h"
#include "compose/message_template.h"
#include "host/ascii.h"
#include "host/error.h"

namespace quorvane {
namespace {

constexpr std::string_view kCrLf = "\r\n";

// Removes the separator in front of a line's first name: leading spaces,
// commas, spaces, "&" characters and spaces, in that order.
std::string_view StripNameLine(std::string_view line) {
  for (char c : {' ', ',', ' ', '&', ' '}) {
    const size_t keep = line.find_first_not_of(c);
    line.remove_prefix(keep == std::string_view::npos ? line.size() : keep);
  }
  return line;
}

// Writes one line: its pieces one after another, then CR LF.
class LineWriter {
 public:
  explicit LineWriter(const std::function<void(std::string_view)>& write) : write_(write) {}
  void operator()(std::initializer_list<std::string_view> pieces) const {
    for (std::string_view piece : pieces) write_(piece);
    write_(kCrLf);
  }

 private:
  const std::function<void(std::string_view)>& write_;
};

// The name lines: the names joined by ", " and a final " & ", broken into
// lines between names. A name joins the pending line while the two have
// fewer than 78 characters together; the separator in front of it is not
// counted.
void WriteNameLines(const NameList& names, const std::function<void(std::string_view)>& write) {
  const LineWriter line(write);
  std::string pending;
  std::string name;
  for (size_t i = 0; i < names.size(); ++i) {
    // The name as it may stand in a text: a CR, LF or NUL in a stored name
    // must not split a line or end the text.
    AssignReadable(&name, names[i]);
    if (pending.size() + name.size() >= 78) {
      line({StripNameLine(pending)});
      pending.clear();
    }
    AppendText(&pending, i + 1 == names.size() ? " & " : ", ");
    AppendText(&pending, name);
  }
  line({StripNameLine(pending)});
}

}  // namespace

WorkFile WorkFile::Take(Host* host, const LockWait& wait) {
  for (;;) {
    FileHandle file = FileHandle::Open(host, std::string(kWorkFile), OpenMode::kOpenOrCreate);
    file.LockWhole(wait);
    // The run it waited for erased the file it held: this one is no
    // longer SYSOPMSG.TXT, so the name is opened afresh.
    const uint64_t links = file.Links();
    if (links == 1) return WorkFile(host, std::move(file));
    // A second name of another file (a hard link): that file is never
    // written through. Our name is taken from it, and made anew.
    if (links > 1) {
      if (const int error = host->Erase(kWorkFile); error != 0) {
        throw Error::Failure(error, "erasing", std::string(kWorkFile));
      }
    }
  }
}

std::vector<std::string> WorkFile::Write(
    const std::function<void(const std::function<void(std::string_view)>&)>& text) {
  std::string bytes;
  text([&bytes](std::string_view piece) { bytes.append(piece); });
  file_.Write(0, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  // Read back through the same open: a second open's close would let go
  // of the lock.
  std::string back(bytes.size(), '\0');
  file_.ReadExact(0, std::span(reinterpret_cast<uint8_t*>(back.data()), back.size()));
  LineReader reader(back, LineEnds::kExactCrLf);
  std::vector<std::string> lines;
  for (std::string line; reader.NextLine(&line);) lines.push_back(line);
  return lines;
}

void WorkFile::Erase() {
  if (const int error = host_->Erase(kWorkFile); error != 0) {
    throw Error::Failure(error, "erasing", std::string(kWorkFile));
  }
  file_.Close();
}

void WriteWarningText(const NameList& names, uint16_t user_area, int32_t within_days,
                      const std::function<void(std::string_view)>& write) {
  const bool one = names.size() == 1;
  const LineWriter line(write);
  line({"The following user", one ? " has" : "s have", " been warned in area #",
        DecimalText(user_area), " that ", one ? "his/her" : "their"});
  line({"registration runs out within ", Plural(uint64_t(within_days), "day"), ":"});
  line({});
  WriteNameLines(names, write);
  line({});
  line({"-- ", kFromName});
}

std::vector<std::string> WriteWarningWorkFile(WorkFile* work, const NameList& names,
                                              uint16_t user_area, int32_t within_days) {
  return work->Write([&](const std::function<void(std::string_view)>& write) {
    WriteWarningText(names, user_area, within_days, write);
  });
}

void WriteSummaryText(const NameList& names, uint16_t drop_level, uint16_t user_area,
                      const std::function<void(std::string_view)>& write,
                      const std::vector<std::string>& notes) {
  const bool one = names.size() == 1;
  const std::string_view verb = one ? " has" : "s have";
  const std::string_view possessive = one ? "his/her" : "their";
  const std::string_view ending = one ? "" : "s";
  const std::string_view they = one ? " He/she has" : " They have";

  const LineWriter line(write);
  const std::string drop = DecimalText(drop_level);
  const std::string area = DecimalText(user_area);

  line({"The following user", verb, " had ", possessive, " security dropped down to ", drop,
        " due to the"});
  line({"expiry of ", possessive, " regodate", ending, ":"});
  line({});

  WriteNameLines(names, write);
  line({});
  line({they, " been notified of "});
  line({possessive, " loss of access via area #", area, "."});
  line({});
  for (const std::string& note : notes) line({note});
  if (!notes.empty()) line({});
  line({"-- ", kFromName});
}

std::vector<std::string> WriteSummaryWorkFile(WorkFile* work, const NameList& names,
                                              uint16_t drop_level, uint16_t user_area,
                                              const std::vector<std::string>& notes) {
  return work->Write([&](const std::function<void(std::string_view)>& write) {
    WriteSummaryText(names, drop_level, user_area, write, notes);
  });
}

namespace {

// The five passes of StripNameLine as one machine: in pass *pass, a byte is
// removed while it is that pass's byte, else the next pass looks at it; a
// byte no pass removes ends the stripping (kStripDone). How many of text's
// first bytes it removes.
constexpr char kStripPasses[] = {' ', ',', ' ', '&', ' '};
constexpr int kStripDone = 5;

size_t Stripped(std::string_view text, int* pass) {
  size_t n = 0;
  for (; n < text.size(); ++n) {
    while (*pass < kStripDone && text[n] != kStripPasses[*pass]) ++*pass;
    if (*pass == kStripDone) break;
  }
  return n;
}

constexpr std::string_view kComma = ", ";
constexpr std::string_view kAmpersand = " & ";

// Where a name may end on a name line: its end, or a separator.
bool BoundaryAt(std::string_view line, size_t at) {
  const std::string_view rest = line.substr(at);
  return rest.empty() || rest.starts_with(kComma) || rest.starts_with(kAmpersand);
}

// The readings of a line up to a point: the fewest names not looked for
// that any of them needs, and how many readings need that few (counted up
// to kManyReadings: only whether there are any matters).
struct Readings {
  uint32_t unknown = UINT32_MAX;
  uint64_t count = 0;
};
constexpr uint64_t kManyReadings = uint64_t(1) << 62;

void Join(Readings* to, uint32_t unknown, uint64_t count) {
  if (count == 0 || unknown == UINT32_MAX) return;
  if (unknown < to->unknown) {
    *to = Readings{unknown, std::min(count, kManyReadings)};
  } else if (unknown == to->unknown) {
    to->count = std::min(to->count + count, kManyReadings);
  }
}

}  // namespace

ListedNames::ListedNames(const std::vector<std::string>& names) {
  std::string form;
  for (size_t i = 0; i < names.size(); ++i) {
    AssignReadable(&form, std::string_view(names[i]).substr(0, NameList::kEntrySize - 1));
    forms_[form].push_back(i);
  }
}

void ListedNames::Mark(std::string_view text, std::vector<bool>* listed) const {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = std::min(text.find('\r'), text.size());
    lines.push_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  size_t first = 0;
  while (first < lines.size() && !lines[first].empty()) ++first;
  ++first;
  // The text after the name lines begins with a blank line and then one
  // that is not: a blank line followed by another is an empty name's.
  size_t end = first;
  while (end < lines.size() &&
         !(lines[end].empty() && (end + 1 == lines.size() || !lines[end + 1].empty()))) {
    ++end;
  }
  for (size_t i = first; i < end; ++i) MarkLine(lines[i], i + 1 == end, listed);
}

// One name line, read as every sequence of names that writes it: its nodes
// are the stripping's passes before any byte of the line is matched
// (0-4), then each place in the line where a name ends (5 + place), then
// the line read whole. Every edge reads one name, from a node to a later
// one, so the nodes in order are an order of the readings.
void ListedNames::MarkLine(std::string_view line, bool last, std::vector<bool>* listed) const {
  struct Edge {
    size_t from, to;
    uint32_t unknown;                  // 1: a name not looked for
    const std::vector<size_t>* names;  // the names it reads; none for an unknown one
  };
  const size_t n = line.size();
  const auto at = [](size_t place) { return size_t(kStripDone) + place; };
  const size_t whole = at(n) + 1;
  std::vector<Edge> edges;
  // The separator a name that ends at place stands behind: " & " only for
  // the message's last name, which ends its last line.
  const auto separator_fits = [&](std::string_view separator, size_t place) {
    return separator == (last && place == n ? kAmpersand : kComma);
  };
  edges.push_back(Edge{at(n), whole, 0, nullptr});
  // The line's first names, as the stripping left them. A pass other than
  // the first is reached only through a name it stripped away whole.
  bool reached[kStripDone] = {true, false, false, false, false};
  for (int pass = 0; pass < kStripDone; ++pass) {
    if (!reached[pass]) continue;
    for (const auto& [form, names] : forms_) {
      for (const std::string_view separator : {kComma, kAmpersand}) {
        int after = pass;
        const size_t in_separator = Stripped(separator, &after);
        const bool past_separator = in_separator == separator.size();
        const size_t in_form = past_separator ? Stripped(form, &after) : 0;
        if (after != kStripDone) {
          // Stripped away whole: the line goes on with the next name's
          // separator, or, the last name, ends empty.
          if (separator == kAmpersand) {
            if (last && n == 0) edges.push_back(Edge{size_t(pass), whole, 0, &names});
          } else if (after > pass) {
            reached[after] = true;
            edges.push_back(Edge{size_t(pass), size_t(after), 0, &names});
          }
          continue;
        }
        // What is left of the separator and the name is where the line begins.
        const std::string_view separator_left = separator.substr(in_separator);
        const std::string_view form_left = std::string_view(form).substr(in_form);
        const size_t length = separator_left.size() + form_left.size();
        if (!line.starts_with(separator_left) ||
            !line.substr(separator_left.size()).starts_with(form_left) ||
            !BoundaryAt(line, length) || !separator_fits(separator, length)) {
          continue;
        }
        edges.push_back(Edge{size_t(pass), at(length), 0, &names});
      }
    }
  }
  // Where a name may end: each separator's place, and the line's end.
  std::vector<size_t> boundaries;
  for (size_t place = 0; place <= n; ++place) {
    if (BoundaryAt(line, place)) boundaries.push_back(place);
  }
  edges.push_back(n == 0 ? Edge{0, whole, 1, nullptr} : Edge{0, at(boundaries[0]), 1, nullptr});
  if (!last && n == 0) {
    for (size_t pass = 1; pass < size_t(kStripDone); ++pass) {
      if (reached[pass]) edges.push_back(Edge{pass, whole, 0, nullptr});
    }
  }
  // The names after the first, each behind its separator.
  for (size_t b = 0; b + 1 < boundaries.size(); ++b) {
    const size_t place = boundaries[b];
    const std::string_view separator = line.substr(place).starts_with(kComma) ? kComma : kAmpersand;
    const size_t from = place + separator.size();
    bool unknown_read = false;
    for (size_t e = b + 1; e < boundaries.size(); ++e) {
      const size_t to = boundaries[e];
      if (to < from || !separator_fits(separator, to)) continue;
      const auto found = forms_.find(line.substr(from, to - from));
      if (found != forms_.end()) edges.push_back(Edge{at(place), at(to), 0, &found->second});
      if (!unknown_read) {
        unknown_read = true;
        edges.push_back(Edge{at(place), at(to), 1, nullptr});
      }
    }
  }
  std::sort(edges.begin(), edges.end(),
            [](const Edge& a, const Edge& b) { return a.from < b.from; });
  // The readings that need the fewest unknown names, forward from the
  // start (without the edges of one written form, when avoid is given).
  const auto best = [&](const std::vector<size_t>* avoid) {
    std::vector<Readings> before(whole + 1);
    before[0] = Readings{0, 1};
    for (const Edge& edge : edges) {
      if (avoid != nullptr && edge.names == avoid) continue;
      const Readings& from = before[edge.from];
      if (from.count > 0) Join(&before[edge.to], from.unknown + edge.unknown, from.count);
    }
    return before;
  };
  const std::vector<Readings> before = best(nullptr);
  std::vector<Readings> after(whole + 1);
  after[whole] = Readings{0, 1};
  for (auto edge = edges.rbegin(); edge != edges.rend(); ++edge) {
    const Readings& to = after[edge->to];
    if (to.count > 0) Join(&after[edge->from], to.unknown + edge->unknown, to.count);
  }
  const Readings& all = before[whole];
  if (all.count == 0) return;
  // The written forms some best reading holds; the names of each are
  // listed when no best reading does without it (at once when there is
  // one best reading).
  std::vector<const std::vector<size_t>*> read;
  for (const Edge& edge : edges) {
    if (edge.names == nullptr || before[edge.from].count == 0 || after[edge.to].count == 0 ||
        before[edge.from].unknown + edge.unknown + after[edge.to].unknown != all.unknown) {
      continue;
    }
    if (std::find(read.begin(), read.end(), edge.names) == read.end()) read.push_back(edge.names);
  }
  for (const std::vector<size_t>* names : read) {
    if (all.count > 1) {
      const Readings without = best(names)[whole];
      if (without.count > 0 && without.unknown == all.unknown) continue;
    }
    for (const size_t name : *names) (*listed)[name] = true;
  }
}

bool ListsName(std::string_view text, std::string_view name) {
  std::vector<bool> listed(1, false);
  ListedNames({std::string(name)}).Mark(text, &listed);
  return listed[0];
}

std::string StillDueText(uint32_t still_due, uint16_t level) {
  if (still_due == 0) return "";
  const bool one = still_due == 1;
  return DecimalText(still_due) + " of them " + (one ? "is" : "are") +
         " still due: the next night with -E" + DecimalText(level) + " lowers " +
         (one ? "that user" : "them") + " again unless " + (one ? "the" : "their") +
         " RegoDate is renewed";
}

void WriteRestoredText(const NameList& names, uint16_t level, const std::string& started,
                       uint32_t still_due, const std::vector<LeftAlone>& left_alone,
                       const std::function<void(std::string_view)>& write) {
  const LineWriter line(write);
  if (names.size() > 0) {
    const bool one = names.size() == 1;
    line({"The following user", one ? " has" : "s have", " had ", one ? "his/her" : "their",
          " security restored to ", DecimalText(level), ", as it was"});
    line({"before the run of ", started, " lowered it:"});
    line({});
    WriteNameLines(names, write);
    line({});
    if (still_due > 0) {
      // In two lines, each short of the width of a message reader's screen.
      const std::string text = StillDueText(still_due, level);
      const size_t colon = text.find(": ");
      line({text.substr(0, colon + 1)});
      line({text.substr(colon + 2), "."});
      line({});
    }
  }
  if (!left_alone.empty()) {
    line({"Left alone:"});
    for (const LeftAlone& user : left_alone) line({Readable(user.name), ": ", user.why});
    line({});
  }
  line({"-- ", kFromName});
}

std::vector<std::string> WriteRestoredWorkFile(WorkFile* work, const NameList& names,
                                               uint16_t level, const std::string& started,
                                               uint32_t still_due,
                                               const std::vector<LeftAlone>& left_alone) {
  return work->Write([&](const std::function<void(std::string_view)>& write) {
    WriteRestoredText(names, level, started, still_due, left_alone, write);
  });
}

void NameList::Reserve(size_t more) {
  const size_t needed = bytes_.size() + more * kEntrySize;
  if (needed > bytes_.capacity()) {
    bytes_.reserve(std::max({needed, bytes_.capacity() * 2, 64 * kEntrySize}));
  }
}

void NameList::Add(std::string_view name) {
  name = name.substr(0, kEntrySize - 1);
  bytes_.push_back(char(name.size()));
  bytes_.insert(bytes_.end(), name.begin(), name.end());
  bytes_.insert(bytes_.end(), kEntrySize - 1 - name.size(), '\0');
}

}  // namespace quorvane
