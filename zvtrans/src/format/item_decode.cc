/*
 * Turns the bytes of one item record into a DecodedItem. DecodeItem checks the lengths, confines a
 * reader to the payload, takes the prefix, then walks the kind's field table while ReadField
 * consumes each present field. Fields carry no tag, so table order alone says what the next bytes
 * mean. The strings and spans in the result own nothing: the input bytes must outlive it.
 */
#include "format/item_decode.h"

#include "format/byte_codec.h"
#include "format/counted_string.h"
#include "format/item_fields.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

std::span<const uint8_t> AsBytes(std::string_view text) {
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Reads one field of the table into *out; false when it runs past the payload.
bool ReadField(ItemField field, ByteReader& in, DecodedItem* out) {
  switch (field) {
    case ItemField::kTicks:
    case ItemField::kZero64:
      in(out->ticks);
      break;
    case ItemField::kTableId:
      in(out->tableId);
      break;
    case ItemField::kTablePath:
      out->hasTablePath = ReadCountedString(in, &out->tablePath);
      break;
    case ItemField::kClassId:
      in(out->classId);
      break;
    case ItemField::kClassName:
      out->hasClassName = ReadCountedString(in, &out->className);
      break;
    case ItemField::kThreadId:
      in(out->threadId);
      break;
    case ItemField::kProcessId:
    case ItemField::kZero32:
      in(out->processId);
      break;
    case ItemField::kNote: {
      uint16_t code = 0;
      in(code);
      // 0xFFFF becomes -1, the value DecodeItem also stores when the note field is absent, so
      // hasNote is what tells the two apart.
      out->noteCode = static_cast<int16_t>(code);  // read back sign-extended
      out->hasNote = ReadCountedString(in, &out->noteText);
      break;
    }
    case ItemField::kTablePosition:
      in(out->tablePosition);
      break;
    case ItemField::kTableCounter:
      in(out->counter2);
      break;
    case ItemField::kProcessCounts:
      in(out->counter1);
      in(out->counter2);
      break;
  }
  return in.ok();
}

}  // namespace

uint32_t DecodeItem(std::span<const uint8_t> bytes, DecodedItem* out) {
  *out = DecodedItem{};
  if (bytes.size() < ItemHead::kSize) return ZVTS_MALFORMED;
  out->head = HeadOf(bytes.data());
  // Summed in 64 bits: in 32 bits a length of 0xFFFFFFFF plus 6 would wrap to 5 and pass the check
  // below.
  const uint64_t payloadEnd = uint64_t{ItemHead::kSize} + out->head.payloadLength;
  if (payloadEnd > bytes.size()) return ZVTS_MALFORMED;
  ByteReader in(bytes.subspan(ItemHead::kSize, out->head.payloadLength));
  if (!DecodePayloadPrefix(in, out->head.entiretyType, &out->prefix)) return ZVTS_MALFORMED;
  const uint8_t flags = out->prefix.flags;
  const KindLayout* layout = LayoutOf(BareKind(out->head.kind));
  out->hasLayout = layout != nullptr;
  if (layout != nullptr) {
    for (const FieldRule& rule : layout->fields) {
      // An absent field takes no bytes and keeps its default. A row with flags 0x06 reads the
      // table id, then the ticks, and its data starts 16 bytes after the prefix.
      if (FieldPresent(rule, flags) && !ReadField(rule.field, in, out)) return ZVTS_MALFORMED;
    }
    if (layout->data == DataPart::kRest) {
      out->data = in.Bytes(in.remaining());
    } else if (layout->data == DataPart::kCounted) {
      std::string_view counted;
      if (!ReadCountedString(in, &counted)) return ZVTS_MALFORMED;
      out->data = AsBytes(counted);
    }
  }
  if ((out->head.kind & kNoteBit) != 0 && !out->hasNote) out->noteCode = -1;
  // The subtraction cannot wrap, since payloadEnd was checked against the size. A cut-off trailer
  // leaves the span empty and the decode still succeeds.
  if (HasTrailer(out->head.entiretyType) && bytes.size() - payloadEnd >= ItemHead::kSize) {
    out->trailer = bytes.subspan(static_cast<size_t>(payloadEnd), ItemHead::kSize);
  }
  return ZVTS_OK;
}

}  // namespace zv::trans
