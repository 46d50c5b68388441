#include "common/packed_date_time.h"

#include <algorithm>

namespace quorvane {

uint32_t PackDateTime(const LocalTime& time) {
  const uint32_t year = uint32_t(std::clamp(time.year, 1980, 2107) - 1980);
  const uint32_t date = year * 512 + uint32_t(time.month) * 32 + uint32_t(time.day);
  const uint32_t clock =
      uint32_t(time.hour) * 2048 + uint32_t(time.minute) * 32 + uint32_t(time.second) / 2;
  return (date << 16) | clock;
}

}  // namespace quorvane
