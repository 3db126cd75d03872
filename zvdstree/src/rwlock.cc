// The reader/writer lock's way in and way out: the announcements that need no
// guard, the waiting and hand-overs decided under it. See rwlock.h for the
// record; rwlock_life.cc makes, reserves and destroys locks.
//
// Memory order. The gate word and the hold words are the two sides of a
// Dekker pair (see Announce) and change with sequentially consistent
// operations, as do the parts of `users` and the waiting counts: reservation
// and destruction rely on one total order of a thread's moves between them
// (see UserCount::load). Weaker orders are used only where a comment says
// why: the looks that spare a cache line, the release of a hold, the
// writer's own marks.
#include "rwlock.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "zv/platform/export_guard.h"
#include "zv/platform/processor.h"
#include "zv/platform/spin.h"

namespace zv::dstree {
namespace {

using platform::CurrentThreadId;
using platform::SleepMs;
using Clock = platform::MonotonicClock;

enum Result : int32_t {
  kAcquired = 1,
  kTimedOut = -1,
  kBusy = -3,
  kRefused = -4,
};

// ---- The guard ----------------------------------------------------------

// How a caller that may not block fights for the guard: after a failed try it
// sleeps 1 ms, then tries up to `retries` more times, sleeping `pause_ms`
// after each failure.
struct TryProfile {
  uint32_t pause_ms;
  int retries;
};

TryProfile ProfileFor(uint32_t value) {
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

bool EnterGuard(platform::Guard& guard, bool blocking, uint32_t profile_value) {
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

// ---- Spinning -------------------------------------------------------------

// How long a thread that finds the lock taken watches the gate (or, as a
// writer that has claimed the lock, the readers still inside) before it goes
// to the guard to register and sleep. Long enough to outlast the hand-overs
// of waiters already registered, which the kernel wakes in tens of
// microseconds when the machine is busy: a newcomer that registered behind
// them instead would keep the lock on the slow way for as long as newcomers
// come. After the first part it yields between looks, so that a holder
// sharing its processor can finish.
constexpr auto kSpinOutside = std::chrono::microseconds(200);
constexpr auto kSpinPausing = std::chrono::microseconds(2);

// The clock is first read at the first look, so that a writer which finds no
// reader inside never reads it.
class Patience {
 public:
  // False once the time is up.
  bool Wait() {
    platform::CpuRelax();
    if (looks_++ % 32 != 0) return true;
    const auto now = Clock::now();
    if (looks_ == 1) start_ = now;
    const auto elapsed = now - start_;
    if (elapsed >= kSpinOutside) return false;
    if (elapsed >= kSpinPausing) platform::YieldThread();
    return true;
  }

 private:
  Clock::time_point start_;
  uint32_t looks_ = 0;
};

// How long a registered waiter watches for its hand-over before it sleeps:
// about the time a holder of this lock keeps it.
constexpr auto kGrantSpin = std::chrono::microseconds(20);

void SpinForGrant(const RWLock& lock, const WaitQueue& queue) {
  const auto until = Clock::now() + kGrantSpin;
  for (;;) {
    for (int spin = 0; spin < 32; ++spin) {
      if (queue.grants.load(std::memory_order_relaxed) > 0 || lock.destroying.load(std::memory_order_relaxed) != 0) {
        return;
      }
      platform::CpuRelax();
    }
    if (Clock::now() >= until) return;
  }
}

// ---- Slots and hold words ----------------------------------------------

// The slot of the processor the thread runs on. A hold is announced in the
// slot of the processor where it was taken and given back in that of the
// processor where it is released (see Release): threads on one processor
// share a line that stays in its cache, and a writer finds at most one busy
// line per processor.
[[gnu::always_inline]] inline uint32_t CurrentSlot() { return platform::CurrentProcessor() % kSlots; }

int64_t HoldsOf(int64_t word) { return word & kHoldMask; }

// A reader announces itself in its slot and then reads the gate. Both are
// sequentially consistent, as are a writer's setting of its bit (and a
// registering waiter's setting of the slow bit) and its reading of the slots
// after it: of a reader and a writer arriving together, at least one sees the
// other, so either the reader finds the gate closed and steps back, or the
// writer finds the reader and waits for it. Reading the gate also acquires
// what the last writer released with it.
[[gnu::always_inline]] inline uint32_t Announce(RWLock& lock, ReaderSlot& slot) {
  slot.holds.fetch_add(1, std::memory_order_seq_cst);
  return lock.gate.bits.load(std::memory_order_seq_cst);
}

// Gives back one hold announced in `slot`, unless it holds none or its
// releases must come through the guard. Release order: what the holder did
// under the hold happens before the acquiring read with which a writer sees
// the hold gone.
[[gnu::always_inline]] inline bool DropHold(ReaderSlot& slot) {
  int64_t word = slot.holds.load(std::memory_order_relaxed);
  while (HoldsOf(word) >= 1 && (word & kReleaseThroughGuard) == 0) {
    if (slot.holds.compare_exchange_weak(word, word - 1, std::memory_order_release, std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

// Under the guard: the same, keeping the mark.
bool DecrementHeld(ReaderSlot& slot) {
  int64_t word = slot.holds.load(std::memory_order_relaxed);
  while (HoldsOf(word) >= 1) {
    if (slot.holds.compare_exchange_weak(word, word - 1, std::memory_order_release, std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

// Under the guard: one hold from `first`, else from any slot. Holds are not
// tied to their threads: a release made by another thread than the one that
// acquired takes the hold from its own slot or from wherever one is, and the
// sum stays right.
bool DecrementAny(RWLock& lock, ReaderSlot& first) {
  if (DecrementHeld(first)) return true;
  for (ReaderSlot& slot : lock.slots) {
    if (DecrementHeld(slot)) return true;
  }
  return false;
}

// The holds announced in every slot (sequentially consistent: see Announce).
int64_t AnnouncedHolds(const RWLock& lock) {
  int64_t holds = 0;
  for (const ReaderSlot& slot : lock.slots) holds += HoldsOf(slot.holds.load(std::memory_order_seq_cst));
  return holds;
}

// The slots holding announcements, as a bit set (the same reads).
uint32_t BusySlots(const RWLock& lock) {
  uint32_t busy = 0;
  for (uint32_t i = 0; i < kSlots; ++i) {
    if (HoldsOf(lock.slots[i].holds.load(std::memory_order_seq_cst)) != 0) busy |= 1u << i;
  }
  return busy;
}

// Of `busy`, the slots still holding. A slot found empty by the writer's
// first reading gains no hold while the writer bit stays (its readers see the
// bit and step back). Acquire: a writer that sees a slot empty sees what its
// readers did before they left.
uint32_t StillBusy(const RWLock& lock, uint32_t busy) {
  for (uint32_t rest = busy; rest != 0; rest &= rest - 1) {
    const uint32_t i = static_cast<uint32_t>(__builtin_ctz(rest));
    if (HoldsOf(lock.slots[i].holds.load(std::memory_order_acquire)) == 0) busy &= ~(1u << i);
  }
  return busy;
}

// ---- The slow way (under the guard) -----------------------------------
//
// The gate's bits change with sequentially consistent read-modify-writes
// throughout (see Announce); reads of them under the guard need no more.

// From now on the releases of slot `index`'s holds come through the guard.
void MarkSlot(RWLock& lock, uint32_t index) {
  if ((lock.markedSlots & (1u << index)) != 0) return;
  lock.slots[index].holds.fetch_or(kReleaseThroughGuard);
  lock.markedSlots |= 1u << index;
}

// With the slow bit just set: marks every slot that holds. A slot read as
// holding none gains no hold without the guard afterwards: an announcement
// made after this read finds the slow bit and is taken back under the guard.
void MarkHolders(RWLock& lock) {
  for (uint32_t i = 0; i < kSlots; ++i) {
    if (HoldsOf(lock.slots[i].holds.load(std::memory_order_seq_cst)) != 0) MarkSlot(lock, i);
  }
}

// A waiter registers: newcomers keep off the ways without the guard, and the
// holders' last release will hand the lock on.
void EnterSlowWay(RWLock& lock) {
  if ((lock.gate.bits.fetch_or(kSlowBit) & kSlowBit) != 0) return;
  MarkHolders(lock);
}

// Once nobody waits and no hand-over is untaken, the ways without the guard
// open again (the marks go first: a release that still finds one merely
// comes through the guard for nothing).
void LeaveSlowWayIfDone(RWLock& lock) {
  if ((lock.gate.bits.load() & kSlowBit) == 0) return;
  if (lock.waitingReaders.load() != 0 || lock.waitingWriters.load() != 0 || lock.readerSemaphore.grants.load() != 0 ||
      lock.writerSemaphore.grants.load() != 0) {
    return;
  }
  for (uint32_t rest = lock.markedSlots; rest != 0; rest &= rest - 1) {
    lock.slots[__builtin_ctz(rest)].holds.fetch_and(~kReleaseThroughGuard);
  }
  lock.markedSlots = 0;
  lock.gate.bits.fetch_and(~kSlowBit);
}

// ---- Writers --------------------------------------------------------------

// A writer that holds marks itself in the gate and in its slot. These stores
// are relaxed: the writer itself reads them back, and the gate's release
// publishes them with its work to whoever acquires after it.
void ConfirmWriter(RWLock& lock, uint32_t index) {
  lock.slots[index].writer.store(1, std::memory_order_relaxed);
  lock.gate.writerSlot.store(index, std::memory_order_relaxed);
  lock.gate.writerIn.store(true, std::memory_order_relaxed);
}

void UnmarkWriter(RWLock& lock) {
  lock.slots[lock.gate.writerSlot.load(std::memory_order_relaxed)].writer.store(0, std::memory_order_relaxed);
  lock.gate.writerIn.store(false, std::memory_order_relaxed);
}

bool WriterHolds(const RWLock& lock) {
  return (lock.gate.bits.load() & kWriterBit) != 0 && lock.gate.writerIn.load(std::memory_order_relaxed);
}

// Sets the writer bit in an open gate. The relaxed look spares the gate's
// cache line while the gate is closed; the exchange decides.
[[gnu::always_inline]] inline bool Claim(RWLock& lock) {
  uint32_t open = 0;
  return lock.gate.bits.load(std::memory_order_relaxed) == 0 &&
         lock.gate.bits.compare_exchange_strong(open, kWriterBit, std::memory_order_seq_cst);
}

// ---- Hand-overs (under the guard) ---------------------------------------

// Only sleepers need a wake-up; a waiter still spinning sees the grant.
Wakeup Grant(WaitQueue& queue, int32_t count) {
  queue.grants.fetch_add(count);
  if (queue.sleepers == 0) return {};
  return {&queue, count};
}

// The slow bit is set (a writer waits), so no reader comes in without the
// guard while the writer bit goes up.
Wakeup HandToWriter(RWLock& lock) {
  lock.gate.writerIn.store(true, std::memory_order_relaxed);
  lock.gate.bits.fetch_or(kWriterBit);
  lock.waitingWriters.fetch_sub(1);
  return Grant(lock.writerSemaphore, 1);
}

Wakeup HandToReaders(RWLock& lock) {
  const int32_t batch = std::min(lock.waitingReaders.load(), kReaderBatch);
  lock.waitingReaders.fetch_sub(batch);
  return Grant(lock.readerSemaphore, batch);
}

// Nobody holds the lock, claims it or has been handed it.
bool LockFree(const RWLock& lock) {
  return (lock.gate.bits.load() & kWriterBit) == 0 && lock.readerSemaphore.grants.load() == 0 &&
         AnnouncedHolds(lock) == 0;
}

// When the lock is free, hands it to waiters: after a reader left to a
// waiting writer first, after a writer left to the waiting readers first, so
// that neither side starves. Then leaves the slow way if nobody waits.
Wakeup Settle(RWLock& lock, bool reader_left) {
  Wakeup wakeup;
  if (lock.destroying.load() == 0 && LockFree(lock)) {
    const bool writer_waits = lock.waitingWriters.load() >= 1;
    const bool readers_wait = lock.waitingReaders.load() >= 1;
    if (writer_waits && (reader_left || !readers_wait)) {
      wakeup = HandToWriter(lock);
    } else if (readers_wait) {
      wakeup = HandToReaders(lock);
    }
  }
  LeaveSlowWayIfDone(lock);
  return wakeup;
}

Wakeup LetWriterGoLocked(RWLock& lock) {
  UnmarkWriter(lock);
  lock.gate.bits.fetch_and(~kWriterBit);
  return Settle(lock, false);
}

// Takes back the hold of an announcement that found the gate closed. When no
// slot holds any, it was taken by the holding writer's release (while a
// writer holds, only announcements stepping back are in the slots, and a
// writer releasing on another processor than its own takes what it finds
// there), and that release is finished here.
Wakeup TakeBackLocked(RWLock& lock, ReaderSlot& slot) {
  if (!DecrementAny(lock, slot) && WriterHolds(lock)) return LetWriterGoLocked(lock);
  return Settle(lock, true);
}

// Without the guard while nobody waits; while waiters are registered the hold
// may be the one a hand-over waits for, so it goes under the guard, where the
// hand-over is then made. The thread counts in its slot's `waiting`.
void StepBack(RWLock& lock, ReaderSlot& slot, uint32_t seen) {
  if ((seen & kSlowBit) == 0 && DropHold(slot)) return;
  EnterSpinning(lock.guard);
  const Wakeup wakeup = TakeBackLocked(lock, slot);
  lock.guard.Leave();
  Wake(wakeup);
}

// ---- Acquiring ------------------------------------------------------------

// Small enough to travel in two registers to the functions of the slow ways.
struct Acquisition {
  bool shared;
  bool guard_blocking;  // enter the guard blocking rather than by the try profile
  bool may_wait;        // wait when the lock is not free (else -3)
  uint32_t profile;     // the try profile value when not blocking (a time-out for GetLockEx)
  uint32_t timeout_ms;  // 0: wait without a time-out
};

bool ReservedForAnother(const RWLock& lock) {
  const uint32_t reserver = lock.reservingThread.load();
  return reserver != 0 && reserver != CurrentThreadId();
}

bool Refused(const RWLock& lock) { return lock.destroying.load() != 0 || ReservedForAnother(lock); }

// Under the guard: shared is granted while no writer holds, claims or waits.
// The hold is announced as outside the guard: a writer claiming the open gate
// meanwhile sees it or is seen, and when it is seen the hold goes again and
// the writer comes first (it claimed first).
bool ShareLocked(RWLock& lock, uint32_t index) {
  if ((lock.gate.bits.load() & kWriterBit) != 0 || lock.waitingWriters.load() != 0) return false;
  ReaderSlot& slot = lock.slots[index];
  const uint32_t seen = Announce(lock, slot);
  if ((seen & kWriterBit) != 0) {
    DecrementAny(lock, slot);  // the claimer watches the slots itself
    return false;
  }
  if ((seen & kSlowBit) != 0) MarkSlot(lock, index);
  return true;
}

// Under the guard: exclusive is granted when nobody holds, claims or has been
// handed the lock. A reader that came in through the open gate just before the
// bit went up is seen after it; it keeps the lock, and the bit goes again.
bool TakeLocked(RWLock& lock, uint32_t index) {
  if (lock.readerSemaphore.grants.load() != 0) return false;
  uint32_t bits = lock.gate.bits.load();
  do {
    if ((bits & kWriterBit) != 0) return false;
  } while (!lock.gate.bits.compare_exchange_weak(bits, bits | kWriterBit));
  if (AnnouncedHolds(lock) != 0) {
    lock.gate.bits.fetch_and(~kWriterBit);
    return false;
  }
  ConfirmWriter(lock, index);
  return true;
}

// An acquisition granted under the guard after destruction began (it sets
// its flag without the guard) is given back: nobody new holds a lock being
// destroyed.
void GiveBackGranted(RWLock& lock, uint32_t index, bool shared) {
  if (shared) {
    DecrementAny(lock, lock.slots[index]);
    return;
  }
  UnmarkWriter(lock);
  lock.gate.bits.fetch_and(~kWriterBit);
}

// A waiter takes the hand-over made to it: a writer was made the holder by
// it; a reader announces its hold in its slot (the slow bit keeps claims out).
void TakeHandOver(RWLock& lock, uint32_t index, bool shared) {
  if (!shared) {
    lock.slots[index].writer.store(1, std::memory_order_relaxed);
    lock.gate.writerSlot.store(index, std::memory_order_relaxed);
    return;
  }
  lock.slots[index].holds.fetch_add(1);
  MarkSlot(lock, index);
}

// A waiter that took a grant but must leave with -4 (the lock is being
// destroyed) gives the hold it was handed back. Nobody is handed the lock
// anew during destruction.
void GiveBackHandOver(RWLock& lock, bool shared) {
  if (shared) return;  // the grant was the hold
  lock.gate.writerIn.store(false, std::memory_order_relaxed);
  lock.gate.bits.fetch_and(~kWriterBit);
}

// Registered in the waiting count of its kind and counted in the central
// users, under the guard: waits for a hand-over (or the time-out, or a
// destruction) and leaves.
int32_t AwaitHandOver(RWLock& lock, uint32_t index, const Acquisition& how, std::unique_lock<std::mutex>& held) {
  WaitQueue& queue = how.shared ? lock.readerSemaphore : lock.writerSemaphore;
  std::atomic<int32_t>& waiting = how.shared ? lock.waitingReaders : lock.waitingWriters;
  // The lock may be free for waiters by now: a hold taken back since this
  // thread found the lock taken leaves the hand-over to be made here.
  const Wakeup wakeup = Settle(lock, true);
  const auto deadline = platform::DeadlineAfterMs(how.timeout_ms);
  held.unlock();
  Wake(wakeup);
  SpinForGrant(lock, queue);
  EnterSpinning(lock.guard);
  held = std::unique_lock<std::mutex>(lock.guard.mutex(), std::adopt_lock);

  const auto ready = [&] { return queue.grants.load() > 0 || lock.destroying.load() != 0; };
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
  int32_t result = kRefused;
  if (!woken) {
    waiting.fetch_sub(1);
    result = kTimedOut;
  } else if (queue.grants.load() > 0) {
    queue.grants.fetch_sub(1);
    if (lock.destroying.load() == 0) {
      TakeHandOver(lock, index, how.shared);
      result = kAcquired;
    } else {
      GiveBackHandOver(lock, how.shared);
    }
  } else {
    waiting.fetch_sub(1);  // woken by a destruction, never chosen by a hand-over
  }
  LeaveSlowWayIfDone(lock);
  if (result == kAcquired) {
    lock.users.fetch_sub(1);  // counted by its hold now (under the guard)
    return result;
  }
  held.unlock();
  lock.users.fetch_sub(1);  // the last access to the record
  return result;
}

// Counted in the central users, on its way to the guard: enters it as the
// form says, decides, and registers and waits when the lock is not free.
int32_t AcquireUnderGuard(RWLock& lock, uint32_t index, const Acquisition& how) {
  if (!EnterGuard(lock.guard, how.guard_blocking, how.profile)) {
    lock.users.fetch_sub(1);
    return kBusy;
  }
  std::unique_lock<std::mutex> held(lock.guard.mutex(), std::adopt_lock);
  // A reservation made since this thread was last refused refuses it too:
  // reservations begin under the guard.
  int32_t result = kRefused;
  if (!Refused(lock)) {
    result = kBusy;
    if (how.shared ? ShareLocked(lock, index) : TakeLocked(lock, index)) {
      if (lock.destroying.load() == 0) {
        lock.users.fetch_sub(1);  // counted by its hold now (under the guard)
        return kAcquired;
      }
      GiveBackGranted(lock, index, how.shared);
      result = kRefused;
    }
  }
  if (result == kRefused || !how.may_wait) {
    held.unlock();
    lock.users.fetch_sub(1);  // the last access to the record
    return result;
  }
  (how.shared ? lock.waitingReaders : lock.waitingWriters).fetch_add(1);
  EnterSlowWay(lock);
  return AwaitHandOver(lock, index, how, held);
}

// The readers stay longer than a spin: the claim becomes a registered waiting
// writer. The writer bit goes and the slow bit comes in one change of the
// gate, so that no reader slips in between, and the holders are marked so
// that the last of them hands the lock on.
int32_t WaitAfterClaim(RWLock& lock, uint32_t index, const Acquisition& how) {
  lock.users.fetch_add(1);  // the central count takes over from the writer bit
  EnterSpinning(lock.guard);
  std::unique_lock<std::mutex> held(lock.guard.mutex(), std::adopt_lock);
  uint32_t bits = lock.gate.bits.load();
  while (!lock.gate.bits.compare_exchange_weak(bits, (bits & ~kWriterBit) | kSlowBit)) {
  }
  MarkHolders(lock);
  lock.waitingWriters.fetch_add(1);
  return AwaitHandOver(lock, index, how, held);
}

// Takes a claim back. Waiters that registered behind it meanwhile are handed
// the lock as after a writer.
void RetractClaim(RWLock& lock) {
  if ((lock.gate.bits.fetch_and(~kWriterBit) & kSlowBit) == 0) return;
  EnterSpinning(lock.guard);
  const Wakeup wakeup = Settle(lock, false);
  lock.guard.Leave();
  Wake(wakeup);
}

bool Destroying(const RWLock& lock) { return (lock.gate.bits.load() & kDestroyingBit) != 0; }

// A claimer that sees destruction begin leaves with -4, as a waiter does
// (destruction abandons holds, never a claim, which counts its thread).
int32_t AbandonClaim(RWLock& lock) {
  lock.users.fetch_add(1);
  RetractClaim(lock);
  lock.users.fetch_sub(1);  // the last access to the record
  return kRefused;
}

// The thread has claimed the lock (it counts under the writer bit); the
// readers in `busy` were inside already.
int32_t AcquireClaimed(RWLock& lock, uint32_t index, const Acquisition& how, uint32_t busy, Patience& patience) {
  if (how.may_wait) {
    while (busy != 0 && patience.Wait()) {
      if (Destroying(lock)) return AbandonClaim(lock);
      busy = StillBusy(lock, busy);
    }
    if (busy == 0) {
      // The readers may be gone because a forced destruction dropped their
      // holds; it set its bit before, so the bit is seen here.
      if (Destroying(lock)) return AbandonClaim(lock);
      ConfirmWriter(lock, index);
      return kAcquired;
    }
    return WaitAfterClaim(lock, index, how);
  }
  // The try form: the readers inside keep the lock, the claim goes, and the
  // guard decides as for any try.
  lock.users.fetch_add(1);
  RetractClaim(lock);
  return AcquireUnderGuard(lock, index, how);
}

// After a claim: the writer holds at once when no reader is inside; else the
// slots with readers inside are returned.
[[gnu::always_inline]] inline uint32_t ConfirmUnlessReadersInside(RWLock& lock, uint32_t index) {
  const uint32_t busy = BusySlots(lock);
  if (busy == 0) ConfirmWriter(lock, index);
  return busy;
}

// The lock could not be had at once; the thread counts in its slot's
// `waiting`. The waiting forms watch the gate for a while first, until it
// opens (a holder usually leaves within it, and waiters registered before are
// served meanwhile) or a reservation or destruction begins.
[[gnu::noinline]] int32_t AcquireContended(RWLock& lock, uint32_t index, Acquisition how) {
  ReaderSlot& slot = lock.slots[index];
  Patience patience;
  while (how.may_wait) {
    // A look only; Announce or the claim decides.
    const uint32_t bits = lock.gate.bits.load(std::memory_order_relaxed);
    if ((bits & (kReservedBit | kDestroyingBit)) != 0) break;
    if (bits == 0) {
      if (how.shared) {
        const uint32_t seen = Announce(lock, slot);
        if (seen == 0) {
          slot.waiting.fetch_sub(1);  // counted by its hold now
          return kAcquired;
        }
        StepBack(lock, slot, seen);
      } else if (Claim(lock)) {
        slot.waiting.fetch_sub(1);  // counted under the writer bit now
        const uint32_t busy = ConfirmUnlessReadersInside(lock, index);
        return busy == 0 ? kAcquired : AcquireClaimed(lock, index, how, busy, patience);
      }
    }
    if (!patience.Wait()) break;
  }
  // Refused at once, before the guard, when destruction or another thread's
  // reservation has begun.
  if (Refused(lock)) {
    slot.waiting.fetch_sub(1);
    return kRefused;
  }
  lock.users.fetch_add(1);  // counted centrally first, then no longer in the slot
  slot.waiting.fetch_sub(1);
  return AcquireUnderGuard(lock, index, how);
}

// A writer's claim found readers inside.
[[gnu::noinline]] int32_t AcquireWithReadersInside(RWLock& lock, uint32_t index, Acquisition how, uint32_t busy) {
  Patience patience;
  return AcquireClaimed(lock, index, how, busy, patience);
}

// An acquisition: without the guard when the gate is open, else contended.
[[gnu::always_inline]] inline int32_t Acquire(RWLock* lock, Acquisition how) {
  if (lock == nullptr) return kRefused;
  const uint32_t index = CurrentSlot();
  ReaderSlot& slot = lock->slots[index];
  if (how.shared) {
    // The relaxed look spares the slot's cache line while the gate is closed;
    // Announce decides.
    if (lock->gate.bits.load(std::memory_order_relaxed) == 0) {
      const uint32_t seen = Announce(*lock, slot);
      if (seen == 0) return kAcquired;
      slot.waiting.fetch_add(1);  // counted here before the announcement goes
      StepBack(*lock, slot, seen);
    } else {
      slot.waiting.fetch_add(1);
    }
  } else {
    if (Claim(*lock)) {
      const uint32_t busy = ConfirmUnlessReadersInside(*lock, index);
      return busy == 0 ? kAcquired : AcquireWithReadersInside(*lock, index, how, busy);
    }
    slot.waiting.fetch_add(1);
  }
  return AcquireContended(*lock, index, how);
}

// ---- Releasing ------------------------------------------------------------

// Lets one holder go under the guard, then wakes whom the hand-over chose.
// (Out of line, so that the releases without the guard stay short.)
[[gnu::noinline]] int32_t ReleaseThroughGuard(RWLock& lock) {
  EnterSpinning(lock.guard);
  const Wakeup wakeup = ReleaseLocked(lock);
  lock.guard.Leave();
  Wake(wakeup);
  lock.users.fetch_sub(1);  // the last access to the record
  return 1;
}

// The holding writer leaves. With nothing else about it opens the gate: its
// marks go first, and the gate's release publishes them with the writer's
// work (a writer claiming the gate next acquires it, so its own marks come
// after these). Otherwise (somebody waits, or a reservation or destruction
// began) the marks are put back, as the writer still holds, and it leaves
// through the guard.
int32_t ReleaseAsWriter(RWLock& lock) {
  ReaderSlot& marked = lock.slots[lock.gate.writerSlot.load(std::memory_order_relaxed)];
  marked.writer.store(0, std::memory_order_relaxed);
  lock.gate.writerIn.store(false, std::memory_order_relaxed);
  uint32_t expected = kWriterBit;
  if (lock.gate.bits.compare_exchange_strong(expected, 0, std::memory_order_release, std::memory_order_relaxed)) {
    return 1;  // the last access to the record
  }
  marked.writer.store(1, std::memory_order_relaxed);
  lock.gate.writerIn.store(true, std::memory_order_relaxed);
  return ReleaseThroughGuard(lock);
}

// A release that this processor's slot does not settle: the writer's, when
// it took the lock on another processor (while a writer holds, every release
// is its release); a reader's that took its hold on another processor; or one
// that must come through the guard (waiters registered, marks set).
[[gnu::noinline]] int32_t ReleaseElsewhere(RWLock& lock) {
  if (WriterHolds(lock)) return ReleaseAsWriter(lock);
  if ((lock.gate.bits.load() & kSlowBit) == 0) {
    for (ReaderSlot& slot : lock.slots) {
      if (DropHold(slot)) return 1;  // the last access to the record
    }
  }
  return ReleaseThroughGuard(lock);
}

[[gnu::always_inline]] inline int32_t Release(RWLock* lock) {
  if (lock == nullptr) return kRefused;
  ReaderSlot& slot = lock->slots[CurrentSlot()];
  if (slot.writer.load(std::memory_order_relaxed) != 0) return ReleaseAsWriter(*lock);
  if (DropHold(slot)) return 1;  // the last access to the record
  return ReleaseElsewhere(*lock);
}

}  // namespace

// ---- The record's counters ----------------------------------------------

int32_t HoldState::load() const {
  if (lock_.gate.writerIn.load()) return -1;
  return static_cast<int32_t>(AnnouncedHolds(lock_)) + lock_.readerSemaphore.grants.load();
}

// Read in the order in which a thread moves between the places without the
// guard: it is added to the later one before it is taken from the earlier one
// (a reader stepping back from its hold to its slot's `waiting`, a waiting
// thread to the central count or under the writer bit), so that it is counted
// once or twice, never missed. Moves the other way, into a hold or under the
// bit, are made under the guard, or by an announcement or claim that reads the
// gate after it: a reservation or destruction, which closes the gate before it
// adds up under the guard, sees them.
int32_t UserCount::load() const {
  int64_t total = 0;
  for (const ReaderSlot& slot : lock_.slots) total += HoldsOf(slot.holds.load());
  for (const ReaderSlot& slot : lock_.slots) total += slot.waiting.load();
  total += central_.load();
  if ((lock_.gate.bits.load() & kWriterBit) != 0) total += 1;
  total -= lock_.writerSemaphore.grants.load();  // a writer handed the lock counts centrally until it takes it
  return static_cast<int32_t>(total);
}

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
  lock.users.fetch_add(1);
  if (WriterHolds(lock)) return LetWriterGoLocked(lock);
  if (DecrementAny(lock, lock.slots[CurrentSlot()])) return Settle(lock, true);
  return Settle(lock, false);  // nothing was held: as after a writer
}

void Wake(const Wakeup& wakeup) {
  if (wakeup.count == 1) {
    wakeup.queue->wake.notify_one();
  } else if (wakeup.count > 1) {
    // Those of the queue who find no grant left go back to sleep.
    wakeup.queue->wake.notify_all();
  }
}

// The lock's entry points for this library's own code; the exports are thin
// shims over them.
int32_t TakeLock(RWLock* lock, uint8_t mode, int32_t tryProfile) noexcept {
  const bool blocking = tryProfile == 0;
  return platform::GuardedValue<int32_t>(kRefused, [&] {
    return Acquire(lock, Acquisition{mode == 1, blocking, blocking, static_cast<uint32_t>(tryProfile), 0});
  });
}

int32_t TakeLockTimed(RWLock* lock, uint8_t mode, uint32_t timeoutMs) noexcept {
  return platform::GuardedValue<int32_t>(kRefused, [&] {
    return Acquire(lock, Acquisition{mode == 1, timeoutMs == 0, true, timeoutMs, timeoutMs});
  });
}

int32_t GiveBackLock(RWLock* lock) noexcept {
  return platform::GuardedValue<int32_t>(kRefused, [&] { return Release(lock); });
}

}  // namespace zv::dstree
