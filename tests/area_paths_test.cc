/*
 * Checks how an area number becomes the paths of its header and text files, with cases on both
 * sides of a directory change.
 */
#include "msgbase/area_paths.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

// The directory number is (area - 1) / 100 + 1: area 100 gives 1, area 101 gives 2.
TEST(AreaPathsTest, DirectoriesHoldAHundredAreas) {
  struct Case {
    uint16_t area;
    const char* header;
    const char* text;
  } const cases[] = {
      {1, "M\\AREA1\\MH00001.BBS", "M\\AREA1\\MT00001.BBS"},
      {7, "M\\AREA1\\MH00007.BBS", "M\\AREA1\\MT00007.BBS"},
      {100, "M\\AREA1\\MH00100.BBS", "M\\AREA1\\MT00100.BBS"},
      {101, "M\\AREA2\\MH00101.BBS", "M\\AREA2\\MT00101.BBS"},
      {200, "M\\AREA2\\MH00200.BBS", "M\\AREA2\\MT00200.BBS"},
      {1536, "M\\AREA16\\MH01536.BBS", "M\\AREA16\\MT01536.BBS"},
  };
  for (const Case& c : cases) {
    // The base directory brings its own closing backslash.
    const AreaPaths paths = AreaPathsFor("M\\", c.area);
    EXPECT_EQ(paths.header_file, c.header);
    EXPECT_EQ(paths.text_file, c.text);
  }
  // The directory is joined as it stands.
  EXPECT_EQ(AreaPathsFor("C:\\MSG", 3).header_file, "C:\\MSGAREA1\\MH00003.BBS");
}

}  // namespace
}  // namespace quorvane
