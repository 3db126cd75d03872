/*
 * Grants byte ranges in two stages: first against the handle's own list of holds, then by a kernel
 * lock on the open file description. The list keeps threads that share the handle apart, which the
 * kernel cannot do, and the kernel keeps other opens out. mutex_ guards the lists but is dropped
 * during the kernel request, and changed_ wakes waiters when a hold leaves.
 */
#include "file_lock.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "file_sys.h"
#include "zv/platform/sync.h"
#include "zv/platform/win_error.h"

namespace zv::platform {
namespace {

constexpr uint64_t kMaxOffset = static_cast<uint64_t>(INT64_MAX);

// One kernel request on the description's lock set; `wait` blocks until
// granted (retrying after signals).
int KernelRange(int fd, short type, uint64_t begin, uint64_t end, bool wait) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(begin);
  // A length of 0 would mean "to the end of the file" to the kernel, so callers keep empty ranges
  // away from here.
  range.l_len = static_cast<off_t>(end - begin);
  range.l_pid = 0;  // required for open-file-description locks
  int rc;
  do {
    rc = sys::Lock(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

uint32_t LockError(int error) {
  if (error == EAGAIN || error == EACCES || error == EDEADLK) return win_error::kLockViolation;
  return win_error::FromErrno(error);
}

}  // namespace

bool FileLockTable::Conflict(const Hold& a, const Hold& b) {
  // Ranges that only touch, such as [0,10) and [10,20), do not overlap. An empty hold strictly
  // inside a range does: [5,5) against [0,10) passes both tests.
  const bool overlap = a.begin < b.end && b.begin < a.end;
  return overlap && (a.kind == LockKind::kExclusive || b.kind == LockKind::kExclusive);
}

FileLockTable::Holds::iterator FileLockTable::Add(const Hold& hold) {
  if (spare_.empty()) return holds_.insert(holds_.end(), hold);
  const auto node = spare_.begin();
  *node = hold;
  // splice moves the node itself, so iterators to it stay valid; Lock relies on that while mutex_
  // is released.
  holds_.splice(holds_.end(), spare_, node);
  return node;
}

void FileLockTable::Remove(Holds::iterator hold) { spare_.splice(spare_.begin(), holds_, hold); }

uint32_t FileLockTable::Lock(int fd, uint64_t offset, uint64_t length, LockKind kind, Wait wait) {
  if (offset > kMaxOffset || length > kMaxOffset - offset) return win_error::kInvalidParameter;
  const Hold wanted{offset, offset + length, kind, CurrentThreadId(), false};
  std::unique_lock guard(mutex_);
  for (;;) {
    bool blocked = false;
    for (const Hold& held : holds_) {
      if (!Conflict(held, wanted)) continue;
      // Waiting for a range this very thread holds would never end.
      if (held.thread == wanted.thread) return win_error::kLockViolation;
      // The scan goes on, as a later hold may belong to this thread and must fail the call
      // instead.
      blocked = true;
    }
    if (!blocked) break;
    if (wait == Wait::kNever) return win_error::kLockViolation;
    changed_.wait(guard);
  }
  // The hold enters the list before the kernel is asked, so that conflicting threads wait for it
  // while mutex_ is free.
  const auto mine = Add(wanted);
  if (wanted.begin == wanted.end) {
    mine->granted = true;
    return win_error::kSuccess;
  }
  guard.unlock();
  const int error = KernelRange(fd, kind == LockKind::kExclusive ? F_WRLCK : F_RDLCK, wanted.begin, wanted.end,
                                wait == Wait::kUntilGranted);
  guard.lock();
  if (error != 0) {
    Remove(mine);
    // While this request was pending, its hold counted as cover, so an Unlock of an overlapping
    // shared hold may have left these bytes locked in the kernel. They are given back now.
    ReleaseUncovered(fd, wanted.begin, wanted.end);
    changed_.notify_all();
    return LockError(error);
  }
  mine->granted = true;
  return win_error::kSuccess;
}

// The range must equal that of one granted hold; a part of it gives 158. If the caller has no such
// hold, another thread's is released.
uint32_t FileLockTable::Unlock(int fd, uint64_t offset, uint64_t length) {
  if (offset > kMaxOffset || length > kMaxOffset - offset) return win_error::kNotLocked;
  const uint64_t end = offset + length;
  const uint32_t me = CurrentThreadId();
  std::lock_guard guard(mutex_);
  auto match = holds_.end();
  for (auto it = holds_.begin(); it != holds_.end(); ++it) {
    if (!it->granted || it->begin != offset || it->end != end) continue;
    match = it;
    if (it->thread == me) break;  // the caller's own hold first
  }
  if (match == holds_.end()) return win_error::kNotLocked;
  Remove(match);
  const uint32_t result = ReleaseUncovered(fd, offset, end);
  changed_.notify_all();
  return result;
}

bool FileLockTable::IsHeld(uint64_t offset, uint64_t length, LockKind kind) {
  if (offset > kMaxOffset || length > kMaxOffset - offset) return false;
  std::lock_guard guard(mutex_);
  for (const Hold& hold : holds_) {
    if (hold.granted && hold.begin == offset && hold.end == offset + length && hold.kind == kind) return true;
  }
  return false;
}

// Clips the remaining holds to the range, sorts them and unlocks the gaps. Releasing [0,100) while
// [20,40) and [30,60) remain unlocks [0,20) and [60,100).
uint32_t FileLockTable::ReleaseUncovered(int fd, uint64_t begin, uint64_t end) {
  if (begin == end) return win_error::kSuccess;
  uint32_t result = win_error::kSuccess;
  auto release = [&](uint64_t from, uint64_t to) {
    if (from >= to) return;
    const int error = KernelRange(fd, F_UNLCK, from, to, false);
    // The first error is kept, but the other gaps are still released.
    if (error != 0 && result == win_error::kSuccess) result = win_error::FromErrno(error);
  };
  auto overlaps = [&](const Hold& hold) { return hold.begin < end && begin < hold.end; };
  // The common case, a writer's one hold given back: nothing else covers
  // the range, and it is released whole without building the list below.
  if (std::none_of(holds_.begin(), holds_.end(), overlaps)) {
    release(begin, end);
    return result;
  }
  std::vector<std::pair<uint64_t, uint64_t>> covered;
  for (const Hold& hold : holds_) {
    if (overlaps(hold)) covered.emplace_back(std::max(begin, hold.begin), std::min(end, hold.end));
  }
  std::sort(covered.begin(), covered.end());
  uint64_t cursor = begin;
  for (const auto& [from, to] : covered) {
    release(cursor, from);
    cursor = std::max(cursor, to);
  }
  release(cursor, end);
  return result;
}

}  // namespace zv::platform
