// Macros in template lines: "@NAME@" is replaced by a value from the records
// of the user the message is for and of the BBS. The "@" characters pair up
// from the left; a name that is none of the macros vanishes with both of its
// "@"; an odd last "@" is dropped. Inserted values are not scanned again.
#ifndef QUORVANE_COMPOSE_EXPAND_MACROS_H_
#define QUORVANE_COMPOSE_EXPAND_MACROS_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bbsdata/records.h"
#include "host/ascii.h"

namespace quorvane {

// The values the ten macros insert, taken from the three records.
struct MacroValues {
  std::string full_name;     // UserRecord.Name: FULLNAME, FIRSTNAME, LASTNAME
  std::string alias;         // UserRecord.Alias: ALIAS
  std::string location;      // UserExtRecord.Location: LOCATION
  uint16_t security = 0;     // UserRecord.Security: SECURITY, in decimal
  std::string sysop_name;    // ConstantRecord.SysopName: SYSOPNAME
  std::string sysop_alias;   // ConstantRecord.SysopAlias: SYSOPALIAS
  std::string bbs_name;      // ConstantRecord.BbsName: BBSNAME
  std::string bbs_location;  // ConstantRecord.BbsLocation: BBSLOCATION
  // Only in a warning (USERWARN.TXT): REGODATE, as MM-DD-YYYY, and
  // DAYSLEFT, the whole days from today to it. Absent, both names are no
  // macro, as in USERMSG.TXT.
  struct Warning {
    std::string rego_date;
    int32_t days_left = 0;
  };
  std::optional<Warning> warning;
};

// The values of the records' fields as they may stand in a message text:
// every byte below 32, and 127, made a blank, so that no field can break a
// line, end a text early (NUL) or steer a reader's terminal.
MacroValues MacroValuesOf(const UserRecord& user, const UserExtRecord& user_ext,
                          const ConstantRecord& constant);
// The same in two parts, for a night that fills many messages: the BBS's
// fields, made once; then each user's into values, whose BBS fields stay
// and whose texts keep their room from user to user.
MacroValues BbsMacroValues(const ConstantRecord& constant);

// text with every byte below 32, and 127, made a blank.
std::string Readable(std::string_view text);
// The same into *out, its room kept: for many texts one after another.
void AssignReadable(std::string* out, std::string_view text);

// The macros, as a template's pieces name them: the ten of every message,
// then the warning's two.
enum class Macro : uint8_t {
  kFullName,
  kFirstName,
  kLastName,
  kAlias,
  kLocation,
  kSysopName,
  kSysopAlias,
  kBbsName,
  kBbsLocation,
  kSecurity,
  kRegoDate,
  kDaysLeft,
};

// A set of macros: bit i for the macro of value i.
using MacroSet = uint32_t;
constexpr MacroSet MacroBit(Macro macro) { return MacroSet(1) << unsigned(macro); }
inline constexpr MacroSet kEveryMacro = MacroBit(Macro::kDaysLeft) * 2 - 1;

// Each user's fields into values (see BbsMacroValues), those that the
// macros in used read: a template that names no ALIAS or LOCATION costs
// no making of them readable.
void SetUserMacroValues(const UserRecord& user, const UserExtRecord& user_ext, MacroValues* values,
                        MacroSet used = kEveryMacro);
// The same from a pair's bytes as they lie in a read buffer.
void SetUserMacroValuesAt(const uint8_t* user, const uint8_t* user_ext, MacroValues* values,
                          MacroSet used);

// Cuts line into its pieces, in order: each run of plain text to text (a
// string_view into line), each macro to macro. A name that is none of the
// macros, and an odd last "@", hand nothing. The one reading of a line's
// "@"s: expanding a line and parsing a template both go through it.
void SplitMacros(std::string_view line, const std::function<void(std::string_view)>& text,
                 const std::function<void(Macro)>& macro);

// The digits SECURITY and DAYSLEFT insert, made once for a message rather
// than once for each line that names them.
struct MacroDigits {
  explicit MacroDigits(const MacroValues& values);
  char security[kDecimalRoom];
  uint8_t security_size = 0;
  char days_left[kDecimalRoom];
  uint8_t days_left_size = 0;
};

// What macro inserts from values: empty when it inserts nothing (a
// warning's macro in a notice).
std::string_view MacroValue(const MacroValues& values, const MacroDigits& digits, Macro macro);

// Replaces *line (at most 255 characters) by its expansion, which keeps its
// first 255 characters.
void ExpandMacros(const MacroValues& values, std::string* line);
// The same into *out (its room kept from call to call), line untouched.
void ExpandMacros(const MacroValues& values, std::string_view line, std::string* out);

}  // namespace quorvane

#endif  // QUORVANE_COMPOSE_EXPAND_MACROS_H_
