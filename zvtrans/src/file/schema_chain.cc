#include "file/schema_chain.h"

#include <algorithm>

#include "file/schema_block.h"
#include "format/byte_codec.h"
#include "format/item_format.h"
#include "format/snapshot_format.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

// Where the blocks of one file may lie, as the file is now.
struct ChainFrame {
  uint64_t fileSize = 0;
  uint64_t headerEnd = 0;   // first byte after header section 5
  uint64_t dataStart = 0;   // first byte after the reserved area
  uint64_t firstArea = 0;   // first byte after both descriptors of section 5
};

bool Inside(uint64_t offset, uint64_t length, uint64_t limit) { return offset <= limit && length <= limit - offset; }

uint32_t FrameOf(TsHandle& handle, ChainFrame* frame) {
  if (!handle.file.Size(&frame->fileSize)) return handle.last_os_error();
  const TsHeaderImage& image = *handle.header;
  frame->headerEnd = image.HeaderEnd();
  frame->dataStart = image.DataStart();
  frame->firstArea = image.at.blockB + image.blockB.EncodedSize();
  if (frame->dataStart > frame->fileSize || frame->headerEnd > frame->dataStart) return ZVTS_MALFORMED;
  return ZVTS_OK;
}

// Reads exactly bytes.size() bytes at offset; a short read is 171 (the
// range was checked to lie inside the file).
uint32_t ReadExact(TsHandle& handle, uint64_t offset, std::span<uint8_t> bytes) {
  if (bytes.empty()) return ZVTS_OK;
  const int64_t got = handle.file.ReadAt(offset, bytes.data(), static_cast<uint32_t>(bytes.size()));
  if (got < 0) return handle.last_os_error();
  return static_cast<size_t>(got) == bytes.size() ? ZVTS_OK : ZVTS_MALFORMED;
}

uint32_t ReadDescriptor(TsHandle& handle, uint64_t at, SchemaBlockDescriptor* out) {
  std::array<uint8_t, kDescriptorSize> bytes{};
  if (const uint32_t rc = ReadExact(handle, at, bytes); rc != ZVTS_OK) return rc;
  return Decode(std::span<const uint8_t>(bytes), out) ? ZVTS_OK : ZVTS_MALFORMED;
}

// The room a block's areas may use. Blocks A and B live in section 5;
// blocks appended later run up to the next block, or to the end of the
// reserved area (or of the file) when they are the last.
uint64_t LimitOf(uint64_t at, uint64_t nextBlock, const ChainFrame& frame) {
  if (at < frame.headerEnd) return frame.headerEnd;
  if (nextBlock != 0) return std::min(nextBlock, frame.fileSize);
  return at < frame.dataStart ? frame.dataStart : frame.fileSize;
}

// The descriptor's areas: slot table, then names area, inside the block's
// room, with no more used slots than the capacity.
uint32_t CheckAreas(const SchemaBlock& block, uint64_t lowest) {
  const DescriptorBody& d = block.body();
  const uint64_t slotBytes = uint64_t{SchemaSlot::kSize} * d.slotCapacity;
  if (d.usedSlots > d.slotCapacity || d.slotTableOffset < lowest ||
      !Inside(d.slotTableOffset, slotBytes, d.namesOffset) || !Inside(d.namesOffset, d.namesCapacity, block.limit)) {
    return ZVTS_MALFORMED;
  }
  return ZVTS_OK;
}

// Every used slot's name inside the names area, and its definition record
// starting inside the definition area.
uint32_t CheckSlots(const SchemaBlock& block) {
  const uint64_t definitionStart = block.DefinitionAreaStart();
  for (const SchemaSlot& slot : block.slots) {
    const size_t room = block.names.size();
    if (slot.nameOffset >= room || block.names[slot.nameOffset] > room - slot.nameOffset - 1) return ZVTS_MALFORMED;
    if (slot.definitionOffset < definitionStart || !Inside(slot.definitionOffset, 2, block.limit)) {
      return ZVTS_MALFORMED;
    }
  }
  return ZVTS_OK;
}

// Reads the block whose descriptor is at `at`: descriptor, used slots and
// names area, all checked.
uint32_t ReadBlock(TsHandle& handle, uint64_t at, const ChainFrame& frame, SchemaBlock* out) {
  out->at = at;
  if (const uint32_t rc = ReadDescriptor(handle, at, &out->descriptor); rc != ZVTS_OK) return rc;
  const DescriptorBody& d = out->body();
  out->limit = LimitOf(at, d.nextBlock, frame);
  const uint64_t lowest = at < frame.headerEnd ? frame.firstArea : at + kDescriptorSize;
  if (const uint32_t rc = CheckAreas(*out, lowest); rc != ZVTS_OK) return rc;
  std::vector<uint8_t> table(size_t{SchemaSlot::kSize} * d.usedSlots);
  if (const uint32_t rc = ReadExact(handle, d.slotTableOffset, table); rc != ZVTS_OK) return rc;
  out->names.assign(d.namesCapacity, 0);
  if (const uint32_t rc = ReadExact(handle, d.namesOffset, out->names); rc != ZVTS_OK) return rc;
  out->slots.assign(d.usedSlots, SchemaSlot{});
  ByteReader reader{std::span<const uint8_t>(table)};
  for (SchemaSlot& slot : out->slots) DecodeFrom(reader, &slot);
  return CheckSlots(*out);
}

// True when the bytes at `at` may be a block descriptor rather than an
// item head: an item's kind (byte 5) is never 0, a descriptor's length is
// 46 and the high byte of its blockKind is 0.
uint32_t MayBeBlockAt(TsHandle& handle, uint64_t at, uint64_t fileSize, bool* maybe) {
  *maybe = false;
  if (!Inside(at, kDescriptorSize, fileSize)) return ZVTS_OK;
  std::array<uint8_t, ItemHead::kSize> head{};
  if (const uint32_t rc = ReadExact(handle, at, head); rc != ZVTS_OK) return rc;
  *maybe = GetU16(head.data()) == DescriptorBody::kSize && head[ZVTS_ITEM_KIND_AT] == 0;
  return ZVTS_OK;
}

// The first byte after a block's room, from its own figures: the used
// definitions lie end to end from the start of its definition area, and
// definitionFree bytes follow them.
uint32_t BlockEnd(TsHandle& handle, const SchemaBlock& block, uint64_t* end) {
  uint64_t used = block.DefinitionAreaStart();
  if (!block.slots.empty()) {
    std::vector<uint8_t> last;
    if (const uint32_t rc = ReadDefinition(handle, block, block.slots.back(), &last); rc != ZVTS_OK) return rc;
    used = block.slots.back().definitionOffset + 2 + last.size();
  }
  *end = used + block.body().definitionFree;
  return ZVTS_OK;
}

// The data start past the blocks of the chain that lie at it. This library
// takes a block it appends into the reserved area, but a writer that only
// appends blocks at the end of the file leaves them where the data starts.
// A chain that cannot be read moves nothing: the schema calls report it.
uint32_t DataStartPastBlocks(TsHandle& handle, uint64_t* start) {
  *start = handle.header->DataStart();
  uint64_t fileSize = 0;
  if (!handle.file.Size(&fileSize)) return handle.last_os_error();
  bool maybe = false;
  if (const uint32_t rc = MayBeBlockAt(handle, *start, fileSize, &maybe); rc != ZVTS_OK || !maybe) return rc;
  SchemaChain later;
  if (const uint32_t rc = ReadLaterBlocks(handle, &later); rc != ZVTS_OK) return rc == ZVTS_MALFORMED ? ZVTS_OK : rc;
  for (const SchemaBlock& block : later) {
    if (block.at < *start) continue;
    if (block.at > *start) break;
    uint64_t end = 0;
    const uint32_t rc = BlockEnd(handle, block, &end);
    if (rc == ZVTS_MALFORMED || (rc == ZVTS_OK && end > fileSize)) break;
    if (rc != ZVTS_OK) return rc;
    *start = end;
  }
  return ZVTS_OK;
}

}  // namespace

uint32_t RefreshDataStart(TsHandle& handle, uint32_t* reserveOnDisk) {
  TsHeaderImage& image = *handle.header;
  if (image.empty()) return ZVTS_OK;
  std::array<uint8_t, FileSection1::kSize> bytes{};
  if (const uint32_t rc = ReadExact(handle, 0, bytes); rc != ZVTS_OK) return rc;
  FileSection1 onDisk;
  if (!Decode(std::span<const uint8_t>(bytes), &onDisk) || onDisk.magic != kTsMagic ||
      onDisk.headerLength != image.section1.headerLength) {
    return ZVTS_MALFORMED;
  }
  image.section1.reserveLength = onDisk.reserveLength;
  if (reserveOnDisk != nullptr) *reserveOnDisk = onDisk.reserveLength;
  uint64_t start = 0;
  if (const uint32_t rc = DataStartPastBlocks(handle, &start); rc != ZVTS_OK) return rc;
  const uint64_t headerEnd = image.HeaderEnd();
  if (start - headerEnd <= UINT32_MAX) image.section1.reserveLength = static_cast<uint32_t>(start - headerEnd);
  return ZVTS_OK;
}

uint32_t ReadBlockA(TsHandle& handle, SchemaBlock* out) {
  TsHeaderImage& image = *handle.header;
  if (image.empty()) return ZVTS_MALFORMED;
  ChainFrame frame;
  if (const uint32_t rc = FrameOf(handle, &frame); rc != ZVTS_OK) return rc;
  // Block A never changes: its descriptor on disk is still the one the
  // handle read, and its areas are the handle's load.
  out->at = image.at.blockA;
  if (const uint32_t rc = ReadDescriptor(handle, out->at, &out->descriptor); rc != ZVTS_OK) return rc;
  if (Encode(out->descriptor) != Encode(image.blockA)) return ZVTS_MALFORMED;
  out->limit = LimitOf(out->at, 0, frame);
  if (const uint32_t rc = CheckAreas(*out, frame.firstArea); rc != ZVTS_OK) return rc;
  if (const uint32_t rc = LoadBlockA(handle); rc != ZVTS_OK) return rc;
  out->slots.assign(image.blockASlots.begin(), image.blockASlots.begin() + out->body().usedSlots);
  out->names = image.blockANames;
  return CheckSlots(*out);
}

uint32_t ReadLaterBlocks(TsHandle& handle, SchemaChain* out) {
  out->clear();
  TsHeaderImage& image = *handle.header;
  if (image.empty()) return ZVTS_MALFORMED;
  ChainFrame frame;
  if (const uint32_t rc = FrameOf(handle, &frame); rc != ZVTS_OK) return rc;
  SchemaBlockDescriptor a;
  if (const uint32_t rc = ReadDescriptor(handle, image.at.blockA, &a); rc != ZVTS_OK) return rc;
  uint64_t previous = image.at.blockA;
  uint64_t next = a.body.nextBlock;
  while (next != 0) {
    // Each block lies beyond the one that names it: the chain cannot
    // return to a block it has passed, so it ends.
    if (next < previous + kDescriptorSize || !Inside(next, kDescriptorSize, frame.fileSize)) return ZVTS_MALFORMED;
    SchemaBlock block;
    if (const uint32_t rc = ReadBlock(handle, next, frame, &block); rc != ZVTS_OK) return rc;
    previous = next;
    next = block.body().nextBlock;
    out->push_back(std::move(block));
  }
  return ZVTS_OK;
}

uint32_t ReadDefinition(TsHandle& handle, const SchemaBlock& block, const SchemaSlot& slot,
                        std::vector<uint8_t>* bytes) {
  std::array<uint8_t, 2> length{};
  if (const uint32_t rc = ReadExact(handle, slot.definitionOffset, length); rc != ZVTS_OK) return rc;
  const uint16_t n = GetU16(length.data());
  if (!Inside(slot.definitionOffset + 2, n, block.limit)) return ZVTS_MALFORMED;
  bytes->assign(n, 0);
  return ReadExact(handle, slot.definitionOffset + 2, *bytes);
}

uint32_t LargestSchemaId(const SchemaChain& chain) {
  uint32_t largest = 0;
  for (const SchemaBlock& block : chain) {
    for (const SchemaSlot& slot : block.slots) largest = std::max(largest, slot.schemaId);
  }
  return largest;
}

uint32_t CheckWholeChain(TsHandle& handle, uint32_t* largestId) {
  SchemaChain chain(1);
  if (const uint32_t rc = ReadBlockA(handle, &chain.front()); rc != ZVTS_OK) return rc;
  SchemaChain later;
  if (const uint32_t rc = ReadLaterBlocks(handle, &later); rc != ZVTS_OK) return rc;
  std::move(later.begin(), later.end(), std::back_inserter(chain));
  std::vector<uint8_t> definition;
  for (const SchemaBlock& block : chain) {
    for (const SchemaSlot& slot : block.slots) {
      if (const uint32_t rc = ReadDefinition(handle, block, slot, &definition); rc != ZVTS_OK) return rc;
    }
  }
  *largestId = LargestSchemaId(chain);
  return ZVTS_OK;
}

uint32_t ContinueSchemaIds(TsHandle& handle) {
  uint32_t largest = 0;
  if (const uint32_t rc = CheckWholeChain(handle, &largest); rc != ZVTS_OK) return rc;
  StatisticsBody& statistics = handle.header->statistics.body;
  statistics.lastSchemaId = largest;
  statistics.schemaIdCounter = largest;
  return ZVTS_OK;
}

uint32_t RefreshSnapshotCount(TsHandle& handle) {
  TsHeaderImage& image = *handle.header;
  constexpr uint64_t kSnapshotCountAt = FieldOffset(&StatisticsBody::snapshotCount);
  if (image.statistics.length < kSnapshotCountAt + 4) return ZVTS_OK;
  uint8_t count[4];
  const int64_t got = handle.file.ReadAt(image.StatisticsBodyOffset() + kSnapshotCountAt, count, sizeof count);
  if (got < 0) return handle.file.last_os_error();
  if (got == sizeof count) image.statistics.body.snapshotCount = GetU32(count);
  return ZVTS_OK;
}

uint32_t FirstLooseItem(TsHandle& handle, uint64_t fileSize, uint64_t* offset) {
  // Another process may have appended a schema block since this handle read
  // the header, or another program left one at the data start.
  if (const uint32_t rc = RefreshDataStart(handle); rc != ZVTS_OK) return rc;
  if (const uint32_t rc = RefreshSnapshotCount(handle); rc != ZVTS_OK) return rc;
  const TsHeaderImage& image = *handle.header;
  uint64_t at = image.DataStart();
  for (uint32_t i = 0; i < image.statistics.body.snapshotCount; ++i) {
    if (at > fileSize || fileSize - at < SnapshotHeader::kSize) return ZVTS_TRUNCATED_RECORD;
    uint8_t length[4];
    const int64_t got = handle.file.ReadAt(at, length, sizeof length);
    if (got < 0) return handle.file.last_os_error();
    if (got != sizeof length) return ZVTS_TRUNCATED_RECORD;
    const uint64_t next = at + SnapshotHeader::kSize + GetU32(length);
    if (next > fileSize) return ZVTS_TRUNCATED_RECORD;
    at = next;
  }
  *offset = at;
  return ZVTS_OK;
}

}  // namespace zv::trans
