// A schedule of injected failures, the seam tests use to make the Nth call of
// some system service fail. Disarmed it costs one relaxed load per call.
#pragma once

#include <atomic>
#include <cstdint>

namespace zv::platform {

class FaultSchedule {
 public:
  // Every call fails from the nth one on (n counted from 1, starting now).
  void FailFrom(uint64_t n);
  // Exactly the nth call from now fails; the others succeed.
  void FailNth(uint64_t n);
  // Every kth call from now fails (k, 2k, 3k, ...).
  void FailEvery(uint64_t k);
  // No call fails.
  void Disarm();

  // Counts one call and tells whether it must fail.
  bool ShouldFail() {
    if (!armed_.load(std::memory_order_relaxed)) return false;
    return CountAndDecide();
  }

  // Number of calls counted since the schedule was last armed.
  uint64_t Calls() const { return calls_.load(std::memory_order_relaxed); }

 private:
  enum class Mode : uint32_t { kNth, kFrom, kEvery };
  void Arm(Mode mode, uint64_t n);
  bool CountAndDecide();

  std::atomic<bool> armed_{false};
  std::atomic<uint32_t> mode_{0};
  std::atomic<uint64_t> n_{0};
  std::atomic<uint64_t> calls_{0};
};

// Failures of private-heap and whole-region allocations (one schedule for both).
FaultSchedule& AllocationFaults();

// Arms a schedule for the lifetime of a scope; disarms it on exit.
class ScopedFault {
 public:
  explicit ScopedFault(FaultSchedule& schedule) : schedule_(schedule) {}
  ~ScopedFault() { schedule_.Disarm(); }
  ScopedFault(const ScopedFault&) = delete;
  ScopedFault& operator=(const ScopedFault&) = delete;
  FaultSchedule& schedule() { return schedule_; }

 private:
  FaultSchedule& schedule_;
};

}  // namespace zv::platform
