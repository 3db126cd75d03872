/*
 * Checks the conversion between calendar fields and tick counts in both directions, the local
 * clock against the C library's, and the path of the running executable. A table with fixed counts
 * drives the conversions, while the clock checks only compare or bound values that change from run
 * to run.
 */
#include "zv/platform/local_time.h"

#include <gtest/gtest.h>
#include <time.h>

#include <string>

#include "zv/platform/exe_path.h"

namespace zv::platform {
namespace {

TEST(LocalTime, TicksCountFromYearOne) {
  struct Case {
    LocalDateTime when;
    uint64_t ticks;
  } cases[] = {
      {{1, 1, 1, 0, 0, 0, 0}, 0},
      {{1, 1, 2, 0, 0, 0, 0}, kTicksPerDay},
      {{1601, 1, 1, 0, 0, 0, 0}, 504911232000000000ull},  // the FILETIME origin
      {{1970, 1, 1, 0, 0, 0, 0}, 621355968000000000ull},
      {{2000, 2, 29, 23, 59, 59, 999}, 630874655999990000ull},
      {{9999, 12, 31, 23, 59, 59, 999}, 3155378975999990000ull},
  };
  for (const Case& c : cases) {
    // The fixed count is checked as well as the round trip, since two conversions that are wrong
    // in the same way would still agree with each other.
    EXPECT_EQ(TicksFromDateTime(c.when), c.ticks) << c.when.year;
    const LocalDateTime back = DateTimeFromTicks(c.ticks);
    EXPECT_EQ(back.year, c.when.year);
    EXPECT_EQ(back.month, c.when.month);
    EXPECT_EQ(back.day, c.when.day);
    EXPECT_EQ(back.hour, c.when.hour);
    EXPECT_EQ(back.minute, c.when.minute);
    EXPECT_EQ(back.second, c.when.second);
    EXPECT_EQ(back.millisecond, c.when.millisecond);
  }
}

TEST(LocalTime, NowIsTheLocalWallClock) {
  const time_t before = time(nullptr);
  const LocalDateTime now = LocalNow();
  struct tm parts {};
  localtime_r(&before, &parts);
  // tm_year counts from 1900 and tm_mon from 0, hence the offsets.
  EXPECT_EQ(now.year, parts.tm_year + 1900);
  EXPECT_EQ(now.month, parts.tm_mon + 1);
  EXPECT_GE(now.millisecond, 0);
  EXPECT_LT(now.millisecond, 1000);
  const uint64_t a = LocalTicksNow();
  const uint64_t b = LocalTicksNow();
  EXPECT_LE(a, b);
  // The clock yields whole milliseconds, so nothing may remain below that unit.
  EXPECT_EQ(a % kTicksPerMillisecond, 0u);
}

TEST(ExePath, NamesTheRunningProgram) {
  const std::string path = ExecutablePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_NE(path.find("platform_file_tests"), std::string::npos) << path;
}

}  // namespace
}  // namespace zv::platform
