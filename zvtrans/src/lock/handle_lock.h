// The byte-range lock of one Ts operation on its handle's lock span, held
// for the lifetime of the object (exclusive for writers, shared for readers).
// Writers go first: a writer that waits says so, and readers let it
// (writers_first.h). Every lock-taker settles an interrupted rewrite of the
// item area before it reads or appends anything under the lock.
#pragma once

#include <cstdint>

#include "file/ts_handle.h"
#include "lock/writers_first.h"
#include "zvtrans.h"

namespace zv::trans {

// For every lock-taker, right after it took the lock: an interrupted
// rewrite (the generation word odd) is repaired from its journal before
// the caller reads or appends. A shared lock is traded for the exclusive
// one for the repair and taken again. 0, or the error of the repair or of a
// lock call.
uint32_t SettleAfterLock(TsHandle& handle, bool exclusive);

class HandleLock {
 public:
  HandleLock(TsHandle& handle, bool exclusive) : handle_(handle) {
    result_ = exclusive ? LockForWriting(handle, handle.lock_span(), &turn_)
                        : LockForReading(handle, handle.lock_span());
    held_ = result_ == ZVTS_OK;
    // An interrupted rewrite of the item area is repaired before anything
    // is read or appended under this lock.
    if (held_) {
      result_ = SettleAfterLock(handle, exclusive);
      if (result_ != ZVTS_OK) {
        handle.file.Unlock(handle.lock_span());
        held_ = false;
        StopWaiting();
      }
    }
  }
  ~HandleLock() { Release(); }
  HandleLock(const HandleLock&) = delete;
  HandleLock& operator=(const HandleLock&) = delete;

  // 0 when the lock was granted, else 201 or 0xFFFFFFFF.
  uint32_t result() const { return result_; }
  bool held() const { return held_; }
  // Unlocks now: 0, 134 or 0xFFFFFFFF (0 when nothing is held).
  uint32_t Release() {
    if (!held_) return ZVTS_OK;
    held_ = false;
    const uint32_t rc = handle_.file.Unlock(handle_.lock_span());
    StopWaiting();
    return rc;
  }

 private:
  // A writer that waited takes itself off the writers' word after its lock.
  void StopWaiting() { EndWaiting(handle_, &turn_); }

  TsHandle& handle_;
  uint32_t result_ = ZVTS_OK;
  bool held_ = false;
  WriterTurn turn_;
};

}  // namespace zv::trans
