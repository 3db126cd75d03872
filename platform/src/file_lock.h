// The byte-range locks one handle holds, kept beside the kernel's
// open-file-description locks (which merge the ranges of one description and
// so cannot tell two holds apart).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>

#include "zv/platform/file.h"

namespace zv::platform {

class FileLockTable {
 public:
  // Whether a lock that cannot be granted at once waits or fails with 33.
  enum class Wait { kUntilGranted, kNever };
  uint32_t Lock(int fd, uint64_t offset, uint64_t length, LockKind kind, Wait wait = Wait::kUntilGranted);
  uint32_t Unlock(int fd, uint64_t offset, uint64_t length);
  bool IsHeld(uint64_t offset, uint64_t length, LockKind kind);

 private:
  struct Hold {
    uint64_t begin;
    uint64_t end;  // exclusive; begin == end for a hold of no bytes
    LockKind kind;
    uint32_t thread;
    bool granted;
  };
  using Holds = std::list<Hold>;

  static bool Conflict(const Hold& a, const Hold& b);
  // A hold enters and leaves the list without an allocation once the table
  // has had as many holds at once before: a node that leaves goes to spare_
  // (a release under a file lock then frees no memory while it holds it).
  Holds::iterator Add(const Hold& hold);
  void Remove(Holds::iterator hold);
  // Gives the kernel back the parts of [begin, end) that no remaining hold
  // covers. Called with mutex_ held, after a hold left the list.
  uint32_t ReleaseUncovered(int fd, uint64_t begin, uint64_t end);

  std::mutex mutex_;
  std::condition_variable changed_;
  Holds holds_;
  Holds spare_;
};

}  // namespace zv::platform
