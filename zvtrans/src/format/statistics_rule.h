// What one appended item changes in a file's statistics: the rule, written
// once, and applied wherever the statistics are kept (the header image, the
// pending changes of a handle, the interlock's slots, the process counters).
//
// A target names what it keeps through two calls: Count(count), raising a
// count by one under the ceiling, and Set(value, v). The rule calls them in
// file order for one item:
//   every item:       looseItemCount + 1, lastItemOffset, lastItemKind;
//   update items:     lastUpdateItemId, updateItemCount + 1;
//   process start:    lastProcessStartId;
//   schema item:      lastSchemaItemOffset.
#pragma once

#include <cstdint>

#include "format/item_format.h"

namespace zv::trans {

// Counts saturate below this value.
inline constexpr uint32_t kCountCeiling = 0x7FFFFFFF;

// count + added, unless the sum would reach the ceiling: then it becomes
// the highest count below it. A count already at or beyond the ceiling stays.
inline uint32_t CountAfter(uint32_t count, uint32_t added) {
  if (count >= kCountCeiling) return count;
  const uint64_t sum = uint64_t{count} + added;
  return sum >= kCountCeiling ? kCountCeiling - 1 : static_cast<uint32_t>(sum);
}

enum class StatisticsCount { kLooseItems, kUpdateItems };
enum class StatisticsValue { kLastItemOffset, kLastItemKind, kLastUpdateItemId, kLastProcessStartId, kLastSchemaItemOffset };

// One appended record, as the statistics see it.
struct AppendedRecord {
  uint64_t offset = 0;
  uint32_t kind = 0;  // bit 7 cleared
  uint64_t idNumber = 0;
  uint64_t processStartValue = 0;  // kind 21: always 0
  uint64_t schemaItemOffset = 0;   // kind 26 only
  uint64_t length = 0;             // head, payload and trailer; 0 when not known
};

template <class Target>
void ApplyAppended(const AppendedRecord& record, Target& target) {
  target.Count(StatisticsCount::kLooseItems);
  target.Set(StatisticsValue::kLastItemOffset, record.offset);
  target.Set(StatisticsValue::kLastItemKind, record.kind);
  if (IsUpdateKind(record.kind)) {
    target.Set(StatisticsValue::kLastUpdateItemId, record.idNumber);
    target.Count(StatisticsCount::kUpdateItems);
  } else if (IsKind(record.kind, ItemKind::kProcessStart)) {
    target.Set(StatisticsValue::kLastProcessStartId, record.processStartValue);
  } else if (IsKind(record.kind, ItemKind::kSchemaItem)) {
    target.Set(StatisticsValue::kLastSchemaItemOffset, record.schemaItemOffset);
  }
}

// The statistics rule's target over any record that names its fields as
// section 3 does: the header image, a handle's pending changes (whose counts
// are then deltas and whose values the ones to write back), the counted
// fields of a commit.
template <class Statistics>
struct FieldsOf {
  Statistics& fields;

  void Count(StatisticsCount count) {
    uint32_t& field = count == StatisticsCount::kLooseItems ? fields.looseItemCount : fields.updateItemCount;
    field = CountAfter(field, 1);
  }
  void Set(StatisticsValue value, uint64_t v) {
    switch (value) {
      case StatisticsValue::kLastItemOffset:
        fields.lastItemOffset = v;
        break;
      case StatisticsValue::kLastItemKind:
        fields.lastItemKind = static_cast<uint32_t>(v);
        break;
      case StatisticsValue::kLastUpdateItemId:
        fields.lastUpdateItemId = v;
        break;
      case StatisticsValue::kLastProcessStartId:
        fields.lastProcessStartId = v;
        break;
      case StatisticsValue::kLastSchemaItemOffset:
        fields.lastSchemaItemOffset = v;
        break;
    }
  }
};

}  // namespace zv::trans
