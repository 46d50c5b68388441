#include "compose/sysop_messages.h"

#include <algorithm>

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

bool ListsName(std::string_view text, std::string_view name) {
  const std::string readable = Readable(name);
  const std::string_view wanted = readable;
  if (wanted.empty()) return false;
  int blank_lines = 0;
  while (!text.empty() && blank_lines < 2) {
    const size_t end = std::min(text.find('\r'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.empty()) {
      ++blank_lines;
      continue;
    }
    if (blank_lines != 1) continue;
    for (size_t at = line.find(wanted); at != std::string_view::npos;
         at = line.find(wanted, at + 1)) {
      const std::string_view before = line.substr(0, at);
      const std::string_view after = line.substr(at + wanted.size());
      const bool starts = before.empty() || before.ends_with(", ") || before.ends_with(" & ");
      const bool ends = after.empty() || after.starts_with(", ") || after.starts_with(" & ");
      if (starts && ends) return true;
    }
  }
  return false;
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
