/*
 * Writes dates and times as zero-padded text and reads stamps back, checking the form first and
 * then the calendar. StampText builds on AppendDate, and ReadStamp takes the same layout apart at
 * fixed places. CheckClockSetting relies on ReadStamp to judge the clock setting.
 */
#include "host/local_time.h"

#include <cstdint>

#include "host/ascii.h"
#include "host/error.h"
#include "host/host.h"

namespace quorvane {
namespace {

// value must not be negative: the cast would turn -1 into a twenty-digit number.
void AppendTwo(std::string* out, int value) { AppendDecimal(out, uint64_t(value), 2, '0'); }

char* WriteTwo(char* out, int value) { return WriteDecimal(out, uint64_t(value), 2, '0'); }

}  // namespace

void AppendDate(std::string* out, int year, int month, int day, DateOrder order) {
  // Written in place, then appended at once: a night writes a date for
  // each user it lowers.
  char text[3 * kDecimalRoom + 2];
  char* at = text;
  if (order != DateOrder::kMonthFirst) {
    at = WriteDecimal(at, uint64_t(year), 4, '0');
    *at++ = '-';
  }
  at = WriteTwo(at, month);
  if (order != DateOrder::kMonthOnly) {
    *at++ = '-';
    at = WriteTwo(at, day);
    if (order == DateOrder::kMonthFirst) {
      *at++ = '-';
      at = WriteDecimal(at, uint64_t(year), 4, '0');
    }
  }
  out->append(text, size_t(at - text));
}

std::string StampText(const LocalTime& time) {
  std::string text;
  text.reserve(19);
  AppendDate(&text, time.year, time.month, time.day);
  text += ' ';
  AppendTwo(&text, time.hour);
  text += ':';
  AppendTwo(&text, time.minute);
  text += ':';
  AppendTwo(&text, time.second);
  return text;
}

std::optional<LocalTime> ReadStamp(std::string_view text) {
  // The length is tested first, which keeps every index used below in range.
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' ||
      (text[10] != ' ' && text[10] != 'T') || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  // The digits at their places: YYYY-MM-DD HH:MM:SS.
  int parts[6] = {};
  static constexpr size_t kAt[6] = {0, 5, 8, 11, 14, 17};
  for (size_t i = 0; i < 6; ++i) {
    for (size_t at = kAt[i]; at < kAt[i] + (i == 0 ? 4 : 2); ++at) {
      // A character below '0' wraps to a huge unsigned value, so the one test against 9 rejects
      // both sides.
      const unsigned digit = unsigned(uint8_t(text[at])) - unsigned('0');
      if (digit > 9) return std::nullopt;
      parts[i] = parts[i] * 10 + int(digit);
    }
  }
  const LocalTime t{parts[0], parts[1], parts[2], parts[3], parts[4], parts[5]};
  static constexpr int kDaysInMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
  // The month is checked before it indexes the table. February has 29 there, so the leap test
  // decides: 2000-02-29 passes, 2100-02-29 does not.
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > kDaysInMonth[t.month - 1] ||
      (t.month == 2 && t.day == 29 && !leap) || t.hour > 23 || t.minute > 59 || t.second > 59) {
    return std::nullopt;
  }
  return t;
}

void CheckClockSetting(Host* host) {
  const std::optional<std::string> text = host->GetEnv("QUORVANE_NOW");
  // An unset variable passes; only a value that ReadStamp rejects, such as 2026-02-30 00:00:00,
  // ends the run.
  if (text && !ReadStamp(*text)) {
    Fatal("Error: QUORVANE_NOW must be a time as YYYY-MM-DD HH:MM:SS, not \"" + *text + "\"");
  }
}

}  // namespace quorvane
