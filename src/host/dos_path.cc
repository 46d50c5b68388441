#include "host/dos_path.h"

#include <vector>

namespace quorvane {

std::optional<char> DriveLetter(std::string_view dos_path) {
  if (dos_path.size() < 2 || dos_path[1] != ':') return std::nullopt;
  const char letter = AsciiUpper(dos_path[0]);
  if (letter < 'A' || letter > 'Z') return std::nullopt;
  return letter;
}

namespace {

// The path below a drive's root as DOS reads it: "." is the directory
// itself and ".." its parent, and the parent of the root is the root, so
// that no path reaches above it. A name's trailing dots and blanks are no
// part of it ("USERS." and "USERS " are USERS). Separators become '/', one
// between names; a path that ends in a separator still does.
std::string BelowTheRoot(std::string_view rest) {
  std::vector<std::string_view> names;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view name = rest.substr(start, end - start);
    if (name != "." && name != "..") {
      while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
    }
    if (name == "..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.push_back(name);
    }
    start = end + 1;
  }
  std::string path;
  for (const std::string_view name : names) {
    path += '/';
    path += name;
  }
  const bool directory = !rest.empty() && (rest.back() == '\\' || rest.back() == '/' ||
                                           rest.ends_with("\\.") || rest.ends_with("\\.."));
  if (directory || path.empty()) path += '/';
  return path;
}

}  // namespace

std::optional<std::string> MapDosPath(std::string_view dos_path, const EnvLookup& env) {
  if (dos_path.find('\0') != std::string_view::npos) return std::nullopt;
  if (const std::optional<char> letter = DriveLetter(dos_path)) {
    const std::string name = std::string("QUORVANE_DRIVE_") + *letter;
    const std::optional<std::string> root = env(name.c_str());
    if (!root || root->empty()) return std::nullopt;
    // "C:EZY" is relative to the drive's root here: there is no current
    // directory per drive on this host.
    std::string host = *root;
    while (!host.empty() && host.back() == '/') host.pop_back();  // "/" maps to
    return host + BelowTheRoot(dos_path.substr(2));
  }
  // A name relative to the current directory, or a path of this host, as
  // it is.
  std::string host;
  for (char c : dos_path) host += (c == '\\') ? '/' : c;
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
