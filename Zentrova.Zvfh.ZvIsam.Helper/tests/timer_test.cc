#include "Zentrova/Zvfh/ZvIsam/Helper/Timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace Zentrova::Zvfh::ZvIsam::Helper {
namespace {

// Microseconds from `from` to now on the standard library's steady clock,
// rounded up.
int64_t MicrosecondsSince(std::chrono::steady_clock::time_point from) {
  const auto elapsed = std::chrono::steady_clock::now() - from;
  return std::chrono::ceil<std::chrono::microseconds>(elapsed).count();
}

// The timer's interval lies inside one the standard clock measures around
// it, however long the thread is held up in between.
TEST(Timer, MeasuresBetweenStartAndStop) {
  Timer timer;
  EXPECT_EQ(timer.Milliseconds(), 0);  // start and stop counts begin at 0
  auto outer = std::chrono::steady_clock::now();
  timer.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const int32_t ms = timer.Stop();
  int64_t outerUs = MicrosecondsSince(outer);
  EXPECT_GE(ms, 20);
  EXPECT_LE(ms, outerUs / 1000 + 1);
  EXPECT_EQ(timer.Milliseconds(), ms);
  // The same interval in microseconds.
  EXPECT_GE(timer.Microseconds(), ms * 1000);
  EXPECT_LT(timer.Microseconds(), (ms + 1) * 1000);
  EXPECT_LE(timer.Microseconds(), outerUs + 1);
  outer = std::chrono::steady_clock::now();
  timer.Start();
  const int32_t us = timer.Stop(false);
  outerUs = MicrosecondsSince(outer);
  EXPECT_GE(us, 0);
  EXPECT_LE(us, outerUs + 1);
}

}  // namespace
}  // namespace Zentrova::Zvfh::ZvIsam::Helper
