/*
 * Exposes the platform's monotonic clock as raw ticks; the difference of two Now readings divided
 * by Frequency gives seconds.
 */
#include "zv/managed/counter.h"

#include "zv/platform/sync.h"

namespace zv::managed {

using Clock = zv::platform::MonotonicClock;

int64_t PerformanceCounter::Frequency() { return Clock::period::den / Clock::period::num; }

int64_t PerformanceCounter::Now() { return static_cast<int64_t>(Clock::now().time_since_epoch().count()); }

}  // namespace zv::managed
