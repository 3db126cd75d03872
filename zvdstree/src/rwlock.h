// The reader/writer lock record and the steps of a release, shared by the
// lock's exports and its tests.
//
// Blocked readers and blocked writers each sleep on a condition variable of
// the lock's guard. A release that hands the lock on makes the new holders
// holders at once (it sets `state`) and adds one grant per new holder to their
// queue; a woken waiter leaves by taking one grant, under the guard. Grants
// are never lost or doubled: a waiter whose time runs out, or who sees the
// lock being destroyed, decides under the guard whether a grant is there for
// it, so no hand-over can leave a holder that nobody is, nor a wake-up that
// nobody takes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <optional>

#include "zv/platform/named_object.h"
#include "zv/platform/sync.h"
#include "zvdstree.h"

namespace zv::dstree {

// Most readers one release lets in at once; the readers beyond them wait for
// a later hand-over.
inline constexpr int32_t kReaderBatch = 20;

// Where the blocked readers, or the blocked writers, of one lock sleep.
struct WaitQueue {
  std::condition_variable wake;
  // Hand-overs made and not yet taken. Changed only under the guard; read
  // without it by a waiter spinning for its grant before it goes to sleep.
  std::atomic<int32_t> grants{0};
  int32_t sleepers = 0;                            // waiters asleep on `wake` (under the guard)
  std::optional<platform::NamedObjectClaim> name;  // the object's name, for a named lock
};

// A manual-reset event nobody waits on: non-signalled while the lock is
// reserved, signalled after the reservation ends and during a forced
// destruction.
struct ResourceEvent {
  bool signalled = false;  // changed under the guard
  std::optional<platform::NamedObjectClaim> name;
};

// Whom a release must wake once it has left the guard (nobody when the new
// holders are all still spinning).
struct Wakeup {
  WaitQueue* queue = nullptr;
  int32_t count = 0;
};

// What InitLock, GetLock, ReleaseLock and DestroyLock do, for the library's
// own callers (the tree's lock); results as those exports give them.
RWLock* NewLock(MemPool* pool, const char* name, bool named) noexcept;
int32_t TakeLock(RWLock* lock, uint8_t mode, int32_t tryProfile) noexcept;
int32_t GiveBackLock(RWLock* lock) noexcept;
int32_t RetireLock(MemPool* pool, RWLock* lock) noexcept;

}  // namespace zv::dstree

// The record lives in a block of the caller's pool.
//
// An acquisition that finds the lock free for its mode with nobody waiting,
// and a release that leaves nobody to hand on to, change `state` with one
// compare-exchange and never enter the guard. Everything else (registering a
// waiter, hand-overs, grants, time-outs) is decided under `guard`, where
// `state` is still changed by compare-exchange because those two fast paths
// may run at the same time. A waiter registers and then reads `state`; a
// fast release frees the lock and then reads the waiting counts. One of the
// two always sees the other: the release enters the guard and hands the lock
// on, or the waiter finds the lock free and takes it like any arrival.
struct RWLock {
  zv::dstree::WaitQueue readerSemaphore;
  zv::dstree::WaitQueue writerSemaphore;
  // Readers waiting that no hand-over has chosen yet, and likewise writers;
  // changed only under the guard.
  std::atomic<int32_t> waitingReaders{0};
  std::atomic<int32_t> waitingWriters{0};
  std::atomic<int32_t> state{0};  // 0 free, n > 0 held by n readers, -1 held by a writer
  zv::platform::Guard guard;
  uint32_t reserved = 0;
  std::atomic<uint32_t> reservingThread{0};
  zv::dstree::ResourceEvent resourceEvent;
  // Threads inside GetLock/GetLockEx plus holders. Incremented before anything
  // else in the record is touched and decremented as a thread's very last
  // access, so a destroyer that has set `destroying` and then sees 0 may free
  // the record.
  std::atomic<int32_t> users{0};
  std::atomic<int32_t> destroying{0};
};

namespace zv::dstree {

// The counters of a lock, read together under its guard.
struct LockCounters {
  int32_t waitingReaders;
  int32_t waitingWriters;
  int32_t state;
  int32_t readerGrants;
  int32_t writerGrants;
  int32_t users;
  uint32_t reservingThread;
  bool resourceSignalled;
};
LockCounters ReadCounters(RWLock& lock);

// ReleaseLock as made under the guard (the caller holds it): lets one holder
// go and, when the lock became free, hands it on. Returns whom to wake.
Wakeup ReleaseLocked(RWLock& lock);
// Wakes the waiters a release chose; called after leaving the guard.
void Wake(const Wakeup& wakeup);

}  // namespace zv::dstree
