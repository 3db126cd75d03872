// Memory of the native records the wrappers own and hand to the engine. The
// engine may free or reallocate a record or a buffer it points to, so both
// sides use the C allocator. Inside the helper every block is held by a
// CBlock until a record takes it over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string_view>

#include "Zentrova/Zvfh/ZvIsam/NativeRecord.h"
#include "zv/platform/fault.h"

namespace Zentrova::Zvfh::ZvIsam::detail {

template <typename T>
using CBlock = NativeRecord<T>;

// Failures of the helper's record allocations, for tests.
zv::platform::FaultSchedule& RecordAllocationFaults();

// count zero-filled objects of T (at least one byte is taken, so a block is
// never null); std::bad_alloc when memory is exhausted.
void* AllocateZeroed(size_t count, size_t size);

template <typename T>
CBlock<T> NewRecord() {
  return CBlock<T>(static_cast<T*>(AllocateZeroed(1, sizeof(T))));
}

template <typename T>
CBlock<T> NewArray(size_t count) {
  return CBlock<T>(static_cast<T*>(AllocateZeroed(count, sizeof(T))));
}

// A C copy of bytes.
CBlock<uint8_t> CopyBytes(std::span<const uint8_t> bytes);
// A C copy of text with a NUL appended.
CBlock<char> CopyText(std::string_view text);

}  // namespace Zentrova::Zvfh::ZvIsam::detail
