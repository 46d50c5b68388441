#include "msgbase/area_paths.h"

#include "host/ascii.h"

namespace quorvane {

AreaPaths AreaPathsFor(const std::string& msg_base_dir, uint16_t area) {
  const unsigned directory = area / 100 + 1 - (area % 100 == 0 ? 1 : 0);
  std::string number;
  AppendDecimal(&number, area, 5, '0');
  const std::string dir = msg_base_dir + "AREA" + std::to_string(directory) + "\\";
  return AreaPaths{dir, dir + "MH" + number + ".BBS", dir + "MT" + number + ".BBS"};
}

}  // namespace quorvane
