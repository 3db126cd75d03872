// Statistics updates and identifiers drawn from a file's interlock, and the
// process-wide counters beside them.
#include "interlock/identifiers.h"

#include <atomic>

#include "interlock/count_guard.h"
#include "format/header_format.h"
#include "interlock/interlock.h"
#include "process/current_cache.h"
#include "file/ts_handle.h"

namespace zv::trans {
namespace {

std::atomic<uint32_t> g_itemsWritten{0};
std::atomic<uint32_t> g_updateItemsWritten{0};
std::atomic<uint32_t> g_tableIdFallback{0};

std::atomic<uint32_t>& CounterOf(ProcessCounter counter) {
  return counter == ProcessCounter::kItemsWritten ? g_itemsWritten : g_updateItemsWritten;
}

// The process counters as a statistics target: they count items and update
// items and keep no values.
struct ProcessCounters {
  void Count(StatisticsCount count) {
    CountInProcess(count == StatisticsCount::kLooseItems ? ProcessCounter::kItemsWritten
                                                          : ProcessCounter::kUpdateItemsWritten);
  }
  void Set(StatisticsValue, uint64_t) {}
};

uint32_t DrawFromSlot(TsHandle* handle, int slot, uint64_t* out) {
  if (handle == nullptr || out == nullptr) return ZVTS_INVALID_ARGUMENT;
  if (handle->interlock == 0) return ZVTS_NO_HANDLE;
  return SlotAdd(InterlockFromHandle(handle->interlock), slot, 1, out);
}

}  // namespace

uint32_t ProcessCount(ProcessCounter counter) { return CounterOf(counter).load(); }
uint32_t CountInProcess(ProcessCounter counter) { return CounterOf(counter).fetch_add(1) + 1; }

void CountAppendedInProcess(const AppendedRecord& record) {
  ProcessCounters counters;
  ApplyAppended(record, counters);
}

bool IsFirstProcessEvent() {
  const TransCache* cache = CurrentTransCache();
  return cache != nullptr && cache->config.logShareMode == 0 && ProcessCount(ProcessCounter::kItemsWritten) == 0;
}

void ApplyItemStatistics(InterlockFile* interlock, ItemStatistics* stats) {
  const AppendedRecord record{stats->itemOffset, stats->itemKind, stats->itemIdNumber, stats->processStartValue,
                              stats->schemaItemOffset};
  const CountedFields base = ReadCountedSlots(interlock).fields;
  CountedFields target = base;
  FieldsOf<CountedFields> fields{target};
  ApplyAppended(record, fields);
  CommitCounted(interlock, base, target);
  stats->looseItemCount = target.looseItemCount;
  if (IsUpdateKind(record.kind) && interlock->slotCount > kSlotUpdateItems) {
    stats->updateItemCount = target.updateItemCount;
  }
  CountAppendedInProcess(record);
}

void SetLastModified(InterlockFile* interlock, uint64_t ticks) { SlotWrite(interlock, kSlotLastModified, ticks); }

uint32_t SetHistorySlot(InterlockFile* interlock, int32_t value) {
  return SlotWrite(interlock, kSlotHistory1, static_cast<uint64_t>(static_cast<int64_t>(value)));
}

uint32_t NextTableId(TsHandle* handle, uint64_t* out) {
  if (handle == nullptr || out == nullptr) return ZVTS_INVALID_ARGUMENT;
  if (handle->interlock != 0) return SlotAdd(InterlockFromHandle(handle->interlock), kSlotTableId, 1, out);
  const uint32_t counter = g_tableIdFallback.fetch_add(1) + 1;
  *out = static_cast<uint64_t>(RecordedProcessId()) << 32 | counter;
  return ZVTS_OK;
}

uint32_t NextSchemaId(TsHandle* handle, uint64_t* out) { return DrawFromSlot(handle, kSlotSchemaId, out); }
uint32_t NextItemIdNumber(TsHandle* handle, uint64_t* out) { return DrawFromSlot(handle, kSlotItemId, out); }

}  // namespace zv::trans

using namespace zv::trans;

namespace {

bool KnownCounter(uint32_t which) {
  return which == static_cast<uint32_t>(ProcessCounter::kItemsWritten) ||
         which == static_cast<uint32_t>(ProcessCounter::kUpdateItemsWritten);
}

}  // namespace

extern "C" {

ZVTRANS_API uint32_t zvUpdateInterlockFile(uint32_t handleLow, uint32_t handleHigh, uint32_t kind, uintptr_t payload) {
  InterlockFile* interlock = InterlockFromWords(handleLow, handleHigh);
  if (interlock == nullptr) return ZVTS_INVALID_ARGUMENT;
  switch (static_cast<InterlockUpdate>(kind)) {
    case InterlockUpdate::kLastModified:  // the full 64-bit ticks of the last change
      SetLastModified(interlock, static_cast<uint64_t>(payload));
      return ZVTS_OK;
    case InterlockUpdate::kHistory:  // a signed 32-bit number
      return SetHistorySlot(interlock, static_cast<int32_t>(payload));
    case InterlockUpdate::kItemStatistics: {
      auto* stats = reinterpret_cast<ItemStatistics*>(payload);
      if (stats == nullptr) return ZVTS_INVALID_ARGUMENT;
      ApplyItemStatistics(interlock, stats);
      return ZVTS_OK;
    }
  }
  return ZVTS_INVALID_ARGUMENT;
}

ZVTRANS_API uint32_t zvGenerateTableId(TsHandle* handle, uint64_t* out) { return NextTableId(handle, out); }
ZVTRANS_API uint32_t zvGenerateSchemaId(TsHandle* handle, uint64_t* out) { return NextSchemaId(handle, out); }
ZVTRANS_API uint32_t zvGenerateTsChecksum(TsHandle* handle, uint64_t* out) { return NextItemIdNumber(handle, out); }

ZVTRANS_API uint32_t zvIsUpdateItem(int32_t kind) { return IsUpdateKind(static_cast<uint32_t>(kind)) ? 1 : 0; }

ZVTRANS_API uint32_t zvIsLogStartProcessEvent(void) { return IsFirstProcessEvent() ? 1 : 0; }

ZVTRANS_API uint32_t zvTsDebugGet(uint32_t which) {
  return KnownCounter(which) ? ProcessCount(static_cast<ProcessCounter>(which)) : 0;
}

ZVTRANS_API uint32_t zvTsDebugIncrement(uint32_t which) {
  return KnownCounter(which) ? CountInProcess(static_cast<ProcessCounter>(which)) : 0;
}

}  // extern "C"
