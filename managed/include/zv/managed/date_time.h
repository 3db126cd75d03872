// The managed runtime's date-time: a count of 100-nanosecond ticks since
// 0001-01-01 00:00:00 in the proleptic Gregorian calendar, years 1 to 9999.
// The same count as the transaction store's time stamps. No time zone, no
// locale: a date-time is the wall-clock reading it was built from.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "zv/platform/export.h"

namespace zv::managed {

class ZV_EXPORT DateTime {
 public:
  static constexpr int64_t kTicksPerMillisecond = 10'000;
  static constexpr int64_t kTicksPerSecond = 1000 * kTicksPerMillisecond;
  static constexpr int64_t kTicksPerMinute = 60 * kTicksPerSecond;
  static constexpr int64_t kTicksPerHour = 60 * kTicksPerMinute;
  static constexpr int64_t kTicksPerDay = 24 * kTicksPerHour;
  // 9999-12-31 23:59:59.9999999.
  static constexpr int64_t kMaxTicks = 3'652'059 * kTicksPerDay - 1;

  // 0001-01-01 00:00:00.
  constexpr DateTime() = default;
  // Raises ArgumentOutOfRangeException outside 0 .. kMaxTicks.
  explicit DateTime(int64_t ticks);
  // Raises DateTimeConstructionException when a part is out of range: year
  // 1..9999, month 1..12, day within the month, hour 0..23, minute and second
  // 0..59, millisecond 0..999.
  DateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int millisecond = 0);

  static bool IsLeapYear(int year);
  // Days of the month; raises ArgumentOutOfRangeException for a year or
  // month out of range.
  static int DaysInMonth(int year, int month);

  int64_t Ticks() const { return ticks_; }
  int Year() const;
  int Month() const;
  int Day() const;
  // Year, month and day at once (one calendar computation instead of three).
  void GetDate(int& year, int& month, int& day) const;
  int Hour() const { return static_cast<int>(ticks_ / kTicksPerHour % 24); }
  int Minute() const { return static_cast<int>(ticks_ / kTicksPerMinute % 60); }
  int Second() const { return static_cast<int>(ticks_ / kTicksPerSecond % 60); }
  int Millisecond() const { return static_cast<int>(ticks_ / kTicksPerMillisecond % 1000); }
  // The date part: midnight of the same day.
  DateTime Date() const { return DateTime(ticks_ - ticks_ % kTicksPerDay); }

  // Custom format patterns: yyyy, MM, dd, HH, mm, ss and fff are replaced by
  // the zero-padded parts; every other character stands for itself. So
  // "yyyyMMdd HH:mm:ss" gives 20240229 13:45:07.
  std::string ToString(std::string_view pattern) const;

  friend bool operator==(const DateTime&, const DateTime&) = default;
  friend std::strong_ordering operator<=>(const DateTime&, const DateTime&) = default;

 private:
  int64_t ticks_ = 0;
};

}  // namespace zv::managed
