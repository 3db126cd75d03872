// Memory pools: a private heap per pool, or one whole region per block.
//
// bytesInUse is a 32-bit counter inside a caller-owned C record, so it is
// changed through std::atomic_ref. Additions saturate at INT32_MAX, and a
// release never drives it below 0; both are compare-exchange loops so that a
// concurrent add is never erased by the clamp.
#include "pool.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>

#include "zv/platform/export_guard.h"
#include "zv/platform/heap.h"

namespace zv::dstree {
namespace {

using platform::PrivateHeap;

PrivateHeap* HeapOf(const MemPool* pool) { return static_cast<PrivateHeap*>(pool->heap); }

void AddInUse(MemPool* pool, uint64_t amount) {
  std::atomic_ref<int32_t> in_use(pool->bytesInUse);
  int32_t old_value = in_use.load(std::memory_order_relaxed);
  int32_t new_value;
  do {
    const int64_t sum = int64_t{old_value} + static_cast<int64_t>(std::min<uint64_t>(amount, INT32_MAX));
    new_value = static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
  } while (!in_use.compare_exchange_weak(old_value, new_value, std::memory_order_relaxed));
}

void SubtractInUse(MemPool* pool, uint64_t amount) {
  std::atomic_ref<int32_t> in_use(pool->bytesInUse);
  int32_t old_value = in_use.load(std::memory_order_relaxed);
  int32_t new_value;
  do {
    new_value = int64_t{old_value} < static_cast<int64_t>(amount) ? 0 : static_cast<int32_t>(old_value - amount);
  } while (!in_use.compare_exchange_weak(old_value, new_value, std::memory_order_relaxed));
}

bool RegionMode(const MemPool* pool) { return pool->useVirtualAlloc == 1; }

}  // namespace

void* PoolAllocate(MemPool* pool, uint32_t size) noexcept {
  if (pool == nullptr) return nullptr;
  if (RegionMode(pool)) return platform::RegionAllocate(size);
  PrivateHeap* heap = HeapOf(pool);
  if (heap == nullptr) return nullptr;
  const uint64_t rounded = RoundedSize(size);
  // Counted before the allocation so that a concurrent reader never sees a
  // block that is not yet accounted for; taken back when nothing was handed out.
  AddInUse(pool, rounded);
  void* block = heap->Allocate(rounded);
  if (block == nullptr) {
    SubtractInUse(pool, rounded);
    heap->Validate();
  }
  return block;
}

int32_t PoolRelease(MemPool* pool, void* block, uint32_t size) noexcept {
  if (pool == nullptr) return 0;
  if (RegionMode(pool)) return platform::RegionRelease(block) ? 1 : 0;
  if (block == nullptr) return 1;
  PrivateHeap* heap = HeapOf(pool);
  if (heap == nullptr || !heap->Release(block)) return 0;
  SubtractInUse(pool, RoundedSize(size));
  return 1;
}

}  // namespace zv::dstree

extern "C" {

ZVDSTREE_API int32_t MemCreate(MemPool* pool, uint32_t initialSize) noexcept {
  if (pool == nullptr) return 0;
  if (pool->useVirtualAlloc == 1) return 1;
  pool->heap = zv::platform::GuardedValue<void*>(
      nullptr, [&] { return static_cast<void*>(zv::platform::PrivateHeap::Create(initialSize).release()); });
  std::atomic_ref<int32_t>(pool->bytesInUse).store(0, std::memory_order_relaxed);
  return pool->heap != nullptr ? 1 : 0;
}

ZVDSTREE_API void* MemAlloc(MemPool* pool, uint32_t size) noexcept { return zv::dstree::PoolAllocate(pool, size); }

ZVDSTREE_API int32_t MemFree(MemPool* pool, void* block, uint32_t size) noexcept {
  return zv::dstree::PoolRelease(pool, block, size);
}

ZVDSTREE_API int32_t MemDestroy(MemPool pool) noexcept {
  if (pool.useVirtualAlloc == 1) return 1;
  if (pool.heap == nullptr) return 0;
  // Adopting the heap destroys it, releasing every block still in it.
  std::unique_ptr<zv::platform::PrivateHeap> heap(static_cast<zv::platform::PrivateHeap*>(pool.heap));
  return 1;
}

}  // extern "C"
