#include "bbsdata/dates.h"

#include <algorithm>

#include "host/local_time.h"

namespace quorvane {

int32_t DayNumber(const CivilDate& date) {
  if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > 31) {
    return -1;
  }
  // Fliegel and Van Flandern. Every division truncates toward zero; the
  // order of the operations is part of the result.
  const int64_t y = date.year;
  const int64_t m = date.month;
  const int64_t t = (m - 14) / 12;  // -1 for January and February, else 0
  const int64_t a = (((y + 4900 + t) / 100) * 3) / 4;
  const int64_t b = ((m - 2 - t * 12) * 367) / 12;
  const int64_t c = ((y + 4800 + t) * 1461) / 4;
  return int32_t((date.day - 32075) + c + b - a);
}

CivilDate DecodeRegoDate(uint16_t rego_date) {
  return CivilDate{1980 + (rego_date >> 9), ((rego_date >> 5) & 0x0F) + 1, (rego_date & 0x1F) + 1};
}

std::string RegoDateText(uint16_t rego_date) {
  const CivilDate date = DecodeRegoDate(rego_date);
  std::string text;
  AppendDate(&text, date.year, date.month, date.day, DateOrder::kMonthFirst);
  return text;
}

CivilDate CivilDateOf(int32_t day_number) {
  const int32_t f = day_number + 1401 + (((4 * day_number + 274277) / 146097) * 3) / 4 - 38;
  const int32_t e = 4 * f + 3;
  const int32_t g = (e % 1461) / 4;
  const int32_t h = 5 * g + 2;
  const int32_t day = (h % 153) / 5 + 1;
  const int32_t month = ((h / 153 + 2) % 12) + 1;
  return CivilDate{e / 1461 - 4716 + (12 + 2 - month) / 12, month, day};
}

int32_t TodayDayNumber(const LocalTime& now) {
  return DayNumber(CivilDate{now.year, now.month, now.day});
}

bool RegoDateExpired(uint16_t rego_date, int32_t today_day) {
  return DayNumber(DecodeRegoDate(rego_date)) <= today_day;
}

ExpiryTest::ExpiryTest(int32_t today_day, uint16_t only_level, int32_t warn_within)
    : today_day_(today_day), only_level_(only_level) {
  for (uint32_t year_month = 0; year_month < month_base_.size(); ++year_month) {
    const CivilDate first = DecodeRegoDate(uint16_t(year_month << 5));
    const int32_t day_number = DayNumber(first);
    month_base_[year_month] = day_number < 0 ? -1 : day_number - 1;
    // Day field d is day d + 1, due when month_base + d + 1 <= today: the
    // fields below today - month_base. What is no date (day 32, months 13
    // to 16) has day number -1: due from day -1 on, as RegoDateExpired has
    // it.
    const uint32_t no_date = today_day >= -1 ? UINT32_MAX : 0;
    if (day_number < 0) {
      due_days_[year_month] = wanted_days_[year_month] = no_date;
      continue;
    }
    const int64_t due = std::clamp<int64_t>(int64_t(today_day) - (day_number - 1), 0, 31);
    due_days_[year_month] = ((uint32_t(1) << due) - 1) | (no_date & (uint32_t(1) << 31));
    // Warned: the fields from due on whose days left are warn_within or
    // fewer, never past the 31st (bit 30).
    const int64_t last = std::clamp<int64_t>(
        int64_t(today_day) - (day_number - 1) + std::max<int64_t>(warn_within, 0), 0, 31);
    const uint32_t through_last = last >= 31 ? (uint32_t(1) << 31) - 1 : (uint32_t(1) << last) - 1;
    wanted_days_[year_month] = due_days_[year_month] | through_last;
  }
}

}  // namespace quorvane
