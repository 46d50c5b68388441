// The number syntax of option values, shared by quorvane and
// quorvane-inspect so that a command line can be pasted from one to the other.
#ifndef QUORVANE_COMMON_OPTION_VALUE_H_
#define QUORVANE_COMMON_OPTION_VALUE_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvane {

// An option's value: an optional "+" or "-", then decimal digits within the
// signed 32-bit range, or "$" and hexadecimal digits of up to 32 significant
// bits (taken as that 32-bit pattern); nothing else, nothing after. Returns
// the value's low 16 bits, or nullopt when the text is no such number.
std::optional<uint16_t> ParseOptionValue(std::string_view text);

}  // namespace quorvane

#endif  // QUORVANE_COMMON_OPTION_VALUE_H_
