// A hold is given back wherever its release runs: on the thread that took it
// after it moved to another processor, or on another thread. Readers announce
// themselves in the slot of their processor, so these releases find their
// hold in another slot than their own.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "rwlock.h"
#include "zv/platform/processor.h"
#include "zv/platform/sync.h"
#include "zvdstree.h"

namespace zv::dstree {
namespace {

constexpr uint8_t kShared = 1;
constexpr uint8_t kExclusive = 2;

// Two processors the test may run on whose slots differ, if there are two.
std::vector<int> TwoProcessors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return {};
  std::vector<int> found;
  for (int cpu = 0; cpu < CPU_SETSIZE && found.size() < 2; ++cpu) {
    const bool other_slot = found.empty() || cpu % static_cast<int>(kSlots) != found[0] % static_cast<int>(kSlots);
    if (CPU_ISSET(cpu, &allowed) && other_slot) found.push_back(cpu);
  }
  return found.size() == 2 ? found : std::vector<int>{};
}

// Runs the calling thread on `cpu` only.
bool MoveTo(int cpu) {
  cpu_set_t only;
  CPU_ZERO(&only);
  CPU_SET(cpu, &only);
  if (pthread_setaffinity_np(pthread_self(), sizeof only, &only) != 0) return false;
  while (platform::CurrentProcessor() != static_cast<uint32_t>(cpu)) std::this_thread::yield();
  return true;
}

class ReleaseElsewhereTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof allowed_, &allowed_), 0);
    ASSERT_EQ(MemCreate(&pool_, 1 << 16), 1);
    lock_ = InitLock(&pool_, nullptr, 0);
    ASSERT_NE(lock_, nullptr);
    cpus_ = TwoProcessors();
  }
  void TearDown() override {
    pthread_setaffinity_np(pthread_self(), sizeof allowed_, &allowed_);
    EXPECT_EQ(DestroyLock(&pool_, lock_), 1);
    EXPECT_EQ(pool_.bytesInUse, 0);
    MemDestroy(pool_);
  }

  // Nobody holds or waits, and both modes can be had at once again.
  void ExpectFreeAndUsable() {
    const LockCounters c = ReadCounters(*lock_);
    EXPECT_EQ(c.state, 0);
    EXPECT_EQ(c.users, 0);
    EXPECT_EQ(c.waitingReaders + c.waitingWriters, 0);
    EXPECT_EQ(GetLock(lock_, kExclusive, 1), 1);
    EXPECT_EQ(ReleaseLock(lock_, 0, 0), 1);
    EXPECT_EQ(GetLock(lock_, kShared, 1), 1);
    EXPECT_EQ(GetLock(lock_, kShared, 1), 1);
    EXPECT_EQ(ReleaseLock(lock_, 0, 0), 1);
    EXPECT_EQ(ReleaseLock(lock_, 0, 0), 1);
    EXPECT_EQ(ReadCounters(*lock_).state, 0);
  }

  cpu_set_t allowed_{};
  MemPool pool_{};
  RWLock* lock_ = nullptr;
  std::vector<int> cpus_;
};

struct Case {
  const char* what;
  uint8_t mode;
  bool other_thread;  // released by another thread, else by the taker after moving processors
};

const Case kCases[] = {
    {"shared, released after moving", kShared, false},
    {"exclusive, released after moving", kExclusive, false},
    {"shared, released by another thread", kShared, true},
    {"exclusive, released by another thread", kExclusive, true},
};

// Takes the lock on the first processor and releases it (on the second
// processor, or on another thread there), while `during` runs in between.
void TakeHereReleaseThere(RWLock* lock, const std::vector<int>& cpus, const Case& test,
                          const std::function<void()>& during) {
  ASSERT_TRUE(MoveTo(cpus[0]));
  ASSERT_EQ(GetLock(lock, test.mode, 0), 1);
  during();
  if (test.other_thread) {
    std::thread other([&] {
      ASSERT_TRUE(MoveTo(cpus[1]));
      EXPECT_EQ(ReleaseLock(lock, 0, 0), 1);
    });
    other.join();
  } else {
    ASSERT_TRUE(MoveTo(cpus[1]));
    EXPECT_EQ(ReleaseLock(lock, 0, 0), 1);
  }
}

TEST_F(ReleaseElsewhereTest, TheHoldIsGivenBackAndTheLockIsFree) {
  if (cpus_.empty()) GTEST_SKIP() << "needs two processors";
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.what);
    TakeHereReleaseThere(lock_, cpus_, test, [] {});
    ExpectFreeAndUsable();
  }
}

// A waiter registered while the lock was held: the release made elsewhere
// is the last one and hands the lock on.
TEST_F(ReleaseElsewhereTest, TheReleaseHandsTheLockToTheWaiter) {
  if (cpus_.empty()) GTEST_SKIP() << "needs two processors";
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.what);
    const uint8_t waiter_mode = test.mode == kShared ? kExclusive : kShared;
    std::atomic<int32_t> waiter_result{0};
    std::atomic<bool> release_waiter{false};
    std::thread waiter;
    TakeHereReleaseThere(lock_, cpus_, test, [&] {
      waiter = std::thread([&] {
        waiter_result.store(GetLock(lock_, waiter_mode, 0));
        while (!release_waiter.load()) std::this_thread::yield();
        ReleaseLock(lock_, 0, 0);
      });
      while (ReadCounters(*lock_).waitingReaders + ReadCounters(*lock_).waitingWriters == 0) {
        std::this_thread::yield();
      }
    });
    while (waiter_result.load() == 0) std::this_thread::yield();
    EXPECT_EQ(waiter_result.load(), 1);
    EXPECT_EQ(ReadCounters(*lock_).state, waiter_mode == kShared ? 1 : -1);
    release_waiter.store(true);
    waiter.join();
    ExpectFreeAndUsable();
  }
}

}  // namespace
}  // namespace zv::dstree
