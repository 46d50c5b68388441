#include "compose/expand_macros.h"

#include <optional>
#include <string_view>

#include "common/counted_string.h"
#include "host/ascii.h"

namespace quorvane {
namespace {

// The longest macro name, BBSLOCATION: a longer name is none of them.
constexpr size_t kLongestName = 11;

// The macros' names, upper-cased, in the order of Macro.
constexpr std::string_view kMacroNames[] = {
    "FULLNAME",   "FIRSTNAME", "LASTNAME",    "ALIAS",    "LOCATION", "SYSOPNAME",
    "SYSOPALIAS", "BBSNAME",   "BBSLOCATION", "SECURITY", "REGODATE", "DAYSLEFT",
};

// The macro whose name, case aside, is name, if any.
std::optional<Macro> MacroNamed(std::string_view name) {
  // The bound also protects upper, which holds 11 bytes: the loop below would write a longer name
  // past its end.
  if (name.size() > kLongestName) return std::nullopt;  // no macro's name
  char upper[kLongestName];
  for (size_t i = 0; i < name.size(); ++i) upper[i] = AsciiUpper(name[i]);
  const std::string_view upper_name(upper, name.size());
  for (size_t m = 0; m < std::size(kMacroNames); ++m) {
    // The index becomes the enum value, FULLNAME at 0 being kFullName and DAYSLEFT at 11
    // kDaysLeft, so a new macro needs the same place in both lists.
    if (kMacroNames[m] == upper_name) return Macro(m);
  }
  return std::nullopt;
}

}  // namespace

void AssignReadable(std::string* out, std::string_view text) {
  out->resize(text.size());
  char* to = out->data();
  for (const char c : text) {
    // Where char is signed, a byte from 128 up is negative and would pass the test for below 32;
    // unsigned, accented letters are kept.
    const uint8_t byte = uint8_t(c);
    *to++ = byte < 32 || byte == 127 ? ' ' : c;
  }
}

std::string Readable(std::string_view text) {
  std::string out;
  AssignReadable(&out, text);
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

void SetUserMacroValues(const UserRecord& user, const UserExtRecord& user_ext, MacroValues* values,
                        MacroSet used) {
  SetUserMacroValuesAt(user.bytes.data(), user_ext.bytes.data(), values, used);
}

void SetUserMacroValuesAt(const uint8_t* user, const uint8_t* user_ext, MacroValues* values,
                          MacroSet used) {
  constexpr MacroSet kNames =
      MacroBit(Macro::kFullName) | MacroBit(Macro::kFirstName) | MacroBit(Macro::kLastName);
  if ((used & kNames) != 0) AssignReadable(&values->full_name, UserRecord::NameBytesAt(user));
  if ((used & MacroBit(Macro::kAlias)) != 0) {
    AssignReadable(&values->alias, UserRecord::AliasBytesAt(user));
  }
  if ((used & MacroBit(Macro::kLocation)) != 0) {
    AssignReadable(&values->location, UserExtRecord::LocationBytesAt(user_ext));
  }
  values->security = UserRecord::SecurityAt(user);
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
  // The result needs a string of its own, because the pieces being appended are views into *line.
  ExpandMacros(values, *line, &out);
  *line = std::move(out);
}

void SplitMacros(std::string_view line, const std::function<void(std::string_view)>& text,
                 const std::function<void(Macro)>& macro) {
  std::string_view rest = line;
  // In "@FOO@ALIAS@" the first pair encloses FOO, which vanishes; ALIAS then comes out as plain
  // text and the last "@" is dropped.
  for (size_t at = rest.find('@'); at != std::string_view::npos; at = rest.find('@')) {
    if (at > 0) text(rest.substr(0, at));
    rest.remove_prefix(at + 1);
    // The name runs to the next "@"; without one it is empty and the rest
    // of the line stays, to come out as plain text.
    const size_t close = rest.find('@');
    std::string_view name;
    if (close != std::string_view::npos) {
      name = rest.substr(0, close);
      rest.remove_prefix(close + 1);
    }
    if (const std::optional<Macro> named = MacroNamed(name)) macro(*named);
  }
  if (!rest.empty()) text(rest);
}

MacroDigits::MacroDigits(const MacroValues& values) {
  security_size = uint8_t(WriteDecimal(security, values.security) - security);
  // Without a warning the size stays 0, so DAYSLEFT inserts nothing. The count must not be
  // negative, since the cast would make -1 a twenty-digit number.
  if (values.warning) {
    days_left_size =
        uint8_t(WriteDecimal(days_left, uint64_t(values.warning->days_left)) - days_left);
  }
}

std::string_view MacroValue(const MacroValues& values, const MacroDigits& digits, Macro macro) {
  const std::string_view full = values.full_name;
  switch (macro) {
    case Macro::kFullName:
      return full;
    case Macro::kFirstName: {
      const size_t space = full.find(' ');
      return space == std::string_view::npos ? std::string_view() : full.substr(0, space);
    }
    case Macro::kLastName: {
      const size_t space = full.find(' ');
      return space == std::string_view::npos ? full : full.substr(space + 1);
    }
    case Macro::kAlias:
      return values.alias;
    case Macro::kLocation:
      return values.location;
    case Macro::kSysopName:
      return values.sysop_name;
    case Macro::kSysopAlias:
      return values.sysop_alias;
    case Macro::kBbsName:
      return values.bbs_name;
    case Macro::kBbsLocation:
      return values.bbs_location;
    case Macro::kSecurity:
      return {digits.security, digits.security_size};
    case Macro::kRegoDate:
      return values.warning ? std::string_view(values.warning->rego_date) : std::string_view();
    case Macro::kDaysLeft:
      return {digits.days_left, digits.days_left_size};
  }
  return {};
}

// line must not be a view into *out_text, which is cleared before line is read.
void ExpandMacros(const MacroValues& values, std::string_view line, std::string* out_text) {
  std::string& out = *out_text;
  out.clear();
  const MacroDigits digits(values);
  SplitMacros(
      line, [&](std::string_view text) { AppendText(&out, text); },
      [&](Macro macro) { AppendText(&out, MacroValue(values, digits, macro)); });
}

}  // namespace quorvane
