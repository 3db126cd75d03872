// Local wall-clock time and the 100-nanosecond tick count of it.
//
// A tick count is the local date and time in 100-nanosecond units counted
// from 0001-01-01 00:00 in the proleptic Gregorian calendar (the same count
// the Windows FILETIME rule gives after adding 1600 years, since 1600 years
// are four whole 400-year cycles). Local time comes from localtime_r, so the
// process's time zone applies; the resolution is one millisecond.
#pragma once

#include <cstdint>

namespace zv::platform {

struct LocalDateTime {
  int year = 1;  // 1 to 9999
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

inline constexpr uint64_t kTicksPerMillisecond = 10'000;
inline constexpr uint64_t kTicksPerSecond = 10'000'000;
inline constexpr uint64_t kTicksPerDay = 86'400 * kTicksPerSecond;

LocalDateTime LocalNow();
uint64_t TicksFromDateTime(const LocalDateTime& when);
LocalDateTime DateTimeFromTicks(uint64_t ticks);
// TicksFromDateTime(LocalNow()).
uint64_t LocalTicksNow();

}  // namespace zv::platform
