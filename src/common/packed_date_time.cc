/*
 * Packs a local time into one 32-bit word by multiplying each field up to its bit position, and
 * takes it apart again by shifts and masks.
 */
#include "common/packed_date_time.h"

#include <algorithm>

namespace quorvane {

uint32_t PackDateTime(const LocalTime& time) {
  const uint32_t year = uint32_t(std::clamp(time.year, 1980, 2107) - 1980);
  const uint32_t date = year * 512 + uint32_t(time.month) * 32 + uint32_t(time.day);
  // 13:45:31 gives 26624 + 1440 + 15 = 28079 and unpacks as 13:45:30.
  const uint32_t clock =
      uint32_t(time.hour) * 2048 + uint32_t(time.minute) * 32 + uint32_t(time.second) / 2;
  return (date << 16) | clock;
}

LocalTime UnpackDateTime(uint32_t packed) {
  const uint32_t date = packed >> 16;
  const uint32_t clock = packed & 0xFFFF;
  LocalTime time;
  time.year = int(1980 + (date >> 9));
  time.month = int((date >> 5) & 0x0F);
  time.day = int(date & 0x1F);
  time.hour = int(clock >> 11);
  time.minute = int((clock >> 5) & 0x3F);
  time.second = int((clock & 0x1F) * 2);
  return time;
}

}  // namespace quorvane
