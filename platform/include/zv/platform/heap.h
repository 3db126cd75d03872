// A private heap: a growable arena of zero-filled blocks that belongs to one
// owner and releases everything at once when it is destroyed.
//
// Blocks are served from size classes carved out of anonymous mappings. Each
// block carries a small header with its class, so a block is always returned
// with its true size, whatever size the caller believes it has. The heap is
// safe to use from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace zv::platform {

class PrivateHeap {
 public:
  // A heap whose first chunk holds at least `initial_bytes`; null when the
  // system cannot supply it.
  static std::unique_ptr<PrivateHeap> Create(size_t initial_bytes);
  ~PrivateHeap();
  PrivateHeap(const PrivateHeap&) = delete;
  PrivateHeap& operator=(const PrivateHeap&) = delete;

  // A zero-filled block of at least n bytes (n may be 0), 16-byte aligned;
  // null when memory is exhausted or an injected fault says so.
  void* Allocate(size_t n);
  // Returns a block of this heap; false (and nothing changes) for anything
  // else. A null block is not accepted here: callers decide what null means.
  bool Release(void* block);
  // Usable bytes of a block of this heap (at least what was asked for).
  size_t Capacity(const void* block) const;
  // Walks the heap's bookkeeping; false when a block header is damaged.
  bool Validate() const;
  // Bytes currently taken from the system for this heap.
  size_t ReservedBytes() const;

 private:
  struct FreeBlock;
  explicit PrivateHeap(size_t first_chunk);
  void* CarveLocked(size_t block_bytes);
  void* AllocateLarge(size_t n);
  bool ReleaseLarge(void* header);

  mutable std::mutex mutex_;
  std::vector<FreeBlock*> free_lists_;
  struct Chunk {
    void* base;
    size_t length;
  };
  std::vector<Chunk> chunks_;
  std::unordered_map<void*, size_t> large_;  // header address -> mapping length
  char* bump_ = nullptr;
  char* bump_end_ = nullptr;
  size_t next_chunk_;
  size_t reserved_ = 0;
};

// Whole-region blocks: each block is its own anonymous mapping (rounded to
// whole pages, zero-filled). The length of every live region is remembered so
// that it can be released by address alone.
void* RegionAllocate(size_t n);
// False when `block` is not the start of a live region.
bool RegionRelease(void* block);

}  // namespace zv::platform
