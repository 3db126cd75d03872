// Readers, writers, tries and time-outs on one lock at once, ended by a
// forced destruction while many of them wait, round after round.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "rwlock.h"
#include "zv/platform/sync.h"
#include "zvdstree.h"

namespace zv::dstree {
namespace {

using platform::SleepMs;

constexpr uint8_t kShared = 1;
constexpr uint8_t kExclusive = 2;

#if defined(__SANITIZE_THREAD__)
constexpr int kRounds = 12;
#else
constexpr int kRounds = 40;
#endif
constexpr int kWorkers = 12;

enum class Method { kBlocking, kTry, kTimed, kTimedBlocking };

struct Tally {
  std::atomic<int> acquired{0};
  std::atomic<int> timed_out{0};
  std::atomic<int> busy{0};
  std::atomic<int> refused{0};
  std::atomic<int> violations{0};
  std::atomic<int> bad_results{0};
};

// One round: workers take the lock in every way until the round closes or
// the lock refuses them (-4); the destroyer, holding the lock exclusively,
// forces the destruction on whoever waits.
//
// A forced destruction may only be started once no new acquisition can begin
// (any later call would reach a freed record). Each worker says it is in a
// call before it looks whether the round is still open; the destroyer closes
// the round, takes the lock, and waits until every worker still in a call is
// counted inside the lock (its `users`) before it destroys it.
class Round {
 public:
  Round(MemPool* pool, Tally& tally, unsigned seed) : pool_(pool), tally_(tally), seed_(seed) {
    lock_ = InitLock(pool_, nullptr, 0);
  }

  bool made() const { return lock_ != nullptr; }

  void Run() {
    for (int w = 0; w < kWorkers; ++w) workers_.emplace_back([this, w] { Work(w); });
    std::mt19937 random(seed_);
    SleepMs(1 + random() % 8);
    Destroy(random);
    for (auto& worker : workers_) worker.join();
  }

 private:
  struct Worker {
    std::atomic<bool> in_call{false};
  };

  void Work(int index) {
    std::mt19937 random(seed_ * 131u + static_cast<unsigned>(index));
    Worker& me = flags_[index];
    for (;;) {
      me.in_call.store(true);
      if (!open_.load()) {
        me.in_call.store(false);
        return;
      }
      const bool shared = random() % 4 != 0;
      const auto method = static_cast<Method>(random() % 4);
      const int32_t result = Acquire(shared ? kShared : kExclusive, method, random);
      Count(method, result);
      if (result == 1) {
        Hold(shared, random);
        if (ReleaseLock(lock_, 0, 0) != 1) tally_.bad_results.fetch_add(1);
      }
      me.in_call.store(false);
      if (result == -4) return;  // the lock is going; it must not be touched again
    }
  }

  int32_t Acquire(uint8_t mode, Method method, std::mt19937& random) {
    static constexpr int32_t kProfiles[] = {1, 10, 3};
    switch (method) {
      case Method::kBlocking:
        return GetLock(lock_, mode, 0);
      case Method::kTry:
        return GetLock(lock_, mode, kProfiles[random() % 3]);
      case Method::kTimed:
        return GetLockEx(lock_, mode, 1 + random() % 4);
      case Method::kTimedBlocking:
        return GetLockEx(lock_, mode, 0);
    }
    return 0;
  }

  void Count(Method method, int32_t result) {
    const bool blocking = method == Method::kBlocking || method == Method::kTimedBlocking;
    const bool allowed = result == 1 || result == -4 || (!blocking && result == -3) ||
                         (method == Method::kTimed && result == -1);
    if (!allowed) tally_.bad_results.fetch_add(1);
    switch (result) {
      case 1:
        tally_.acquired.fetch_add(1);
        break;
      case -1:
        tally_.timed_out.fetch_add(1);
        break;
      case -3:
        tally_.busy.fetch_add(1);
        break;
      default:
        tally_.refused.fetch_add(1);
        break;
    }
  }

  // Inside a hold: nobody shares it wrongly, and the lock's own record agrees.
  void Hold(bool shared, std::mt19937& random) {
    if (shared) {
      if (readers_inside_.fetch_add(1) >= kWorkers || writers_inside_.load() != 0) tally_.violations.fetch_add(1);
    } else if (writers_inside_.fetch_add(1) != 0 || readers_inside_.load() != 0) {
      tally_.violations.fetch_add(1);
    }
    const int32_t state = lock_->state.load();
    if (shared ? state < 1 || state > kWorkers : state != -1) tally_.violations.fetch_add(1);
    // Now and then a writer keeps the lock past the shortest time-outs.
    if (!shared && random() % 16 == 0) {
      SleepMs(2);
    } else if (random() % 8 == 0) {
      SleepMs(0);
    }
    (shared ? readers_inside_ : writers_inside_).fetch_sub(1);
  }

  // Every worker still in a call is inside the lock: counted in `users`
  // besides the destroyer's own hold. (No worker starts a call any more, so
  // the workers in a call only become fewer.)
  bool CallersInside() {
    int in_call = 0;
    for (const Worker& worker : flags_) in_call += worker.in_call.load() ? 1 : 0;
    return ReadCounters(*lock_).users - 1 == in_call;
  }

  // The destroyer takes the lock while the round is still open and keeps it
  // a while, so that the workers pile up behind it (the blocking ones
  // registered as waiters, the timed ones timing out).
  void Destroy(std::mt19937& random) {
    ASSERT_EQ(GetLock(lock_, kExclusive, 0), 1);
    SleepMs(1 + random() % 3);
    open_.store(false);
    while (!CallersInside()) SleepMs(0);
    EXPECT_EQ(SpecialDestroyLockInDirect(pool_, lock_), 1);
  }

  MemPool* pool_;
  Tally& tally_;
  unsigned seed_;
  RWLock* lock_ = nullptr;
  std::atomic<bool> open_{true};
  std::atomic<int32_t> readers_inside_{0};
  std::atomic<int32_t> writers_inside_{0};
  Worker flags_[kWorkers];
  std::vector<std::thread> workers_;
};

// Whole-region blocks: a thread touching the record after it was freed faults.
TEST(LockStress, ReadersWritersTimeOutsAndAForcedDestructionAtOnce) {
  Tally tally;
  for (int round = 0; round < kRounds; ++round) {
    MemPool pool{};
    pool.useVirtualAlloc = 1;
    ASSERT_EQ(MemCreate(&pool, 1 << 16), 1);
    {
      Round run(&pool, tally, 7919u * static_cast<unsigned>(round) + 1);
      ASSERT_TRUE(run.made());
      run.Run();
    }
    EXPECT_EQ(pool.bytesInUse, 0) << "round " << round;
    MemDestroy(pool);
  }
  EXPECT_EQ(tally.violations.load(), 0);
  EXPECT_EQ(tally.bad_results.load(), 0);
  EXPECT_GT(tally.acquired.load(), 0);
  EXPECT_GT(tally.refused.load(), 0);
  std::printf("%d rounds of %d workers: %d acquired, %d timed out, %d busy, %d refused\n", kRounds, kWorkers,
              tally.acquired.load(), tally.timed_out.load(), tally.busy.load(), tally.refused.load());
}

}  // namespace
}  // namespace zv::dstree
