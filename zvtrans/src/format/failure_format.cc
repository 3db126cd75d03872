/*
 * Builds and takes apart failure records: an item head, the fixed part, a counted message and
 * event data that fills whatever the payload has left.
 */
#include "format/failure_format.h"

#include "format/counted_string.h"

namespace zv::trans {

static_assert(SizeMatchesFields<FailureLogHeader>());
static_assert(SizeMatchesFields<FailureFixed>());

std::vector<uint8_t> EncodeFailureRecord(uint8_t event, const FailureFixed& fixed, std::span<const uint8_t> eventData,
                                         std::string_view message) {
  ItemHead head;
  // The head's own bytes are not counted: with no message and 8 bytes of event data this is 22 + 1
  // + 8 = 31.
  head.payloadLength =
      static_cast<uint32_t>(FailureFixed::kSize + CountedStringSize(message.size()) + eventData.size());
  head.entiretyType = 0;
  head.kind = event;
  std::vector<uint8_t> out;
  out.reserve(ItemHead::kSize + head.payloadLength);
  ByteWriter writer(out);
  EncodeTo(writer, head);
  EncodeTo(writer, fixed);
  WriteCountedString(writer, message);  // empty but for a record that stands for repeats
  writer.Bytes(eventData);
  return out;
}

bool DecodeFailureRecord(ByteReader& reader, FailureRecord* record) {
  if (!DecodeFrom(reader, &record->head) || record->head.entiretyType != 0) return false;
  // Taking the whole payload first leaves the outer reader at the next record and keeps the inner
  // reads inside this one.
  const std::span<const uint8_t> payload = reader.Bytes(record->head.payloadLength);
  if (!reader.ok()) return false;
  ByteReader inner(payload);
  if (!DecodeFrom(inner, &record->fixed) || !ReadCountedString(inner, &record->message)) return false;
  record->eventData = payload.subspan(inner.position());
  return true;
}

}  // namespace zv::trans
