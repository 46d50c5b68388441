#include "host/dos_path.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(DosPathTest, Mapping) {
  const EnvLookup env = [](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "QUORVANE_DRIVE_C") return "/srv/bbs";
    if (std::string(name) == "QUORVANE_DRIVE_E") return "";
    return std::nullopt;
  };
  EXPECT_EQ(MapDosPath("C:\\EZY\\USERS.BBS", env), "/srv/bbs/EZY/USERS.BBS");
  EXPECT_EQ(MapDosPath("c:\\EZY\\", env), "/srv/bbs/EZY/");
  EXPECT_EQ(MapDosPath("C:EZY\\X", env), "/srv/bbs/EZY/X");
  EXPECT_EQ(MapDosPath("USERMSG.TXT", env), "USERMSG.TXT");
  EXPECT_EQ(MapDosPath("/srv/bbs/EZY\\CONFIG.EZY", env), "/srv/bbs/EZY/CONFIG.EZY");
  EXPECT_EQ(MapDosPath("D:\\EZY\\", env), std::nullopt);  // no variable
  EXPECT_EQ(MapDosPath("E:\\EZY\\", env), std::nullopt);  // empty variable
  EXPECT_EQ(MapDosPath(std::string_view("C:\\A\0B", 6), env), std::nullopt);
  // DOS meaning: "." the directory itself, ".." its parent, and the parent
  // of the root the root; nothing reaches above the mapped directory.
  const struct {
    const char* dos;
    const char* host;
  } kDotted[] = {
      {"C:\\..\\outside\\", "/srv/bbs/outside/"},
      {"C:\\EZY\\..\\..\\..\\etc\\passwd", "/srv/bbs/etc/passwd"},
      {"C:..\\x", "/srv/bbs/x"},
      {"C:\\.\\EZY\\.\\MSG\\", "/srv/bbs/EZY/MSG/"},
      {"C:\\EZY\\MSG\\..", "/srv/bbs/EZY/"},
      {"C:\\", "/srv/bbs/"},
      {"C:", "/srv/bbs/"},
      {"C:\\EZY\\\\MSG", "/srv/bbs/EZY/MSG"},
      // A name's trailing dots and blanks are no part of it, as DOS reads it.
      {"C:\\EZY\\USERS.\\", "/srv/bbs/EZY/USERS/"},
      {"C:\\EZY\\USERS \\USERS.BBS", "/srv/bbs/EZY/USERS/USERS.BBS"},
      {"C:\\EZY. .\\MSG..\\", "/srv/bbs/EZY/MSG/"},
      {"C:\\EZY\\...\\MSG", "/srv/bbs/EZY/MSG"},
  };
  for (const auto& c : kDotted) EXPECT_EQ(MapDosPath(c.dos, env), c.host) << c.dos;
  EXPECT_TRUE(SameNameIgnoringCase("Users.Bbs", "USERS.BBS"));
  EXPECT_FALSE(SameNameIgnoringCase("\x84", "\x8E"));  // only a to z fold
}

}  // namespace
}  // namespace quorvane
