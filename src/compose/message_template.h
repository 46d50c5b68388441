// The templates the SysOp writes (USERMSG.TXT for the notice, USERWARN.TXT
// for the warning): read once, their macros filled in for each user.
#ifndef QUORVANE_COMPOSE_MESSAGE_TEMPLATE_H_
#define QUORVANE_COMPOSE_MESSAGE_TEMPLATE_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "compose/expand_macros.h"
#include "host/host.h"

namespace quorvane {

// The lines of a template the SysOp wrote (USERMSG.TXT), read once as a DOS
// text file: CR ends a line and an LF after it belongs to the line end,
// Ctrl-Z ends the text, a line keeps its first 255 characters. The lines lie
// end to end in one buffer, so that a template of millions of short lines
// costs its bytes and four more a line, not a string each.
class MessageTemplate {
 public:
  void AddLine(std::string_view line);
  size_t line_count() const { return ends_.size(); }
  std::string_view line(size_t i) const {
    const uint32_t start = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(start, ends_[i] - start);
  }

 private:
  std::string bytes_;
  std::vector<uint32_t> ends_;  // where each line ends in bytes_
};

// The templates' names, in the current directory.
inline const std::string kNoticeTemplate = "USERMSG.TXT";
inline const std::string kWarningTemplate = "USERWARN.TXT";

// Reads the template file by its bare name, from the current directory. A
// file that cannot be opened, or is no regular file, ends the run through
// Fatal with "Error: Cannot locate " and the name; a failing read throws
// an Error.
MessageTemplate LoadTemplate(Host* host, const std::string& file_name);

// Hands each of the template's lines, its macros filled in from values, to
// line, in order.
void FillTemplate(const MessageTemplate& message_template, const MacroValues& values,
                  const std::function<void(std::string_view)>& line);

}  // namespace quorvane

#endif  // QUORVANE_COMPOSE_MESSAGE_TEMPLATE_H_
