// The reader/writer lock record and the steps of a release, shared by the
// lock's exports and its tests.
//
// Two ways in. While no writer is about and nobody waits, a reader announces
// itself on the cache line of the processor it runs on (one of kSlots hold
// words) and reads the gate word, which readers only ever read; a writer
// sets the gate's writer bit and waits for the readers already announced to
// leave. Neither touches the guard or a line other readers write. Everything
// else (registering a waiter, hand-overs, grants, time-outs, reservation,
// destruction) is decided under `guard` with the counters, as in the lock's
// description: the gate's slow bit, set while waiters are registered or
// hand-overs are untaken, sends every newcomer there.
//
// Blocked readers and blocked writers each sleep on a condition variable of
// the guard. A release that hands the lock on makes the new holders holders
// at once and adds one grant per new holder to their queue; a woken waiter
// leaves by taking one grant, under the guard. A waiter whose time runs out,
// or who sees the lock being destroyed, decides under the guard whether a
// grant is there for it, so no hand-over leaves a holder that nobody is, nor a
// wake-up that nobody takes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "zv/platform/named_object.h"
#include "zv/platform/sync.h"
#include "zvdstree.h"

namespace zv::dstree {

// Most readers one release lets in at once; the readers beyond them wait for
// a later hand-over.
inline constexpr int32_t kReaderBatch = 20;

// Hold words per lock, one per processor (processor n uses n % kSlots, so
// beyond this many processors some share one, which costs speed, not
// correctness).
inline constexpr uint32_t kSlots = 16;
inline constexpr size_t kCacheLine = 64;

// Bits of the gate word. A reader comes in without the guard only while the
// word is 0, a writer only by changing it from 0.
enum GateBit : uint32_t {
  kWriterBit = 1u << 0,      // a writer holds the lock, or has claimed it and waits for the readers inside
  kSlowBit = 1u << 1,        // waiters are registered or hand-overs untaken: decide under the guard
  kReservedBit = 1u << 2,    // a thread has reserved the lock
  kDestroyingBit = 1u << 3,  // destruction has begun
};

// A hold word counts the reader holds announced through its slot; while
// waiters are registered this mark is added to every word that holds, so
// that the release emptying it comes through the guard and hands the lock on.
inline constexpr int64_t kReleaseThroughGuard = int64_t{1} << 62;
inline constexpr int64_t kHoldMask = kReleaseThroughGuard - 1;

// The announcements of the threads on one processor, alone on a cache line.
struct alignas(kCacheLine) ReaderSlot {
  std::atomic<int64_t> holds{0};
  // Threads inside an acquisition outside the guard that counted themselves
  // here: spinning, or stepping back from an announcement that found the gate
  // closed. (Only the sum over the slots means anything.)
  std::atomic<int32_t> waiting{0};
  // Set while the holding writer took the lock on this slot's processor, so
  // that a release there knows it is the writer's without reading the gate.
  std::atomic<uint32_t> writer{0};
};

// Read by every acquisition, written only by writers and under the guard.
struct alignas(kCacheLine) Gate {
  std::atomic<uint32_t> bits{0};
  // The writer under kWriterBit holds the lock (false while it only claims it).
  std::atomic<bool> writerIn{false};
  // The slot whose `writer` flag is set while writerIn (under the bit).
  std::atomic<uint32_t> writerSlot{0};
};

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

// The lock's `state`: 0 free, n > 0 held by n readers, -1 held by a writer.
// It is kept as the gate's writer flag, the holds announced in the slots and
// the reader hand-overs not yet taken; load() puts them together.
class HoldState {
 public:
  explicit HoldState(const RWLock& lock) : lock_(lock) {}
  int32_t load() const;

 private:
  const RWLock& lock_;
};

// The lock's `users`: threads inside GetLock/GetLockEx or holding the lock.
// A thread counts where it is: a reader holding through its announcement, a
// thread outside the guard in its slot's `waiting`, the writer under the
// gate's writer bit, everybody else here. load() adds them up (exactly under
// the guard, see rwlock.cc); fetch_add and fetch_sub change this central part.
class UserCount {
 public:
  explicit UserCount(const RWLock& lock) : lock_(lock) {}
  int32_t load() const;
  int32_t fetch_add(int32_t n) { return central_.fetch_add(n); }
  int32_t fetch_sub(int32_t n) { return central_.fetch_sub(n); }

 private:
  const RWLock& lock_;
  std::atomic<int32_t> central_{0};
};

// What InitLock, GetLock, ReleaseLock and DestroyLock do, for the library's
// own callers (the tree's lock); results as those exports give them.
RWLock* NewLock(MemPool* pool, const char* name, bool named) noexcept;
int32_t TakeLock(RWLock* lock, uint8_t mode, int32_t tryProfile) noexcept;
int32_t TakeLockTimed(RWLock* lock, uint8_t mode, uint32_t timeoutMs) noexcept;  // GetLockEx
int32_t GiveBackLock(RWLock* lock) noexcept;
int32_t RetireLock(MemPool* pool, RWLock* lock) noexcept;

}  // namespace zv::dstree

// The record lives in a block of the caller's pool, aligned in it to a cache
// line; the block's start is kept to give it back.
struct alignas(zv::dstree::kCacheLine) RWLock {
  zv::dstree::WaitQueue readerSemaphore;
  zv::dstree::WaitQueue writerSemaphore;
  // Readers waiting that no hand-over has chosen yet, and likewise writers;
  // changed only under the guard.
  std::atomic<int32_t> waitingReaders{0};
  std::atomic<int32_t> waitingWriters{0};
  zv::dstree::HoldState state{*this};
  zv::platform::Guard guard;
  uint32_t reserved = 0;
  std::atomic<uint32_t> reservingThread{0};
  zv::dstree::ResourceEvent resourceEvent;
  zv::dstree::UserCount users{*this};
  std::atomic<int32_t> destroying{0};

  void* block = nullptr;     // the pool block the record was built in
  uint32_t markedSlots = 0;  // slots whose hold word carries the mark (under the guard)
  zv::dstree::Gate gate;
  zv::dstree::ReaderSlot slots[zv::dstree::kSlots];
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
// go and, when the lock became free, hands it on. Returns whom to wake. The
// count in `users` that the hold carried moves to the central part, so that
// the caller stays counted while it wakes; it takes itself off afterwards.
Wakeup ReleaseLocked(RWLock& lock);
// Wakes the waiters a release chose; called after leaving the guard.
void Wake(const Wakeup& wakeup);

}  // namespace zv::dstree
