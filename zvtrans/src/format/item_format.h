// The items of a Ts file (and the records of a failure log, which share
// their framing): the kinds of item, the head, the trailer rule and the
// fields every payload starts with. The kind-specific payload fields are
// listed in item_fields.h; both are described in zvtrans/FORMAT.md, "Items".
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/record_codec.h"
#include "zvtrans_format.h"

namespace zv::trans {

// The kinds of item (the head's kind byte, bit 7 cleared). Kinds 13 to 20
// and 23 to 25 have no payload layout.
enum class ItemKind : uint8_t {
  kRowInsert = 1,
  kRowUpdate = 2,
  kRowDelete = 3,
  kTableOpen = 4,
  kTableEvent5 = 5,  // table events 5, 6, 7 and 12 carry data after their fields
  kTableEvent6 = 6,
  kTableEvent7 = 7,
  kTableClose = 8,
  kTableOpenWithContent = 9,
  kTableByPath = 10,  // a table event naming the table by path, without a table id
  kRowEvent11 = 11,
  kTableEvent12 = 12,
  kProcessStart = 21,
  kProcessStatistics = 22,
  kSchemaItem = 26,
};

inline constexpr uint32_t KindNumber(ItemKind kind) { return static_cast<uint32_t>(kind); }
inline constexpr bool IsKind(uint32_t kind, ItemKind named) { return kind == KindNumber(named); }

// Update items (the statistics count them apart): kinds 1, 2, 3, 5, 6, 7,
// 11 and 12.
bool IsUpdateKind(uint32_t kind);

// Whether an item of kind k (bit 7 cleared) matches the filter kind f:
// 1 also matches 5, 2 also 6, 3 also 7, 4 matches 4 to 7, 9 and 12, 11 also
// 12; any other f only itself.
bool KindMatches(uint32_t f, uint32_t k);

struct ItemHead {
  static constexpr size_t kSize = 6;
  uint32_t payloadLength = 0;
  uint8_t entiretyType = 0;
  uint8_t kind = 0;  // bit 7: the item carries a note code

  template <class Io, class Self>
  static constexpr void Fields(Io& io, Self& r) {
    io(r.payloadLength);
    io(r.entiretyType);
    io(r.kind);
  }
};

static_assert(ItemHead::kSize == ZVTS_ITEM_HEAD_SIZE);
static_assert(ZVTS_ITEM_TYPE_AT == FieldOffset(&ItemHead::entiretyType));
static_assert(ZVTS_ITEM_KIND_AT == FieldOffset(&ItemHead::kind));

// The head at the start of `bytes` (at least 6 of them), and written there.
inline ItemHead HeadOf(const uint8_t* bytes) {
  return ItemHead{GetU32(bytes), bytes[ZVTS_ITEM_TYPE_AT], bytes[ZVTS_ITEM_KIND_AT]};
}
inline void PutHead(uint8_t* bytes, const ItemHead& head) {
  PutU32(bytes, head.payloadLength);
  bytes[ZVTS_ITEM_TYPE_AT] = head.entiretyType;
  bytes[ZVTS_ITEM_KIND_AT] = head.kind;
}

// The rules of the item framing are those of the public format header
// (zvtrans_format.h), which the tools read files by.
inline constexpr uint8_t kNoteBit = ZVTS_ITEM_NOTE_BIT;
// The kind without the note bit.
inline uint8_t BareKind(uint8_t kind) { return zvTsBareKind(kind); }
inline bool HasTrailer(uint8_t entiretyType) { return zvTsHasTrailer(entiretyType) != 0; }
inline bool HasIdNumber(uint8_t entiretyType) { return zvTsHasIdNumber(entiretyType) != 0; }
// Head, payload and (types 1 and 3) the trailer that repeats the head.
inline uint64_t RecordLength(const ItemHead& head) { return zvTsRecordLength(head.payloadLength, head.entiretyType); }

// The stored type for a requested type under the file's entirety mode.
uint8_t EntiretyTypeFor(uint32_t requested, uint16_t entiretyMode);

// The fields every payload starts with.
struct PayloadPrefix {
  uint8_t fieldCount = 0;
  uint8_t flags = 0;
  uint64_t itemIdNumber = 0;  // present only for entirety types 2 and 3
};
// The record offset of the id number (payload bytes 2 to 9), and where it ends.
inline constexpr size_t kIdNumberAt = ZVTS_ITEM_ID_NUMBER_AT;
inline constexpr size_t kIdNumberEnd = kIdNumberAt + sizeof(uint64_t);
// Payload bytes of the prefix: field count and flags, then the id number.
inline size_t PayloadPrefixSize(uint8_t entiretyType) {
  return (HasIdNumber(entiretyType) ? kIdNumberEnd : kIdNumberAt) - ItemHead::kSize;
}
// Whether a record's payload is long enough for the id number its type says
// it carries.
inline bool HoldsIdNumber(const ItemHead& head) {
  return !HasIdNumber(head.entiretyType) || head.payloadLength >= PayloadPrefixSize(head.entiretyType);
}
void EncodePayloadPrefix(ByteWriter& writer, const PayloadPrefix& prefix, uint8_t entiretyType);
bool DecodePayloadPrefix(ByteReader& reader, uint8_t entiretyType, PayloadPrefix* prefix);


}  // namespace zv::trans
