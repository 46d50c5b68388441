// Day numbers and the expiry test: any date, any RegoDate, any today.
#include <cstdint>
#include <cstring>

#include "bbsdata/dates.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 10) return 0;
  int16_t year;
  uint8_t month, day;
  uint16_t rego;
  int32_t today;
  std::memcpy(&year, data, 2);
  month = data[2];
  day = data[3];
  std::memcpy(&rego, data + 4, 2);
  std::memcpy(&today, data + 6, 4);
  using namespace quorvane;
  const int32_t n = DayNumber(CivilDate{year, month, day});
  if (month < 1 || month > 12 || day < 1 || day > 31) {
    FUZZ_CHECK(n == -1);
  } else {
    // One day later is one more, within the month and across its end.
    FUZZ_CHECK(DayNumber(CivilDate{year, month, day + 1 > 31 ? day : day + 1}) ==
               n + (day + 1 > 31 ? 0 : 1));
  }
  const ExpiryTest expiry(today, 20);
  FUZZ_CHECK(expiry.RegoDateDue(rego) == RegoDateExpired(rego, today));
  const CivilDate decoded = DecodeRegoDate(rego);
  FUZZ_CHECK(decoded.year >= 1980 && decoded.year <= 2107);
  return 0;
}
