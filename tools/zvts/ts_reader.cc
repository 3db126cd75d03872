/*
 * Turns the library's raw header bytes, snapshots and loose items into checked values for the
 * tool. A ReadHandle must be open before a walk runs, and both walks borrow its TsHandle, so it
 * has to outlive them. ViewOf supplies the snapshot count and data start that drive SnapshotWalk,
 * and where that walk ends is where ItemWalk begins when it is given no offset. SnapshotItems
 * takes a position SnapshotWalk has filled and reads the items inside that snapshot. Failures come
 * back as result codes, with the place kept in an offset.
 */
#include "ts_reader.h"

#include <cstdlib>
#include <cstring>

namespace zvts {
namespace {

// Joins single bytes, so neither alignment nor the host's byte order matters: 0x34 0x12 gives
// 0x1234.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The cast comes before the shift because U16 promotes to a signed int, which a high half of
// 0x8000 or more would overflow.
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

}  // namespace

bool TrailerRepeatsHead(const ItemBuffer& record) {
  if (!zvTsHasTrailer(record.entiretyType)) return true;
  // With 6-byte heads, a type 1 record with a 7-byte payload is 19 bytes long and its trailer
  // starts at 13. The length is compared with the available bytes first, so memcmp stays inside
  // them.
  const uint64_t length = zvTsRecordLength(record.payloadLength, record.entiretyType);
  return record.record != nullptr && length <= record.available &&
         std::memcmp(record.record + length - ZVTS_ITEM_HEAD_SIZE, record.record, ZVTS_ITEM_HEAD_SIZE) == 0;
}

uint32_t SnapshotWalk::Next(SnapshotPosition* position) {
  if (left_ == 0) return ZVTS_NOT_FOUND;
  // On failure neither left_ nor offset_ has moved, so offset() names this snapshot and another
  // call tries it again.
  if (const uint32_t rc = zvTsReadSnapshot(handle_, offset_, position); rc != ZVTS_OK) {
    // The header counts a snapshot that is not there: the loose items (or
    // the end of the file) where it should start.
    return rc == ZVTS_NOT_FOUND ? ZVTS_TRUNCATED_RECORD : rc;
  }
  --left_;
  offset_ = position->offset + sizeof(SnapshotHeader) + position->header.payloadLength;
  return ZVTS_OK;
}

uint64_t FirstLooseItem(TsHandle* handle, const HeaderView& view) {
  SnapshotWalk walk(handle, view);
  SnapshotPosition position{};
  // Next moves the offset itself, so the body is empty. The result that ended the walk is dropped;
  // a caller that needs it runs its own SnapshotWalk.
  while (walk.Next(&position) == ZVTS_OK) {
  }
  return walk.offset();
}

HeaderView ViewOf(const TsFileHeader& h) {
  HeaderView v;
  v.headerLength = h.headerLength;
  v.magic = h.magic;
  // A name that fills the whole field has no NUL, so the search is bounded by the field's size.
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
  // The handle is null when Open was not called or failed. A destructor has no way to return the
  // close's error.
  if (handle_ != nullptr) zvTsClose(&handle_, &error);
}

uint32_t ReadHandle::Open(const std::string& path) {
  TsGlobalCfg options{};
  options.fixedWordB = 1;
  options.entiretyMode = 3;
  options.fixedSize = 10240;
  uint32_t error = 0;
  // Call Open once per object: an earlier handle would be overwritten here without being closed.
  handle_ = zvTsOpenExisting(path.c_str(), &options, &error);
  return handle_ != nullptr ? 0 : error;
}

// from_ keeps the caller's value, even 0, for the first page step, while offset_ is resolved now
// so that offset() has an answer before an item is read. Failed allocations are left for Batch to
// report.
ItemWalk::ItemWalk(TsHandle* handle, uint64_t from, const HeaderView& view, uint32_t pageSize)
    : handle_(handle), from_(from), offset_(from != 0 ? from : FirstLooseItem(handle, view)) {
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
  // A stopped walk keeps returning ZVTS_OK without visiting anything, so a caller whose visitor
  // can return false must check stopped() or its loop will not end.
  if (stopped_) return ZVTS_OK;
  // started_ is set only after a step succeeds. Until then each call begins again at from_;
  // afterwards the cursor carries the position on.
  const uint32_t rc = started_ ? zvTsStep(handle_, 0, &cursor_) : zvTsStepPage(handle_, from_, &cursor_);
  if (rc != ZVTS_OK) return rc;
  started_ = true;
  ItemBuffer item{};
  while (zvTsGetNextEx(&cursor_, &item) == ZVTS_OK) {
    ItemContent content{};
    // Set before decoding, so that a record that fails is the one offset() names.
    offset_ = item.id;
    const uint32_t decoded = zvTsGetItemContent(&item, &content);
    const bool whole = decoded == ZVTS_OK && TrailerRepeatsHead(item);
    bool more = whole;
    if (whole) {
      // The visitor gets references that last only for this call: the content is freed just below
      // and the item is refilled on the next turn.
      more = visit(WalkedItem{item, content, item.available});
      ++items_;
      // A 19-byte record at 11520 moves the offset to 11539. This also happens when the visitor
      // asks to stop, so the item it stopped on counts as read.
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

uint32_t SnapshotItems(TsHandle* handle, const SnapshotPosition& position, std::vector<std::vector<uint8_t>>* out,
                       uint64_t* page) {
  SnapshotCursor* cursor = zvSnapshotAllocCursor(handle, &position, nullptr);
  if (cursor == nullptr) return ZVTS_OUT_OF_MEMORY;
  // The page being read: its offset, the items its header records, those
  // read from it.
  uint64_t at = 0;
  uint32_t pages = 0, recorded = 0, read = 0;
  // Before the first page there is nothing to compare, so the check passes.
  const auto pageWhole = [&] { return pages == 0 || read == recorded; };
  ItemBuffer item{};
  uint32_t rc = zvSnapshotReadFirst(cursor, &item);
  for (; rc == ZVTS_OK; rc = zvSnapshotReadNext(cursor, &item)) {
    if (pages == 0 || cursor->pageDataOffset != at) {
      // Leaves rc at ZVTS_OK and `at` on the page just finished; the check after the loop turns
      // that into ZVTS_MALFORMED. If a header records 2 items and the cursor moves on after 1, the
      // walk ends here.
      if (!pageWhole()) break;
      at = cursor->pageDataOffset;
      recorded = cursor->pageHeader.itemCount;
      read = 0;
      ++pages;
    }
    ++read;
    const uint64_t n = zvTsRecordLength(item.payloadLength, item.entiretyType);
    // Copying n bytes would otherwise read past what the cursor made available.
    if (n > item.available) {
      rc = ZVTS_MALFORMED;
      break;
    }
    out->emplace_back(item.record, item.record + n);
  }
  // A read that failed names the page it was reading; a count that
  // disagrees, the page it counted.
  const uint64_t failedAt = rc == ZVTS_MALFORMED ? at : cursor->readPosition;
  // The cursor's readPosition had to be saved above, before the cursor is freed.
  zvSnapshotFreeCursor(&cursor);
  if (rc == ZVTS_NOT_FOUND || rc == ZVTS_END_OF_DATA) rc = ZVTS_OK;
  if (page != nullptr && rc != ZVTS_OK) *page = failedAt;
  // Also covers the last page, which no later page change checks.
  if (rc == ZVTS_OK && !pageWhole()) {
    rc = ZVTS_MALFORMED;
    if (page != nullptr) *page = at;
  }
  // *out must be empty on entry, because its whole size is compared with this snapshot's item
  // count. *page is left alone here, as no single page is at fault.
  if (rc == ZVTS_OK && (out->size() != position.header.itemCount || pages != position.header.pageCount)) {
    rc = ZVTS_MALFORMED;
  }
  return rc;
}

}  // namespace zvts
