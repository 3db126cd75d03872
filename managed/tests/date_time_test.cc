/*
 * Checks date arithmetic against the std::chrono calendar for every day of the years 1 to 9999,
 * then pins the time of day, the argument limits and the month lengths with fixed cases. Ticks
 * count from midnight on 1 January of year 1, and dates built from parts and from ticks are both
 * held to that origin. Bad parts and bad tick counts are expected to raise different exceptions.
 */
#include "zv/managed/date_time.h"

#include <gtest/gtest.h>

#include <chrono>

#include "zv/managed/exceptions.h"

namespace zv::managed {
namespace {

namespace chrono = std::chrono;

TEST(DateTime, EveryDayAgreesWithTheStandardCalendar) {
  const chrono::sys_days first = chrono::year{1} / chrono::January / 1;
  const chrono::sys_days last = chrono::year{9999} / chrono::December / 31;
  int failures = 0;
  // The loop gives up after ten mismatches, since one systematic error could otherwise report
  // millions of days.
  for (chrono::sys_days day = first; day <= last && failures < 10; day += chrono::days{1}) {
    const chrono::year_month_day ymd(day);
    const int y = static_cast<int>(ymd.year());
    const int m = static_cast<int>(static_cast<unsigned>(ymd.month()));
    const int d = static_cast<int>(static_cast<unsigned>(ymd.day()));
    const int64_t ticks = (day - first).count() * DateTime::kTicksPerDay;
    const DateTime built(y, m, d);
    // This is the last tick of the day, where an error of one tick would already read back as the
    // next date.
    const DateTime from_ticks(ticks + DateTime::kTicksPerDay - 1);
    if (built.Ticks() != ticks || from_ticks.Year() != y || from_ticks.Month() != m || from_ticks.Day() != d) {
      ADD_FAILURE() << y << "-" << m << "-" << d << ": ticks " << built.Ticks() << " want " << ticks << ", read back "
                    << from_ticks.Year() << "-" << from_ticks.Month() << "-" << from_ticks.Day();
      ++failures;
    }
  }
  // A millisecond has 10000 ticks, so 9999 more reach the last tick of the range.
  EXPECT_EQ(DateTime(9999, 12, 31, 23, 59, 59, 999).Ticks() + 9999, DateTime::kMaxTicks);
}

TEST(DateTime, TimeOfDay) {
  const DateTime t(2024, 2, 29, 13, 45, 7, 89);
  EXPECT_EQ(t.Hour(), 13);
  EXPECT_EQ(t.Minute(), 45);
  EXPECT_EQ(t.Second(), 7);
  EXPECT_EQ(t.Millisecond(), 89);
  EXPECT_EQ(t.Date(), DateTime(2024, 2, 29));
  EXPECT_EQ(t.ToString("yyyyMMdd HH:mm:ss"), "20240229 13:45:07");
  // Milliseconds are padded to three digits, and a character that is no format letter passes
  // through.
  EXPECT_EQ(t.ToString("fff|yyyy"), "089|2024");
}

TEST(DateTime, PartsOutOfRangeAreAConstructionError) {
  struct Parts {
    int year, month, day, hour, minute, second, millisecond;
  } cases[] = {
      {0, 1, 1, 0, 0, 0, 0},       {10000, 1, 1, 0, 0, 0, 0},   {2024, 0, 1, 0, 0, 0, 0},
      {2024, 13, 1, 0, 0, 0, 0},   {2024, 1, 0, 0, 0, 0, 0},    {2024, 1, 32, 0, 0, 0, 0},
      {2023, 2, 29, 0, 0, 0, 0},   {1900, 2, 29, 0, 0, 0, 0},   {2024, 4, 31, 0, 0, 0, 0},
      {2024, 1, 1, 24, 0, 0, 0},   {2024, 1, 1, -1, 0, 0, 0},   {2024, 1, 1, 0, 60, 0, 0},
      {2024, 1, 1, 0, 0, 60, 0},   {2024, 1, 1, 0, 0, 0, 1000}, {2024, 1, 1, 0, 0, 0, -1},
  };
  for (const Parts& p : cases) {
    EXPECT_THROW(DateTime(p.year, p.month, p.day, p.hour, p.minute, p.second, p.millisecond),
                 DateTimeConstructionException)
        << p.year << "-" << p.month << "-" << p.day << " " << p.hour << ":" << p.minute << ":" << p.second << "."
        << p.millisecond;
  }
  // 2000 is divisible by 400 and so has a 29 February, unlike 1900 in the table above.
  EXPECT_NO_THROW(DateTime(2000, 2, 29));
  // One tick beyond either end of the range is refused.
  EXPECT_THROW(DateTime(int64_t{-1}), ArgumentOutOfRangeException);
  EXPECT_THROW(DateTime(DateTime::kMaxTicks + 1), ArgumentOutOfRangeException);
}

TEST(DateTime, DaysInMonth) {
  EXPECT_EQ(DateTime::DaysInMonth(2024, 2), 29);
  EXPECT_EQ(DateTime::DaysInMonth(2100, 2), 28);
  EXPECT_EQ(DateTime::DaysInMonth(2000, 2), 29);
  EXPECT_EQ(DateTime::DaysInMonth(1, 12), 31);
  EXPECT_THROW(DateTime::DaysInMonth(2024, 13), ArgumentOutOfRangeException);
}

}  // namespace
}  // namespace zv::managed
