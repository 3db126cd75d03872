#include "interlock/slot_statistics.h"

#include "format/header_format.h"
#include "format/statistics_rule.h"
#include "interlock/count_guard.h"
#include "interlock/interlock.h"
#include "process/process_counters.h"

namespace zv::trans {

void ApplyItemStatistics(InterlockFile* interlock, ItemStatistics* stats, uint64_t recordLength) {
  const AppendedRecord record{stats->itemOffset, stats->itemKind, stats->itemIdNumber, stats->processStartValue,
                              stats->schemaItemOffset};
  // A commit a dead writer left is finished from its journalled counts.
  const CountedSlots slots = ReadCountedSlots(interlock);
  const CountedFields base = ResolveCounted(slots.fields, slots.guard).base;
  CountedFields target = base;
  FieldsOf<CountedFields> fields{target};
  ApplyAppended(record, fields);
  CommitCounted(interlock, base, target, recordLength);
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

uint32_t UpdateInterlock(InterlockFile* interlock, uint32_t kind, uintptr_t payload) {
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

}  // namespace zv::trans
