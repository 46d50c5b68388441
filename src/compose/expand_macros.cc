#include "compose/expand_macros.h"

#include <optional>
#include <string_view>

#include "common/counted_string.h"

namespace quorvane {
namespace {

// The value of the macro whose upper-cased name is name, if it is one.
std::optional<std::string> MacroValue(const RunState& run, std::string_view name) {
  if (name == "FULLNAME") return run.user.Name();
  if (name == "FIRSTNAME" || name == "LASTNAME") {
    const std::string full = run.user.Name();
    const size_t space = full.find(' ');
    if (name == "FIRSTNAME") {
      return space == std::string::npos ? std::string() : full.substr(0, space);
    }
    return space == std::string::npos ? full : full.substr(space + 1);
  }
  if (name == "ALIAS") return run.user.Alias();
  if (name == "LOCATION") return run.user_ext.Location();
  if (name == "SYSOPNAME") return run.constant.SysopName();
  if (name == "SYSOPALIAS") return run.constant.SysopAlias();
  if (name == "BBSNAME") return run.constant.BbsName();
  if (name == "BBSLOCATION") return run.constant.BbsLocation();
  if (name == "SECURITY") return DecimalText(run.user.Security());
  return std::nullopt;
}

}  // namespace

void ExpandMacros(const RunState& run, std::string* line) {
  std::string out;
  std::string_view rest = *line;
  for (size_t at = rest.find('@'); at != std::string_view::npos; at = rest.find('@')) {
    AppendText(&out, rest.substr(0, at));
    rest.remove_prefix(at + 1);
    // The name runs to the next "@"; without one it is empty and the rest
    // of the line stays, to come out as plain text.
    const size_t close = rest.find('@');
    std::string_view name;
    if (close != std::string_view::npos) {
      name = rest.substr(0, close);
      rest.remove_prefix(close + 1);
    }
    if (const std::optional<std::string> value = MacroValue(run, UpperCase(name))) {
      AppendText(&out, *value);
    }
  }
  AppendText(&out, rest);
  *line = std::move(out);
}

}  // namespace quorvane
