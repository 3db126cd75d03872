/*
 * Works out and writes the bytes that stand between an item's head and its data. ShapeItem walks
 * the kind's field layout to settle the flags, the size and the field count; WritePrefix walks the
 * same layout again and emits the values. The two passes agree because the flags travel in the
 * ItemShape, so WritePrefix needs the kind, note and options its shape was made from. SetItem
 * checks the caller's buffer between the two calls, since WritePrefix has no size to check.
 */
#include "write/item_prefix.h"

#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "format/byte_codec.h"
#include "format/counted_string.h"
#include "format/item_fields.h"
#include "format/item_format.h"
#include "process/process_counters.h"
#include "zv/platform/local_time.h"
#include "zv/platform/sync.h"

namespace zv::trans {
namespace {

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

// A null path, class name or note text is written as an empty string; a string_view must not be
// built from a null pointer.
std::string_view Text(const char* text) { return text != nullptr ? std::string_view(text) : std::string_view(); }

// Bytes of one field; 0 for a string a CountedString cannot carry.
uint64_t FieldSize(ItemField field, const TableOptions& options, const ItemNote* note) {
  // These sizes have to match what WritePrefix emits for the same field: a mismatch would shift
  // the data part away from the place ItemSize reported to the caller.
  switch (field) {
    case ItemField::kTicks:
    case ItemField::kTableId:
    case ItemField::kTablePosition:
    case ItemField::kZero64:
    case ItemField::kProcessCounts:
      return 8;
    case ItemField::kClassId:
    case ItemField::kThreadId:
    case ItemField::kProcessId:
    case ItemField::kTableCounter:
    case ItemField::kZero32:
      return 4;
    case ItemField::kTablePath:
    case ItemField::kClassName: {
      const std::string_view text = Text(field == ItemField::kTablePath ? options.tablePath : options.className);
      return text.size() > kMaxCountedLength ? 0 : CountedStringSize(text.size());
    }
    case ItemField::kNote: {
      const std::string_view text = Text(note->text);
      // The 2 is the 16-bit note code that WritePrefix puts in front of the text.
      return text.size() > kMaxCountedLength ? 0 : 2 + CountedStringSize(text.size());
    }
  }
  return 0;
}

// A note counts as two fields, code and text, and the process counts as two counters.
unsigned FieldWeight(ItemField field) { return field == ItemField::kNote || field == ItemField::kProcessCounts ? 2 : 1; }

}  // namespace

bool HasLayout(uint32_t kind) { return LayoutOf(kind) != nullptr; }

bool ShapeItem(uint32_t requestedType, uint32_t kind, const ItemNote* note, uint16_t entiretyMode,
               const TableOptions& options, ItemShape* shape) {
  const KindLayout* layout = LayoutOf(kind);
  if (layout == nullptr) return false;
  // Filled in a local and copied out at the end, so a false return leaves the caller's shape as it
  // was.
  ItemShape laid;
  laid.entiretyType = EntiretyTypeFor(requestedType, entiretyMode);
  const bool noteCode = note != nullptr && note->code != 0;
  laid.noteWritten = noteCode && note->suppress == 0;
  // The head bit follows the code alone, while noteWritten also needs suppress to be 0: code 5
  // with suppress 1 sets the bit, yet no note is written.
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
  // The count begins with the fields in front of the layout's own: field count and flags, plus the
  // id number where the type has one.
  unsigned fields = HasIdNumber(laid.entiretyType) ? 3 : 2;
  for (const FieldRule& rule : layout->fields) {
    if (!FieldPresent(rule, laid.flags)) continue;
    const uint64_t bytes = FieldSize(rule.field, options, note);
    if (bytes == 0) return false;
    size += bytes;
    fields += FieldWeight(rule.field);
  }
  // The data part counts as a field, though its bytes stay out of prefixSize.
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
    if (!FieldPresent(rule, shape.flags)) continue;
    switch (rule.field) {
      case ItemField::kTicks:
        // One clock reading is shared by the item's time fields, so they agree.
        if (now == 0) now = platform::LocalTicksNow();
        writer(now);
        break;
      case ItemField::kTableId:
        writer(table.tableId);
        break;
      case ItemField::kTablePath:
        WriteCountedString(writer, Text(options.tablePath));
        break;
      case ItemField::kClassId:
        writer(static_cast<uint32_t>(options.classId));
        break;
      case ItemField::kClassName:
        WriteCountedString(writer, Text(options.className));
        break;
      case ItemField::kThreadId:
        writer(platform::CurrentThreadId());
        break;
      case ItemField::kProcessId:
        writer(platform::CurrentProcessId());
        break;
      case ItemField::kNote:
        writer(static_cast<uint16_t>(note->code));
        WriteCountedString(writer, Text(note->text));
        break;
      case ItemField::kTablePosition:
        writer(table.tablePosition);
        break;
      case ItemField::kTableCounter:
        writer(table.tableCounter);
        break;
      case ItemField::kZero64:
        writer(uint64_t{0});
        break;
      case ItemField::kZero32:
        writer(uint32_t{0});
        break;
      case ItemField::kProcessCounts:
        // The counter moves when the prefix is laid out, before the item is appended.
        writer(CountInProcess(ProcessCounter::kItemsWritten));
        writer(ProcessCount(ProcessCounter::kUpdateItemsWritten));
        break;
    }
  }
  std::memcpy(out, bytes.data(), bytes.size());
}

}  // namespace zv::trans
