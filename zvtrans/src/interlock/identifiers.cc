/*
 * Each id is drawn by adding one to a counter slot in the file's interlock, so handles that share
 * the file draw from one sequence.
 */
#include "interlock/identifiers.h"

#include <atomic>

#include "file/ts_handle.h"
#include "format/header_format.h"
#include "interlock/interlock.h"
#include "process/current_cache.h"

namespace zv::trans {
namespace {

std::atomic<uint32_t> g_tableIdFallback{0};

// On failure *out keeps its old value, since SlotAdd stores the number only after the add
// succeeded.
uint32_t DrawFromSlot(TsHandle* handle, int slot, uint64_t* out) {
  if (handle == nullptr || out == nullptr) return ZVTS_INVALID_ARGUMENT;
  if (handle->interlock == 0) return ZVTS_NO_HANDLE;
  return SlotAdd(InterlockFromHandle(handle->interlock), slot, 1, out);
}

}  // namespace

uint32_t NextTableId(TsHandle* handle, uint64_t* out) {
  if (handle == nullptr || out == nullptr) return ZVTS_INVALID_ARGUMENT;
  if (handle->interlock != 0) return SlotAdd(InterlockFromHandle(handle->interlock), kSlotTableId, 1, out);
  // fetch_add returns the value before the add, hence the + 1: with recorded process id 5 the
  // first id is 0x0000000500000001.
  const uint32_t counter = g_tableIdFallback.fetch_add(1) + 1;
  *out = static_cast<uint64_t>(RecordedProcessId()) << 32 | counter;
  return ZVTS_OK;
}

uint32_t NextSchemaId(TsHandle* handle, uint64_t* out) { return DrawFromSlot(handle, kSlotSchemaId, out); }
uint32_t NextItemIdNumber(TsHandle* handle, uint64_t* out) { return DrawFromSlot(handle, kSlotItemId, out); }

}  // namespace zv::trans
