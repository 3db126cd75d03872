// The private heap of one parser handle, with its running total of rounded
// sizes. Every working allocation of the parser (catalogue copies, statement
// texts, working records) comes from here; only the statement records handed
// to the caller come from the C runtime.
//
// The heap is also a std::pmr::memory_resource, so the parser's working
// containers allocate from it directly; a container that cannot grow sees
// std::bad_alloc, which the exports turn into a result of 0.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>

#include "zv/platform/heap.h"

namespace zv::kelq {

class WorkingHeap final : public std::pmr::memory_resource {
 public:
  // Size the heap asks for when a caller needs n bytes: the next multiple of
  // 20 above n (0..19 take 20, 20 takes 40).
  static constexpr size_t RoundedSize(size_t n) { return (n / 20 + 1) * 20; }

  // A growable heap whose first chunk holds 4096 bytes; null when the system
  // cannot supply one.
  static std::unique_ptr<WorkingHeap> Create();

  // A zero-filled block of at least n bytes, its rounded size added to the
  // total; null when the heap is exhausted (the heap is validated then).
  void* Allocate(size_t n);
  // Returns a block. `length` is what the caller believes the block holds
  // (for strings: their current length + 1); it only feeds the total, the
  // heap itself releases the whole block. A null block does nothing.
  void Release(void* block, size_t length);

  // Running total of rounded sizes currently allocated; never below 0.
  int32_t BytesInUse() const { return bytes_in_use_.load(std::memory_order_relaxed); }
  // Highest total seen since the heap was made or the mark was last reset
  // (for measuring what a parse needs).
  int32_t PeakBytesInUse() const { return peak_bytes_in_use_.load(std::memory_order_relaxed); }
  void ResetPeak() { peak_bytes_in_use_.store(BytesInUse(), std::memory_order_relaxed); }

 private:
  explicit WorkingHeap(std::unique_ptr<zv::platform::PrivateHeap> heap) : heap_(std::move(heap)) {}

  void* do_allocate(size_t bytes, size_t alignment) override;
  void do_deallocate(void* block, size_t bytes, size_t alignment) override;
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  void Subtract(size_t rounded);

  std::unique_ptr<zv::platform::PrivateHeap> heap_;
  std::atomic<int32_t> bytes_in_use_{0};
  std::atomic<int32_t> peak_bytes_in_use_{0};
};

}  // namespace zv::kelq
