// Statistics updates and identifiers drawn from a file's interlock, and the
// process-wide counters beside them.
#include <atomic>

#include "header_format.h"
#include "interlock.h"
#include "trans_cache.h"
#include "ts_handle.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

// Both counters start at 0 with the process and run across all its files. They rise even when the
// matching slot operation fails, so they need not agree with any interlock.
std::atomic<uint32_t> g_itemsWritten{0};        // process counter 1
std::atomic<uint32_t> g_updateItemsWritten{0};  // process counter 2
// Shared by all handles of the process, so ids drawn through different handles stay distinct until
// the counter wraps.
std::atomic<uint32_t> g_tableIdFallback{0};

std::atomic<uint32_t>* ProcessCounter(uint32_t which) {
  if (which == 1) return &g_itemsWritten;
  if (which == 2) return &g_updateItemsWritten;
  return nullptr;
}

// Expects the bare kind: 0x81 is not taken as kind 1 and gives false.
bool IsUpdateKind(int32_t kind) {
  switch (kind) {
    case 1:
    case 2:
    case 3:
    case 5:
    case 6:
    case 7:
    case 11:
    case 12:
      return true;
    default:
      return false;
  }
}

// Kind 11: what one appended item changes in the shared statistics. The
// results of the single slot operations are not checked (a short slot table
// simply lacks some counters).
void ApplyItemStatistics(InterlockFile* interlock, ItemStatistics* stats) {
  uint64_t value = 0;
  // When the slot cannot be raised, the caller's looseItemCount keeps the value it came with.
  if (SlotAdd(interlock, kSlotLooseItems, 1, &value) == ZVTS_OK) stats->looseItemCount = static_cast<uint32_t>(value);
  g_itemsWritten.fetch_add(1);
  SlotWrite(interlock, kSlotLastItemOffset, stats->itemOffset);
  SlotWrite(interlock, kSlotLastItemKind, stats->itemKind);
  if (IsUpdateKind(static_cast<int32_t>(stats->itemKind))) {
    SlotWrite(interlock, kSlotLastUpdateItemId, stats->itemIdNumber);
    if (SlotAdd(interlock, kSlotUpdateItems, 1, &value) == ZVTS_OK) {
      stats->updateItemCount = static_cast<uint32_t>(value);
    }
    g_updateItemsWritten.fetch_add(1);
  } else if (stats->itemKind == 21) {
    SlotWrite(interlock, kSlotProcessStart, stats->processStartValue);
  } else if (stats->itemKind == 26) {
    SlotWrite(interlock, kSlotLastSchemaItem, stats->schemaItemOffset);
  }
}

// A handle without an interlock is refused and *out stays untouched; there is no process-wide
// fallback as in zvGenerateTableId.
uint32_t DrawFromSlot(TsHandle* handle, int slot, uint64_t* out) {
  if (handle == nullptr || out == nullptr) return ZVTS_INVALID_ARGUMENT;
  if (handle->interlock == 0) return ZVTS_NO_HANDLE;
  return SlotAdd(InterlockFromHandle(handle->interlock), slot, 1, out);
}

}  // namespace
}  // namespace zv::trans

using namespace zv::trans;

extern "C" {

// The payload is a number for kinds 0 and 1, and for kind 11 the address of an ItemStatistics
// whose two counts are written back. Only kind 1 passes on the result of its slot write.
ZVTRANS_API uint32_t zvUpdateInterlockFile(uint32_t handleLow, uint32_t handleHigh, uint32_t kind, uintptr_t payload) {
  InterlockFile* interlock = InterlockFromWords(handleLow, handleHigh);
  if (interlock == nullptr) return ZVTS_INVALID_ARGUMENT;
  switch (kind) {
    case 0:  // the full 64-bit ticks of the last change
      SlotWrite(interlock, kSlotLastModified, static_cast<uint64_t>(payload));
      return ZVTS_OK;
    case 1:  // the history value, a signed 32-bit number
      // Sign extension keeps negative values negative in the 64-bit slot: 0xFFFFFFFF is stored as
      // 0xFFFFFFFFFFFFFFFF.
      return SlotWrite(interlock, kSlotHistory1,
                       static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(payload))));
    case 11: {
      auto* stats = reinterpret_cast<ItemStatistics*>(payload);
      if (stats == nullptr) return ZVTS_INVALID_ARGUMENT;
      ApplyItemStatistics(interlock, stats);
      return ZVTS_OK;
    }
    default:
      return ZVTS_INVALID_ARGUMENT;
  }
}

ZVTRANS_API uint32_t zvGenerateTableId(TsHandle* handle, uint64_t* out) {
  if (handle == nullptr || out == nullptr) return ZVTS_INVALID_ARGUMENT;
  if (handle->interlock != 0) return SlotAdd(InterlockFromHandle(handle->interlock), kSlotTableId, 1, out);
  // The process id fills the upper half and the counter, from 1, the lower: process 0x1A2B first
  // gets 0x00001A2B00000001. The id is widened before the shift so that its bits survive.
  const uint32_t counter = g_tableIdFallback.fetch_add(1) + 1;
  *out = static_cast<uint64_t>(RecordedProcessId()) << 32 | counter;
  return ZVTS_OK;
}

ZVTRANS_API uint32_t zvGenerateSchemaId(TsHandle* handle, uint64_t* out) {
  return DrawFromSlot(handle, kSlotSchemaId, out);
}

// No data is summed here: the result is a number drawn from kSlotItemId.
ZVTRANS_API uint32_t zvGenerateTsChecksum(TsHandle* handle, uint64_t* out) {
  return DrawFromSlot(handle, kSlotItemId, out);
}

ZVTRANS_API uint32_t zvIsUpdateItem(int32_t kind) { return IsUpdateKind(kind) ? 1 : 0; }

ZVTRANS_API uint32_t zvIsLogStartProcessEvent(void) {
  const TransCache* cache = CurrentTransCache();
  if (cache == nullptr || cache->config.logShareMode != 0) return 0;
  // zvTsDebugIncrement(1) raises this same counter, so it also turns the answer to 0.
  return g_itemsWritten.load() == 0 ? 1 : 0;
}

ZVTRANS_API uint32_t zvTsDebugGet(uint32_t which) {
  const std::atomic<uint32_t>* counter = ProcessCounter(which);
  return counter != nullptr ? counter->load() : 0;
}

// Returns the count after the increment, so an untouched counter gives 1; an unknown number gives
// 0.
ZVTRANS_API uint32_t zvTsDebugIncrement(uint32_t which) {
  std::atomic<uint32_t>* counter = ProcessCounter(which);
  return counter != nullptr ? counter->fetch_add(1) + 1 : 0;
}

}  // extern "C"
