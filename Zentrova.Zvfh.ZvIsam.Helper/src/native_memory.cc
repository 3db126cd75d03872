/*
 * Allocates zero-filled blocks from the C heap and copies bytes and text into them; both copy
 * functions get their block from AllocateZeroed through NewArray, and one shared fault schedule
 * can make that allocation fail.
 */
#include "native_memory.h"

#include <cstring>
#include <new>

namespace Zentrova::Zvfh::ZvIsam::detail {

zv::platform::FaultSchedule& RecordAllocationFaults() {
  static zv::platform::FaultSchedule schedule;
  return schedule;
}

void* AllocateZeroed(size_t count, size_t size) {
  if (RecordAllocationFaults().ShouldFail()) throw std::bad_alloc();
  // calloc may return null for a zero size, which would look like exhausted memory, so one byte is
  // requested instead.
  void* block = count == 0 || size == 0 ? std::calloc(1, 1) : std::calloc(count, size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

CBlock<uint8_t> CopyBytes(std::span<const uint8_t> bytes) {
  auto copy = NewArray<uint8_t>(bytes.size());
  if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
  return copy;
}

CBlock<char> CopyText(std::string_view text) {
  auto copy = NewArray<char>(text.size() + 1);
  if (!text.empty()) std::memcpy(copy.get(), text.data(), text.size());
  return copy;
}

}  // namespace Zentrova::Zvfh::ZvIsam::detail

#include "zv/managed/exceptions.h"

namespace Zentrova::Zvfh::ZvIsam::detail {

void ThrowDisposed() { throw zv::managed::NullReferenceException(); }

}  // namespace Zentrova::Zvfh::ZvIsam::detail
