#include "item_layout.h"

#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "byte_codec.h"
#include "counted_string.h"
#include "identifiers.h"
#include "item_format.h"
#include "zv/platform/local_time.h"
#include "zv/platform/sync.h"

namespace zv::trans {
namespace {

enum class Field : uint8_t {
  kTicks,           // u64 ticks now
  kTableId,         // u64
  kTablePath,       // CountedString
  kClassId,         // u32 (the schema id for kind 26)
  kClassName,       // CountedString (the schema name for kind 26)
  kThreadId,        // u32
  kProcessId,       // u32
  kNote,            // u16 code, CountedString text
  kTablePosition,   // u64 (the previous schema item's offset for kind 26)
  kTableCounter,    // u32
  kZero64,          // u64 reserved
  kZero32,          // u32 reserved
  kProcessCounts,   // u32 items, u32 update items written by this process
};

struct FieldRule {
  Field field;
  uint8_t flag;  // 0: always present
};

constexpr uint8_t kNoteFlag = 0x10;

constexpr FieldRule kRowFields[] = {
    {Field::kTableId, 0x02}, {Field::kTicks, 0x04}, {Field::kThreadId, 0x08},
    {Field::kNote, kNoteFlag}, {Field::kTablePosition, 0x20},
};
constexpr FieldRule kTableFields[] = {
    {Field::kTicks, 0},        {Field::kTableId, 0},       {Field::kTablePath, 0},
    {Field::kClassId, 0},      {Field::kClassName, 0x02},  {Field::kThreadId, 0x04},
    {Field::kProcessId, 0x08}, {Field::kNote, kNoteFlag},  {Field::kTablePosition, 0x20},
};
constexpr FieldRule kCloseFields[] = {
    {Field::kTicks, 0},        {Field::kTableId, 0},          {Field::kThreadId, 0x04},
    {Field::kTableCounter, 0x02}, {Field::kNote, kNoteFlag}, {Field::kTablePosition, 0x20},
};
constexpr FieldRule kTableByPathFields[] = {
    {Field::kTicks, 0},       {Field::kTablePath, 0},    {Field::kClassId, 0},    {Field::kClassName, 0x02},
    {Field::kThreadId, 0x04}, {Field::kProcessId, 0x08}, {Field::kNote, kNoteFlag},
};
constexpr FieldRule kProcessStartFields[] = {
    {Field::kZero64, 0}, {Field::kProcessId, 0}, {Field::kTablePath, 0x02},
};
constexpr FieldRule kProcessStatisticsFields[] = {
    {Field::kTicks, 0}, {Field::kZero32, 0}, {Field::kProcessCounts, 0x04},
};
constexpr FieldRule kSchemaItemFields[] = {
    {Field::kTicks, 0}, {Field::kClassId, 0}, {Field::kTablePosition, 0}, {Field::kClassName, 0},
};

// Which TableOptions byte holds a kind's flags.
enum class OptionByte { kTable, kClose, kTableByPath, kRow, kProcess, kSchemaItem };

struct KindLayout {
  std::span<const FieldRule> fields;
  OptionByte option;
  bool countsData;  // the data part counts as a field
};

constexpr KindLayout kRow{kRowFields, OptionByte::kRow, true};
constexpr KindLayout kTableWithoutData{kTableFields, OptionByte::kTable, false};  // kinds 4 and 12
constexpr KindLayout kTableWithData{kTableFields, OptionByte::kTable, true};      // kinds 5, 6, 7, 9
constexpr KindLayout kClose{kCloseFields, OptionByte::kClose, false};
constexpr KindLayout kTableByPath{kTableByPathFields, OptionByte::kTableByPath, false};
constexpr KindLayout kProcessStart{kProcessStartFields, OptionByte::kProcess, false};
constexpr KindLayout kProcessStatistics{kProcessStatisticsFields, OptionByte::kProcess, false};
constexpr KindLayout kSchemaItem{kSchemaItemFields, OptionByte::kSchemaItem, true};

const KindLayout* LayoutOf(uint32_t kind) {
  if (kind > 0xFF) return nullptr;
  switch (static_cast<ItemKind>(kind)) {
    case ItemKind::kRowInsert:
    case ItemKind::kRowUpdate:
    case ItemKind::kRowDelete:
    case ItemKind::kRowEvent11:
      return &kRow;
    case ItemKind::kTableOpen:
    case ItemKind::kTableEvent12:
      return &kTableWithoutData;
    case ItemKind::kTableEvent5:
    case ItemKind::kTableEvent6:
    case ItemKind::kTableEvent7:
    case ItemKind::kTableOpenWithContent:
      return &kTableWithData;
    case ItemKind::kTableClose:
      return &kClose;
    case ItemKind::kTableByPath:
      return &kTableByPath;
    case ItemKind::kProcessStart:
      return &kProcessStart;
    case ItemKind::kProcessStatistics:
      return &kProcessStatistics;
    case ItemKind::kSchemaItem:
      return &kSchemaItem;
  }
  return nullptr;
}

// The kind's layout names which option byte supplies its flags; a value outside the enum gives 0,
// so no option bit is set.
uint8_t OptionFlags(const TableOptions& options, OptionByte which) {
  switch (which) {
    case OptionByte::kTable:
      return options.tableEventFlags;
    case OptionByte::kClose:
      return options.closeEventFlags;
    case OptionByte::kTableByPath:
      return options.kind10Flags;
    case OptionByte::kRow:
      return options.rowEventFlags;
    case OptionByte::kProcess:
      return options.processEventFlags;
    case OptionByte::kSchemaItem:
      return options.schemaItemFlags;
  }
  return 0;
}

bool HasNoteField(const KindLayout& layout) {
  for (const FieldRule& rule : layout.fields) {
    if (rule.field == Field::kNote) return true;
  }
  return false;
}

// Null counts as empty text in both passes, so the measured and written lengths agree.
std::string_view Text(const char* text) { return text != nullptr ? std::string_view(text) : std::string_view(); }

bool Present(const FieldRule& rule, uint8_t flags) { return rule.flag == 0 || (flags & rule.flag) != 0; }

// Bytes of one field; 0 for a string a CountedString cannot carry.
uint64_t FieldSize(Field field, const TableOptions& options, const ItemNote* note) {
  switch (field) {
    case Field::kTicks:
    case Field::kTableId:
    case Field::kTablePosition:
    case Field::kZero64:
    case Field::kProcessCounts:
      return 8;
    case Field::kClassId:
    case Field::kThreadId:
    case Field::kProcessId:
    case Field::kTableCounter:
    case Field::kZero32:
      return 4;
    case Field::kTablePath:
    case Field::kClassName: {
      const std::string_view text = Text(field == Field::kTablePath ? options.tablePath : options.className);
      return text.size() > kMaxCountedLength ? 0 : CountedStringSize(text.size());
    }
    case Field::kNote: {
      const std::string_view text = Text(note->text);
      return text.size() > kMaxCountedLength ? 0 : 2 + CountedStringSize(text.size());
    }
  }
  return 0;
}

unsigned FieldWeight(Field field) { return field == Field::kNote || field == Field::kProcessCounts ? 2 : 1; }

}  // namespace

bool HasLayout(uint32_t kind) { return LayoutOf(kind) != nullptr; }

bool ShapeItem(uint32_t requestedType, uint32_t kind, const ItemNote* note, uint16_t entiretyMode,
               const TableOptions& options, ItemShape* shape) {
  const KindLayout* layout = LayoutOf(kind);
  if (layout == nullptr) return false;
  ItemShape laid;
  laid.entiretyType = EntiretyTypeFor(requestedType, entiretyMode);
  const bool noteCode = note != nullptr && note->code != 0;
  laid.noteWritten = noteCode && note->suppress == 0;
  laid.headKind = static_cast<uint8_t>(kind | (noteCode ? kNoteBit : 0));
  const uint8_t option = OptionFlags(options, layout->option);
  // Where the kind has a note field, its flag says exactly whether the note
  // follows, so a reader never looks for a note that was not written.
  if (HasNoteField(*layout)) {
    laid.flags = static_cast<uint8_t>((option & ~kNoteFlag) | (laid.noteWritten ? kNoteFlag : 0));
  } else {
    laid.flags = static_cast<uint8_t>(option | (laid.noteWritten ? kNoteFlag : 0));
  }
  uint64_t size = PayloadPrefixSize(laid.entiretyType);
  unsigned fields = HasIdNumber(laid.entiretyType) ? 3 : 2;
  for (const FieldRule& rule : layout->fields) {
    if (!Present(rule, laid.flags)) continue;
    const uint64_t bytes = FieldSize(rule.field, options, note);
    if (bytes == 0) return false;
    size += bytes;
    fields += FieldWeight(rule.field);
  }
  if (layout->countsData) ++fields;
  if (size > UINT32_MAX) return false;
  laid.prefixSize = static_cast<uint32_t>(size);
  laid.fieldCount = static_cast<uint8_t>(fields);
  *shape = laid;
  return true;
}

void WritePrefix(const ItemShape& shape, uint32_t kind, const ItemNote* note, const TableValues& table, uint8_t* out) {
  const KindLayout* layout = LayoutOf(kind);
  const TableOptions& options = *table.options;
  std::vector<uint8_t> bytes;
  bytes.reserve(shape.prefixSize);
  ByteWriter writer(bytes);
  EncodePayloadPrefix(writer, PayloadPrefix{shape.fieldCount, shape.flags, 0}, shape.entiretyType);
  uint64_t now = 0;
  for (const FieldRule& rule : layout->fields) {
    if (!Present(rule, shape.flags)) continue;
    switch (rule.field) {
      case Field::kTicks:
        if (now == 0) now = platform::LocalTicksNow();
        writer(now);
        break;
      case Field::kTableId:
        writer(table.tableId);
        break;
      case Field::kTablePath:
        WriteCountedString(writer, Text(options.tablePath));
        break;
      case Field::kClassId:
        writer(static_cast<uint32_t>(options.classId));
        break;
      case Field::kClassName:
        WriteCountedString(writer, Text(options.className));
        break;
      case Field::kThreadId:
        writer(platform::CurrentThreadId());
        break;
      case Field::kProcessId:
        writer(platform::CurrentProcessId());
        break;
      case Field::kNote:
        writer(static_cast<uint16_t>(note->code));
        WriteCountedString(writer, Text(note->text));
        break;
      case Field::kTablePosition:
        writer(table.tablePosition);
        break;
      case Field::kTableCounter:
        writer(table.tableCounter);
        break;
      case Field::kZero64:
        writer(uint64_t{0});
        break;
      case Field::kZero32:
        writer(uint32_t{0});
        break;
      case Field::kProcessCounts:
        writer(CountInProcess(ProcessCounter::kItemsWritten));
        writer(ProcessCount(ProcessCounter::kUpdateItemsWritten));
        break;
    }
  }
  std::memcpy(out, bytes.data(), bytes.size());
}

}  // namespace zv::trans
