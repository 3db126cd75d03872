#include "lock/generation.h"

#include "format/byte_codec.h"
#include "format/header_format.h"
#include "interlock/interlock.h"
#include "interlock/slot_memory.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

// The word inside the interlock's mapping, when the handle has one.
uint8_t* MappedGeneration(const TsHandle& handle, uint64_t offset) {
  return handle.interlock != 0 ? MappedBytes(InterlockFromHandle(handle.interlock), offset, 8) : nullptr;
}

}  // namespace

bool GenerationOffset(const TsHandle& handle, uint64_t* offset) {
  const StatisticsSlotField& field = kStatisticsSlots[kSlotReserved13];
  if (handle.header == nullptr || handle.header->empty() ||
      handle.header->statistics.length < field.bodyOffset + field.width()) {
    return false;
  }
  *offset = handle.header->StatisticsBodyOffset() + field.bodyOffset;
  return true;
}

uint32_t ReadGeneration(TsHandle& handle, uint64_t* generation) {
  *generation = 0;
  uint64_t offset = 0;
  if (!GenerationOffset(handle, &offset)) return ZVTS_OK;
  if (const uint8_t* word = MappedGeneration(handle, offset)) {
    *generation = line_atomic::Load(word, 8);
    return ZVTS_OK;
  }
  uint8_t bytes[8] = {};
  const int64_t got = handle.file.ReadAt(offset, bytes, sizeof bytes);
  if (got < 0) return handle.last_os_error();
  if (got == sizeof bytes) *generation = GetU64(bytes);
  return ZVTS_OK;
}

uint32_t WriteGeneration(TsHandle& handle, uint64_t generation) {
  uint64_t offset = 0;
  if (!GenerationOffset(handle, &offset)) return ZVTS_OK;
  if (uint8_t* word = MappedGeneration(handle, offset)) {
    line_atomic::Store(word, 8, generation);
    return ZVTS_OK;
  }
  uint8_t bytes[8];
  PutU64(bytes, generation);
  return handle.file.WriteAt(offset, bytes, sizeof bytes) < 0 ? handle.last_os_error() : ZVTS_OK;
}

uint32_t SyncGeneration(TsHandle& handle) {
  uint64_t offset = 0;
  if (!GenerationOffset(handle, &offset)) return ZVTS_OK;
  if (MappedGeneration(handle, offset) != nullptr) return FlushInterlock(InterlockFromHandle(handle.interlock));
  return handle.file.Flush() ? ZVTS_OK : handle.last_os_error();
}

}  // namespace zv::trans
