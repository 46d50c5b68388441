#include "msgbase/name_crc.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(NameCrcTest, PublishedValues) {
  EXPECT_EQ(NameCrc(""), 0xFFFFFFFFu);
  EXPECT_EQ(NameCrc("SYSOP"), 0x821B6F06u);
  EXPECT_EQ(~NameCrc("SYSOP"), 0x7DE490F9u);      // the standard CRC-32
  EXPECT_EQ(~NameCrc("123456789"), 0xCBF43926u);  // the CRC-32 check value
  EXPECT_EQ(CrcExtend(NameCrc("SYS"), "OP"), NameCrc("SYSOP"));
}

}  // namespace
}  // namespace quorvane
