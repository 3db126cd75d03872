/*
 * Wraps native memo buffers and groups them into sets. A memo that was cloned or allocated here is
 * marked as owned and freed by Dispose, while one passed in by pointer is only referred to.
 * NativePointer is the common gate: the buffer and size accessors go through it and so raise the
 * disposed error after Dispose.
 */
#include "Zentrova/Zvfh/ZvIsam/ZvMemory.h"

#include <new>

#include "zv/managed/exceptions.h"
#include "zvisam/zvisam.h"

namespace Zentrova::Zvfh::ZvIsam {

using zv::managed::ArgumentOutOfRangeException;

namespace {

// Turns a null result of the native allocation calls into std::bad_alloc, so no owning ZvMemory is
// constructed without a memo.
MEMOMEM* Made(MEMOMEM* memo) {
  if (memo == nullptr) throw std::bad_alloc();
  return memo;
}

bool HasMemoBuffer(IsamDataType type) {
  switch (type) {
    case IsamDataType::Memo:
    case IsamDataType::Image:
    case IsamDataType::File:
    case IsamDataType::Json:
    case IsamDataType::Bson:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Uses the caller's record itself and leaves owned_ at its default, whereas the two constructors
// below set it to true.
ZvMemory::ZvMemory(MEMOMEM* ptmemommem) : memo_(ptmemommem) {
  if (ptmemommem == nullptr) throw zv::managed::ArgumentNullException::ForParameter("ptmemommem");
}

ZvMemory::ZvMemory(CloneOf, const ZvMemory& srcMemorySet)
    : memo_(Made(memoclone(srcMemorySet.NativePointer()))), owned_(true) {}

ZvMemory::ZvMemory(uint8_t columnIndex, uint32_t size) : memo_(Made(memoalloc(columnIndex, size))), owned_(true) {}

ZvMemory::~ZvMemory() { Dispose(); }

void ZvMemory::Dispose() {
  // Clearing the pointer and the flag afterwards keeps a second Dispose, or the destructor, from
  // freeing the memo again.
  if (owned_ && memo_ != nullptr) memofree(memo_);
  memo_ = nullptr;
  owned_ = false;
}

MEMOMEM* ZvMemory::NativePointer() const {
  if (memo_ == nullptr) detail::ThrowDisposed();
  return memo_;
}

// Expects the memo to have a stream already; the overload with a size is the one that creates a
// missing stream.
uint8_t* ZvMemory::GetBuffer() const { return NativePointer()->stream->bytes; }

uint8_t* ZvMemory::GetBuffer(uint32_t size) {
  MEMOMEM* memo = NativePointer();
  if (memo->stream == nullptr || size > memo->stream->capacity) {
    // The call gets the address of the stream pointer and may replace the stream, so buffer
    // pointers fetched earlier may no longer be valid. Success is judged by the stream and its
    // capacity afterwards.
    mrealloc(&memo->stream, size);
    if (memo->stream == nullptr || memo->stream->capacity < size) throw std::bad_alloc();
  }
  return memo->stream->bytes;
}

uint32_t ZvMemory::GetDataSize() const { return NativePointer()->dataSize; }
void ZvMemory::SetDataSize(uint32_t value) { NativePointer()->dataSize = value; }

ZvMemorySet::ZvMemorySet(const MEMOMEMSET* srcMemorySetPtr) {
  if (srcMemorySetPtr == nullptr) throw zv::managed::ArgumentNullException::ForParameter("srcMemorySetPtr");
  // A null array is accepted when the count is 0 and gives an empty set.
  if (srcMemorySetPtr->count > 0 && srcMemorySetPtr->memos == nullptr) {
    throw zv::managed::ArgumentException("The memo buffer set record has no array", "srcMemorySetPtr");
  }
  memories_.reserve(srcMemorySetPtr->count);
  for (size_t i = 0; i < srcMemorySetPtr->count; ++i) {
    // The wrapper refers to the memo of the source set, which must therefore outlive this one. A
    // null entry raises the null argument error.
    memories_.push_back(std::make_unique<ZvMemory>(srcMemorySetPtr->memos[i]));
  }
}

ZvMemorySet::ZvMemorySet(CloneOf, const ZvMemorySet& srcMemorySet) {
  memories_.reserve(srcMemorySet.memories_.size());
  for (const auto& memory : srcMemorySet.memories_) memories_.push_back(std::make_unique<ZvMemory>(CloneOf{}, *memory));
}

ZvMemorySet::ZvMemorySet(const IRowSchema& rowSchema) {
  const int count = rowSchema.ColumnCount();
  // Sizes are checked for all memo columns before the first buffer is allocated. A negative size
  // must be refused here, since -1 would become 4294967295 in the cast to uint32_t below.
  std::vector<uint8_t> memoColumns;
  for (int c = 0; c < count; ++c) {
    const auto column = static_cast<uint8_t>(c);
    if (!HasMemoBuffer(rowSchema.GetColumnType(column))) continue;
    if (rowSchema.GetColumnFrontSize(column) < 0) throw ArgumentOutOfRangeException::ForParameter("frontSize");
    memoColumns.push_back(column);
  }
  memories_.reserve(memoColumns.size());
  for (uint8_t column : memoColumns) {
    const auto size = static_cast<uint32_t>(rowSchema.GetColumnFrontSize(column));
    // The index in the set counts memo columns only: with memo types in columns 1 and 4,
    // GetMemory(0) belongs to column 1 and GetMemory(1) to column 4.
    memories_.push_back(std::make_unique<ZvMemory>(column, size));
  }
}

ZvMemorySet::~ZvMemorySet() { Dispose(); }

void ZvMemorySet::Dispose() {
  for (auto& memory : memories_) memory->Dispose();
  memories_.clear();
}

ZvMemory& ZvMemorySet::GetMemory(int32_t index) const {
  if (index < 0 || index >= Count()) throw ArgumentOutOfRangeException::ForParameter("index");
  return *memories_[static_cast<size_t>(index)];
}

}  // namespace Zentrova::Zvfh::ZvIsam
