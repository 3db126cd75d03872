#include "lock/read_lock.h"

#include "format/header_format.h"
#include "interlock/count_guard.h"
#include "interlock/interlock.h"
#include "lock/generation.h"

namespace zv::trans {

ReadLock::ReadLock(TsHandle& handle) : handle_(handle) {
  if (handle.options.readWithoutLock == 0 || handle.interlock == 0) return;
  // The word first: a rewrite that begins after it was read is seen by
  // MovedSinceSetUp(); one that is running leaves the word odd and the
  // reads locked.
  if (ReadGeneration(handle, &generation_) != ZVTS_OK || Rewriting(generation_)) return;
  // Never a slot 6 a process without the interlock may be writing.
  if (const auto last = CommittedLastItem(InterlockFromHandle(handle.interlock))) committedEnd_ = *last;
}

bool ReadLock::Committed(uint64_t offset, uint64_t n) const {
  return !held() && committedEnd_ != 0 && offset < committedEnd_ && n < committedEnd_ - offset && !MovedSinceSetUp();
}

bool ReadLock::MovedSinceSetUp() const {
  if (committedEnd_ == 0) return false;
  uint64_t now = 0;
  return ReadGeneration(handle_, &now) != ZVTS_OK || now != generation_;
}

uint32_t ReadLock::Lock() {
  if (held()) return ZVTS_OK;
  lock_.emplace(handle_, false);
  const uint32_t rc = lock_->result();
  if (rc != ZVTS_OK) lock_.reset();
  return rc;
}

uint32_t ReadLock::Release() {
  if (!held()) return ZVTS_OK;
  const uint32_t rc = lock_->Release();
  lock_.reset();
  return rc;
}

}  // namespace zv::trans
