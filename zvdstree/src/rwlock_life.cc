// The reader/writer lock's life: making a lock (with its named objects),
// reservation by one thread, destruction with or without waiters, and the
// lock's exports.
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "pool.h"
#include "rwlock.h"
#include "zv/platform/export_guard.h"

namespace zv::dstree {
namespace {

using platform::CurrentThreadId;
using platform::SleepMs;

constexpr size_t kMaxNameLength = 99;

// The record is aligned to a cache line inside its block.
constexpr uint32_t kRecordBlock = sizeof(RWLock) + alignof(RWLock) - 1;

// Closes the gate and sets `destroying` (in that order: whoever sees the flag
// finds the gate closed), then wakes everybody waiting so that they leave
// with -4.
void BeginDestruction(RWLock& lock, bool signal_event) {
  lock.gate.bits.fetch_or(kDestroyingBit);
  lock.destroying.exchange(1);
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

// Nobody holds the lock and no thread is inside it. Added up under the guard,
// where the user count is exact (see UserCount::load).
bool Idle(RWLock& lock) {
  std::lock_guard held(lock.guard);
  return lock.state.load() == 0 && lock.users.load() == 0;
}

// Frees a record nobody uses any more; the name claims end with it.
void Free(MemPool* pool, RWLock* lock) {
  void* block = lock->block;
  lock->~RWLock();
  PoolRelease(pool, block, kRecordBlock);
}

// Lets the holders finish and waits until no thread is inside, then frees.
void DestroyWhenIdle(MemPool* pool, RWLock* lock) {
  BeginDestruction(*lock, false);
  while (!Idle(*lock)) SleepMs(0);
  Free(pool, lock);
}

// The holds still recorded are abandoned, with their share of `users` (a
// hold, or the holding writer's bit, counts its thread), so that only threads
// still inside keep the record alive. A writer bit that is only a claim stays:
// its thread is a waiter, which sees the destruction and leaves.
void AbandonHolds(RWLock& lock) {
  std::lock_guard held(lock.guard);
  for (ReaderSlot& slot : lock.slots) {
    slot.holds.store(0);
    slot.writer.store(0);
  }
  lock.markedSlots = 0;
  if (lock.gate.writerIn.load()) {
    lock.gate.writerIn.store(false);
    lock.gate.bits.fetch_and(~kWriterBit);
  }
}

void ForceDestroy(MemPool* pool, RWLock* lock) {
  BeginDestruction(*lock, true);
  while (!WaitersGone(*lock)) SleepMs(1);
  AbandonHolds(*lock);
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
  void* block = PoolAllocate(pool, kRecordBlock);
  if (block == nullptr) return nullptr;
  void* place = block;
  size_t space = kRecordBlock;
  RWLock* lock = new (std::align(alignof(RWLock), sizeof(RWLock), place, space)) RWLock();
  lock->block = block;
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

// Nobody else is inside, waits or holds (added up under the guard).
bool Unused(RWLock& lock) {
  std::lock_guard held(lock.guard);
  return lock.users.load() == 0 && lock.waitingReaders.load() == 0 && lock.waitingWriters.load() == 0 &&
         lock.state.load() == 0;
}

// The reservation closes the gate, so that every other thread's acquisition
// goes to the guard and is refused there; the reserving thread's own go
// through the guard as well.
void Reserve(RWLock& lock) {
  {
    std::lock_guard held(lock.guard);
    lock.reservingThread.store(CurrentThreadId());
    lock.gate.bits.fetch_or(kReservedBit);
    lock.resourceEvent.signalled = false;
  }
  while (!Unused(lock)) SleepMs(0);
}

bool Unreserve(RWLock& lock) {
  std::lock_guard held(lock.guard);
  if (lock.reservingThread.load() != CurrentThreadId()) return false;
  lock.reservingThread.store(0);
  lock.gate.bits.fetch_and(~kReservedBit);
  lock.resourceEvent.signalled = true;
  return true;
}

}  // namespace

RWLock* NewLock(MemPool* pool, const char* name, bool named) noexcept {
  return platform::GuardedValue<RWLock*>(nullptr, [&] { return Create(pool, name, named); });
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

using zv::platform::GuardedValue;

ZVDSTREE_API RWLock* InitLock(MemPool* pool, const char* name, uint32_t named) noexcept {
  return zv::dstree::NewLock(pool, name, named != 0);
}

ZVDSTREE_API int32_t GetLock(RWLock* lock, uint8_t mode, int32_t tryProfile) noexcept {
  return zv::dstree::TakeLock(lock, mode, tryProfile);
}

ZVDSTREE_API int32_t GetLockEx(RWLock* lock, uint8_t mode, uint32_t timeoutMs) noexcept {
  return zv::dstree::TakeLockTimed(lock, mode, timeoutMs);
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
