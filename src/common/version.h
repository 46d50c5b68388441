// The version of both programs: what --version prints, what the messages
// are signed with, and the package's own.
#ifndef QUORVANE_COMMON_VERSION_H_
#define QUORVANE_COMMON_VERSION_H_

#include <string_view>

namespace quorvane {

inline constexpr std::string_view kVersion = "1.00a";

// The sender of every message the program posts.
inline constexpr std::string_view kFromName = "Quorvane v1.00a";
static_assert(kFromName.ends_with(kVersion), "the messages are signed with the version");

}  // namespace quorvane

#endif  // QUORVANE_COMMON_VERSION_H_
