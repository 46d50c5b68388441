#include "common/console.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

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

}  // namespace
}  // namespace quorvane
