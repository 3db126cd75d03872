/*
 * Loads block A in two stages. LoadBlockA checks the descriptor's areas against the current file
 * size, reads them and stores decoded slots and raw names in the handle's header image;
 * BlockASchemas then turns that image into ids and names without touching the file. The load has
 * to come first, since an image without loaded slots yields an empty list and still returns
 * success.
 */
#include "file/schema_block.h"

#include <algorithm>

#include "format/byte_codec.h"
#include "format/header_format.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

// True when [offset, offset + length) lies inside a file of `size` bytes.
bool InsideFile(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

// The caller sizes the buffer to the bytes it needs; a short read counts as malformed, not as an
// operating-system error.
uint32_t ReadExactly(TsHandle& handle, uint64_t offset, std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return ZVTS_OK;
  const int64_t got = handle.file.ReadAt(offset, bytes.data(), static_cast<uint32_t>(bytes.size()));
  if (got < 0) return handle.last_os_error();
  return static_cast<size_t>(got) == bytes.size() ? ZVTS_OK : ZVTS_MALFORMED;
}

}  // namespace

uint32_t LoadBlockA(TsHandle& handle) {
  TsHeaderImage& image = *handle.header;
  if (image.blockALoaded || image.empty()) return ZVTS_OK;
  const DescriptorBody& a = image.blockA.body;
  uint64_t size = 0;
  if (!handle.file.Size(&size)) return handle.last_os_error();
  // Multiplied in 64 bits, so a large capacity is not wrapped into a small length that would pass
  // the range check.
  const uint64_t slotBytes = uint64_t{SchemaSlot::kSize} * a.slotCapacity;
  if (a.usedSlots > a.slotCapacity || !InsideFile(a.slotTableOffset, slotBytes, size) ||
      !InsideFile(a.namesOffset, a.namesCapacity, size)) {
    return ZVTS_MALFORMED;
  }
  std::vector<uint8_t> table(static_cast<size_t>(slotBytes));
  std::vector<uint8_t> names(a.namesCapacity);
  if (const uint32_t rc = ReadExactly(handle, a.slotTableOffset, table); rc != ZVTS_OK) return rc;
  if (const uint32_t rc = ReadExactly(handle, a.namesOffset, names); rc != ZVTS_OK) return rc;
  std::vector<SchemaSlot> slots(a.slotCapacity);
  ByteReader reader{std::span<const uint8_t>(table)};
  for (SchemaSlot& slot : slots) DecodeFrom(reader, &slot);
  // The image changes only after both reads succeed: a failed load leaves blockALoaded false, and
  // the next call tries again.
  image.blockASlots = std::move(slots);
  image.blockANames = std::move(names);
  image.blockALoaded = true;
  return ZVTS_OK;
}

uint32_t BlockASchemas(const TsHeaderImage& image, std::vector<BlockASchema>* out) {
  out->clear();
  const size_t used = std::min<size_t>(image.blockA.body.usedSlots, image.blockASlots.size());
  const std::vector<uint8_t>& names = image.blockANames;
  for (size_t i = 0; i < used; ++i) {
    const SchemaSlot& slot = image.blockASlots[i];
    // A name is a length byte followed by its characters. With a 10-byte area and nameOffset 6,
    // the length may be at most 10 - 6 - 1 = 3, filling bytes 7 to 9. Testing the offset first
    // keeps that subtraction from wrapping.
    if (slot.nameOffset >= names.size() || names[slot.nameOffset] > names.size() - slot.nameOffset - 1) {
      return ZVTS_MALFORMED;
    }
    const char* start = reinterpret_cast<const char*>(names.data()) + slot.nameOffset + 1;
    out->push_back(BlockASchema{slot.schemaId, std::string(start, names[slot.nameOffset])});
  }
  return ZVTS_OK;
}

}  // namespace zv::trans
