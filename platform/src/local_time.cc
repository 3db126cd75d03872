#include "zv/platform/local_time.h"

#include <time.h>

#include <chrono>

namespace zv::platform {
namespace {

// Days from 0001-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysSinceYearOne(int year, int month, int day) {
  using namespace std::chrono;
  const sys_days date = std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} /
                        std::chrono::day{static_cast<unsigned>(day)};
  const sys_days origin = std::chrono::year{1} / January / 1;
  return (date - origin).count();
}

// The local calendar fields of a second. Writers stamp every item, and the
// time zone rules are walked once per second and thread instead of each time;
// zone offsets change only on whole seconds, so a cached second is exact.
const struct tm& LocalPartsOf(time_t seconds) {
  thread_local time_t cached_second = -1;
  thread_local struct tm cached_parts {};
  if (seconds != cached_second) {
    localtime_r(&seconds, &cached_parts);
    cached_second = seconds;
  }
  return cached_parts;
}

}  // namespace

LocalDateTime LocalNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const struct tm& parts = LocalPartsOf(now.tv_sec);
  LocalDateTime when;
  when.year = parts.tm_year + 1900;
  when.month = parts.tm_mon + 1;
  when.day = parts.tm_mday;
  when.hour = parts.tm_hour;
  when.minute = parts.tm_min;
  when.second = parts.tm_sec > 59 ? 59 : parts.tm_sec;  // a leap second stays in its minute
  when.millisecond = static_cast<int>(now.tv_nsec / 1'000'000);
  return when;
}

uint64_t TicksFromDateTime(const LocalDateTime& when) {
  const int64_t days = DaysSinceYearOne(when.year, when.month, when.day);
  const int64_t seconds = (static_cast<int64_t>(when.hour) * 60 + when.minute) * 60 + when.second;
  return static_cast<uint64_t>(days) * kTicksPerDay + static_cast<uint64_t>(seconds) * kTicksPerSecond +
         static_cast<uint64_t>(when.millisecond) * kTicksPerMillisecond;
}

LocalDateTime DateTimeFromTicks(uint64_t ticks) {
  using namespace std::chrono;
  const sys_days origin = std::chrono::year{1} / January / 1;
  const year_month_day date{origin + days{static_cast<int64_t>(ticks / kTicksPerDay)}};
  const uint64_t in_day = ticks % kTicksPerDay;
  LocalDateTime when;
  when.year = static_cast<int>(date.year());
  when.month = static_cast<int>(static_cast<unsigned>(date.month()));
  when.day = static_cast<int>(static_cast<unsigned>(date.day()));
  when.hour = static_cast<int>(in_day / (3600 * kTicksPerSecond));
  when.minute = static_cast<int>(in_day / (60 * kTicksPerSecond) % 60);
  when.second = static_cast<int>(in_day / kTicksPerSecond % 60);
  when.millisecond = static_cast<int>(in_day / kTicksPerMillisecond % 1000);
  return when;
}

uint64_t LocalTicksNow() { return TicksFromDateTime(LocalNow()); }

}  // namespace zv::platform
