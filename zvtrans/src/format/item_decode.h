// Decoding one item record by its kind's field table (item_fields.h), the
// same table the writer lays items out with. Every field is bounded by the
// record: a field, string or data part that would run past it makes the
// record malformed instead of being read beyond it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "format/item_format.h"

namespace zv::trans {

struct DecodedItem {
  ItemHead head;
  PayloadPrefix prefix;
  bool hasLayout = false;  // kinds without one decode only the prefix
  uint64_t ticks = 0;      // for kind 21 its reserved u64
  uint64_t tableId = 0;
  uint64_t tablePosition = 0;
  uint32_t classId = 0;
  uint32_t threadId = 0;
  uint32_t processId = 0;  // also the reserved u32 of kind 22
  uint32_t counter1 = 0;   // kind 22
  uint32_t counter2 = 0;   // kind 22; the table counter of kind 8
  bool hasTablePath = false;
  std::string_view tablePath;
  bool hasClassName = false;
  std::string_view className;
  int32_t noteCode = 0;  // -1: the head's bit 7 is set but no note field follows
  bool hasNote = false;
  std::string_view noteText;
  std::span<const uint8_t> data;   // the data part (a CountedString's bytes for kinds 9 and 26)
  std::span<const uint8_t> trailer;  // types 1 and 3, when the bytes hold it
};

// Decodes the record at the start of `bytes` (bytes past the record are
// ignored): 0, or 171 when fewer than 6 bytes are given, the payload runs
// past them, or a field runs past the payload.
uint32_t DecodeItem(std::span<const uint8_t> bytes, DecodedItem* out);

}  // namespace zv::trans
