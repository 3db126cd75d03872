#include "format/item_format.h"

namespace zv::trans {

static_assert(SizeMatchesFields<ItemHead>());

bool IsUpdateKind(uint32_t kind) {
  if (kind > 0xFF) return false;
  switch (static_cast<ItemKind>(kind)) {
    case ItemKind::kRowInsert:
    case ItemKind::kRowUpdate:
    case ItemKind::kRowDelete:
    case ItemKind::kTableEvent5:
    case ItemKind::kTableEvent6:
    case ItemKind::kTableEvent7:
    case ItemKind::kRowEvent11:
    case ItemKind::kTableEvent12:
      return true;
    default:
      return false;
  }
}

uint8_t EntiretyTypeFor(uint32_t requested, uint16_t entiretyMode) {
  static constexpr uint8_t kTable[4][4] = {
      // E = 0, 1, 2, 3
      {0, 1, 0, 1},  // requested 0
      {0, 1, 0, 1},  // requested 1
      {0, 1, 2, 3},  // requested 2
      {2, 3, 2, 3},  // requested 3
  };
  if (requested > 3 || entiretyMode > 3) return static_cast<uint8_t>(requested);
  return kTable[requested][entiretyMode];
}

void EncodePayloadPrefix(ByteWriter& writer, const PayloadPrefix& prefix, uint8_t entiretyType) {
  writer(prefix.fieldCount);
  writer(prefix.flags);
  if (HasIdNumber(entiretyType)) writer(prefix.itemIdNumber);
}

bool DecodePayloadPrefix(ByteReader& reader, uint8_t entiretyType, PayloadPrefix* prefix) {
  *prefix = PayloadPrefix{};
  reader(prefix->fieldCount);
  reader(prefix->flags);
  if (HasIdNumber(entiretyType)) reader(prefix->itemIdNumber);
  return reader.ok();
}

}  // namespace zv::trans
