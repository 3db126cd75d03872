// A Ts file seen only through the library's public readers: opened for
// reading under the shared lock, its header as zvTsReadHeader exchanges it
// (decoded here from the record's little-endian bytes), and its loose items
// walked in page batches and decoded with zvTsGetItemContent.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zvtrans.h"
#include "zvtrans_format.h"

namespace zvts {

// The header fields the tool shows, from the exchanged TsFileHeader.
struct HeaderView {
  uint32_t headerLength = 0;
  uint32_t magic = 0;
  std::string fileName;  // the raw bytes of the name field, up to its first NUL
  uint64_t created = 0;
  uint32_t reserveLength = 0;
  uint64_t dataStart = 0;
  uint16_t settingsLength = 0;
  uint16_t logShareMode = 0, fixedWordA = 0, fixedWordB = 0, entiretyMode = 0;
  uint16_t statisticsLength = 0;
  uint64_t statisticsOffset = 0;
  uint32_t lastSchemaId = 0;
  uint64_t tableIdCounter = 0, lastItemId = 0;
  uint32_t snapshotCount = 0, looseItemCount = 0;
  uint64_t lastModified = 0, lastItemOffset = 0;
  uint32_t lastItemKind = 0, updateItemCount = 0;
  uint64_t lastUpdateItemId = 0, lastProcessStartId = 0, schemaIdCounter = 0, lastSchemaItemOffset = 0, history1 = 0;
  // The generation word (reserved slot 13): odd while a snapshot build or a
  // truncation rewrites the item area, one more after each such rewrite.
  uint64_t rewrites = 0;
  uint32_t section4Length = 0;
  uint32_t section5Length = 0;
  uint64_t schemaDirectoryOffset = 0;  // where section 5 starts
  struct Block {
    uint16_t length = 0, blockKind = 0, usedSlots = 0;
    uint32_t slotCapacity = 0, namesCapacity = 0, definitionFree = 0;
    uint64_t slotTableOffset = 0, namesOffset = 0, nextBlock = 0;
  } blockA, blockB;

  bool empty() const { return headerLength == 0; }
};

HeaderView ViewOf(const TsFileHeader& header);

// An open handle, closed with the object.
class ReadHandle {
 public:
  ReadHandle() = default;
  ~ReadHandle();
  ReadHandle(const ReadHandle&) = delete;
  ReadHandle& operator=(const ReadHandle&) = delete;

  // Opens an existing file for reading (readers take the shared lock): 0 or
  // the open's result code.
  uint32_t Open(const std::string& path);
  TsHandle* get() const { return handle_; }

 private:
  TsHandle* handle_ = nullptr;
};

// The snapshots of a file one after another, each read at its own offset
// where the one before it ends (zvTsReadSnapshot), as many as the header
// counts: a damaged snapshot is named at its own offset, and those before it
// are read whatever follows them.
class SnapshotWalk {
 public:
  SnapshotWalk(TsHandle* handle, const HeaderView& view)
      : handle_(handle), left_(view.snapshotCount), offset_(view.dataStart) {}

  // The next snapshot into *position: 0; 111 after the last one; or the
  // result that stopped the walk, offset() then the damaged snapshot's.
  uint32_t Next(SnapshotPosition* position);
  // Where the next snapshot starts (after the last one: the first loose item).
  uint64_t offset() const { return offset_; }

 private:
  TsHandle* handle_;
  uint32_t left_;
  uint64_t offset_;
};

// Where the loose items start: after every snapshot the header counts (or
// at the first one that cannot be read).
uint64_t FirstLooseItem(TsHandle* handle, const HeaderView& view);

// One decoded item as the walk hands it out.
struct WalkedItem {
  const ItemBuffer& buffer;  // the record, inside the page
  const ItemContent& content;
  uint32_t recordLength;
};

// Walks the loose items from `from` (0: the first one) in page batches,
// decoding each. Batch() can be called again after the end (110) to pick up
// items appended since, which is how --follow keeps reading.
class ItemWalk {
 public:
  ItemWalk(TsHandle* handle, uint64_t from, const HeaderView& view, uint32_t pageSize = 1 << 20);
  ~ItemWalk();
  ItemWalk(const ItemWalk&) = delete;
  ItemWalk& operator=(const ItemWalk&) = delete;

  // Reads the next batch and visits its items until visit returns false:
  // 0 after a batch, 110 at the end of the items, or the result that stopped
  // the walk (171 for a record that does not decode or whose trailer does
  // not repeat its head; the offset is then that record's).
  uint32_t Batch(const std::function<bool(const WalkedItem&)>& visit);
  // Where the next item is expected: after a failure, the offset of the
  // record that failed (the first loose item when none was read).
  uint64_t offset() const { return offset_; }
  uint64_t items() const { return items_; }
  bool stopped() const { return stopped_; }

 private:
  TsHandle* handle_;
  uint64_t from_;
  uint64_t offset_;
  uint64_t items_ = 0;
  bool started_ = false;
  bool stopped_ = false;
  PageCursor cursor_{};
};

// Whether a record's trailer (for the types that have one) repeats its head,
// read from the record's own bytes: true for the types without one.
bool TrailerRepeatsHead(const ItemBuffer& record);

// The items of one snapshot through its cursor, each record copied: 0, or
// the result that stopped the cursor. 171 also when a page holds another
// number of items than its header records (*page: that page's offset), or
// the snapshot other numbers of pages or items than its header records.
uint32_t SnapshotItems(TsHandle* handle, const SnapshotPosition& position, std::vector<std::vector<uint8_t>>* out,
                       uint64_t* page = nullptr);

// Where the snapshot after `last` starts, or the first one (at the data
// start) while `last` is still zero: the offset a damaged snapshot that
// the readers refused to read is reported at.
inline uint64_t SnapshotAfter(const SnapshotPosition& last, uint64_t dataStart) {
  return last.offset == 0 ? dataStart : last.offset + sizeof(SnapshotHeader) + last.header.payloadLength;
}

}  // namespace zvts
