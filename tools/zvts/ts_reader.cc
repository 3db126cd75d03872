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
  b.blockKind = U16(d + ZVTS_BLOCK_KIND_AT);
  b.usedSlots = U16(d + ZVTS_BLOCK_USED_SLOTS_AT);
  b.slotCapacity = U32(d + ZVTS_BLOCK_SLOT_CAPACITY_AT);
  b.namesCapacity = U32(d + ZVTS_BLOCK_NAMES_CAPACITY_AT);
  b.definitionFree = U32(d + ZVTS_BLOCK_DEFINITION_FREE_AT);
  b.slotTableOffset = U64(d + ZVTS_BLOCK_SLOT_TABLE_AT);
  b.namesOffset = U64(d + ZVTS_BLOCK_NAMES_AT);
  b.nextBlock = U64(d + ZVTS_BLOCK_NEXT_AT);
  return b;
}

bool TrailerRepeatsHead(const ItemContent& content, const ItemBuffer& buffer) {
  if (!zvTsHasTrailer(static_cast<uint8_t>(content.entiretyType))) return true;
  return content.trailerLength == ZVTS_ITEM_HEAD_SIZE &&
         std::memcmp(content.trailer, buffer.record, ZVTS_ITEM_HEAD_SIZE) == 0;
}

}  // namespace

HeaderView ViewOf(const TsFileHeader& h) {
  HeaderView v;
  v.headerLength = h.headerLength;
  v.magic = h.magic;
  v.fileName.assign(h.fileName, strnlen(h.fileName, sizeof h.fileName));
  v.created = h.created;
  v.reserveLength = h.reserveLength;
  v.dataStart = zvTsDataStart(h.headerLength, h.reserveLength);
  v.settingsLength = h.settingsLength;
  v.logShareMode = U16(h.settings + ZVTS_SETTINGS_LOG_SHARE_MODE_AT);
  v.fixedWordA = U16(h.settings + ZVTS_SETTINGS_FIXED_WORD_A_AT);
  v.fixedWordB = U16(h.settings + ZVTS_SETTINGS_FIXED_WORD_B_AT);
  v.entiretyMode = U16(h.settings + ZVTS_SETTINGS_ENTIRETY_MODE_AT);
  v.statisticsLength = h.statisticsLength;
  v.statisticsOffset = zvTsStatisticsAt(h.settingsLength);
  const uint8_t* s = h.statistics;
  v.lastSchemaId = U32(s + ZVTS_STATISTICS_LAST_SCHEMA_ID_AT);
  v.tableIdCounter = U64(s + ZVTS_STATISTICS_TABLE_ID_COUNTER_AT);
  v.lastItemId = U64(s + ZVTS_STATISTICS_LAST_ITEM_ID_AT);
  v.snapshotCount = U32(s + ZVTS_STATISTICS_SNAPSHOT_COUNT_AT);
  v.looseItemCount = U32(s + ZVTS_STATISTICS_LOOSE_ITEM_COUNT_AT);
  v.lastModified = U64(s + ZVTS_STATISTICS_LAST_MODIFIED_AT);
  v.lastItemOffset = U64(s + ZVTS_STATISTICS_LAST_ITEM_OFFSET_AT);
  v.lastItemKind = U32(s + ZVTS_STATISTICS_LAST_ITEM_KIND_AT);
  v.updateItemCount = U32(s + ZVTS_STATISTICS_UPDATE_ITEM_COUNT_AT);
  v.lastUpdateItemId = U64(s + ZVTS_STATISTICS_LAST_UPDATE_ITEM_ID_AT);
  v.lastProcessStartId = U64(s + ZVTS_STATISTICS_LAST_PROCESS_START_ID_AT);
  v.schemaIdCounter = U64(s + ZVTS_STATISTICS_SCHEMA_ID_COUNTER_AT);
  v.lastSchemaItemOffset = U64(s + ZVTS_STATISTICS_LAST_SCHEMA_ITEM_OFFSET_AT);
  v.rewrites = U64(s + ZVTS_STATISTICS_GENERATION_AT);
  v.history1 = U64(s + ZVTS_STATISTICS_HISTORY1_AT);
  v.section4Length = h.section4Length;
  v.section5Length = h.section5Length;
  v.schemaDirectoryOffset = zvTsSchemaDirectoryAt(h.settingsLength, h.statisticsLength, h.section4Length);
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
    const uint64_t n = zvTsRecordLength(item.payloadLength, item.entiretyType);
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
