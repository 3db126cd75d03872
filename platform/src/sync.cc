#include "zv/platform/sync.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "zv/platform/file.h"
#include "zv/platform/process.h"

namespace zv::platform {
namespace {

// Bumped in a forked child: the thread that called fork() lives on there with
// its parent's cached id, which must be looked up again.
std::atomic<uint32_t> fork_generation{1};

[[maybe_unused]] const uint32_t kForkHandler = RegisterForkHandlers(nullptr, nullptr, [] {
  fork_generation.fetch_add(1, std::memory_order_relaxed);
});

}  // namespace

uint32_t CurrentThreadId() {
  struct Cached {
    uint32_t generation = 0;
    uint32_t id = 0;
  };
  thread_local Cached cached;
  const uint32_t generation = fork_generation.load(std::memory_order_relaxed);
  if (cached.generation != generation) cached = {generation, static_cast<uint32_t>(gettid())};
  return cached.id;
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

void YieldThread() { sched_yield(); }

namespace {

// Sleeps the whole request, resumed after signals.
void SleepFor(timespec request) {
  while (FileCalls().sleep(CLOCK_MONOTONIC, 0, &request, &request) == EINTR) {
  }
}

}  // namespace

void SleepUs(uint32_t microseconds) {
  if (microseconds == 0) {
    YieldThread();
    return;
  }
  SleepFor({static_cast<time_t>(microseconds / 1000000), static_cast<long>(microseconds % 1000000) * 1000L});
}

void SleepMs(uint32_t milliseconds) {
  if (milliseconds == 0) {
    YieldThread();
    return;
  }
  SleepFor({static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L});
}

}  // namespace zv::platform
