/*
 * Keeps the columns a caller registers and offers C entry points that create, fill and free the
 * handle holding them. The handle's heap is made first and must outlive the catalogue, whose
 * entries and strings are allocated from it. A parse reads the columns through a pointer snapshot
 * that it takes at the start and releases at the end.
 */
#include "catalogue.h"

#include <new>

#include "zv/platform/export_guard.h"
#include "zvkelqparser.h"

namespace zv::kelq {

ColumnCatalogue::ColumnCatalogue(WorkingHeap& heap) : heap_(heap), entries_(&heap), snapshot_(&heap) {}

bool ColumnCatalogue::Add(const char* name, const char* alias, uint16_t type, uint16_t size, uint16_t scale,
                          int32_t tag1, int32_t length, int32_t tag2, int32_t tag3, uint8_t hidden) {
  // The last index given out is 32767, the highest a signed 16-bit index can hold.
  if (column_count_ >= kMaxColumns) return false;
  Entry& entry = entries_.emplace_back(name, &heap_);
  // The entry is already in the list while its strings are copied, so a failed copy must take it
  // out again.
  try {
    ColumnDescription& column = entry.column;
    column.name = name;
    if (alias != nullptr) {
      column.alias = alias;
      column.has_alias = true;
    }
    column.type = type;
    column.size = size;
    column.scale = scale;
    column.tag1 = tag1;
    column.length = length;
    column.tag2 = tag2;
    column.tag3 = tag3;
    column.hidden = hidden;
  } catch (...) {
    entries_.pop_back();
    throw;
  }
  ++column_count_;
  return true;
}

const std::pmr::vector<const ColumnDescription*>& ColumnCatalogue::TakeSnapshot() {
  snapshot_.clear();
  snapshot_.reserve(column_count_);
  // List nodes never move, so these pointers survive later appends.
  for (const Entry& entry : entries_) snapshot_.push_back(&entry.column);
  snapshot_count_ = static_cast<int32_t>(snapshot_.size());
  return snapshot_;
}

// Leaves snapshot_count_ as it was, so snapshot_count() still reports the last snapshot's size.
void ColumnCatalogue::ReleaseSnapshot() {
  snapshot_.clear();
  snapshot_.shrink_to_fit();
}

}  // namespace zv::kelq

using zv::kelq::ColumnCatalogue;
using zv::kelq::ParserHandle;
using zv::kelq::WorkingHeap;
using zv::platform::GuardedValue;

extern "C" {

ZVKELQ_API KelqParserHandle* AllocKelqParserHandle(void) noexcept {
  return GuardedValue<KelqParserHandle*>(nullptr, []() -> KelqParserHandle* {
    auto handle = std::make_unique<ParserHandle>();
    handle->heap = WorkingHeap::Create();
    if (handle->heap == nullptr) return nullptr;
    std::pmr::polymorphic_allocator<ColumnCatalogue> allocator(handle->heap.get());
    // If this throws, the unique_ptr still owns the handle and frees it together with its heap.
    handle->catalogue = allocator.new_object<ColumnCatalogue>(*handle->heap);
    return handle.release();
  });
}

ZVKELQ_API int32_t AddColumnToParser(KelqParserHandle* handle, const char* name, const char* alias, uint16_t type,
                                     uint16_t size, uint16_t scale, int32_t tag1, int32_t length, int32_t tag2,
                                     int32_t tag3, uint8_t hidden) noexcept {
  if (handle == nullptr || handle->catalogue == nullptr || name == nullptr) return 0;
  return GuardedValue(0, [&] {
    return handle->catalogue->Add(name, alias, type, size, scale, tag1, length, tag2, tag3, hidden) ? 1 : 0;
  });
}

ZVKELQ_API void FreeKelqParserHandle(KelqParserHandle* handle) noexcept {
  if (handle == nullptr) return;
  // The catalogue is a raw pointer, so its destructor must be run here, while the heap that takes
  // back its memory still exists.
  if (handle->catalogue != nullptr) {
    std::pmr::polymorphic_allocator<ColumnCatalogue> allocator(handle->heap.get());
    allocator.delete_object(handle->catalogue);
    handle->catalogue = nullptr;
  }
  delete handle;  // destroys the heap last
}

}  // extern "C"
