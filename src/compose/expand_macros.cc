#include "compose/expand_macros.h"

#include <optional>
#include <string_view>

#include "common/counted_string.h"
#include "host/ascii.h"

namespace quorvane {
namespace {

// The longest macro name, BBSLOCATION: a longer name is none of them.
constexpr size_t kLongestName = 11;

// The value of the macro whose upper-cased name is name, if it is one; it
// points into values or into security and days_left, the digits of those.
std::optional<std::string_view> MacroValue(const MacroValues& values, std::string_view name,
                                           const std::string& security,
                                           const std::string& days_left) {
  if (name == "FULLNAME") return values.full_name;
  if (name == "FIRSTNAME" || name == "LASTNAME") {
    const std::string_view full = values.full_name;
    const size_t space = full.find(' ');
    if (name == "FIRSTNAME") {
      return space == std::string_view::npos ? std::string_view() : full.substr(0, space);
    }
    return space == std::string_view::npos ? full : full.substr(space + 1);
  }
  if (name == "ALIAS") return values.alias;
  if (name == "LOCATION") return values.location;
  if (name == "SYSOPNAME") return values.sysop_name;
  if (name == "SYSOPALIAS") return values.sysop_alias;
  if (name == "BBSNAME") return values.bbs_name;
  if (name == "BBSLOCATION") return values.bbs_location;
  if (name == "SECURITY") return security;
  if (values.warning) {
    if (name == "REGODATE") return values.warning->rego_date;
    if (name == "DAYSLEFT") return days_left;
  }
  return std::nullopt;
}

}  // namespace

namespace {

// *out made text, every byte below 32, and 127, a blank; its room kept.
void SetReadable(std::string* out, std::string_view text) {
  out->assign(text);
  for (char& c : *out) {
    if (uint8_t(c) < 32 || uint8_t(c) == 127) c = ' ';
  }
}

}  // namespace

std::string Readable(std::string_view text) {
  std::string out;
  SetReadable(&out, text);
  return out;
}

MacroValues BbsMacroValues(const ConstantRecord& constant) {
  MacroValues values;
  values.sysop_name = Readable(constant.SysopName());
  values.sysop_alias = Readable(constant.SysopAlias());
  values.bbs_name = Readable(constant.BbsName());
  values.bbs_location = Readable(constant.BbsLocation());
  return values;
}

void SetUserMacroValues(const UserRecord& user, const UserExtRecord& user_ext,
                        MacroValues* values) {
  SetReadable(&values->full_name, user.Name());
  SetReadable(&values->alias, user.Alias());
  SetReadable(&values->location, user_ext.Location());
  values->security = user.Security();
}

MacroValues MacroValuesOf(const UserRecord& user, const UserExtRecord& user_ext,
                          const ConstantRecord& constant) {
  MacroValues values = BbsMacroValues(constant);
  SetUserMacroValues(user, user_ext, &values);
  return values;
}

void ExpandMacros(const MacroValues& values, std::string* line) {
  if (line->find('@') == std::string::npos) return;  // nothing to replace
  std::string out;
  ExpandMacros(values, *line, &out);
  *line = std::move(out);
}

void ExpandMacros(const MacroValues& values, std::string_view line, std::string* out_text) {
  std::string& out = *out_text;
  out.clear();
  if (line.find('@') == std::string_view::npos) {  // nothing to replace
    out.assign(line);
    return;
  }
  const std::string security = DecimalText(values.security);
  const std::string days_left =
      values.warning ? DecimalText(uint64_t(values.warning->days_left)) : std::string();
  std::string_view rest = line;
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
    if (name.size() > kLongestName) continue;  // no macro's name: it vanishes
    char upper[kLongestName];
    for (size_t i = 0; i < name.size(); ++i) {
      const char c = name[i];
      upper[i] = AsciiUpper(c);
    }
    if (const std::optional<std::string_view> value =
            MacroValue(values, std::string_view(upper, name.size()), security, days_left)) {
      AppendText(&out, *value);
    }
  }
  AppendText(&out, rest);
}

}  // namespace quorvane
