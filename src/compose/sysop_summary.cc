/*
 * Builds the summary text from a packed list of names, writes it to a work file and reads it back
 * as lines. The text leaves in pieces through a callback, so its wording is independent of where
 * the bytes go. The work file outlasts the read and goes only when EraseSummaryWorkFile is called.
 */
#include "compose/sysop_summary.h"

#include <algorithm>

#include "common/append_writer.h"
#include "common/counted_string.h"
#include "common/file_handle.h"
#include "common/run_error.h"
#include "common/template_reader.h"
#include "compose/notice.h"

namespace quorvane {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

// Removes the separator in front of a line's first name: leading spaces,
// commas, spaces, "&" characters and spaces, in that order.
std::string_view StripNameLine(std::string_view line) {
  // Each pass strips one kind of character, so ", Ann" and " & Ann" both become "Ann"; a line of
  // separators alone becomes empty.
  for (char c : {' ', ',', ' ', '&', ' '}) {
    const size_t keep = line.find_first_not_of(c);
    line.remove_prefix(keep == std::string_view::npos ? line.size() : keep);
  }
  return line;
}

}  // namespace

void WriteSummaryText(const ExpiredNames& names, uint16_t drop_level, uint16_t user_area,
                      const std::function<void(std::string_view)>& write) {
  const bool one = names.size() == 1;
  const std::string_view verb = one ? " has" : "s have";
  const std::string_view possessive = one ? "his/her" : "their";
  const std::string_view ending = one ? "" : "s";
  const std::string_view they = one ? " He/she has" : " They have";

  auto line = [&write](std::initializer_list<std::string_view> pieces) {
    for (std::string_view piece : pieces) write(piece);
    write(kLineEnd);
  };
  const std::string drop = DecimalText(drop_level);
  const std::string area = DecimalText(user_area);

  line({"The following user", verb, " had ", possessive, " security dropped down to ", drop,
        " due to the"});
  line({"expiry of ", possessive, " regodate", ending, ":"});
  line({});

  // A name joins the pending line while the two have fewer than 78
  // characters together; the separator in front of it is not counted.
  std::string pending;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string_view name = names[i];
    // With 35-character names, the first leaves 37 pending; 37 + 35 = 72, so the second joins and
    // makes 74 after a comma; 74 + 35 = 109, so the third starts a new line.
    if (pending.size() + name.size() >= 78) {
      line({StripNameLine(pending)});
      pending.clear();
    }
    // A lone name is also the last one, so it gets " & " in front, which StripNameLine takes off
    // again.
    AppendText(&pending, i + 1 == names.size() ? " & " : ", ");
    AppendText(&pending, name);
  }
  line({StripNameLine(pending)});

  line({});
  line({they, " been notified of "});
  line({possessive, " loss of access via area #", area, "."});
  line({});
  line({"-- ", kFromName});
}

std::vector<std::string> WriteSummaryWorkFile(Host* host, const ExpiredNames& names,
                                              uint16_t drop_level, uint16_t user_area) {
  const std::string path(kSummaryWorkFile);
  {
    FileHandle file = FileHandle::Open(host, path, OpenMode::kReplace);
    AppendWriter writer(&file, 0);
    WriteSummaryText(names, drop_level, user_area,
                     [&writer](std::string_view bytes) { writer.Append(bytes); });
    // Flushed and closed before the file is opened again below, so that the read sees the whole
    // text.
    writer.Flush();
    file.Close();
  }
  FileHandle file = FileHandle::Open(host, path, OpenMode::kReadOnly);
  TemplateReader reader(&file, LineEnds::kExactCrLf);
  std::vector<std::string> lines;
  for (std::string line; reader.NextLine(&line);) lines.push_back(line);
  file.Close();
  return lines;
}

void EraseSummaryWorkFile(Host* host) {
  if (const int error = host->Erase(kSummaryWorkFile); error != 0) {
    throw RunError{error, "erasing", std::string(kSummaryWorkFile)};
  }
}

// Called before Add so that Add itself need not allocate. Capacity at least doubles, starting from
// 64 entries.
void ExpiredNames::ReserveOne() {
  if (bytes_.size() + kEntrySize > bytes_.capacity()) {
    bytes_.reserve(std::max<size_t>(bytes_.capacity() * 2, 64 * kEntrySize));
  }
}

// Every entry takes exactly kEntrySize bytes: a length byte, the name cut to fit, then NULs. "Ann"
// is stored as 3, its three letters and padding.
void ExpiredNames::Add(std::string_view name) {
  name = name.substr(0, kEntrySize - 1);
  bytes_.push_back(char(name.size()));
  bytes_.insert(bytes_.end(), name.begin(), name.end());
  bytes_.insert(bytes_.end(), kEntrySize - 1 - name.size(), '\0');
}

}  // namespace quorvane
