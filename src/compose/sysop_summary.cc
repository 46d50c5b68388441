#include "compose/sysop_summary.h"

#include "common/append_writer.h"
#include "common/counted_string.h"
#include "common/file_handle.h"
#include "common/run_error.h"
#include "msgbase/post_message.h"

namespace quorvane {
namespace {

constexpr std::string_view kWorkFile = "SYSOPMSG.TXT";
constexpr std::string_view kSubject = "Expired User(s)";
constexpr std::string_view kLineEnd = "\r\n";

// Removes the separator in front of a line's first name: leading spaces,
// commas, spaces, "&" characters and spaces, in that order.
std::string_view StripNameLine(std::string_view line) {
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
    if (pending.size() + name.size() >= 78) {
      line({StripNameLine(pending)});
      pending.clear();
    }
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

void ComposeSysopSummary(RunState* run) {
  {
    FileHandle file = FileHandle::Open(run->host, std::string(kWorkFile), OpenMode::kCreate);
    AppendWriter writer(&file, 0);
    WriteSummaryText(run->expired_names, run->options.drop_level, run->options.user_area,
                     [&writer](std::string_view bytes) { writer.Append(bytes); });
    writer.Flush();
    file.Close();
  }
  PostMessage(run, run->constant.SysopName(), kFromName, kSubject, run->options.sysop_area,
              std::string(kWorkFile), Expansion::kNone);
  if (const int error = run->host->Erase(kWorkFile); error != 0) {
    throw RunError{error, "erasing", std::string(kWorkFile)};
  }
}

}  // namespace quorvane
