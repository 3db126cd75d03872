// The reader/writer lock: hand-over order, batches, time-outs racing
// hand-overs, try profiles, reservation, named locks and destruction, with
// real threads (and a second process for names), then a stress run.
#include "rwlock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/tests/support/sleep_probe.h"
#include "zv/platform/named_object.h"
#include "zv/platform/sync.h"
#include "zvdstree.h"

namespace zv::dstree {
namespace {

using platform::CurrentThreadId;
using platform::SleepMs;
using platform::testing::SleepProbe;
using Clock = std::chrono::steady_clock;

constexpr uint8_t kShared = 1;
constexpr uint8_t kExclusive = 2;
// Differs from the lock results these tests expect (1, -1, -3 and -4), so it can mark an
// acquisition that has not returned yet.
constexpr int32_t kPending = INT32_MIN;

// Waits for an event; the limit only keeps a broken lock from hanging the
// test. (It pauses with the standard library, not SleepMs, so that a
// SleepProbe sees the lock's sleeps alone.)
bool WaitFor(const std::function<bool()>& condition, int limit_ms = 60000) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The cast drops fractions, so a lower bound checked against this value is not met early by
// rounding.
int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Lock names are visible to other processes, so the process id keeps test runs going on at the
// same time from refusing each other's names.
std::string UniqueName(const std::string& tag) { return tag + "-" + std::to_string(getpid()); }

// A time-out no test outlasts: a waiter with it ends only when it is woken.
constexpr uint32_t kLongestTimeoutMs = UINT32_MAX;


// A thread that makes one acquisition, keeps what it got until told to
// release, and then releases it.
class Contender {
 public:
  Contender(RWLock* lock, std::function<int32_t(RWLock*)> acquire)
      : thread_([this, lock, acquire = std::move(acquire)] {
          const int32_t result = acquire(lock);
          result_.store(result);
          if (result != 1) return;
          while (!release_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          release_result_.store(ReleaseLock(lock, 0, 0));
        }) {}
  ~Contender() { Join(); }

  int32_t result() const { return result_.load(); }
  bool Decided() const { return result() != kPending; }
  // Only sets a flag that the thread polls. Set before the acquisition succeeds, it makes the
  // thread release as soon as it gets the lock.
  void Release() { release_.store(true); }
  // Lets a holder go and waits until the thread has left.
  void Join() {
    // The flag does not interrupt an acquisition that is still waiting. The join then lasts until
    // the lock is granted, refused or timed out, so the caller must first make one of these
    // possible.
    release_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  int32_t release_result() const { return release_result_.load(); }

 private:
  std::atomic<int32_t> result_{kPending};
  std::atomic<bool> release_{false};
  std::atomic<int32_t> release_result_{kPending};
  // Declared last on purpose: members are initialised in declaration order, and the new thread
  // uses the three atomics above right away.
  std::thread thread_;
};

// A third argument of 0 makes GetLock wait without a limit; other values select a try profile.
std::function<int32_t(RWLock*)> Blocking(uint8_t mode) {
  return [mode](RWLock* lock) { return GetLock(lock, mode, 0); };
}

// A timeout of 0 waits without a limit, like Blocking. Other values also limit how long the thread
// tries to enter a busy guard, so the result can be -3 as well as -1.
std::function<int32_t(RWLock*)> Timed(uint8_t mode, uint32_t timeout_ms) {
  return [mode, timeout_ms](RWLock* lock) { return GetLockEx(lock, mode, timeout_ms); };
}

// A lock in a fresh pool. In whole-region mode every block is its own
// mapping, unmapped when freed, so a thread touching a destroyed lock faults.
template <class Base>
class LockFixture : public Base {
 protected:
  void SetUp() override {
    // The mode is read here, so a derived fixture has to set region_mode_ in its constructor;
    // SetUp runs after construction.
    pool_.useVirtualAlloc = region_mode_ ? 1 : 0;
    ASSERT_EQ(MemCreate(&pool_, 1 << 16), 1);
    lock_ = InitLock(&pool_, nullptr, 0);
    ASSERT_NE(lock_, nullptr);
  }
  void TearDown() override {
    // A test that destroys the lock itself must set lock_ to null, or the record would be
    // destroyed twice.
    if (lock_ != nullptr) {
      EXPECT_EQ(DestroyLock(&pool_, lock_), 1);
    }
    // Tells something in heap mode only, since region pools keep bytesInUse at 0.
    EXPECT_EQ(pool_.bytesInUse, 0) << "the lock record was not returned to the pool";
    MemDestroy(pool_);
  }

  LockCounters Counters() { return ReadCounters(*lock_); }

  // Valid once the other threads have finished: besides no holder and no waiter, it requires that
  // no grant is left untaken and no call is still counted in users.
  void ExpectIdle() {
    const LockCounters c = Counters();
    EXPECT_EQ(c.state, 0);
    EXPECT_EQ(c.waitingReaders, 0);
    EXPECT_EQ(c.waitingWriters, 0);
    EXPECT_EQ(c.readerGrants, 0);
    EXPECT_EQ(c.writerGrants, 0);
    EXPECT_EQ(c.users, 0);
  }

  MemPool pool_{};
  RWLock* lock_ = nullptr;
  bool region_mode_ = false;
};

using LockTest = LockFixture<::testing::Test>;

// Destruction, in both pool modes.
class DestructionTest : public LockFixture<::testing::TestWithParam<bool>> {
 protected:
  DestructionTest() { region_mode_ = GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(PoolModes, DestructionTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& mode) {
  return mode.param ? "RegionPool" : "HeapPool";
});

TEST_F(LockTest, ReadersShareAndATryingWriterIsTurnedAwayAtOnce) {
  ASSERT_EQ(GetLock(lock_, kShared, 0), 1);
  ASSERT_EQ(GetLock(lock_, kShared, 1), 1);
  {
    SleepProbe sleeps;
    for (int32_t profile : {1, 10, 100, 7, -5}) {
      EXPECT_EQ(GetLock(lock_, kExclusive, profile), -3) << "profile " << profile;
    }
    EXPECT_EQ(sleeps.Sleeps(), std::vector<uint32_t>{}) << "a free guard needs no sleeping";
  }
  LockCounters c = Counters();
  EXPECT_EQ(c.state, 2);
  EXPECT_EQ(c.users, 2);
  EXPECT_EQ(c.waitingWriters, 0);
  EXPECT_EQ(ReleaseLock(lock_, 0, 0), 1);
  EXPECT_EQ(ReleaseLock(lock_, 0, 0), 1);
  ExpectIdle();
  ASSERT_EQ(GetLock(lock_, kExclusive, 1), 1);
  EXPECT_EQ(Counters().state, -1);
  EXPECT_EQ(GetLock(lock_, kShared, 1), -3);
  EXPECT_EQ(ReleaseLock(lock_, 0, 0), 1);
  ExpectIdle();
}

// While the guard stays busy, each try profile gives up after its sleeps:
// 1 ms, then N more tries with S ms after each failed one (a pause of 0 ms
// only yields). A writer holds the lock, so that nothing can be had without
// the guard.
TEST_F(LockTest, TryProfilesGiveUpOnABusyGuardAfterTheirSleeps) {
  ASSERT_EQ(GetLock(lock_, kExclusive, 0), 1);
  struct Case {
    const char* what;
    std::function<int32_t(RWLock*)> acquire;
    std::vector<uint32_t> sleeps_ms;
  };
  const Case cases[] = {
      {"GetLock profile 1 (0 ms x 8)", [](RWLock* l) { return GetLock(l, kShared, 1); }, {1}},
      {"GetLock profile 7 (1 ms x 4)", [](RWLock* l) { return GetLock(l, kExclusive, 7); }, {1, 1, 1, 1, 1}},
      {"GetLock profile 10 (10 ms x 6)", [](RWLock* l) { return GetLock(l, kShared, 10); },
       {1, 10, 10, 10, 10, 10, 10}},
      {"GetLockEx 10 ms (10 ms x 6)", [](RWLock* l) { return GetLockEx(l, kExclusive, 10); },
       {1, 10, 10, 10, 10, 10, 10}},
      {"GetLock profile 100 (100 ms x 6)", [](RWLock* l) { return GetLock(l, kExclusive, 100); },
       {1, 100, 100, 100, 100, 100, 100}},
  };
  for (const Case& test : cases) {
    lock_->guard.Enter();
    SleepProbe sleeps;
    const int32_t result = test.acquire(lock_);
    lock_->guard.Leave();
    EXPECT_EQ(result, -3) << test.what;
    EXPECT_EQ(sleeps.Sleeps(), test.sleeps_ms) << test.what;
    const LockCounters c = Counters();
    EXPECT_EQ(c.users, 1) << test.what;
    EXPECT_EQ(c.waitingReaders + c.waitingWriters, 0) << test.what;
  }
  EXPECT_EQ(ReleaseLock(lock_, 0, 0), 1);
  ExpectIdle();
}

// The reader finds the guard busy and is held in its sleep before the first
// retry while the guard frees; that retry enters.
TEST_F(LockTest, ATryProfileEntersWhenTheGuardFreesDuringItsRetries) {
  ASSERT_EQ(GetLock(lock_, kExclusive, 0), 1);
  lock_->guard.Enter();
  SleepProbe sleeps(SleepProbe::Mode::kHoldFirst);
  Contender reader(lock_, Timed(kShared, 10));
  EXPECT_TRUE(sleeps.AwaitHeld());
  EXPECT_FALSE(reader.Decided());
  EXPECT_EQ(ReleaseLock(lock_, 0, 0), 1);
  lock_->guard.Leave();
  sleeps.Resume();
  ASSERT_TRUE(WaitFor([&] { return reader.Decided(); }));
  EXPECT_EQ(reader.result(), 1);
  reader.Join();
  EXPECT_EQ(sleeps.Sleeps(), std::vector<uint32_t>{1}) << "entered at the first retry";
  ExpectIdle();
}

TEST_F(LockTest, ATimedOutWaiterRestoresTheCounters) {
  ASSERT_EQ(GetLock(lock_, kShared, 0), 1);
  Contender writer(lock_, Blocking(kExclusive));
  // The writer must be queued first. It is what makes the next reader wait, although the lock is
  // only held shared.
  ASSERT_TRUE(WaitFor([&] { return Counters().waitingWriters == 1; }));

  const auto start = Clock::now();
  // -1 means that the thread queued and its time ran out, unlike -3, where it never got as far as
  // waiting.
  EXPECT_EQ(GetLockEx(lock_, kShared, 10), -1);
  EXPECT_GE(MsSince(start), 10);
  LockCounters c = Counters();
  EXPECT_EQ(c.state, 1);
  EXPECT_EQ(c.waitingWriters, 1);
  EXPECT_EQ(c.waitingReaders, 0);
  // The reader holding the lock and the queued writer; the timed-out reader is no longer counted.
  EXPECT_EQ(c.users, 2);

  EXPECT_EQ(ReleaseLock(lock_, 0, 0), 1);
  ASSERT_TRUE(WaitFor([&] { return writer.Decided(); }));
  EXPECT_EQ(writer.result(), 1);
  c = Counters();
  EXPECT_EQ(c.state, -1);
  EXPECT_EQ(c.waitingWriters, 0);
  EXPECT_EQ(c.writerGrants, 0);
  EXPECT_EQ(c.users, 1);
  EXPECT_EQ(GetLockEx(lock_, kExclusive, 5), -1);
  writer.Join();
  EXPECT_EQ(writer.release_result(), 1);
  ExpectIdle();
}

TEST_F(LockTest, TwentyFiveReadersAreLetInTwentyAtATime) {
  // Holding the lock exclusively makes all 25 readers queue before any can enter, so the first
  // hand-over sees the full queue.
  ASSERT_EQ(GetLock(lock_, kExclusive, 0), 1);
  std::vector<std::unique_ptr<Contender>> readers;
  for (int i = 0; i < 25; ++i) readers.push_back(std::make_unique<Contender>(lock_, Blocking(kShared)));
  ASSERT_TRUE(WaitFor([&] { return Counters().waitingReaders == 25; }));
  const auto acquired = [&] {
    return std::count_if(readers.begin(), readers.end(), [](const auto& r) { return r->result() == 1; });
  };

  EXPECT_EQ(ReleaseLock(lock_, 0, 0), 1);
  ASSERT_TRUE(WaitFor([&] { return acquired() == 20; }));
  // Leaves time for a wrongly admitted second batch to show up; without the pause the count could
  // be read too early.
  SleepMs(30);
  EXPECT_EQ(acquired(), 20) << "only one batch may be let in";
  LockCounters c = Counters();
  // Of the 25 queued readers 20 are inside and 5 still wait, and all 25 count as users.
  // readerGrants is 0 because every grant handed out has been taken.
  EXPECT_EQ(c.state, 20);
  EXPECT_EQ(c.waitingReaders, 5);
  EXPECT_EQ(c.readerGrants, 0);
  EXPECT_EQ(c.users, 25);

  // Only the readers inside are released. When the last of the 20 leaves, no writer is waiting, so
  // the remaining 5 are let in.
  for (auto& reader : readers) {
    if (reader->result() == 1) reader->Release();
  }
  ASSERT_TRUE(WaitFor([&] { return acquired() == 25; }));
  for (auto& reader : readers) reader->Join();
  ExpectIdle();
}

TEST_F(LockTest, WritersComeFirstAfterTheLastReaderAndReadersAfterAWriter) {
  ASSERT_EQ(GetLock(lock_, kExclusive, 0), 1);
  Contender writer(lock_, Blocking(kExclusive));
  ASSERT_TRUE(WaitFor([&] { return Counters().waitingWriters == 1; }));
  // Queued after the writer, yet served first below: the order depends on who releases the lock,
  // not on arrival.
  Contender first_reader(lock_, Blocking(kShared));
  ASSERT_TRUE(WaitFor([&] { return Counters().waitingReaders == 1; }));

  // A writer leaving hands on to the waiting readers.
  EXPECT_EQ(ReleaseLock(lock_, 0, 0), 1);
  ASSERT_TRUE(WaitFor([&] { return first_reader.Decided(); }));
  EXPECT_EQ(first_reader.result(), 1);
  EXPECT_FALSE(writer.Decided());
  EXPECT_EQ(Counters().state, 1);

  // The waiting writer holds back new readers.
  EXPECT_EQ(GetLock(lock_, kShared, 1), -3);
  Contender second_reader(lock_, Blocking(kShared));
  ASSERT_TRUE(WaitFor([&] { return Counters().waitingReaders == 1; }));

  // The last reader leaving hands on to the writer, not to the reader.
  first_reader.Join();
  ASSERT_TRUE(WaitFor([&] { return writer.Decided(); }));
  EXPECT_EQ(writer.result(), 1);
  EXPECT_FALSE(second_reader.Decided());
  LockCounters c = Counters();
  EXPECT_EQ(c.state, -1);
  // The second reader is still registered, so the writer was preferred over it and did not just
  // win a race.
  EXPECT_EQ(c.waitingReaders, 1);

  writer.Join();
  ASSERT_TRUE(WaitFor([&] { return second_reader.Decided(); }));
  EXPECT_EQ(second_reader.result(), 1);
  EXPECT_EQ(Counters().state, 1);
  second_reader.Join();
  ExpectIdle();
}

// A hand-over made while a waiter's time runs out, or just before destruction
// begins: the waiter decides under the guard, so the grant is either taken
// (result 1, the waiter holds) or given back (result -4, nobody holds).
TEST_F(LockTest, AHandOverRacingATimeOutOrDestructionLeavesNoPhantomHolder) {
  // Each case gives the waiting writer's result and the state that must follow: -1 when it took
  // the grant and holds the lock, 0 when it gave the grant back.
  struct Case {
    bool destroy_after_grant;
    int32_t expected;
    int32_t state_after;
  };
  for (const Case& test : {Case{false, 1, -1}, Case{true, -4, 0}}) {
    SCOPED_TRACE(test.destroy_after_grant ? "destruction after the grant" : "time-out after the grant");
    // The destruction case leaves no lock behind. It runs last, so lock_ ends null and TearDown
    // has nothing more to destroy.
    if (lock_ == nullptr) lock_ = InitLock(&pool_, nullptr, 0);
    ASSERT_NE(lock_, nullptr);
    ASSERT_EQ(GetLock(lock_, kShared, 0), 1);
    Contender writer(lock_, Timed(kExclusive, 30));
    ASSERT_TRUE(WaitFor([&] { return Counters().waitingWriters == 1; }));

    // The reader's release, made by hand while the writer's time runs out.
    lock_->guard.Enter();
    // The writer's 30 ms run out during these 60 ms, but it needs the guard to act on that. The
    // grant below is therefore made before the writer can withdraw.
    SleepMs(60);
    const Wakeup wakeup = ReleaseLocked(*lock_);
    // Set after the grant but still under the guard, so the writer sees both together when it gets
    // in.
    if (test.destroy_after_grant) lock_->destroying.store(1);
    lock_->guard.Leave();
    // The wake-up is sent after the guard is left, since the woken thread has to enter the guard
    // to settle its result.
    Wake(wakeup);
    // Takes back the user count of the shared acquisition above, which ReleaseLocked leaves to its
    // caller. Without it the counters would never return to idle and destruction would wait for a
    // user that is gone.
    lock_->users.fetch_sub(1);

    ASSERT_TRUE(WaitFor([&] { return writer.Decided(); }));
    EXPECT_EQ(writer.result(), test.expected);
    const LockCounters c = Counters();
    EXPECT_EQ(c.state, test.state_after);
    EXPECT_EQ(c.waitingWriters, 0);
    EXPECT_EQ(c.writerGrants, 0);
    EXPECT_EQ(c.users, test.expected == 1 ? 1 : 0);
    writer.Join();
    ExpectIdle();
    if (test.destroy_after_grant) {
      // Works although destroying is already 1: the flag turns acquisitions away but does not stop
      // the record from being freed.
      EXPECT_EQ(DestroyLock(&pool_, lock_), 1);
      lock_ = nullptr;
    }
  }
}

TEST_F(LockTest, AReservationTurnsOtherThreadsAwayUntilItEnds) {
  ASSERT_EQ(LockResourceByThread(lock_), 1);
  LockCounters c = Counters();
  EXPECT_EQ(c.reservingThread, CurrentThreadId());
  EXPECT_FALSE(c.resourceSignalled);

  // A refused acquisition must not wait: these would wait for as long as
  // the reservation stands, which is until the other thread has returned.
  std::atomic<bool> returned{false};
  std::thread other([&] {
    EXPECT_EQ(GetLock(lock_, kShared, 0), -4);
    EXPECT_EQ(GetLock(lock_, kExclusive, 1), -4);
    EXPECT_EQ(GetLockEx(lock_, kExclusive, 5000), -4);
    EXPECT_EQ(GetLockEx(lock_, kExclusive, kLongestTimeoutMs), -4);
    EXPECT_EQ(UnlockResourceByThread(lock_), 0);
    returned.store(true);
  });
  if (!WaitFor([&] { return returned.load(); })) {
    ADD_FAILURE() << "a refused acquisition waits for the reservation";
    UnlockResourceByThread(lock_);
  }
  other.join();
  EXPECT_EQ(Counters().reservingThread, CurrentThreadId());
  EXPECT_EQ(Counters().users, 0);

  for (uint8_t mode : {kExclusive, kShared}) {
    EXPECT_EQ(GetLock(lock_, mode, 0), 1);
    EXPECT_EQ(ReleaseLock(lock_, 0, 0), 1);
    EXPECT_EQ(GetLockEx(lock_, mode, 100), 1);
    EXPECT_EQ(ReleaseLock(lock_, 0, 0), 1);
  }

  EXPECT_EQ(UnlockResourceByThread(lock_), 1);
  c = Counters();
  EXPECT_EQ(c.reservingThread, 0u);
  EXPECT_TRUE(c.resourceSignalled);
  EXPECT_EQ(UnlockResourceByThread(lock_), 0);
  std::thread after([&] {
    EXPECT_EQ(GetLock(lock_, kShared, 0), 1);
    EXPECT_EQ(ReleaseLock(lock_, 0, 0), 1);
  });
  after.join();
  ExpectIdle();
}

// Threads keep acquiring while one thread reserves and unreserves the lock
// over and over: from the moment LockResourceByThread returns until the
// reservation ends, nobody else may be inside.
TEST_F(LockTest, NobodyElseIsInsideWhileTheLockIsReserved) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 100;
  std::atomic<bool> reserved{false};
  std::atomic<bool> stop{false};
  std::atomic<int> violations{0};
  std::atomic<int> unexpected{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> others;
  for (int t = 0; t < kThreads; ++t) {
    others.emplace_back([&, t] {
      const uint8_t mode = t % 4 == 0 ? kExclusive : kShared;
      while (!stop.load()) {
        const int32_t result = t % 2 == 0 ? GetLock(lock_, mode, 0) : GetLockEx(lock_, mode, 2);
        if (result == 1) {
          if (reserved.load()) violations.fetch_add(1);
          EXPECT_EQ(ReleaseLock(lock_, 0, 0), 1);
        } else if (result == -4) {
          refused.fetch_add(1);
          SleepMs(1);  // as a caller refused by a reservation would pause
        } else if (t % 2 == 0 || (result != -1 && result != -3)) {
          unexpected.fetch_add(1);  // only the timed form may time out or find the guard busy
        }
        SleepMs(0);
      }
    });
  }
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_EQ(LockResourceByThread(lock_), 1);
    reserved.store(true);
    // However the threads are scheduled, one reservation lasts until some
    // acquisition was refused.
    if (round == 0) {
      EXPECT_TRUE(WaitFor([&] { return refused.load() > 0; }));
    }
    EXPECT_EQ(GetLock(lock_, round % 2 == 0 ? kExclusive : kShared, 0), 1);
    SleepMs(round % 3 == 0 ? 1 : 0);
    EXPECT_EQ(ReleaseLock(lock_, 0, 0), 1);
    reserved.store(false);
    ASSERT_EQ(UnlockResourceByThread(lock_), 1);
    SleepMs(0);
  }
  stop.store(true);
  for (auto& thread : others) thread.join();
  EXPECT_EQ(violations.load(), 0) << "another thread was inside while the lock was reserved";
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_GT(refused.load(), 0);
  ExpectIdle();
}

TEST_F(LockTest, AReservationWaitsForTheHoldersToLeave) {
  Contender holder(lock_, Blocking(kShared));
  ASSERT_TRUE(WaitFor([&] { return holder.result() == 1; }));
  std::atomic<bool> reserved{false};
  std::atomic<bool> finish{false};
  std::atomic<int32_t> unlock_result{kPending};
  std::thread reserver([&] {
    LockResourceByThread(lock_);
    reserved.store(true);
    while (!finish.load()) SleepMs(1);
    // Ends the reservation on the thread that made it, which is why this thread stays alive until
    // finish is set.
    unlock_result.store(UnlockResourceByThread(lock_));
  });
  // The owner is recorded before the call returns, so newcomers are turned away while the
  // reservation still waits for the holder.
  ASSERT_TRUE(WaitFor([&] { return Counters().reservingThread != 0; }));
  SleepMs(30);
  EXPECT_FALSE(reserved.load()) << "the reservation returned while a reader held the lock";
  // A shared request would fit beside the reader inside; it is refused because of the pending
  // reservation alone.
  EXPECT_EQ(GetLock(lock_, kShared, 0), -4);

  holder.Join();
  ASSERT_TRUE(WaitFor([&] { return reserved.load(); }));
  EXPECT_EQ(GetLock(lock_, kShared, 0), -4);
  finish.store(true);
  reserver.join();
  EXPECT_EQ(unlock_result.load(), 1);
  EXPECT_EQ(GetLock(lock_, kShared, 0), 1);
  EXPECT_EQ(ReleaseLock(lock_, 0, 0), 1);
  ExpectIdle();
}

TEST_P(DestructionTest, DestroyLetsAHolderFinishAndRefusesNewcomers) {
  Contender holder(lock_, Blocking(kShared));
  ASSERT_TRUE(WaitFor([&] { return holder.result() == 1; }));
  std::atomic<bool> destroyed{false};
  // The test keeps its own pointer and clears lock_, so TearDown does not destroy the record a
  // second time.
  RWLock* lock = lock_;
  lock_ = nullptr;
  std::thread destroyer([&] {
    DestroyLock(&pool_, lock);
    destroyed.store(true);
  });
  // Reading the record is valid here because the holder keeps destruction from freeing it.
  ASSERT_TRUE(WaitFor([&] { return lock->destroying.load() == 1; }));
  EXPECT_EQ(GetLock(lock, kShared, 0), -4);
  EXPECT_EQ(GetLockEx(lock, kExclusive, 100), -4);
  SleepMs(20);
  EXPECT_FALSE(destroyed.load()) << "the record was freed under a holder";
  // Once the holder leaves, the destroyer may free the record at any moment, so nothing below uses
  // the lock pointer.
  holder.Join();
  EXPECT_EQ(holder.release_result(), 1);
  destroyer.join();
  EXPECT_TRUE(destroyed.load());
}

// A writer that arrived before the destruction and waits for the reader
// inside (still watching the readers' slots, or already registered) leaves
// with -4 once destruction has begun, also when the reader leaves at once
// after that, and the record outlives both.
TEST_P(DestructionTest, DestroyTurnsAwayAWriterWaitingForTheReaderInside) {
  RWLock* lock = lock_;
  lock_ = nullptr;
  std::atomic<int32_t> reader_result{kPending};
  std::thread reader([&] {
    if (GetLock(lock, kShared, 0) != 1) return;
    while (lock->destroying.load() == 0) std::this_thread::yield();
    reader_result.store(ReleaseLock(lock, 0, 0));
  });
  while (lock->state.load() != 1) std::this_thread::yield();
  std::atomic<int32_t> writer_result{kPending};
  std::thread writer([&] {
    writer_result.store(GetLock(lock, kExclusive, 0));
    if (writer_result.load() == 1) ReleaseLock(lock, 0, 0);
  });
  while ((lock->gate.bits.load() & kWriterBit) == 0 && lock->waitingWriters.load() == 0) std::this_thread::yield();
  EXPECT_EQ(DestroyLock(&pool_, lock), 1);
  reader.join();
  writer.join();
  EXPECT_EQ(reader_result.load(), 1);
  EXPECT_EQ(writer_result.load(), -4);
}

TEST_P(DestructionTest, ForcedDestructionTurnsEveryWaiterAway) {
  ASSERT_EQ(GetLock(lock_, kExclusive, 0), 1);
  std::vector<std::unique_ptr<Contender>> waiters;
  for (uint8_t mode : {kShared, kExclusive}) {
    for (int i = 0; i < 3; ++i) waiters.push_back(std::make_unique<Contender>(lock_, Blocking(mode)));
    // Timed waiters whose time never runs out here: they return only when
    // the destruction wakes them, as the blocking ones do.
    for (int i = 0; i < 2; ++i) waiters.push_back(std::make_unique<Contender>(lock_, Timed(mode, kLongestTimeoutMs)));
  }
  ASSERT_TRUE(WaitFor([&] {
    const LockCounters c = Counters();
    return c.waitingReaders == 5 && c.waitingWriters == 5;
  }));
  EXPECT_EQ(SpecialDestroyLockInDirect(&pool_, lock_), 1);
  lock_ = nullptr;
  for (auto& waiter : waiters) {
    waiter->Join();
    EXPECT_EQ(waiter->result(), -4);
  }
  EXPECT_EQ(pool_.bytesInUse, 0);
}

// Forced destruction while some threads wait and others are still on their
// way in: those are counted as users but stuck at the guard, which the test
// holds until destruction has begun. None of them may outlive the record.
TEST_P(DestructionTest, ForcedDestructionRacingArrivals) {
  constexpr int kRounds = 10;
  constexpr int kWaiting = 4;
  constexpr int kArriving = 4;
  // Mixes the forms: 0 is a timed reader, 1 a blocking writer, 2 a blocking reader and 3 a timed
  // writer.
  const auto acquisition = [](int i) {
    const uint8_t mode = i % 2 == 0 ? kShared : kExclusive;
    return i % 3 == 0 ? Timed(mode, 20000) : Blocking(mode);
  };
  // Arrivals must enter the guard blocking (a time-out would make them try it
  // by their profile and give up with -3).
  const auto arrival = [](int i) { return i % 2 == 0 ? Blocking(kShared) : Timed(kExclusive, 0); };
  for (int round = 0; round < kRounds; ++round) {
    if (lock_ == nullptr) lock_ = InitLock(&pool_, nullptr, 0);
    ASSERT_NE(lock_, nullptr);
    RWLock* lock = lock_;
    ASSERT_EQ(GetLock(lock, kExclusive, 0), 1);
    std::vector<std::unique_ptr<Contender>> threads;
    for (int i = 0; i < kWaiting; ++i) threads.push_back(std::make_unique<Contender>(lock, acquisition(i)));
    // These threads need the guard to register as waiting, so they must all be queued before the
    // test takes it below.
    ASSERT_TRUE(WaitFor([&] {
      const LockCounters c = Counters();
      return c.waitingReaders + c.waitingWriters == kWaiting;
    }));

    lock->guard.Enter();
    for (int i = 0; i < kArriving; ++i) threads.push_back(std::make_unique<Contender>(lock, arrival(i)));
    // 4 waiting, 4 arriving and the test's own hold make 9. Arrivals are counted before they enter
    // the guard, which is how destruction knows that it has to wait for them.
    const bool all_in = WaitFor([&] { return lock->users.load() == kWaiting + kArriving + 1; });
    std::thread destroyer([&] { EXPECT_EQ(SpecialDestroyLockInDirect(&pool_, lock), 1); });
    // The flag must go up while the test still holds the guard, so the arrivals find it set once
    // they get in. The outcome is kept and checked later, because leaving the test here would
    // abandon a held guard and a running thread.
    const bool destroying = WaitFor([&] { return lock->destroying.load() == 1; });
    lock->guard.Leave();
    destroyer.join();
    lock_ = nullptr;
    EXPECT_TRUE(all_in);
    EXPECT_TRUE(destroying);
    for (auto& thread : threads) {
      thread->Join();
      EXPECT_EQ(thread->result(), -4);
    }
    ASSERT_EQ(pool_.bytesInUse, 0);
  }
}

TEST(LockNames, NamesAreCheckedAndIgnoredForUnnamedLocks) {
  MemPool pool{};
  ASSERT_EQ(MemCreate(&pool, 4096), 1);
  const std::string base = UniqueName("zvlock-len");
  // Padded to exactly 99 characters, the longest name accepted; one more character makes the
  // shortest one refused.
  const std::string name99 = base + std::string(99 - base.size(), 'x');
  const std::string name100 = name99 + "y";
  struct Case {
    const char* name;
    uint32_t named;
    bool created;
  };
  // With named set, a null, empty or 100-character name is refused. With named at 0 the same null
  // and overlong names do not matter.
  const Case cases[] = {
      {name100.c_str(), 1, false}, {name99.c_str(), 1, true}, {"", 1, false},
      {nullptr, 1, false},         {nullptr, 0, true},        {name100.c_str(), 0, true},
  };
  for (const Case& test : cases) {
    RWLock* lock = InitLock(&pool, test.name, test.named);
    EXPECT_EQ(lock != nullptr, test.created)
        << "name length " << (test.name ? std::strlen(test.name) : 0) << " named " << test.named;
    if (lock != nullptr) {
      EXPECT_EQ(GetLock(lock, kExclusive, 0), 1);
      EXPECT_EQ(ReleaseLock(lock, 0, 0), 1);
      DestroyLock(&pool, lock);
    }
    // Holds for refused locks too: a record allocated before the refusal must go back to the pool.
    EXPECT_EQ(pool.bytesInUse, 0);
  }
  MemDestroy(pool);
}

TEST(LockNames, ANameInUseIsRefusedUntilItsLockIsDestroyed) {
  MemPool pool{};
  ASSERT_EQ(MemCreate(&pool, 4096), 1);
  const std::string name = UniqueName("zvlock-dup");
  RWLock* first = InitLock(&pool, name.c_str(), 1);
  ASSERT_NE(first, nullptr);
  const int32_t in_use = pool.bytesInUse;
  EXPECT_EQ(InitLock(&pool, name.c_str(), 1), nullptr);
  EXPECT_EQ(pool.bytesInUse, in_use) << "a refused lock must return its record";
  // The name is in use, but an unnamed lock does not claim it and so is not refused.
  RWLock* unnamed = InitLock(&pool, name.c_str(), 0);
  EXPECT_NE(unnamed, nullptr);
  DestroyLock(&pool, unnamed);
  DestroyLock(&pool, first);
  RWLock* again = InitLock(&pool, name.c_str(), 1);
  EXPECT_NE(again, nullptr);
  DestroyLock(&pool, again);
  EXPECT_EQ(pool.bytesInUse, 0);
  MemDestroy(pool);
}

// Only the writer semaphore's name is taken: the lock is refused, and the
// names it had claimed before failing are free again.
TEST(LockNames, APartlyTakenNameReleasesWhatWasClaimed) {
  MemPool pool{};
  ASSERT_EQ(MemCreate(&pool, 4096), 1);
  const std::string name = UniqueName("zvlock-part");
  // Claims one of the names that InitLock derives by putting a fixed prefix before the lock's
  // name, so creation fails on that one only.
  auto taken = platform::NamedObjectClaim::Claim("event_object_rwlock_writer_name_" + name);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(InitLock(&pool, name.c_str(), 1), nullptr);
  // The claim is a temporary that ends with the statement, so the name is free again for the
  // InitLock below.
  EXPECT_TRUE(platform::NamedObjectClaim::Claim("event_object_rwlock_lock_resource_" + name).has_value());
  EXPECT_TRUE(platform::NamedObjectClaim::Claim("event_object_rwlock_reader_name_" + name).has_value());
  EXPECT_EQ(pool.bytesInUse, 0);
  taken.reset();
  RWLock* lock = InitLock(&pool, name.c_str(), 1);
  EXPECT_NE(lock, nullptr);
  DestroyLock(&pool, lock);
  MemDestroy(pool);
}

TEST(LockNames, ANameHeldByAnotherProcessIsRefusedAndDiesWithIt) {
  const std::string name = UniqueName("zvlock-fork");
  int ready[2];
  int finish[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(finish), 0);
  // Forked before the parent makes a pool or a lock, so the child owns its lock alone. One pipe
  // reports that the lock exists, the other tells the child to exit.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    MemPool pool{};
    const bool made = MemCreate(&pool, 4096) == 1 && InitLock(&pool, name.c_str(), 1) != nullptr;
    const char answer = made ? 'y' : 'n';
    (void)!write(ready[1], &answer, 1);
    char go;
    (void)!read(finish[0], &go, 1);
    // _exit skips destructors and exit handlers, so only the end of the process can free the name.
    // It also keeps the child from running the rest of the test program.
    _exit(0);  // ends without destroying its lock
  }
  char answer = 0;
  // Blocks until the child has tried to create its lock; without this the parent could claim the
  // name first.
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'y');

  MemPool pool{};
  ASSERT_EQ(MemCreate(&pool, 4096), 1);
  EXPECT_EQ(InitLock(&pool, name.c_str(), 1), nullptr);
  const char go = 'g';
  ASSERT_EQ(write(finish[1], &go, 1), 1);
  int status = 0;
  // The name may be tried again only after the child is known to be gone.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  RWLock* lock = InitLock(&pool, name.c_str(), 1);
  EXPECT_NE(lock, nullptr) << "the name outlived the process that owned it";
  DestroyLock(&pool, lock);
  EXPECT_EQ(pool.bytesInUse, 0);
  MemDestroy(pool);
  for (int fd : {ready[0], ready[1], finish[0], finish[1]}) close(fd);
}

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer slows the code considerably, so fewer rounds run under it.
constexpr int kStressIterations = 600;
#else
constexpr int kStressIterations = 1500;
#endif

// More threads than cores mixing every way of acquiring, with short
// time-outs, checking inside each hold that nobody shares it wrongly.
TEST_F(LockTest, StressKeepsOccupancyAndCountersSound) {
  // Twice the number of cores, held between 8 and 32: 4 cores give 8 threads, 12 give 24 and 64
  // give 32. hardware_concurrency may return 0 when the number is unknown, which also ends up as
  // 8.
  const int threads = static_cast<int>(std::clamp(2 * std::thread::hardware_concurrency(), 8u, 32u));
  std::atomic<int32_t> readers_inside{0};
  std::atomic<int32_t> writers_inside{0};
  std::atomic<int> violations{0};
  std::atomic<int> bad_results{0};
  std::atomic<int> outcomes[3] = {};  // results 1, -1 and -3
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      // Fixed seeds make each thread's choices repeat from run to run, though the interleaving
      // still varies.
      std::mt19937 random(1234u + static_cast<unsigned>(t));
      static constexpr int32_t kProfiles[] = {1, 10, 100, 3};
      static constexpr uint32_t kTimeouts[] = {1, 2, 5};
      for (int i = 0; i < kStressIterations; ++i) {
        // About four in five acquisitions are shared, so readers overlap often and writers
        // regularly have to queue.
        const bool shared = random() % 5 != 0;
        const uint8_t mode = shared ? kShared : kExclusive;
        const int method = static_cast<int>(random() % 4);
        int32_t result;
        switch (method) {
          case 0:
            result = GetLock(lock_, mode, 0);
            break;
          case 1:
            result = GetLock(lock_, mode, kProfiles[random() % 4]);
            break;
          case 2:
            result = GetLockEx(lock_, mode, 0);
            break;
          default:
            result = GetLockEx(lock_, mode, kTimeouts[random() % 3]);
            break;
        }
        const bool blocking = method == 0 || method == 2;
        // The blocking forms may only succeed. A try profile or a time-out may also find the lock
        // or its guard busy (-3), and only the timed form may run out of time (-1).
        const bool allowed = result == 1 || (!blocking && result == -3) || (method == 3 && result == -1);
        if (!allowed) bad_results.fetch_add(1);
        // The last slot takes whatever is neither 1 nor -1. An unexpected result is counted there
        // too, but bad_results has already recorded it.
        outcomes[result == 1 ? 0 : result == -1 ? 1 : 2].fetch_add(1);
        if (result != 1) continue;

        if (shared) {
          // Both sides raise their own count before reading the other's, so when a reader and a
          // writer overlap at least one of them sees it.
          if (readers_inside.fetch_add(1) >= threads || writers_inside.load() != 0) violations.fetch_add(1);
        } else {
          if (writers_inside.fetch_add(1) != 0 || readers_inside.load() != 0) violations.fetch_add(1);
        }
        // The record agrees: a writer holds alone; readers are counted, and
        // never more of them than there are threads (no phantom holders).
        const int32_t state = lock_->state.load();
        // A reader may see other readers come and go, so any count from 1 to the number of threads
        // is valid. A writer must see exactly -1.
        if (shared ? state < 1 || state > threads : state != -1) violations.fetch_add(1);
        // Now and then a writer keeps the lock past the shortest time-outs.
        if (!shared && random() % 32 == 0) {
          SleepMs(1);
        } else if (random() % 8 == 0) {
          SleepMs(0);
        }
        // Lowered before the release: the next holder may enter as soon as the lock is free and
        // would take a count still raised for a violation.
        if (shared) {
          readers_inside.fetch_sub(1);
        } else {
          writers_inside.fetch_sub(1);
        }
        if (ReleaseLock(lock_, 0, 0) != 1) bad_results.fetch_add(1);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(bad_results.load(), 0);
  EXPECT_GT(outcomes[0].load(), 0);
  std::printf("%d threads: %d acquired, %d timed out, %d busy\n", threads, outcomes[0].load(), outcomes[1].load(),
              outcomes[2].load());
  // After thousands of grants, time-outs and refusals a single lost or doubled count would show
  // here.
  ExpectIdle();
}

}  // namespace
}  // namespace zv::dstree
