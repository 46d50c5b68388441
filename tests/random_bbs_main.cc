// random_bbs SEED DIR: a BBS tree of the tests' own making under DIR (which
// must not exist), its users, levels, RegoDates and names drawn from SEED
// (names with code page 437 letters among them), random filler in every
// field the program does not use, and both templates in DIR/work. Drive C:
// is DIR: the night is "C:\EZY -L10 -E20 -U3 -S2" run in DIR/work as of
// 2026-12-22. What the Windows check runs both builds on, to compare them.
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

int MakeTree(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: random_bbs SEED DIR\n";
    return 2;
  }
  const uint32_t seed = uint32_t(std::strtoul(argv[1], nullptr, 10));
  const std::filesystem::path to = argv[2];
  std::mt19937 random(seed);
  auto below = [&](uint32_t n) { return uint32_t(random() % n); };
  static const char* const kSyllables[] = {"AN", "BO",  "KAR", "LI",   "MO",    "NE",   "RU",
                                           "SA", "TEK", "VI",  "\x8E", "\x99R", "\x9A", "Z\x84"};
  auto name_part = [&] {
    std::string part;
    for (uint32_t n = 1 + below(3); n > 0; --n) part += kSyllables[below(std::size(kSyllables))];
    return part;
  };
  std::vector<qt::User> users;
  for (uint32_t n = 1 + below(40); n > 0; --n) {
    qt::User user;
    user.name = name_part() + (below(3) == 0 ? "" : " " + name_part());
    static const uint16_t kLevels[] = {10, 20, 20, 20, 30};
    user.security = kLevels[below(std::size(kLevels))];
    // Around the night's day (2026-12-22): long past, due, within -W7's
    // week, later; now and then none at all (0).
    switch (below(5)) {
      case 0:
        user.rego = 0;
        break;
      case 1:
        user.rego = qt::RegoWord(2026, 1 + below(11), 1 + below(28));
        break;
      case 2:
        user.rego = qt::RegoWord(2026, 12, 1 + below(22));
        break;
      case 3:
        user.rego = qt::RegoWord(2026, 12, 23 + below(9));
        break;
      default:
        user.rego = qt::RegoWord(2027, 1 + below(12), 1 + below(28));
    }
    user.alias = name_part();
    user.location = name_part() + " " + name_part();
    users.push_back(user);
  }
  qt::BbsTree tree(seed);
  tree.bbs_name = "BBS " + name_part();
  tree.Write(users);
  tree.WriteTemplate("Dear @FIRSTNAME@ of @LOCATION@,\r\nyour level is now @SECURITY@.\r\n");
  qt::WriteText(tree.work_dir() + "/USERWARN.TXT",
                "Dear @FULLNAME@,\r\nyour registration ends @REGODATE@, in @DAYSLEFT@ days.\r\n");
  std::filesystem::copy(tree.root(), to, std::filesystem::copy_options::recursive);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return MakeTree(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "random_bbs: " << error.what() << "\n";
    return 1;
  }
}
