/*
 * Holds the rules that hang on an item's kind or entirety type: what counts as an update, what a
 * filter accepts, which type is stored, and how the payload prefix is laid out. The prefix encoder
 * and decoder share one field order and one HasIdNumber test, so they must change together.
 */
#include "format/item_format.h"

namespace zv::trans {

static_assert(SizeMatchesFields<ItemHead>());

bool IsUpdateKind(uint32_t kind) {
  // Tested before the cast, which keeps only 8 bits: 0x101 would otherwise pass for kind 1.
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

bool KindMatches(uint32_t f, uint32_t k) {
  const auto is = [k](ItemKind kind) { return IsKind(k, kind); };
  switch (f) {
    case KindNumber(ItemKind::kRowInsert):
      return is(ItemKind::kRowInsert) || is(ItemKind::kTableEvent5);
    case KindNumber(ItemKind::kRowUpdate):
      return is(ItemKind::kRowUpdate) || is(ItemKind::kTableEvent6);
    case KindNumber(ItemKind::kRowDelete):
      return is(ItemKind::kRowDelete) || is(ItemKind::kTableEvent7);
    case KindNumber(ItemKind::kTableOpen):
      return is(ItemKind::kTableOpen) || is(ItemKind::kTableEvent5) || is(ItemKind::kTableEvent6) ||
             is(ItemKind::kTableEvent7) || is(ItemKind::kTableOpenWithContent) || is(ItemKind::kTableEvent12);
    case KindNumber(ItemKind::kRowEvent11):
      return is(ItemKind::kRowEvent11) || is(ItemKind::kTableEvent12);
    default:
      return k == f;
  }
}

// In the table, the result's low bit follows the mode, while bit 1 is clear for requests 0 and 1,
// the mode's own for 2 and set for 3. Request 3 under mode 0 thus stores 2.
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

// Types without an id number leave it 0. Type 2 needs 10 payload bytes, so a shorter payload
// returns false.
bool DecodePayloadPrefix(ByteReader& reader, uint8_t entiretyType, PayloadPrefix* prefix) {
  *prefix = PayloadPrefix{};
  reader(prefix->fieldCount);
  reader(prefix->flags);
  if (HasIdNumber(entiretyType)) reader(prefix->itemIdNumber);
  return reader.ok();
}

}  // namespace zv::trans
