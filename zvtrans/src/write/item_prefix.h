// The payload prefix of every item kind: which fields follow the field count,
// the flags and the id number, in which order, under which flag bit, and how
// large they are. zvTsGetItemSize measures a prefix with this, zvTsSetItem
// writes it.
#pragma once

#include <cstdint>

#include "format/item_format.h"
#include "zvtrans.h"

namespace zv::trans {

// The values a table contributes to its items.
struct TableValues {
  uint64_t tableId = 0;
  uint64_t tablePosition = 0;  // for kind 26: the previous schema item's offset
  uint32_t tableCounter = 0;
  const TableOptions* options = nullptr;
};

inline TableValues ValuesOf(const TableHandle& table) {
  return TableValues{table.tableId, table.tablePosition, table.tableCounter, table.options};
}

// The layout of one item.
struct ItemShape {
  uint8_t entiretyType = 0;
  uint8_t headKind = 0;  // the kind, bit 7 when the note has a non-zero code
  uint8_t flags = 0;     // payload byte 1
  uint8_t fieldCount = 0;
  bool noteWritten = false;
  uint32_t prefixSize = 0;  // payload bytes before the data part

  bool trailer() const { return HasTrailer(entiretyType); }
  // Head, prefix, data and trailer.
  uint64_t RecordSize(uint64_t dataLength) const {
    return ItemHead::kSize + uint64_t{prefixSize} + dataLength + (trailer() ? ItemHead::kSize : 0);
  }
};

// Whether a kind has a payload layout (1 to 12, 21, 22 and 26).
bool HasLayout(uint32_t kind);

// Lays out an item of `kind` requested as `requestedType` in a file of
// `entiretyMode`, with the table's options. False when the kind has no
// layout or a string is too long for a CountedString.
bool ShapeItem(uint32_t requestedType, uint32_t kind, const ItemNote* note, uint16_t entiretyMode,
               const TableOptions& options, ItemShape* shape);

// Writes the prefix (shape.prefixSize bytes, the id number zero) at `out`.
// Times, thread and process ids are taken now; a kind-22 item counts itself
// in the process's item counter.
void WritePrefix(const ItemShape& shape, uint32_t kind, const ItemNote* note, const TableValues& table, uint8_t* out);

}  // namespace zv::trans
