// The real binary on BBS trees built by the tests.
#include <gtest/gtest.h>

#include "test_support.h"

namespace qt {
namespace {

TEST(RunTest, NoArgumentShowsUsage) {
  TempDir cwd;
  const RunResult r = RunQuorvane({}, cwd.path(), "");
  EXPECT_EQ(r.status, 1);
  ASSERT_EQ(r.lines.size(), 2u + 16 + 2);
  EXPECT_EQ(r.lines[0], kBannerLine);
  EXPECT_EQ(r.lines[1], Rule());
  EXPECT_EQ(r.lines[2], " Usage: QUORVANE <path to CONFIG.EZY> [-L???] [-U???] [-S???] [-E???]");
  EXPECT_EQ(r.lines[18], BulletLine(" Nothing done"));
  EXPECT_EQ(r.lines[19], Rule());
  EXPECT_TRUE(Snapshot(cwd.path()).empty());
}

}  // namespace
}  // namespace qt
