// quorvane-inspect area: the messages of an area.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <optional>

#include "common/file_handle.h"
#include "common/line_reader.h"
#include "common/packed_date_time.h"
#include "host/ascii.h"
#include "host/error.h"
#include "host/local_time.h"
#include "inspect/inspector.h"
#include "msgbase/area_paths.h"
#include "msgbase/message_header.h"

namespace quorvane {

// Lists an area by walking its header file; the text file is optional, and without it the headers
// are still shown. Options and positional arguments may come in any order.
int Inspector::Area(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  std::optional<uint32_t> last;
  for (size_t i = 0; i < args.size(); ++i) {
    // A --last with nothing after it fails this test and falls through to the unknown option
    // error.
    if (args[i] == "--last" && i + 1 < args.size()) {
      last = ParseNumber(args[++i], "count", 1, 65535);
    } else if (!args[i].empty() && args[i][0] == '-' && args[i].size() > 1 && args[i][1] == '-') {
      throw Error::Usage("area: unknown option " + args[i]);
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.size() != 2) throw Error::Usage("area: give BBSDIR and an area number");
  const uint16_t area = uint16_t(ParseNumber(positional[1], "area", kFirstArea, kLastArea));
  Load(positional[0]);
  const AreaPaths paths = AreaPathsFor(paths_.msg_base, area);
  FileHandle headers, texts;
  if (FileHandle::TryOpen(host_, paths.header_file, OpenMode::kReadOnly, &headers) != 0) {
    Line("Area " + std::to_string(area) + " has no messages (" + paths.header_file + ")");
    return 0;
  }
  // The division rounds down, so a partial header at the end of the file is not counted.
  const uint64_t count = headers.Size() / MessageHeader::kSize;
  const bool have_texts =
      FileHandle::TryOpen(host_, paths.text_file, OpenMode::kReadOnly, &texts) == 0;
  // With 10 messages, --last 3 starts at 7; --last 10 or more starts at 0, which also keeps the
  // subtraction from wrapping below zero. The count printed next is still the whole area's.
  const uint64_t first = last && *last < count ? count - *last : 0;
  Line("Area " + std::to_string(area) + ": " + Plural(count, "message"));
  ForEachHeader(&headers, first, count, [&](uint64_t number, const MessageHeader& header) {
    const std::string when = StampText(UnpackDateTime(header.stamp));
    Line("");
    Line(std::string("#") + std::to_string(number) + "  " + when);
    Line("From:    " + header.from_name);
    Line("To:      " + header.to_name);
    Line("Subject: " + header.subject);
    // The length comes from the file, so it is checked against 16,777,216 bytes before a buffer of
    // that size is allocated. The return leaves only the lambda, after this message's header lines
    // are already out.
    if (!have_texts || header.text_length > (1u << 24)) {
      Line("(text cannot be shown)");
      return;
    }
    std::string text(header.text_length, '\0');
    const size_t got = texts.Read(header.text_start,
                                  std::span(reinterpret_cast<uint8_t*>(text.data()), text.size()));
    // A short read leaves the rest of the buffer as zero bytes; cutting to what was read keeps
    // them out of the output.
    text.resize(got);
    // One closing NUL is dropped, and any others stay in the text.
    if (!text.empty() && text.back() == '\0') text.pop_back();
    // A message's lines end at CR; the text is shown whole.
    LineReader lines(text, LineEnds::kDosText, text.size());
    for (std::string_view line; lines.Next(&line);) Line("  " + std::string(line));
  });
  return 0;
}

}  // namespace quorvane
