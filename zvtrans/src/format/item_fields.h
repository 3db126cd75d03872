// The field table of every item kind: which fields follow the field count,
// the flags and the id number, in which order and under which flag bit.
// One table serves the writer (sizes and prefixes, write/item_prefix.cc)
// and every reader (item_decode.cc), so the two can never disagree on a
// layout.
#pragma once

#include <cstdint>
#include <span>

#include "format/item_format.h"

namespace zv::trans {

enum class ItemField : uint8_t {
  kTicks,          // u64 ticks
  kTableId,        // u64
  kTablePath,      // CountedString
  kClassId,        // u32 (the schema id for kind 26)
  kClassName,      // CountedString (the schema name for kind 26)
  kThreadId,       // u32
  kProcessId,      // u32
  kNote,           // u16 code, CountedString text
  kTablePosition,  // u64 (the previous schema item's offset for kind 26)
  kTableCounter,   // u32
  kZero64,         // u64 reserved (read back as the time of kind 21)
  kZero32,         // u32 reserved (read back as the process id of kind 22)
  kProcessCounts,  // u32 items, u32 update items written by this process
};

struct FieldRule {
  ItemField field;
  uint8_t flag;  // 0: always present
};

inline constexpr uint8_t kNoteFlag = 0x10;

inline constexpr FieldRule kRowFields[] = {
    {ItemField::kTableId, 0x02}, {ItemField::kTicks, 0x04},        {ItemField::kThreadId, 0x08},
    {ItemField::kNote, kNoteFlag}, {ItemField::kTablePosition, 0x20},
};
inline constexpr FieldRule kTableFields[] = {
    {ItemField::kTicks, 0},         {ItemField::kTableId, 0},        {ItemField::kTablePath, 0},
    {ItemField::kClassId, 0},       {ItemField::kClassName, 0x02},   {ItemField::kThreadId, 0x04},
    {ItemField::kProcessId, 0x08},  {ItemField::kNote, kNoteFlag},   {ItemField::kTablePosition, 0x20},
};
inline constexpr FieldRule kCloseFields[] = {
    {ItemField::kTicks, 0},           {ItemField::kTableId, 0},      {ItemField::kThreadId, 0x04},
    {ItemField::kTableCounter, 0x02}, {ItemField::kNote, kNoteFlag}, {ItemField::kTablePosition, 0x20},
};
inline constexpr FieldRule kTableByPathFields[] = {
    {ItemField::kTicks, 0},         {ItemField::kTablePath, 0},      {ItemField::kClassId, 0},
    {ItemField::kClassName, 0x02},  {ItemField::kThreadId, 0x04},    {ItemField::kProcessId, 0x08},
    {ItemField::kNote, kNoteFlag},
};
inline constexpr FieldRule kProcessStartFields[] = {
    {ItemField::kZero64, 0}, {ItemField::kProcessId, 0}, {ItemField::kTablePath, 0x02},
};
inline constexpr FieldRule kProcessStatisticsFields[] = {
    {ItemField::kTicks, 0}, {ItemField::kZero32, 0}, {ItemField::kProcessCounts, 0x04},
};
inline constexpr FieldRule kSchemaItemFields[] = {
    {ItemField::kTicks, 0}, {ItemField::kClassId, 0}, {ItemField::kTablePosition, 0}, {ItemField::kClassName, 0},
};

// Which TableOptions byte holds a kind's flags.
enum class OptionByte { kTable, kClose, kTableByPath, kRow, kProcess, kSchemaItem };

// What follows the fields: nothing, the rest of the payload, or a
// CountedString (the open content of kind 9, the schema data of kind 26).
enum class DataPart { kNone, kRest, kCounted };

struct KindLayout {
  std::span<const FieldRule> fields;
  OptionByte option;
  DataPart data;
  bool countsData;  // the data part counts as a field
};

inline constexpr KindLayout kRowLayout{kRowFields, OptionByte::kRow, DataPart::kRest, true};
inline constexpr KindLayout kTableEventLayout{kTableFields, OptionByte::kTable, DataPart::kNone, false};  // 4
inline constexpr KindLayout kTableDataLayout{kTableFields, OptionByte::kTable, DataPart::kRest, true};    // 5-7
inline constexpr KindLayout kTableMarkLayout{kTableFields, OptionByte::kTable, DataPart::kRest, false};   // 12
inline constexpr KindLayout kOpenContentLayout{kTableFields, OptionByte::kTable, DataPart::kCounted, true};  // 9
inline constexpr KindLayout kCloseLayout{kCloseFields, OptionByte::kClose, DataPart::kNone, false};
inline constexpr KindLayout kTableByPathLayout{kTableByPathFields, OptionByte::kTableByPath, DataPart::kNone, false};
inline constexpr KindLayout kProcessStartLayout{kProcessStartFields, OptionByte::kProcess, DataPart::kNone, false};
inline constexpr KindLayout kProcessStatisticsLayout{kProcessStatisticsFields, OptionByte::kProcess, DataPart::kNone,
                                                     false};
inline constexpr KindLayout kSchemaItemLayout{kSchemaItemFields, OptionByte::kSchemaItem, DataPart::kCounted, true};

// The layout of a kind (bit 7 cleared); null for kinds without one.
inline const KindLayout* LayoutOf(uint32_t kind) {
  if (kind > 0xFF) return nullptr;
  switch (static_cast<ItemKind>(kind)) {
    case ItemKind::kRowInsert:
    case ItemKind::kRowUpdate:
    case ItemKind::kRowDelete:
    case ItemKind::kRowEvent11:
      return &kRowLayout;
    case ItemKind::kTableOpen:
      return &kTableEventLayout;
    case ItemKind::kTableEvent5:
    case ItemKind::kTableEvent6:
    case ItemKind::kTableEvent7:
      return &kTableDataLayout;
    case ItemKind::kTableEvent12:
      return &kTableMarkLayout;
    case ItemKind::kTableOpenWithContent:
      return &kOpenContentLayout;
    case ItemKind::kTableClose:
      return &kCloseLayout;
    case ItemKind::kTableByPath:
      return &kTableByPathLayout;
    case ItemKind::kProcessStart:
      return &kProcessStartLayout;
    case ItemKind::kProcessStatistics:
      return &kProcessStatisticsLayout;
    case ItemKind::kSchemaItem:
      return &kSchemaItemLayout;
  }
  return nullptr;
}

// Whether the layout has a note field (kinds 21, 22 and 26 have none: their
// 0x10 flag bit adds nothing).
inline bool HasNoteField(const KindLayout& layout) {
  for (const FieldRule& rule : layout.fields) {
    if (rule.field == ItemField::kNote) return true;
  }
  return false;
}

inline bool FieldPresent(const FieldRule& rule, uint8_t flags) { return rule.flag == 0 || (flags & rule.flag) != 0; }

}  // namespace zv::trans
