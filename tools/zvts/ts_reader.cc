#include "ts_reader.h"

#include <cstdlib>
#include <cstring>

namespace zvts {
namespace {

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return U16(p) | static_cast<uint32_t>(U16(p + 2)) << 16; }
uint64_t U64(const uint8_t* p) { return U32(p) | static_cast<uint64_t>(U32(p + 4)) << 32; }

HeaderView::Block BlockOf(const uint8_t* d) {
  HeaderView::Block b;
  b.length = U16(d);
  b.blockKind = U16(d + 4);
  b.usedSlots = U16(d + 6);
  b.slotCapacity = U32(d + 8);
  b.namesCapacity = U32(d + 12);
  b.definitionFree = U32(d + 16);
  b.slotTableOffset = U64(d + 24);
  b.namesOffset = U64(d + 32);
  b.nextBlock = U64(d + 40);
  return b;
}

bool TrailerRepeatsHead(const ItemContent& content, const ItemBuffer& buffer) {
  const bool expected = content.entiretyType == 1 || content.entiretyType == 3;
  if (!expected) return true;
  return content.trailerLength == 6 && std::memcmp(content.trailer, buffer.record, 6) == 0;
}

}  // namespace

HeaderView ViewOf(const TsFileHeader& h) {
  HeaderView v;
  v.headerLength = h.headerLength;
  v.magic = h.magic;
  v.fileName.assign(h.fileName, strnlen(h.fileName, sizeof h.fileName));
  v.created = h.created;
  v.reserveLength = h.reserveLength;
  v.dataStart = static_cast<uint64_t>(h.headerLength) + 4 + h.reserveLength;
  v.settingsLength = h.settingsLength;
  v.logShareMode = U16(h.settings + 4);
  v.fixedWordA = U16(h.settings + 6);
  v.fixedWordB = U16(h.settings + 10);
  v.entiretyMode = U16(h.settings + 12);
  v.statisticsLength = h.statisticsLength;
  v.statisticsOffset = 56 + 2 + static_cast<uint64_t>(h.settingsLength);
  const uint8_t* s = h.statistics;
  v.lastSchemaId = U32(s);
  v.tableIdCounter = U64(s + 6);
  v.lastItemId = U64(s + 22);
  v.snapshotCount = U32(s + 30);
  v.looseItemCount = U32(s + 34);
  v.lastModified = U64(s + 38);
  v.lastItemOffset = U64(s + 46);
  v.lastItemKind = U32(s + 54);
  v.updateItemCount = U32(s + 58);
  v.lastUpdateItemId = U64(s + 62);
  v.lastProcessStartId = U64(s + 70);
  v.schemaIdCounter = U64(s + 78);
  v.lastSchemaItemOffset = U64(s + 86);
  v.rewrites = U64(s + 94);
  v.history1 = U64(s + 102);
  v.section4Length = h.section4Length;
  v.section5Length = h.section5Length;
  v.blockA = BlockOf(h.blockA);
  v.blockB = BlockOf(h.blockB);
  return v;
}

ReadHandle::~ReadHandle() {
  uint32_t error = 0;
  if (handle_ != nullptr) zvTsClose(&handle_, &error);
}

uint32_t ReadHandle::Open(const std::string& path) {
  TsGlobalCfg options{};
  options.fixedWordB = 1;
  options.entiretyMode = 3;
  options.fixedSize = 10240;
  uint32_t error = 0;
  handle_ = zvTsOpenExisting(path.c_str(), &options, &error);
  return handle_ != nullptr ? 0 : error;
}

ItemWalk::ItemWalk(TsHandle* handle, uint64_t from, uint64_t dataStart, uint32_t pageSize)
    : handle_(handle), from_(from), offset_(from != 0 ? from : dataStart) {
  cursor_.buffer = static_cast<uint8_t*>(std::malloc(pageSize));
  cursor_.bufferCapacity = pageSize;
  cursor_.offsetTable = static_cast<uint64_t*>(std::malloc(4096));
  cursor_.offsetTableCapacity = 4096;
}

ItemWalk::~ItemWalk() {
  std::free(cursor_.buffer);
  std::free(cursor_.offsetTable);
}

uint32_t ItemWalk::Batch(const std::function<bool(const WalkedItem&)>& visit) {
  if (cursor_.buffer == nullptr || cursor_.offsetTable == nullptr) return ZVTS_OUT_OF_MEMORY;
  if (stopped_) return ZVTS_OK;
  const uint32_t rc = started_ ? zvTsStep(handle_, 0, &cursor_) : zvTsStepPage(handle_, from_, &cursor_);
  if (rc != ZVTS_OK) return rc;
  started_ = true;
  ItemBuffer item{};
  while (zvTsGetNextEx(&cursor_, &item) == ZVTS_OK) {
    ItemContent content{};
    offset_ = item.id;
    const uint32_t decoded = zvTsGetItemContent(&item, &content);
    const bool whole = decoded == ZVTS_OK && TrailerRepeatsHead(content, item);
    bool more = whole;
    if (whole) {
      more = visit(WalkedItem{item, content, item.available});
      ++items_;
      offset_ = item.id + item.available;
    }
    zvTsFreeItemContent(&content);
    if (!whole) return ZVTS_MALFORMED;
    if (!more) {
      stopped_ = true;
      return ZVTS_OK;
    }
  }
  return ZVTS_OK;
}

uint32_t SnapshotItems(TsHandle* handle, const SnapshotPosition& position, std::vector<std::vector<uint8_t>>* out) {
  SnapshotCursor* cursor = zvSnapshotAllocCursor(handle, &position, nullptr);
  if (cursor == nullptr) return ZVTS_OUT_OF_MEMORY;
  ItemBuffer item{};
  uint32_t rc = zvSnapshotReadFirst(cursor, &item);
  for (; rc == ZVTS_OK; rc = zvSnapshotReadNext(cursor, &item)) {
    const size_t n = 6 + size_t{item.payloadLength} + ((item.entiretyType & 1) != 0 ? 6 : 0);
    if (n > item.available) {
      rc = ZVTS_MALFORMED;
      break;
    }
    out->emplace_back(item.record, item.record + n);
  }
  zvSnapshotFreeCursor(&cursor);
  if (rc == ZVTS_NOT_FOUND || rc == ZVTS_END_OF_DATA) rc = ZVTS_OK;
  if (rc == ZVTS_OK && out->size() != position.header.itemCount) rc = ZVTS_MALFORMED;
  return rc;
}

}  // namespace zvts
