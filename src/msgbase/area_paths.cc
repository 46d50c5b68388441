/*
 * Builds an area's directory and file names from its number, and the warning for an area close to
 * its message limit.
 */
#include "msgbase/area_paths.h"

#include "host/ascii.h"

namespace quorvane {

std::string NearlyFullText(uint16_t area, uint64_t messages) {
  // A full one is the night's own stop, with what to do, when it posts.
  if (messages >= kMaxMessagesPerArea) return "";
  // Multiplied out to avoid rounding: 58981 * 100 is below 90 * 65535 = 5898150, so 58982 messages
  // is the first count that warns.
  if (messages * 100 < uint64_t(kNearlyFullPercent) * kMaxMessagesPerArea) return "";
  return "Area " + std::to_string(area) + " is nearly full: " + std::to_string(messages) + " of " +
         std::to_string(kMaxMessagesPerArea) + " messages, " +
         std::to_string(kMaxMessagesPerArea - messages) + " more fit";
}

AreaPaths AreaPathsFor(const std::string& msg_base_dir, uint16_t area) {
  // Rounds up: area 100 gives 1 + 1 - 1 = 1, area 101 gives 2.
  const unsigned directory = area / 100 + 1 - (area % 100 == 0 ? 1 : 0);
  std::string number;
  AppendDecimal(&number, area, 5, '0');
  const std::string dir = msg_base_dir + "AREA" + std::to_string(directory) + "\\";
  return AreaPaths{dir, dir + "MH" + number + ".BBS", dir + "MT" + number + ".BBS"};
}

}  // namespace quorvane
