// PackedDateTime: the DOS date and time in 32 bits. The low word is the time
// (hour * 2048 + minute * 32 + second / 2), the high word the date
// ((year - 1980) * 512 + month * 32 + day). Written little-endian, so the
// time word comes first on disk.
#ifndef QUORVANE_COMMON_PACKED_DATE_TIME_H_
#define QUORVANE_COMMON_PACKED_DATE_TIME_H_

#include <cstdint>

#include "host/host.h"

namespace quorvane {

// Seconds are halved; a year outside 1980..2107 has no packed form and is
// clamped to the nearest one the form holds.
uint32_t PackDateTime(const LocalTime& time);

// The clock reading a packed value stands for (seconds even). Fields are
// taken as stored, so a damaged value may give a month 0 or 13 to 15.
LocalTime UnpackDateTime(uint32_t packed);

}  // namespace quorvane

#endif  // QUORVANE_COMMON_PACKED_DATE_TIME_H_
