// The reader/writer lock: many readers or one writer, with bounded
// try-acquisition, time-outs, reservation by one thread and forced
// destruction. See rwlock.h for how hand-overs are made and taken.
#include "rwlock.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "pool.h"
#include "zv/platform/export_guard.h"
#include "zv/platform/spin.h"

namespace zv::dstree {
namespace {

using platform::CurrentThreadId;
using platform::SleepMs;

enum Result : int32_t {
  kAcquired = 1,
  kTimedOut = -1,
  kBusy = -3,
  kRefused = -4,
};

constexpr size_t kMaxNameLength = 99;

// How a caller that may not block fights for the guard: after a failed try it
// sleeps 1 ms, then tries up to `retries` more times, sleeping `pause_ms`
// after each failure.
struct TryProfile {
  uint32_t pause_ms;
  int retries;
};

TryProfile ProfileFor(int64_t value) {
  switch (value) {
    case 1:
      return {0, 8};
    case 10:
      return {10, 6};
    case 100:
      return {100, 6};
    default:
      return {1, 4};
  }
}

// The guard is held for a few instructions at a time, so a thread that finds
// it busy tries again for a moment before it sleeps in the kernel.
constexpr int kGuardSpins = 100;

void EnterSpinning(platform::Guard& guard) {
  for (int spin = 0; spin < kGuardSpins; ++spin) {
    if (guard.TryEnter()) return;
    platform::CpuRelax();
  }
  guard.Enter();
}

// How long a waiter watches for a hand-over before it goes to sleep: about
// the time a holder of this lock keeps it, far below a kernel wake-up's cost.
constexpr auto kGrantSpin = std::chrono::microseconds(20);

void SpinForGrant(const RWLock& lock, const WaitQueue& queue) {
  const auto until = platform::MonotonicClock::now() + kGrantSpin;
  for (;;) {
    for (int spin = 0; spin < 32; ++spin) {
      if (queue.grants.load(std::memory_order_relaxed) > 0 || lock.destroying.load(std::memory_order_relaxed) != 0) {
        return;
      }
      platform::CpuRelax();
    }
    if (platform::MonotonicClock::now() >= until) return;
  }
}

bool EnterGuard(platform::Guard& guard, bool blocking, int64_t profile_value) {
  if (blocking) {
    EnterSpinning(guard);
    return true;
  }
  if (guard.TryEnter()) return true;
  const TryProfile profile = ProfileFor(profile_value);
  SleepMs(1);
  for (int attempt = 0; attempt < profile.retries; ++attempt) {
    if (guard.TryEnter()) return true;
    SleepMs(profile.pause_ms);
  }
  return false;
}

// Counts the calling thread in `users` for as long as it is inside an
// acquisition, and on as a holder when Keep() is called. The decrement is the
// thread's last access to the record.
class UserCount {
 public:
  explicit UserCount(RWLock& lock) : lock_(lock) { lock_.users.fetch_add(1); }
  ~UserCount() {
    if (!kept_) lock_.users.fetch_sub(1);
  }
  UserCount(const UserCount&) = delete;
  UserCount& operator=(const UserCount&) = delete;
  void Keep() { kept_ = true; }

 private:
  RWLock& lock_;
  bool kept_ = false;
};

struct Acquisition {
  bool shared;
  bool guard_blocking;  // enter the guard blocking rather than by the try profile
  int64_t profile;      // the try profile value when not blocking
  bool may_wait;        // wait when the lock is not free (else -3)
  uint32_t timeout_ms;  // 0: wait without a time-out
};

// Takes the lock for the mode when that needs no hand-over: shared while no
// writer holds or waits, exclusive while the lock is free and nobody waits
// (a writer that has just registered as waiting passes itself as `own_wait`).
[[gnu::always_inline]] inline bool TryTake(RWLock& lock, bool shared, int32_t own_wait = 0) {
  int32_t s = lock.state.load();
  if (shared) {
    while (s >= 0 && lock.waitingWriters.load() == 0) {
      if (lock.state.compare_exchange_weak(s, s + 1)) return true;
    }
    return false;
  }
  if (s != 0 || lock.waitingReaders.load() != 0 || lock.waitingWriters.load() != own_wait) return false;
  return lock.state.compare_exchange_strong(s, -1);
}

// A waiter that took a grant but must leave with -4 (the lock is being
// destroyed) gives the hold it was handed back. Nobody is handed the lock
// anew during destruction.
void GiveBack(RWLock& lock, bool shared) {
  if (!shared) {
    lock.state.store(0);
    return;
  }
  int32_t s = lock.state.load();
  while (s > 0 && !lock.state.compare_exchange_weak(s, s - 1)) {
  }
}

bool ReservedForAnother(const RWLock& lock) {
  const uint32_t reserver = lock.reservingThread.load();
  return reserver != 0 && reserver != CurrentThreadId();
}

void LetGo(RWLock& lock);
int32_t AcquireContended(RWLock* lock, const Acquisition& how, UserCount& user);

[[gnu::always_inline]] inline int32_t Acquire(RWLock* lock, const Acquisition& how) {
  if (lock == nullptr) return kRefused;
  UserCount user(*lock);
  // Tested only after this thread counts as a user: a destroyer sets the flag
  // first and then waits for the users to leave.
  if (lock->destroying.load() != 0 || ReservedForAnother(*lock)) return kRefused;
  if (TryTake(*lock, how.shared)) {
    // Taken without the guard: it stands only if no destruction or reservation
    // began before the hold was taken; otherwise it is let go again.
    if (lock->destroying.load() != 0 || ReservedForAnother(*lock)) {
      LetGo(*lock);
      return kRefused;
    }
    user.Keep();
    return kAcquired;
  }
  return AcquireContended(lock, how, user);
}

// Under the guard a reservation cannot begin, but a destruction can (it sets
// its flag without the guard): a hold taken after that is given back.
int32_t AdmitLocked(RWLock& lock, bool shared, UserCount& user) {
  if (lock.destroying.load() != 0) {
    GiveBack(lock, shared);
    return kRefused;
  }
  user.Keep();
  return kAcquired;
}

// The lock could not be had at once: decide under the guard, and wait.
int32_t AcquireContended(RWLock* lock, const Acquisition& how, UserCount& user) {
  if (!EnterGuard(lock->guard, how.guard_blocking, how.profile)) return kBusy;
  std::unique_lock<std::mutex> held(lock->guard.mutex(), std::adopt_lock);

  // A reservation made since the test in Acquire refuses this thread too:
  // reservations begin under the guard, so none can begin after this test.
  if (lock->destroying.load() != 0 || ReservedForAnother(*lock)) return kRefused;
  if (TryTake(*lock, how.shared)) return AdmitLocked(*lock, how.shared, user);
  if (!how.may_wait) return kBusy;

  WaitQueue& queue = how.shared ? lock->readerSemaphore : lock->writerSemaphore;
  std::atomic<int32_t>& waiting = how.shared ? lock->waitingReaders : lock->waitingWriters;
  waiting.fetch_add(1);
  // A holder that left without the guard after this thread found the lock
  // taken may have missed this registration and handed on to nobody. The lock
  // is then free, and this thread is simply one more arrival at a free lock.
  if (lock->state.load() == 0 && TryTake(*lock, how.shared, how.shared ? 0 : 1)) {
    waiting.fetch_sub(1);
    return AdmitLocked(*lock, how.shared, user);
  }

  const auto deadline = platform::DeadlineAfterMs(how.timeout_ms);
  held.unlock();
  SpinForGrant(*lock, queue);
  EnterSpinning(lock->guard);
  held = std::unique_lock<std::mutex>(lock->guard.mutex(), std::adopt_lock);

  const auto ready = [&] { return queue.grants.load() > 0 || lock->destroying.load() != 0; };
  bool woken = true;
  ++queue.sleepers;
  if (how.timeout_ms == 0) {
    queue.wake.wait(held, ready);
  } else {
    // A grant made while the time ran out is still taken: wait_until tests
    // `ready` once more under the guard before reporting a time-out.
    woken = queue.wake.wait_until(held, deadline, ready);
  }
  --queue.sleepers;
  if (!woken) {
    waiting.fetch_sub(1);
    return kTimedOut;
  }
  if (queue.grants.load() > 0) {
    queue.grants.fetch_sub(1);
    if (lock->destroying.load() == 0) {
      user.Keep();
      return kAcquired;
    }
    GiveBack(*lock, how.shared);
    return kRefused;
  }
  waiting.fetch_sub(1);  // woken by a destruction, never chosen by a hand-over
  return kRefused;
}

Wakeup HandOnLocked(RWLock& lock, bool reader_left);

// Only sleepers need a wake-up; a waiter still spinning sees the grant.
Wakeup Grant(WaitQueue& queue, int32_t count) {
  queue.grants.fetch_add(count);
  if (queue.sleepers == 0) return {};
  return {&queue, count};
}

// The lock is free; a thread taking it without the guard in the meantime
// wins, and hands on when it releases.
Wakeup HandToWriter(RWLock& lock) {
  int32_t expected = 0;
  if (!lock.state.compare_exchange_strong(expected, -1)) return {};
  lock.waitingWriters.fetch_sub(1);
  return Grant(lock.writerSemaphore, 1);
}

Wakeup HandToReaders(RWLock& lock) {
  const int32_t waiting = lock.waitingReaders.load();
  const int32_t batch = waiting <= kReaderBatch ? waiting : kReaderBatch;
  int32_t expected = 0;
  if (!lock.state.compare_exchange_strong(expected, batch)) return {};
  lock.waitingReaders.fetch_sub(batch);
  return Grant(lock.readerSemaphore, batch);
}

// Under the guard, with the lock free: hands it to waiters, if any. The last
// reader hands on to a writer first, a writer to the readers first, so that
// neither side starves.
Wakeup HandOnLocked(RWLock& lock, bool reader_left) {
  if (lock.destroying.load() != 0) return {};
  if (reader_left) {
    if (lock.waitingWriters.load() >= 1) return HandToWriter(lock);
    if (lock.waitingReaders.load() > 0) return HandToReaders(lock);
  } else {
    if (lock.waitingReaders.load() >= 1) return HandToReaders(lock);
    if (lock.waitingWriters.load() > 0) return HandToWriter(lock);
  }
  return {};
}

// Under the guard: a release that found nothing held, or that freed the lock
// while waiters were registered.
void ReleaseContended(RWLock& lock, bool freed, bool reader_left) {
  EnterSpinning(lock.guard);
  Wakeup wakeup;
  if (!freed) {
    wakeup = ReleaseLocked(lock);
  } else if (lock.state.load() == 0) {
    wakeup = HandOnLocked(lock, reader_left);
  }
  lock.guard.Leave();
  Wake(wakeup);
}

// Lets one holder go with one compare-exchange; only when the lock became
// free with waiters registered is the guard entered to hand it on.
[[gnu::always_inline]] inline void LetGoInline(RWLock& lock) {
  int32_t s = lock.state.load();
  for (;;) {
    if (s == 0) {
      ReleaseContended(lock, false, false);  // nothing was held
      return;
    }
    const bool reader_left = s >= 1;
    const int32_t next = reader_left ? s - 1 : 0;
    if (!lock.state.compare_exchange_weak(s, next)) continue;
    if (next == 0 && (lock.waitingReaders.load() != 0 || lock.waitingWriters.load() != 0)) {
      ReleaseContended(lock, true, reader_left);
    }
    return;
  }
}

void LetGo(RWLock& lock) { LetGoInline(lock); }

[[gnu::always_inline]] inline int32_t Release(RWLock* lock) {
  if (lock == nullptr) return kRefused;
  LetGoInline(*lock);
  lock->users.fetch_sub(1);  // the last access to the record
  return 1;
}

// Wakes everybody waiting so that they leave with -4; the flag is set first.
void WakeAllForDestruction(RWLock& lock, bool signal_event) {
  std::lock_guard held(lock.guard);
  if (signal_event) lock.resourceEvent.signalled = true;
  lock.readerSemaphore.wake.notify_all();
  lock.writerSemaphore.wake.notify_all();
}

bool WaitersGone(RWLock& lock) {
  std::lock_guard held(lock.guard);
  return lock.waitingReaders.load() < 1 && lock.waitingWriters.load() < 1 && lock.readerSemaphore.grants.load() == 0 &&
         lock.writerSemaphore.grants.load() == 0;
}

bool Idle(const RWLock& lock) { return lock.state.load() == 0 && lock.users.load() == 0; }

// Frees a record nobody uses any more; the name claims end with it.
void Free(MemPool* pool, RWLock* lock) {
  lock->~RWLock();
  PoolRelease(pool, lock, sizeof(RWLock));
}

// Sets `destroying`, wakes any waiter, lets the holders finish and waits until
// no thread is inside the lock, then frees it.
void DestroyWhenIdle(MemPool* pool, RWLock* lock) {
  lock->destroying.exchange(1);
  WakeAllForDestruction(*lock, false);
  while (!Idle(*lock)) SleepMs(0);
  Free(pool, lock);
}

void ForceDestroy(MemPool* pool, RWLock* lock) {
  lock->destroying.exchange(1);
  WakeAllForDestruction(*lock, true);
  while (!WaitersGone(*lock)) SleepMs(1);
  {
    // The holds still recorded are abandoned: they are dropped with their
    // share of `users`, so that only threads still inside keep the record alive.
    std::lock_guard held(lock->guard);
    const int32_t holders = lock->state.exchange(0);
    lock->users.fetch_sub(holders > 0 ? holders : (holders < 0 ? 1 : 0));
  }
  while (!Idle(*lock)) SleepMs(0);
  Free(pool, lock);
}

bool ClaimName(std::optional<platform::NamedObjectClaim>& slot, const char* prefix, const char* name) {
  slot = platform::NamedObjectClaim::Claim(std::string(prefix) + name);
  return slot.has_value();
}

RWLock* Create(MemPool* pool, const char* name, bool named) {
  if (named && (name == nullptr || name[0] == '\0' || strnlen(name, kMaxNameLength + 1) > kMaxNameLength)) {
    return nullptr;
  }
  void* block = PoolAllocate(pool, sizeof(RWLock));
  if (block == nullptr) return nullptr;
  RWLock* lock = new (block) RWLock();
  bool usable = true;
  if (named) {
    usable = platform::GuardedValue(false, [&] {
      return ClaimName(lock->resourceEvent.name, "event_object_rwlock_lock_resource_", name) &&
             ClaimName(lock->readerSemaphore.name, "event_object_rwlock_reader_name_", name) &&
             ClaimName(lock->writerSemaphore.name, "event_object_rwlock_writer_name_", name);
    });
  }
  // The event is made signalled and then reset: a new lock is not reserved,
  // and nothing has yet signalled its end of reservation.
  lock->resourceEvent.signalled = false;
  if (!usable) {
    DestroyWhenIdle(pool, lock);
    return nullptr;
  }
  return lock;
}

void Reserve(RWLock& lock) {
  {
    std::lock_guard held(lock.guard);
    lock.reservingThread.store(CurrentThreadId());
    lock.resourceEvent.signalled = false;
  }
  while (lock.users.load() != 0 || lock.waitingReaders.load() != 0 || lock.waitingWriters.load() != 0 ||
         lock.state.load() != 0) {
    SleepMs(0);
  }
}

bool Unreserve(RWLock& lock) {
  std::lock_guard held(lock.guard);
  if (lock.reservingThread.load() != CurrentThreadId()) return false;
  lock.reservingThread.store(0);
  lock.resourceEvent.signalled = true;
  return true;
}

}  // namespace

LockCounters ReadCounters(RWLock& lock) {
  std::lock_guard held(lock.guard);
  LockCounters counters;
  counters.waitingReaders = lock.waitingReaders.load();
  counters.waitingWriters = lock.waitingWriters.load();
  counters.state = lock.state.load();
  counters.readerGrants = lock.readerSemaphore.grants.load();
  counters.writerGrants = lock.writerSemaphore.grants.load();
  counters.users = lock.users.load();
  counters.reservingThread = lock.reservingThread.load();
  counters.resourceSignalled = lock.resourceEvent.signalled;
  return counters;
}

Wakeup ReleaseLocked(RWLock& lock) {
  int32_t s = lock.state.load();
  bool reader_left;
  int32_t next;
  do {
    reader_left = s >= 1;
    next = reader_left ? s - 1 : 0;  // a writer left, or nothing was held
  } while (!lock.state.compare_exchange_weak(s, next));
  if (next != 0) return {};
  return HandOnLocked(lock, reader_left);
}

void Wake(const Wakeup& wakeup) {
  if (wakeup.count == 1) {
    wakeup.queue->wake.notify_one();
  } else if (wakeup.count > 1) {
    // Those of the queue who find no grant left go back to sleep.
    wakeup.queue->wake.notify_all();
  }
}

}  // namespace zv::dstree

namespace zv::dstree {

// The lock's entry points for this library's own code; the exports below are
// thin shims over them.
RWLock* NewLock(MemPool* pool, const char* name, bool named) noexcept {
  return platform::GuardedValue<RWLock*>(nullptr, [&] { return Create(pool, name, named); });
}

int32_t TakeLock(RWLock* lock, uint8_t mode, int32_t tryProfile) noexcept {
  const bool blocking = tryProfile == 0;
  return platform::GuardedValue<int32_t>(kRefused, [&] {
    return Acquire(lock, Acquisition{mode == 1, blocking, tryProfile, blocking, 0});
  });
}

int32_t GiveBackLock(RWLock* lock) noexcept {
  return platform::GuardedValue<int32_t>(kRefused, [&] { return Release(lock); });
}

int32_t RetireLock(MemPool* pool, RWLock* lock) noexcept {
  if (lock == nullptr) return 1;
  return platform::GuardedValue(1, [&] {
    DestroyWhenIdle(pool, lock);
    return 1;
  });
}

}  // namespace zv::dstree

extern "C" {

using zv::dstree::Acquisition;
using zv::platform::GuardedValue;

ZVDSTREE_API RWLock* InitLock(MemPool* pool, const char* name, uint32_t named) noexcept {
  return zv::dstree::NewLock(pool, name, named != 0);
}

ZVDSTREE_API int32_t GetLock(RWLock* lock, uint8_t mode, int32_t tryProfile) noexcept {
  return zv::dstree::TakeLock(lock, mode, tryProfile);
}

ZVDSTREE_API int32_t GetLockEx(RWLock* lock, uint8_t mode, uint32_t timeoutMs) noexcept {
  return GuardedValue<int32_t>(zv::dstree::kRefused, [&] {
    return zv::dstree::Acquire(lock, Acquisition{mode == 1, timeoutMs == 0, timeoutMs, true, timeoutMs});
  });
}

ZVDSTREE_API int32_t ReleaseLock(RWLock* lock, uint32_t /*mode*/, uint32_t /*unused*/) noexcept {
  return zv::dstree::GiveBackLock(lock);
}

ZVDSTREE_API int32_t DestroyLock(MemPool* pool, RWLock* lock) noexcept { return zv::dstree::RetireLock(pool, lock); }

ZVDSTREE_API int32_t SpecialDestroyLockInDirect(MemPool* pool, RWLock* lock) noexcept {
  if (lock == nullptr) return 1;
  return GuardedValue(1, [&] {
    zv::dstree::ForceDestroy(pool, lock);
    return 1;
  });
}

ZVDSTREE_API int32_t LockResourceByThread(RWLock* lock) noexcept {
  if (lock == nullptr) return 0;
  return GuardedValue(0, [&] {
    zv::dstree::Reserve(*lock);
    return 1;
  });
}

ZVDSTREE_API int32_t UnlockResourceByThread(RWLock* lock) noexcept {
  if (lock == nullptr) return 0;
  return GuardedValue(0, [&] { return zv::dstree::Unreserve(*lock) ? 1 : 0; });
}

}  // extern "C"
