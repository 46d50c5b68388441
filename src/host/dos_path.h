// Mapping of the DOS paths that the BBS stores onto host paths.
#ifndef QUORVANE_HOST_DOS_PATH_H_
#define QUORVANE_HOST_DOS_PATH_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/ascii.h"

namespace quorvane {

// The drive letter of a DOS path that starts with one ("C:..." or "c:..."),
// upper case; nullopt when it starts with none.
std::optional<char> DriveLetter(std::string_view dos_path);

// Looks up an environment variable; nullopt when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;

// Every backslash becomes '/', and a leading drive "X:" (either case) is
// replaced by the directory in QUORVANE_DRIVE_X (X upper case), joined with a
// '/'. Returns nullopt when the drive has no variable (or an empty one) or
// when the path holds a NUL byte, which no host path can carry: such a path
// names no file.
std::optional<std::string> MapDosPath(std::string_view dos_path, const EnvLookup& env);

// Case-insensitive comparison of a to z with A to Z only, as FAT compares
// names; every other byte must match exactly.
bool SameNameIgnoringCase(std::string_view a, std::string_view b);

}  // namespace quorvane

#endif  // QUORVANE_HOST_DOS_PATH_H_
