#include "host/dos_path.h"

namespace quorvane {

std::optional<char> DriveLetter(std::string_view dos_path) {
  if (dos_path.size() < 2 || dos_path[1] != ':') return std::nullopt;
  const char letter = AsciiUpper(dos_path[0]);
  if (letter < 'A' || letter > 'Z') return std::nullopt;
  return letter;
}

std::optional<std::string> MapDosPath(std::string_view dos_path, const EnvLookup& env) {
  if (dos_path.find('\0') != std::string_view::npos) return std::nullopt;
  std::string host;
  std::string_view rest = dos_path;
  if (const std::optional<char> letter = DriveLetter(rest)) {
    const std::string name = std::string("QUORVANE_DRIVE_") + *letter;
    const std::optional<std::string> root = env(name.c_str());
    if (!root || root->empty()) return std::nullopt;
    host = *root;
    rest.remove_prefix(2);
    // "C:EZY" is relative to the drive's root here: there is no current
    // directory per drive on this host.
    if (!rest.empty() && rest[0] != '\\' && rest[0] != '/') host += '/';
  }
  for (char c : rest) host += (c == '\\') ? '/' : c;
  return host;
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

}  // namespace quorvane
