// The templates the SysOp writes (USERMSG.TXT for the notice, USERWARN.TXT
// for the warning): read once, their macros filled in for each user.
#ifndef QUORVANE_COMPOSE_MESSAGE_TEMPLATE_H_
#define QUORVANE_COMPOSE_MESSAGE_TEMPLATE_H_

#include <string>
#include <string_view>
#include <vector>

#include "common/counted_string.h"
#include "compose/expand_macros.h"
#include "host/host.h"

namespace quorvane {

// The lines of a template the SysOp wrote (USERMSG.TXT), read once as a DOS
// text file: CR ends a line and an LF after it belongs to the line end,
// Ctrl-Z ends the text, a line keeps its first 255 characters. Each line is
// kept cut into its pieces, plain text and macros, so that filling it in
// for a user copies its pieces and never reads its "@"s again. The plain
// texts lie end to end in one buffer, so that a template of millions of
// short lines costs its bytes and twelve more a line, not a string each.
class MessageTemplate {
 public:
  void AddLine(std::string_view line);
  size_t line_count() const { return line_ends_.size(); }
  // The macros its lines name.
  MacroSet used() const { return used_; }
  // The bytes of its plain text and line ends: what a message from it
  // holds but for the macros' values.
  // (As the template was read: the values FillIn put in are not counted.)
  uint64_t plain_size() const { return bytes_.size() - filled_in_ + line_ends_.size(); }
  // Whether line i names no macro: the same in every message.
  bool LineIsPlain(size_t i) const;

  // Fills the macros of fixed in from values (a night's: the BBS's fields,
  // the notice's new level), as plain text that each message copies; the
  // others stay macros. Every line comes out after as it did before from
  // the same values. In place: a template of millions of lines is not held
  // twice.
  void FillIn(const MacroValues& values, MacroSet fixed);

  // Writes line i, its macros filled in from values (digits made from
  // them), into line: its first 255 characters. The size written.
  size_t FillLine(size_t i, const MacroValues& values, const MacroDigits& digits,
                  char (&line)[kMaxText]) const;

 private:
  // A run of plain text (bytes_ from start, size bytes), or a macro.
  struct Piece {
    uint32_t start = 0;
    uint16_t size = 0;
    bool is_macro = false;
    Macro macro = Macro::kFullName;
  };
  void AddText(std::string_view text);
  void AddMacro(Macro macro);

  std::string bytes_;
  uint64_t filled_in_ = 0;  // the bytes of bytes_ that FillIn's values added
  std::vector<Piece> pieces_;
  std::vector<uint32_t> line_ends_;  // where each line's pieces end in pieces_
  MacroSet used_ = 0;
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
// line (called with a std::string_view), in order. A template, so that a
// night's thousands of lines cost no call through a function object each.
template <typename Line>
void FillTemplate(const MessageTemplate& message_template, const MacroValues& values, Line&& line) {
  const MacroDigits digits(values);
  char filled[kMaxText];
  for (size_t i = 0; i < message_template.line_count(); ++i) {
    line(std::string_view(filled, message_template.FillLine(i, values, digits, filled)));
  }
}

}  // namespace quorvane

#endif  // QUORVANE_COMPOSE_MESSAGE_TEMPLATE_H_
