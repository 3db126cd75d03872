/*
 * Decides which calls of a counted operation fail: arming stores a mode and a number and restarts
 * the count, and each counted call compares its own 1-based position with them.
 */
#include "zv/platform/fault.h"

namespace zv::platform {

void FaultSchedule::Arm(Mode mode, uint64_t n) {
  // Lowered first and raised last, so a thread that acquires the raised flag also sees the new
  // mode, number and count.
  armed_.store(false, std::memory_order_seq_cst);
  mode_.store(static_cast<uint32_t>(mode), std::memory_order_relaxed);
  // At least 1, because kEvery divides by it.
  n_.store(n == 0 ? 1 : n, std::memory_order_relaxed);
  calls_.store(0, std::memory_order_relaxed);
  armed_.store(true, std::memory_order_seq_cst);
}

void FaultSchedule::FailFrom(uint64_t n) { Arm(Mode::kFrom, n); }
void FaultSchedule::FailNth(uint64_t n) { Arm(Mode::kNth, n); }
void FaultSchedule::FailEvery(uint64_t k) { Arm(Mode::kEvery, k); }
void FaultSchedule::Disarm() { armed_.store(false, std::memory_order_seq_cst); }

bool FaultSchedule::CountAndDecide() {
  const uint64_t call = calls_.fetch_add(1, std::memory_order_relaxed) + 1;
  const uint64_t n = n_.load(std::memory_order_relaxed);
  switch (static_cast<Mode>(mode_.load(std::memory_order_relaxed))) {
    case Mode::kNth:
      return call == n;
    case Mode::kFrom:
      return call >= n;
    case Mode::kEvery:
      // With n = 3, calls 3, 6 and 9 fail.
      return call % n == 0;
  }
  return false;
}

FaultSchedule& AllocationFaults() {
  static FaultSchedule schedule;
  return schedule;
}

}  // namespace zv::platform
