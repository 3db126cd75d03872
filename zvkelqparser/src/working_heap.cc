/*
 * Wraps a PrivateHeap and keeps a running total and a peak of rounded block sizes in relaxed
 * atomics. Allocate books the size before it asks the heap, and Release takes off what the caller
 * reports. The memory_resource overrides go through the same two methods, so containers and direct
 * callers share one total.
 */
#include "working_heap.h"

#include <limits>
#include <new>

namespace zv::kelq {
namespace {

constexpr size_t kInitialHeapBytes = 4096;
constexpr size_t kHeapAlignment = 16;  // what PrivateHeap guarantees
constexpr size_t kLargestAccounted = static_cast<size_t>(std::numeric_limits<int32_t>::max()) / 2;

}  // namespace

std::unique_ptr<WorkingHeap> WorkingHeap::Create() {
  auto heap = zv::platform::PrivateHeap::Create(kInitialHeapBytes);
  if (heap == nullptr) return nullptr;
  return std::unique_ptr<WorkingHeap>(new (std::nothrow) WorkingHeap(std::move(heap)));
}

void* WorkingHeap::Allocate(size_t n) {
  // The total is a 32-bit figure; a block it cannot account for is refused
  // like any other exhaustion.
  if (n >= kLargestAccounted) return nullptr;
  const size_t rounded = RoundedSize(n);
  const int32_t total =
      bytes_in_use_.fetch_add(static_cast<int32_t>(rounded), std::memory_order_relaxed) + static_cast<int32_t>(rounded);
  int32_t peak = peak_bytes_in_use_.load(std::memory_order_relaxed);
  // A failed exchange reloads the peak, so the loop ends once another thread has stored a total at
  // least as high.
  while (total > peak && !peak_bytes_in_use_.compare_exchange_weak(peak, total, std::memory_order_relaxed)) {
  }
  void* block = heap_->Allocate(rounded);
  if (block == nullptr) {
    heap_->Validate();
    Subtract(rounded);  // nothing was handed out
  }
  return block;
}

void WorkingHeap::Release(void* block, size_t length) {
  if (block == nullptr) return;
  Subtract(RoundedSize(length < kLargestAccounted ? length : kLargestAccounted));
  heap_->Release(block);
}

void WorkingHeap::Subtract(size_t rounded) {
  const auto amount = static_cast<int32_t>(rounded);
  const int32_t previous = bytes_in_use_.fetch_sub(amount, std::memory_order_relaxed);
  // A reported length above the booked one would leave a negative total: with 20 booked, releasing
  // 45 takes off 60, and the total is set to 0.
  if (previous < amount) bytes_in_use_.exchange(0, std::memory_order_relaxed);
}

void* WorkingHeap::do_allocate(size_t bytes, size_t alignment) {
  if (alignment > kHeapAlignment) throw std::bad_alloc();
  void* block = Allocate(bytes);
  // A memory_resource reports failure by exception, since containers do not test for null.
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void WorkingHeap::do_deallocate(void* block, size_t bytes, size_t /*alignment*/) { Release(block, bytes); }

}  // namespace zv::kelq
