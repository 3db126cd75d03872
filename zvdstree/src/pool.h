// Pool internals shared by the tree: allocation and release without going
// through the exported (interposable) entry points, and the block rounding.
#pragma once

#include <cstdint>

#include "zvdstree.h"

namespace zv::dstree {

// Every heap-mode block of n bytes is accounted (and requested) as the next
// multiple of 20 above n: 0 -> 20, 19 -> 20, 20 -> 40, 256 -> 260. Computed in
// 64 bits so that sizes near 4 GiB do not wrap.
constexpr uint64_t RoundedSize(uint32_t n) { return uint64_t{n} + (20 - n % 20); }

// MemAlloc and MemFree without the export layer.
void* PoolAllocate(MemPool* pool, uint32_t size) noexcept;
int32_t PoolRelease(MemPool* pool, void* block, uint32_t size) noexcept;

}  // namespace zv::dstree
