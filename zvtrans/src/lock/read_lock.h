// The lock of one read. A handle that reads without lock (its option set,
// its file with an interlock) may read any range that ends before the last
// committed item (interlock slot 6) with no lock at all: every record there
// is complete and never changes, unless a snapshot build or a truncation
// rewrites the item area, which the generation word tells. Any other range
// is read under the shared lock, taken once for the rest of the call; a
// read that may have seen a rewrite is read again under it (ReadSteadily).
#pragma once

#include <cstdint>
#include <optional>

#include "file/ts_handle.h"
#include "lock/handle_lock.h"

namespace zv::trans {

class ReadLock {
 public:
  explicit ReadLock(TsHandle& handle);

  // Whether [offset, offset + n) lies before the last committed item (an
  // empty range: offset does), so that it may be read without lock.
  bool Committed(uint64_t offset, uint64_t n) const;
  // Makes [offset, offset + n) readable: nothing for a committed range
  // while no lock is held, else the shared lock. 0 or the lock's error.
  uint32_t Cover(uint64_t offset, uint64_t n) { return Committed(offset, n) ? ZVTS_OK : Lock(); }
  // Takes the shared lock unless it is held: 0 or the lock's error.
  uint32_t Lock();
  bool held() const { return lock_.has_value(); }
  // Runs `read` (a read that takes what lock it needs through this object
  // and starts from the same state every time it runs) and, when anything
  // it read without lock may have moved (MovedSinceSetUp()), calls `drop`
  // to discard what it read and runs it once more under the shared lock.
  // The result of the last run, or the lock's error; the lock stays as the
  // last run left it.
  template <typename Read, typename Drop>
  uint32_t ReadSteadily(Read&& read, Drop&& drop) {
    const uint32_t rc = read();
    if (!MovedSinceSetUp()) return rc;
    drop();
    if (const uint32_t locked = Lock(); locked != ZVTS_OK) return locked;
    return read();
  }
  // Whether the handle could read without lock when this object was set up
  // and the generation word is no longer the one read then: a rewrite
  // began or ended since, whether before or after the lock was taken (the
  // lock's own taking may have repaired one), so what was read without lock
  // may have moved.
  bool MovedSinceSetUp() const;
  // The generation word this read works under: the one its lock's taking
  // found (after any repair) while it holds the lock, else the one read at
  // set-up.
  uint64_t generation() const { return held() ? handle_.generationAtLock : generation_; }
  // Whether this handle can read anything at all without lock.
  bool lockFree() const { return committedEnd_ != 0; }
  // The offset of the last committed item while no lock is held (every
  // record that starts below it ends at or before it), else 0.
  uint64_t committedEnd() const { return held() ? 0 : committedEnd_; }
  // Unlocks now: 0 or the unlock's error (0 when nothing is held).
  uint32_t Release();

 private:
  TsHandle& handle_;
  uint64_t committedEnd_ = 0;  // slot 6 when reads may go without lock, else 0
  uint64_t generation_ = 0;    // the generation word when committedEnd_ was read
  std::optional<HandleLock> lock_;
};

// A lock error of a reader's shared lock, or the call's own result: the
// call's result wins unless it succeeded.
inline uint32_t WithUnlock(uint32_t rc, ReadLock& lock) {
  const uint32_t unlocked = lock.Release();
  return rc != ZVTS_OK ? rc : unlocked;
}

}  // namespace zv::trans
