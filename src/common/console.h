// The console report: text in the colour attributes of a 16-colour text
// screen, shown on the host as UTF-8, with ANSI colours only where the output
// is a terminal that wants them.
#ifndef QUORVANE_COMMON_CONSOLE_H_
#define QUORVANE_COMMON_CONSOLE_H_

#include <string>
#include <string_view>

#include "host/host.h"

namespace quorvane {

// The attributes the report uses.
inline constexpr int kBlue = 1;
inline constexpr int kLightBlue = 9;
inline constexpr int kWhite = 15;

// Code page 437 characters of the report.
inline constexpr char kHorizontalLine = char(196);
inline constexpr char kSmallSquare = char(254);

class Console {
 public:
  // Colours are on when standard output is a terminal, TERM is not "dumb"
  // and NO_COLOR is unset or empty.
  explicit Console(Host* host);

  // Writes code page 437 text in the given attribute.
  void Write(int attribute, std::string_view text);
  void NewLine();

  // The rule: 78 horizontal lines in attribute 1, then a line break.
  void Rule();

  // Resets the terminal's colours (when they were changed) and flushes.
  void Finish();

  // From here on nothing reaches standard output (--quiet): what must be
  // read goes to standard error, by the caller.
  void Silence() { silent_ = true; }
  bool silent() const { return silent_; }

  // From here on every line written is also appended to *utf8, as UTF-8
  // without colours, silenced or not (the report a night keeps in a file).
  void KeepIn(std::string* utf8) { kept_ = utf8; }

 private:
  Host* host_;
  bool silent_ = false;
  std::string* kept_ = nullptr;
  bool terminal_;
  bool colour_;
  int attribute_ = -1;  // what the terminal shows now; -1 before any change

  // Text as UTF-8 to the kept report, if any, and to standard output
  // unless silenced.
  void Put(std::string_view utf8);
};

}  // namespace quorvane

#endif  // QUORVANE_COMMON_CONSOLE_H_
