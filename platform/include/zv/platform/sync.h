// Process-local synchronisation and the thread services the libraries use:
// a guard with try-enter, deadlines on a monotonic clock, thread and process
// identifiers, sleeping and yielding.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace zv::platform {

// A non-recursive guard. mutex() gives the underlying std::mutex for use with
// std::condition_variable, whose timed waits run on the steady clock.
class Guard {
 public:
  void Enter() { mutex_.lock(); }
  bool TryEnter() { return mutex_.try_lock(); }
  void Leave() { mutex_.unlock(); }
  std::mutex& mutex() { return mutex_; }

  // BasicLockable, so std::lock_guard and std::unique_lock work on it.
  void lock() { Enter(); }
  bool try_lock() { return TryEnter(); }
  void unlock() { Leave(); }

 private:
  std::mutex mutex_;
};

using MonotonicClock = std::chrono::steady_clock;

inline MonotonicClock::time_point DeadlineAfterMs(uint32_t milliseconds) {
  return MonotonicClock::now() + std::chrono::milliseconds(milliseconds);
}

// The kernel's thread id (gettid) and the process id, as 32-bit values.
uint32_t CurrentThreadId();
uint32_t CurrentProcessId();

// Sleeps for the given milliseconds (through the call table of file.h, so
// tests can watch the sleeps); 0 gives up the rest of the time slice.
void SleepMs(uint32_t milliseconds);
// The same in microseconds, for waits shorter than a millisecond.
void SleepUs(uint32_t microseconds);
void YieldThread();

}  // namespace zv::platform
