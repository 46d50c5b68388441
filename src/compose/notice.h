// compose/: the text of every message the program posts: templates read
// once, macros filled in from the records, the SysOp summary and its names.
#ifndef QUORVANE_COMPOSE_NOTICE_H_
#define QUORVANE_COMPOSE_NOTICE_H_

#include <string>
#include <string_view>
#include <vector>

#include "compose/expand_macros.h"
#include "host/host.h"

namespace quorvane {

// Sender of every message we post.
inline constexpr std::string_view kFromName = "Quorvane v1.00a";

// The lines of a template the SysOp wrote (USERMSG.TXT), read once as a DOS
// text file: CR ends a line and an LF after it belongs to the line end,
// Ctrl-Z ends the text, a line keeps its first 255 characters.
struct MessageTemplate {
  std::vector<std::string> lines;
};

// Reads the template file by its bare name, from the current directory. A
// file that cannot be opened, or is no regular file, ends the run through
// Fatal with "Error: Cannot locate " and the name; a failing read throws
// RunError.
MessageTemplate LoadTemplate(Host* host, const std::string& file_name);

// The template's lines with their macros filled in from values.
std::vector<std::string> FillTemplate(const MessageTemplate& message_template,
                                      const MacroValues& values);

}  // namespace quorvane

#endif  // QUORVANE_COMPOSE_NOTICE_H_
