#include "zv/platform/sync.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace zv::platform {

uint32_t CurrentThreadId() {
  thread_local const uint32_t id = static_cast<uint32_t>(gettid());
  return id;
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

void YieldThread() { sched_yield(); }

void SleepMs(uint32_t milliseconds) {
  if (milliseconds == 0) {
    YieldThread();
    return;
  }
  timespec request{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &request, &request) == EINTR) {
  }
}

}  // namespace zv::platform
