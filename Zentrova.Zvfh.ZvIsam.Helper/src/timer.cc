/*
 * Measures the time from Start to Stop with the performance counter and returns it in whole
 * milliseconds or microseconds. The ticks per unit are worked out once, in the constructor.
 */
#include "Zentrova/Zvfh/ZvIsam/Helper/Timer.h"

#include "zv/managed/counter.h"

namespace Zentrova::Zvfh::ZvIsam::Helper {

using zv::managed::PerformanceCounter;

Timer::Timer()
    : ticksPerMillisecond_(PerformanceCounter::Frequency() / 1000),
      ticksPerMicrosecond_(PerformanceCounter::Frequency() / 1'000'000) {}

Timer::~Timer() = default;

void Timer::Start() { startCount_ = PerformanceCounter::Now(); }

int32_t Timer::Stop(bool useMilliseconds) {
  stopCount_ = PerformanceCounter::Now();
  return useMilliseconds ? Milliseconds() : Microseconds();
}

// A counter slower than the unit has no answer; 0 rather than a division by
// zero.
int32_t Timer::Milliseconds() const {
  // The division drops the fraction: at 10,000,000 ticks a second a millisecond is 10,000 ticks,
  // so 25,000 elapsed ticks give 2.
  return ticksPerMillisecond_ == 0 ? 0 : static_cast<int32_t>((stopCount_ - startCount_) / ticksPerMillisecond_);
}

int32_t Timer::Microseconds() const {
  return ticksPerMicrosecond_ == 0 ? 0 : static_cast<int32_t>((stopCount_ - startCount_) / ticksPerMicrosecond_);
}

}  // namespace Zentrova::Zvfh::ZvIsam::Helper
