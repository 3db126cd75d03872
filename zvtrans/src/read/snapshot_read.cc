/*
 * Reads snapshots in two layers: look-ups that fill a SnapshotPosition from a stored header, and a
 * cursor that loads one page at a time and hands out records inside it. A position carries the
 * offset and payload length from which the next snapshot and the end of its pages are computed.
 * ReadPage copies or expands a page into pageData, and ReturnItem points the caller's ItemBuffer
 * into that memory, so an item stays readable only until another page is loaded or the cursor is
 * freed. SnapshotCursorFirst or SnapshotCursorLast must load a page before SnapshotCursorNext can
 * continue from it.
 */
#include "read/snapshot_read.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "base/heap_copy.h"
#include "compress/compressor.h"
#include "file/schema_chain.h"
#include "format/byte_codec.h"
#include "format/snapshot_format.h"
#include "lock/handle_lock.h"
#include "read/record_walker.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

// zlib never expands more than 1032:1; a larger recorded raw length is damage.
constexpr uint64_t kMaxExpansion = 1032;

uint64_t SnapshotStart(const TsHandle& handle, uint64_t offset) {
  return offset != 0 ? offset : handle.header->DataStart();
}

// Reads the snapshot header at offset (0: the first) under the caller's lock.
uint32_t ReadHeaderAt(TsHandle& handle, uint64_t offset, SnapshotPosition* position) {
  const uint64_t at = SnapshotStart(handle, offset);
  uint64_t size = 0;
  if (!handle.file.Size(&size)) return handle.last_os_error();
  if (at >= size) return ZVTS_NOT_FOUND;
  uint8_t bytes[SnapshotHeader::kSize];
  const int64_t got = handle.file.ReadAt(at, bytes, sizeof bytes);
  if (got < 0) return handle.last_os_error();
  if (got == 0) return ZVTS_NOT_FOUND;
  SnapshotHeader header;
  if (got != sizeof bytes || !Decode(std::span<const uint8_t>(bytes, sizeof bytes), &header)) {
    return ZVTS_TRUNCATED_RECORD;
  }
  // The header must be followed by its whole payload within the file: with size 1000 and the
  // header ending at 400, a payloadLength of 601 is refused.
  if (at + SnapshotHeader::kSize + header.payloadLength > size) return ZVTS_TRUNCATED_RECORD;
  // The caller's position is written only from here on, so a failed read leaves it at the snapshot
  // it named before.
  std::memset(position, 0, sizeof *position);
  position->header = PublicHeader(header);
  position->offset = at;
  return ZVTS_OK;
}

// The file's snapshot count, refreshed from disk, with the data start the
// snapshots begin at. Only the count is read: a damaged later snapshot
// leaves every whole one before it readable.
uint32_t SnapshotCount(TsHandle& handle, uint32_t* count) {
  if (const uint32_t rc = RefreshDataStart(handle); rc != ZVTS_OK) return rc;
  if (const uint32_t rc = RefreshSnapshotCount(handle); rc != ZVTS_OK) return rc;
  *count = handle.header->statistics.body.snapshotCount;
  return ZVTS_OK;
}

uint32_t Usable(TsHandle* handle, const void* out) {
  if (out == nullptr) return ZVTS_INVALID_ARGUMENT;
  if (handle == nullptr) return ZVTS_NO_HANDLE;
  if (handle->header == nullptr || handle->header->empty()) return ZVTS_INVALID_ARGUMENT;
  return ZVTS_OK;
}

}  // namespace

uint32_t ReadFirstSnapshot(TsHandle* handle, SnapshotPosition* position) {
  if (const uint32_t rc = Usable(handle, position); rc != ZVTS_OK) return rc;
  HandleLock lock(*handle, false);
  if (lock.result() != ZVTS_OK) return lock.result();
  uint32_t count = 0;
  if (const uint32_t rc = SnapshotCount(*handle, &count); rc != ZVTS_OK) return rc;
  if (count == 0) return ZVTS_NOT_FOUND;
  const uint32_t rc = ReadHeaderAt(*handle, 0, position);
  return rc != ZVTS_OK ? rc : lock.Release();
}

uint32_t ReadNextSnapshot(TsHandle* handle, SnapshotPosition* position) {
  if (const uint32_t rc = Usable(handle, position); rc != ZVTS_OK) return rc;
  HandleLock lock(*handle, false);
  if (lock.result() != ZVTS_OK) return lock.result();
  uint32_t count = 0;
  if (const uint32_t rc = SnapshotCount(*handle, &count); rc != ZVTS_OK) return rc;
  // Sequence numbers are taken to run from 1 up to the count, so with a count of 3 a position at
  // snapshot 3 ends here without a header read.
  if (position->header.sequenceNumber >= count) return ZVTS_NOT_FOUND;
  const uint64_t next = SnapshotStart(*handle, position->offset) + SnapshotHeader::kSize + position->header.payloadLength;
  const uint32_t rc = ReadHeaderAt(*handle, next, position);
  return rc != ZVTS_OK ? rc : lock.Release();
}

// The snapshot count is not consulted: the offset alone decides, with 111 at or past the end of
// the file and 218 when no whole header decodes there.
uint32_t ReadSnapshotAt(TsHandle* handle, uint64_t offset, SnapshotPosition* position) {
  if (const uint32_t rc = Usable(handle, position); rc != ZVTS_OK) return rc;
  HandleLock lock(*handle, false);
  if (lock.result() != ZVTS_OK) return lock.result();
  const uint32_t rc = ReadHeaderAt(*handle, offset, position);
  return rc != ZVTS_OK ? rc : lock.Release();
}

uint32_t ReadSnapshotBySequence(TsHandle* handle, int32_t sequenceNumber, SnapshotPosition* position) {
  if (const uint32_t rc = Usable(handle, position); rc != ZVTS_OK) return rc;
  if (sequenceNumber < 1) return ZVTS_INVALID_ARGUMENT;
  HandleLock lock(*handle, false);
  if (lock.result() != ZVTS_OK) return lock.result();
  uint32_t count = 0;
  if (const uint32_t rc = SnapshotCount(*handle, &count); rc != ZVTS_OK) return rc;
  uint64_t at = 0;
  // Headers are chained from the first by their payload lengths, at most count of them, so the
  // cost grows with the snapshot's place in the file. position is overwritten at each step, and
  // after a 111 it holds the last header looked at, if there was one.
  for (uint32_t seen = 0; seen < count; ++seen) {
    if (const uint32_t rc = ReadHeaderAt(*handle, at, position); rc != ZVTS_OK) return rc;
    if (position->header.sequenceNumber == static_cast<uint32_t>(sequenceNumber)) return lock.Release();
    at = position->offset + SnapshotHeader::kSize + position->header.payloadLength;
  }
  return ZVTS_NOT_FOUND;
}

uint32_t SnapshotContent(const SnapshotPosition* position, ItemContent* content) {
  if (position == nullptr || content == nullptr) return ZVTS_INVALID_ARGUMENT;
  // An earlier directoryName in content is dropped here, not freed, so its owner must have
  // released it before the call.
  std::memset(content, 0, sizeof *content);
  const SnapshotHeader& h = StoredHeader(position->header);
  content->id = position->offset;
  content->payloadLength = h.payloadLength;
  content->entiretyType = h.reserved0;
  content->flags = h.reserved1;
  content->fieldCount = h.pageCount;
  content->counter1 = h.itemCount;
  content->reserved1[0] = h.sequenceNumber;
  content->ticks = h.created;
  // A snapshot without a name has no directoryName.
  const std::string_view name(position->header.name, strnlen(position->header.name, sizeof position->header.name));
  if (!name.empty()) content->directoryName = HeapCopyOrThrow(name);
  return ZVTS_OK;
}

// ---- Cursors ---------------------------------------------------------------

namespace {

// A pageSize of 0 in options becomes the minimum, not the default; only a null options pointer
// selects the default.
uint32_t PageSizeOf(const SnapshotOptions* options) {
  return options == nullptr ? kDefaultPageSize : std::max(options->pageSize, kMinPageSize);
}

// Makes *buffer hold at least n bytes (its contents need not be kept).
bool Reserve(uint8_t** buffer, uint32_t* capacity, uint64_t n) {
  if (n <= *capacity) return true;
  if (n > UINT32_MAX) return false;
  // The new block is obtained before the old one is freed, so a failed allocation leaves *buffer
  // and *capacity as they were. Growth invalidates pointers into the old block, which for pageData
  // includes records already handed to an ItemBuffer.
  auto* grown = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(n)));
  if (grown == nullptr) return false;
  std::free(*buffer);
  *buffer = grown;
  *capacity = static_cast<uint32_t>(n);
  return true;
}

uint64_t SnapshotEnd(const SnapshotCursor& cursor) {
  return SnapshotStart(*cursor.file, cursor.position->offset) + SnapshotHeader::kSize +
         cursor.position->header.payloadLength;
}

uint64_t FirstPage(const SnapshotCursor& cursor) {
  return SnapshotStart(*cursor.file, cursor.position->offset) + SnapshotHeader::kSize;
}

// The page header at `at`, which must lie inside the snapshot with its
// stored bytes: 0, 111 at the snapshot's end, 218 otherwise.
uint32_t ReadPageHeader(SnapshotCursor& cursor, uint64_t at, PageHeader* page) {
  const uint64_t end = SnapshotEnd(cursor);
  // Testing at against end first keeps the unsigned subtractions below from wrapping.
  if (at >= end) return ZVTS_NOT_FOUND;
  if (end - at < PageHeader::kSize) return ZVTS_TRUNCATED_RECORD;
  uint8_t bytes[PageHeader::kSize];
  const int64_t got = cursor.file->file.ReadAt(at, bytes, sizeof bytes);
  if (got < 0) return cursor.file->last_os_error();
  if (got != sizeof bytes || !Decode(std::span<const uint8_t>(bytes, sizeof bytes), page)) {
    return got == 0 ? ZVTS_NOT_FOUND : ZVTS_TRUNCATED_RECORD;
  }
  // Comparing with what remains avoids adding storedLength to an offset: if 100 bytes follow the
  // page header, a storedLength of 100 passes and 101 gives 218.
  return uint64_t{page->storedLength} > end - at - PageHeader::kSize ? ZVTS_TRUNCATED_RECORD : ZVTS_OK;
}

// Reads the page at `at` and produces its records in pageData.
uint32_t ReadPage(SnapshotCursor& cursor, uint64_t at) {
  PageHeader page;
  if (const uint32_t rc = ReadPageHeader(cursor, at, &page); rc != ZVTS_OK) return rc;
  // The page header is read again together with its data, so pageBuffer holds the page as stored
  // and the data starts kSize bytes in. The sum is 64-bit because a storedLength near the 32-bit
  // limit would wrap, and Reserve refuses totals over UINT32_MAX.
  const uint64_t stored = uint64_t{page.storedLength} + PageHeader::kSize;
  if (!Reserve(&cursor.pageBuffer, &cursor.pageBufferCapacity, stored)) return ZVTS_OUT_OF_MEMORY;
  const int64_t got = cursor.file->file.ReadAt(at, cursor.pageBuffer, static_cast<uint32_t>(stored));
  if (got < 0) return cursor.file->last_os_error();
  if (static_cast<uint64_t>(got) != stored) return ZVTS_TRUNCATED_RECORD;
  cursor.pageBufferFilled = static_cast<uint32_t>(stored);
  const uint8_t* bytes = cursor.pageBuffer + PageHeader::kSize;
  uint32_t length = page.storedLength;
  if ((page.pageFlags & PageHeader::kCompressed) != 0) {
    CompressedBlockHeader block;
    // The order of these conditions matters: the size test lets Decode see a full block header,
    // and the lengths it decodes feed the next two. Ten compressed bytes may claim at most 10320
    // raw ones; 10321 fails before anything is allocated for them.
    if (page.storedLength <= CompressedBlockHeader::kSize ||
        !Decode(std::span<const uint8_t>(bytes, CompressedBlockHeader::kSize), &block) ||
        uint64_t{block.compressedLength} + CompressedBlockHeader::kSize != page.storedLength ||
        uint64_t{block.rawLength} > uint64_t{block.compressedLength} * kMaxExpansion) {
      return ZVTS_DECOMPRESSION_FAILED;
    }
    // The block's own length must be the page's before the raw length it
    // bounds decides an allocation. Reading compressed pages works without a
    // transaction cache.
    if (!CompressorBound()) BindDefaultCompressor();
    if (!Reserve(&cursor.pageData, &cursor.pageDataCapacity, std::max<uint32_t>(block.rawLength, 1))) {
      return ZVTS_OUT_OF_MEMORY;
    }
    if (!ExpandPage(cursor.pageData, cursor.pageDataCapacity, bytes, page.storedLength, &length)) {
      return ZVTS_DECOMPRESSION_FAILED;
    }
  } else {
    if (!Reserve(&cursor.pageData, &cursor.pageDataCapacity, std::max<uint32_t>(length, 1))) {
      return ZVTS_OUT_OF_MEMORY;
    }
    std::memcpy(cursor.pageData, bytes, length);
  }
  // length now counts the usable bytes in pageData, whereas pageHeader keeps storedLength, the
  // size in the file. SnapshotCursorNext needs both: the first to see that the page is used up,
  // the second to find the next page.
  cursor.readPosition = at;
  cursor.pageDataOffset = at;
  cursor.pageDataLength = length;
  cursor.pageHeader = SnapshotPageHeader{page.storedLength, page.reserved, page.pageFlags, page.itemCount};
  return ZVTS_OK;
}

// The record at `offset` of the page data: its length, or 111 past the
// data, 218 (171 for a kind-0 head) when it does not fit.
uint32_t RecordAt(const SnapshotCursor& cursor, uint32_t offset, ItemHead* head, uint64_t* length) {
  if (offset >= cursor.pageDataLength) return ZVTS_NOT_FOUND;
  const uint32_t left = cursor.pageDataLength - offset;
  if (left < ItemHead::kSize) return ZVTS_TRUNCATED_RECORD;
  const uint8_t* at = cursor.pageData + offset;
  *head = HeadOf(at);
  if (const uint32_t rc = CheckHead(*head, left); rc != ZVTS_OK) return rc;
  *length = RecordLength(*head);
  return ZVTS_OK;
}

// The buffer borrows the record from pageData instead of copying it, and recordBorrowed marks that
// the memory belongs to the cursor. id is an offset within the page, not in the file, so ids
// repeat from page to page and mean something only with the page now loaded. A record at 40 of
// length 60 sets itemOffset to 40 and nextItemOffset to 100.
uint32_t ReturnItem(SnapshotCursor& cursor, uint32_t offset, ItemBuffer* buffer) {
  ItemHead head;
  uint64_t length = 0;
  if (const uint32_t rc = RecordAt(cursor, offset, &head, &length); rc != ZVTS_OK) return rc;
  buffer->payloadLength = head.payloadLength;
  buffer->entiretyType = head.entiretyType;
  buffer->kind = head.kind;
  buffer->record = cursor.pageData + offset;
  buffer->recordBorrowed = 1;
  buffer->available = cursor.pageDataCapacity - offset;
  buffer->id = offset;
  buffer->length = head.payloadLength;
  cursor.itemOffset = offset;
  cursor.nextItemOffset = offset + static_cast<uint32_t>(length);
  return ZVTS_OK;
}

uint32_t CursorUsable(SnapshotCursor* cursor, ItemBuffer* buffer) {
  if (cursor == nullptr || cursor->position == nullptr || cursor->pageBuffer == nullptr ||
      cursor->pageData == nullptr || cursor->pageBufferCapacity == 0 || cursor->pageDataCapacity == 0 ||
      buffer == nullptr) {
    return ZVTS_INVALID_ARGUMENT;
  }
  if (cursor->file == nullptr) return ZVTS_NO_HANDLE;
  return ZVTS_OK;
}

// Runs body with the handle locked shared and calls Release only if it succeeds: an error from
// body takes precedence, and an unlock error is reported only after a successful read.
template <class Body>
uint32_t UnderSharedLock(SnapshotCursor* cursor, ItemBuffer* buffer, Body&& body) {
  if (const uint32_t rc = CursorUsable(cursor, buffer); rc != ZVTS_OK) return rc;
  HandleLock lock(*cursor->file, false);
  if (lock.result() != ZVTS_OK) return lock.result();
  const uint32_t rc = body(*cursor);
  return rc != ZVTS_OK ? rc : lock.Release();
}

}  // namespace

// Loads the first page wherever the cursor stands, so it also serves to rewind. A page without
// records ends in 111 from RecordAt.
uint32_t SnapshotCursorFirst(SnapshotCursor* cursor, ItemBuffer* buffer) {
  return UnderSharedLock(cursor, buffer, [&](SnapshotCursor& c) {
    if (const uint32_t rc = ReadPage(c, FirstPage(c)); rc != ZVTS_OK) return rc;
    return ReturnItem(c, 0, buffer);
  });
}

// The next record inside the page the cursor holds needs no file access and
// so no lock; only reading the next page takes the shared lock.
uint32_t SnapshotCursorNext(SnapshotCursor* cursor, ItemBuffer* buffer) {
  if (const uint32_t rc = CursorUsable(cursor, buffer); rc != ZVTS_OK) return rc;
  SnapshotCursor& c = *cursor;
  uint64_t next = c.nextItemOffset;
  // An id other than the cursor's current item means the caller chose where to continue from, so
  // the step is measured from that record: with id 40 and a length of 60, next is 100. The id must
  // be the start of a record in the loaded page, as a head is decoded there.
  if (buffer->id != c.itemOffset) {
    ItemHead head;
    uint64_t length = 0;
    if (buffer->id > UINT32_MAX) return ZVTS_INVALID_ARGUMENT;
    if (const uint32_t rc = RecordAt(c, static_cast<uint32_t>(buffer->id), &head, &length); rc != ZVTS_OK) return rc;
    next = buffer->id + length;
  }
  if (next < c.pageDataLength) return ReturnItem(c, static_cast<uint32_t>(next), buffer);
  return UnderSharedLock(cursor, buffer, [&](SnapshotCursor& locked) {
    const uint64_t nextPage = locked.pageDataOffset + PageHeader::kSize + locked.pageHeader.storedLength;
    if (nextPage >= SnapshotEnd(locked)) return static_cast<uint32_t>(ZVTS_NOT_FOUND);
    if (const uint32_t rc = ReadPage(locked, nextPage); rc != ZVTS_OK) return rc;
    return ReturnItem(locked, 0, buffer);
  });
}

uint32_t SnapshotCursorLast(SnapshotCursor* cursor, ItemBuffer* buffer) {
  return UnderSharedLock(cursor, buffer, [&](SnapshotCursor& c) {
    uint64_t at = FirstPage(c);
    const uint32_t pages = c.position->header.pageCount;
    // Page headers give the distance to the next page, so pages before the last are skipped
    // without loading their data: with pageCount 3, two headers are read and at ends on the third
    // page. Running out of pages earlier contradicts pageCount, hence 218 instead of 111.
    for (uint32_t i = 1; i < pages; ++i) {
      PageHeader page;
      if (const uint32_t rc = ReadPageHeader(c, at, &page); rc != ZVTS_OK) {
        return rc == ZVTS_NOT_FOUND ? static_cast<uint32_t>(ZVTS_TRUNCATED_RECORD) : rc;
      }
      at += PageHeader::kSize + page.storedLength;
    }
    if (const uint32_t rc = ReadPage(c, at); rc != ZVTS_OK) return rc;
    uint32_t offset = 0;
    // Records can only be found forwards from the page's start, and the last is the one whose end
    // reaches pageDataLength. RecordAt has bounded length by the page, so the cast loses nothing.
    for (;;) {
      ItemHead head;
      uint64_t length = 0;
      if (const uint32_t rc = RecordAt(c, offset, &head, &length); rc != ZVTS_OK) return rc;
      if (offset + length >= c.pageDataLength) return ReturnItem(c, offset, buffer);
      offset += static_cast<uint32_t>(length);
    }
  });
}

// Also frees a cursor that was only partly built, since deleting or freeing a null pointer does
// nothing. The handle is left alone, and an ItemBuffer still borrowing a record from pageData
// dangles afterwards.
void FreeSnapshotCursor(SnapshotCursor** reference) {
  if (reference == nullptr || *reference == nullptr) return;
  SnapshotCursor* cursor = *reference;
  delete cursor->position;
  std::free(cursor->pageBuffer);
  std::free(cursor->pageData);
  delete cursor;
  *reference = nullptr;
}

// The position is copied, so the caller's may go away, but the handle is only pointed to and must
// outlive the cursor's use.
SnapshotCursor* AllocSnapshotCursor(TsHandle* handle, const SnapshotPosition* position, const SnapshotOptions* options) {
  if (position == nullptr) return nullptr;
  const uint32_t pageSize = PageSizeOf(options);
  auto* cursor = new (std::nothrow) SnapshotCursor{};
  if (cursor == nullptr) return nullptr;
  cursor->file = handle;
  cursor->position = new (std::nothrow) SnapshotPosition(*position);
  cursor->pageBuffer = static_cast<uint8_t*>(std::malloc(pageSize));
  cursor->pageData = static_cast<uint8_t*>(std::malloc(pageSize));
  if (cursor->position == nullptr || cursor->pageBuffer == nullptr || cursor->pageData == nullptr) {
    FreeSnapshotCursor(&cursor);
    return nullptr;
  }
  cursor->pageBufferCapacity = pageSize;
  cursor->pageDataCapacity = pageSize;
  return cursor;
}

uint64_t SnapshotCursorOffset(const SnapshotCursor* cursor) {
  return cursor != nullptr && cursor->position != nullptr ? cursor->position->offset : 0;
}

}  // namespace zv::trans
