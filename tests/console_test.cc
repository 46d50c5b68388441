#include "common/console.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/cp437.h"
#include "memory_host.h"

namespace quorvane {
namespace {

// What a console writes of a white word, a light blue square and a line
// end, then its finish.
std::string Shown(bool terminal, const std::map<std::string, std::string>& env) {
  qt::MemoryHost host;
  host.terminal = terminal;
  host.env = env;
  Console console(&host);
  console.Write(kWhite, "Hi");
  console.Write(kLightBlue, std::string(1, kSmallSquare));
  console.Write(kLightBlue, "!");
  console.NewLine();
  console.Finish();
  return host.out;
}

TEST(ConsoleTest, AnsiColoursOnlyOnATerminalThatWantsThem) {
  struct Case {
    bool terminal;
    std::map<std::string, std::string> env;
    bool colour;
  } const cases[] = {
      {true, {{"TERM", "xterm"}}, true}, {true, {}, true},
      {true, {{"TERM", "dumb"}}, false}, {true, {{"NO_COLOR", "1"}}, false},
      {true, {{"NO_COLOR", ""}}, true},  {false, {{"TERM", "xterm"}}, false},
  };
  for (const Case& c : cases) {
    // Code page 437 shown as UTF-8; a colour is set only when it changes,
    // and reset at the end.
    EXPECT_EQ(Shown(c.terminal, c.env),
              c.colour ? "\x1b[0;97mHi\x1b[0;94m\u25A0!\n\x1b[0m" : "Hi\u25A0!\n")
        << c.terminal << " " << c.env.size();
  }
}

// The console writes plain ASCII as it stands and converts the rest (the
// bytes of 128 and above, the control bytes, which show as their glyphs):
// whatever the mixture, what it shows is the text's code page 437 as UTF-8,
// byte for byte.
TEST(ConsoleTest, ShowsEveryTextAsItsCodePage437) {
  std::string every_byte;
  for (int byte = 0; byte < 256; ++byte) every_byte += char(byte);
  const std::string cases[] = {
      "",
      "plain ASCII, longer than a word of eight bytes",
      std::string(1, kSmallSquare),
      "   " + std::string(1, kSmallSquare),
      "M\x81LLER",
      "\x8e\x99\x9a at the start, the end \xe1",
      std::string(40, char(196)) + " a rule longer than a run of glyphs " +
          std::string(3, char(219)),
      std::string("a control\x01byte and a\x7f, a NUL ") + '\0' + " too",
      every_byte,
  };
  for (const std::string& text : cases) {
    qt::MemoryHost host;
    Console console(&host);
    console.Write(kWhite, text);
    console.NewLine();
    EXPECT_EQ(host.out, Cp437ToUtf8(text) + "\n") << text;
  }
}

}  // namespace
}  // namespace quorvane
