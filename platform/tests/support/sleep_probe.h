// The sleeps callers ask of the platform (SleepMs), seen through its call
// table instead of timed: a probe records each (in milliseconds) and returns
// at once, so a test learns whether and how long code chose to sleep however
// loaded the machine is. A holding probe keeps the first sleep from
// returning until Resume(), so a test can act while a caller is known to be
// between two tries. One probe at a time; it sees every thread's sleeps.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "zv/platform/file.h"

namespace zv::platform::testing {

class SleepProbe {
 public:
  enum class Mode { kRecord, kHoldFirst };

  explicit SleepProbe(Mode mode = Mode::kRecord) : hold_first_(mode == Mode::kHoldFirst) {
    active_ = this;
    calls_.emplace(Table());
  }
  ~SleepProbe() {
    Resume();
    calls_.reset();
    active_ = nullptr;
  }
  SleepProbe(const SleepProbe&) = delete;
  SleepProbe& operator=(const SleepProbe&) = delete;

  std::vector<uint32_t> Sleeps() {
    std::lock_guard hold(mutex_);
    return sleeps_;
  }
  // Waits until a caller is inside the held first sleep (the limit only
  // keeps a broken test from hanging).
  bool AwaitHeld() {
    std::unique_lock hold(mutex_);
    return changed_.wait_for(hold, std::chrono::seconds(60), [&] { return holding_; });
  }
  void Resume() {
    std::lock_guard hold(mutex_);
    resumed_ = true;
    changed_.notify_all();
  }

 private:
  static const FileSystemCalls& Table() {
    static const FileSystemCalls table = [] {
      FileSystemCalls calls = SystemFileCalls();
      calls.sleep = [](clockid_t, int, const timespec* request, timespec*) {
        active_->Record(static_cast<uint32_t>(request->tv_sec * 1000 + request->tv_nsec / 1000000));
        return 0;
      };
      return calls;
    }();
    return table;
  }

  void Record(uint32_t ms) {
    std::unique_lock hold(mutex_);
    sleeps_.push_back(ms);
    if (!hold_first_ || sleeps_.size() != 1) return;
    holding_ = true;
    changed_.notify_all();
    changed_.wait(hold, [&] { return resumed_; });
  }

  static inline SleepProbe* active_ = nullptr;
  const bool hold_first_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<uint32_t> sleeps_;
  bool holding_ = false;
  bool resumed_ = false;
  std::optional<ScopedFileCalls> calls_;
};

}  // namespace zv::platform::testing
