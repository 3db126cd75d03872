// Memo buffers: the engine's buffers for large column values (memo, image,
// file, JSON and BSON columns), one (ZvMemory) or the set of one row
// (ZvMemorySet). A buffer is either shared with the engine, which keeps it,
// or owned (made by memoalloc or memoclone, freed by memofree).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Zentrova/Zvfh/ZvIsam/NativeRecord.h"
#include "Zentrova/Zvfh/ZvIsam/RowSchema.h"
#include "zv/platform/export.h"
#include "zvisam/records.h"

namespace Zentrova::Zvfh::ZvIsam {

// Selects the constructors that clone their source.
struct CloneOf {
  explicit CloneOf() = default;
};

class ZV_EXPORT ZvMemory : private Pinned {
 public:
  // Shares the engine's record; never frees it.
  explicit ZvMemory(MEMOMEM* ptmemommem);
  // Owns a memoclone of the source's record.
  ZvMemory(CloneOf, const ZvMemory& srcMemorySet);
  // Owns a record from memoalloc(columnIndex, size).
  ZvMemory(uint8_t columnIndex, uint32_t size);
  ~ZvMemory();

  uint8_t* GetBuffer() const;
  // Grows the stream with mrealloc first when size exceeds its capacity;
  // std::bad_alloc when it cannot grow.
  uint8_t* GetBuffer(uint32_t size);
  uint32_t GetDataSize() const;
  void SetDataSize(uint32_t value);

  MEMOMEM* NativePointer() const;
  bool IsInvalid() const { return memo_ == nullptr; }
  // An owned record goes to memofree; a second disposal does nothing.
  void Dispose();

 private:
  MEMOMEM* memo_ = nullptr;
  bool owned_ = false;
};

class ZV_EXPORT ZvMemorySet : private Pinned {
 public:
  // One sharing ZvMemory per entry of the engine's set, in array order.
  // ArgumentNullException for null.
  explicit ZvMemorySet(const MEMOMEMSET* srcMemorySetPtr);
  // One ZvMemory cloned from each of the source's entries.
  ZvMemorySet(CloneOf, const ZvMemorySet& srcMemorySet);
  // An owned buffer for each Memo, Image, File, Json or Bson column, in
  // column order, of the column's front size. A negative front size raises
  // ArgumentOutOfRangeException before any buffer is made.
  explicit ZvMemorySet(const IRowSchema& rowSchema);
  ~ZvMemorySet();

  // ArgumentOutOfRangeException for an index outside 0 .. Count() - 1.
  ZvMemory& GetMemory(int32_t index) const;
  int32_t Count() const { return static_cast<int32_t>(memories_.size()); }

  // Disposes every entry (shared buffers stay with the engine).
  void Dispose();

 private:
  std::vector<std::unique_ptr<ZvMemory>> memories_;
};

}  // namespace Zentrova::Zvfh::ZvIsam
