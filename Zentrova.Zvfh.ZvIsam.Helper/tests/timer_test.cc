#include "Zentrova/Zvfh/ZvIsam/Helper/Timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace Zentrova::Zvfh::ZvIsam::Helper {
namespace {

TEST(Timer, MeasuresBetweenStartAndStop) {
  Timer timer;
  EXPECT_EQ(timer.Milliseconds(), 0);  // start and stop counts begin at 0
  timer.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const int32_t ms = timer.Stop();
  EXPECT_GE(ms, 20);
  EXPECT_LT(ms, 2000);
  EXPECT_EQ(timer.Milliseconds(), ms);
  // The same interval in microseconds.
  EXPECT_GE(timer.Microseconds(), ms * 1000);
  EXPECT_LT(timer.Microseconds(), (ms + 1) * 1000);
  timer.Start();
  EXPECT_LT(timer.Stop(false), 1'000'000);
}

}  // namespace
}  // namespace Zentrova::Zvfh::ZvIsam::Helper
