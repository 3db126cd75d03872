#include "read/page_batch.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "format/byte_codec.h"
#include "format/item_decode.h"
#include "read/loose_items.h"
#include "read/record_read.h"
#include "read/record_walker.h"

namespace zv::trans {
namespace {

constexpr uint32_t kOffsetTableStep = 4096;

// A record indexed at `offset` lies whole inside the filled bytes.
bool IndexedRecordFits(const PageCursor& cursor, uint64_t offset) {
  if (offset > cursor.filled || cursor.filled - offset < ItemHead::kSize) return false;
  return RecordLength(HeadOf(cursor.buffer + offset)) <= cursor.filled - offset;
}

// The index a caller's cursor carries: the offset table inside its
// capacity and, when it holds entries, its last one a whole record inside
// the filled bytes.
bool IndexFits(const PageCursor& cursor) {
  if (cursor.offsetTableLength > cursor.offsetTableCapacity ||
      uint64_t{cursor.entryCount} * 8 != cursor.offsetTableLength) {
    return false;
  }
  return cursor.entryCount == 0 || IndexedRecordFits(cursor, cursor.lastEntryOffset);
}

// The cursor a caller hands in, before anything of it is used: its
// buffers, the filled bytes inside the buffer, and its index inside its
// table. 102 otherwise.
uint32_t CheckCursor(const PageCursor* cursor) {
  if (cursor == nullptr || cursor->buffer == nullptr || cursor->bufferCapacity == 0 ||
      cursor->offsetTable == nullptr || cursor->offsetTableCapacity == 0 ||
      cursor->filled > cursor->bufferCapacity || !IndexFits(*cursor)) {
    return ZVTS_INVALID_ARGUMENT;
  }
  return ZVTS_OK;
}

void ResetIndex(PageCursor& cursor) {
  cursor.restart = 1;
  cursor.entryCount = 0;
  cursor.iterator = 0;
  cursor.lastEntryOffset = 0;
  cursor.offsetTableLength = 0;
}

// One batch being read into a copy of the caller's cursor. The buffers it
// grows into are its own until KeepIn() hands them to the cursor (freeing
// the ones they replace); a batch that is dropped instead frees them, so
// the caller's cursor and buffers stay as they were.
class Batch {
 public:
  explicit Batch(const PageCursor& cursor) : given_(cursor), work_(cursor) {}
  ~Batch() { FreeGrown(); }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  PageCursor& cursor() { return work_; }

  // Replaces the buffer by one of n bytes holding its filled bytes.
  uint32_t GrowBuffer(uint64_t n) {
    if (n > UINT32_MAX) return ZVTS_OUT_OF_MEMORY;
    auto* grown = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(n)));
    if (grown == nullptr) return ZVTS_OUT_OF_MEMORY;
    std::memcpy(grown, work_.buffer, static_cast<size_t>(work_.filled));
    if (work_.buffer != given_.buffer) std::free(work_.buffer);
    work_.buffer = grown;
    work_.bufferCapacity = static_cast<uint32_t>(n);
    return ZVTS_OK;
  }

  // Replaces the offset table by one of `capacity` bytes holding its entries.
  uint32_t GrowTable(uint64_t capacity) {
    if (capacity > UINT32_MAX) return ZVTS_OUT_OF_MEMORY;
    auto* grown = static_cast<uint64_t*>(std::malloc(static_cast<size_t>(capacity)));
    if (grown == nullptr) return ZVTS_OUT_OF_MEMORY;
    std::memcpy(grown, work_.offsetTable, work_.offsetTableLength);
    if (work_.offsetTable != given_.offsetTable) std::free(work_.offsetTable);
    work_.offsetTable = grown;
    work_.offsetTableCapacity = static_cast<uint32_t>(capacity);
    return ZVTS_OK;
  }

  // The batch becomes the cursor's.
  void KeepIn(PageCursor& cursor) {
    if (work_.buffer != given_.buffer) std::free(given_.buffer);
    if (work_.offsetTable != given_.offsetTable) std::free(given_.offsetTable);
    cursor = work_;
    given_ = work_;
  }

 private:
  void FreeGrown() {
    if (work_.buffer != given_.buffer) std::free(work_.buffer);
    if (work_.offsetTable != given_.offsetTable) std::free(work_.offsetTable);
  }

  PageCursor given_;  // the cursor as the caller gave it
  PageCursor work_;   // the batch being read
};

// Indexes every whole record of the filled bytes from buffer offset 0, up
// to the first that is cut at the end or has a head of kind 0: 0 or 116.
// The walk keeps its figures in locals and stores them in the cursor once
// (a store through the offset table could alias any cursor field), and
// grows the table only when a whole step of it is used up.
uint32_t IndexRecords(Batch& batch) {
  PageCursor& cursor = batch.cursor();
  const uint8_t* bytes = cursor.buffer;
  const uint64_t filled = cursor.filled;
  uint64_t* table = cursor.offsetTable;
  uint64_t room = cursor.offsetTableCapacity / 8;
  uint64_t count = 0;
  uint64_t last = 0;
  uint64_t at = 0;
  uint32_t rc = ZVTS_OK;
  while (filled - at >= ItemHead::kSize) {
    const ItemHead head = HeadOf(bytes + at);
    const uint64_t length = RecordLength(head);
    if (BareKind(head.kind) == 0 || length > filled - at) break;
    if (count == room) {
      cursor.offsetTableLength = static_cast<uint32_t>(count * 8);
      if ((rc = batch.GrowTable(count * 8 + kOffsetTableStep)) != ZVTS_OK) break;
      table = cursor.offsetTable;
      room = cursor.offsetTableCapacity / 8;
    }
    table[count++] = at;
    last = at;
    at += length;
  }
  cursor.entryCount = static_cast<uint32_t>(count);
  cursor.offsetTableLength = static_cast<uint32_t>(count * 8);
  cursor.lastEntryOffset = last;
  return rc;
}

// Reads from filePosition + filled into the buffer, makes sure its first
// record is whole (growing the buffer to a record larger than it) and
// indexes every whole record: 0; 110 when there is nothing more to read;
// 218 when the file ends inside the first record; 171 for a bad head.
uint32_t Fill(TsHandle& handle, ReadLock& lock, Batch& batch) {
  PageCursor& cursor = batch.cursor();
  if (const uint32_t rc = lock.Cover(cursor.filePosition, cursor.bufferCapacity); rc != ZVTS_OK) return rc;
  const uint64_t readAt = cursor.filePosition + cursor.filled;
  const auto room = static_cast<uint32_t>(cursor.bufferCapacity - cursor.filled);
  int64_t got = 0;
  if (room > 0) {
    got = handle.file.ReadAt(readAt, cursor.buffer + cursor.filled, room);
    if (got < 0) return handle.file.last_os_error();
  }
  const bool reachedEnd = static_cast<uint64_t>(got) < room;
  cursor.filled += static_cast<uint64_t>(got);
  if (cursor.filled == 0) return ZVTS_END_OF_DATA;
  if (cursor.filled < ItemHead::kSize) return ZVTS_TRUNCATED_RECORD;
  const ItemHead first = HeadOf(cursor.buffer);
  if (BareKind(first.kind) == 0) return ZVTS_MALFORMED;
  const uint64_t firstLength = RecordLength(first);
  if (firstLength > cursor.filled) {
    if (reachedEnd) return ZVTS_TRUNCATED_RECORD;
    // A record larger than the buffer: it must lie inside the file before
    // the buffer grows to it.
    uint64_t size = 0;
    if (!handle.file.Size(&size)) return handle.file.last_os_error();
    if (cursor.filePosition > size || firstLength > size - cursor.filePosition) return ZVTS_TRUNCATED_RECORD;
    if (firstLength > cursor.bufferCapacity) {
      if (const uint32_t rc = batch.GrowBuffer(firstLength); rc != ZVTS_OK) return rc;
    }
    const uint64_t rest = firstLength - cursor.filled;
    const int64_t more =
        handle.file.ReadAt(cursor.filePosition + cursor.filled, cursor.buffer + cursor.filled, static_cast<uint32_t>(rest));
    if (more < 0) return handle.file.last_os_error();
    cursor.filled += static_cast<uint64_t>(more);
    if (static_cast<uint64_t>(more) != rest) return ZVTS_TRUNCATED_RECORD;
  }
  if (const uint32_t rc = IndexRecords(batch); rc != ZVTS_OK) return rc;
  cursor.filledCopy = static_cast<uint32_t>(cursor.filled);
  return ZVTS_OK;
}

// Reads one batch into the cursor: `read(lock, batch)` fills a copy of it,
// and a copy filled without lock that a rewrite may have moved is dropped
// and filled again under the shared lock. The cursor takes the batch of
// the last run, whatever its result (a batch at the end of the data keeps
// its position, so that the next one continues there); when the lock for
// the second run cannot be had, it keeps none.
template <typename Read>
uint32_t ReadBatch(TsHandle& handle, PageCursor& cursor, Read read) {
  ReadLock lock(handle);
  std::optional<Batch> batch;
  const uint32_t rc = lock.ReadSteadily(
      [&] {
        batch.emplace(cursor);
        return read(lock, *batch);
      },
      [&] { batch.reset(); });
  if (batch) batch->KeepIn(cursor);
  return WithUnlock(rc, lock);
}

// A batch that starts at `start`.
uint32_t FillFrom(TsHandle& handle, ReadLock& lock, uint64_t start, Batch& batch) {
  batch.cursor().filled = 0;
  batch.cursor().filePosition = start;
  return Fill(handle, lock, batch);
}

uint32_t FillFromFirst(TsHandle& handle, ReadLock& lock, Batch& batch) {
  uint64_t first = 0;
  if (const uint32_t rc = LocateFirst(handle, lock, &first, nullptr); rc != ZVTS_OK) return rc;
  return FillFrom(handle, lock, first, batch);
}

// A batch that starts after the record at `id`.
uint32_t FillAfter(TsHandle& handle, ReadLock& lock, uint64_t id, Batch& batch) {
  if (const uint32_t rc = lock.Cover(id, 0); rc != ZVTS_OK) return rc;
  uint64_t next = 0;
  // Batches end with 110 where a step ends with 111.
  if (const uint32_t rc = OffsetAfter(handle, id, ItemHead::kSize, &next); rc != ZVTS_OK) {
    return rc == ZVTS_NOT_FOUND ? ZVTS_END_OF_DATA : rc;
  }
  return FillFrom(handle, lock, next, batch);
}

uint32_t RecordLengthAt(const PageCursor& cursor, uint64_t offset) {
  return static_cast<uint32_t>(RecordLength(HeadOf(cursor.buffer + offset)));
}

}  // namespace

uint32_t StepPage(TsHandle* handle, uint64_t id, PageCursor* cursor) {
  if (const uint32_t rc = CheckCursor(cursor); rc != ZVTS_OK) return rc;
  if (handle == nullptr) return ZVTS_NO_HANDLE;
  ResetIndex(*cursor);
  return ReadBatch(*handle, *cursor, [&](ReadLock& lock, Batch& batch) {
    return id == 0 ? FillFromFirst(*handle, lock, batch) : FillFrom(*handle, lock, id, batch);
  });
}

uint32_t StepNextPage(TsHandle* handle, uint64_t id, PageCursor* cursor) {
  if (const uint32_t rc = CheckCursor(cursor); rc != ZVTS_OK) return rc;
  if (handle == nullptr) return ZVTS_NO_HANDLE;
  ResetIndex(*cursor);
  return ReadBatch(*handle, *cursor, [&](ReadLock& lock, Batch& batch) {
    return id == 0 ? FillFromFirst(*handle, lock, batch) : FillAfter(*handle, lock, id, batch);
  });
}

uint32_t StepBatch(TsHandle* handle, int32_t direction, PageCursor* cursor) {
  if (const uint32_t rc = CheckCursor(cursor); rc != ZVTS_OK) return rc;
  if (handle == nullptr) return ZVTS_NO_HANDLE;
  // A cursor that never held a batch has nothing to continue.
  if (direction != 0 || (cursor->filePosition == 0 && cursor->filled == 0)) {
    ResetIndex(*cursor);
    return ReadBatch(*handle, *cursor,
                     [&](ReadLock& lock, Batch& batch) { return FillFromFirst(*handle, lock, batch); });
  }
  // Continue: the bytes after the last whole record move to the front and
  // the next read follows them.
  const uint64_t kept = cursor->entryCount > 0
                            ? cursor->lastEntryOffset + RecordLengthAt(*cursor, cursor->lastEntryOffset)
                            : 0;
  const uint64_t carried = cursor->filled - std::min(kept, cursor->filled);
  std::memmove(cursor->buffer, cursor->buffer + kept, static_cast<size_t>(carried));
  cursor->filled = carried;
  cursor->filePosition += kept;
  ResetIndex(*cursor);
  return ReadBatch(*handle, *cursor, [&](ReadLock& lock, Batch& batch) { return Fill(*handle, lock, batch); });
}

namespace {

// A record a cursor indexes: its buffer offset, head and length.
struct Entry {
  uint64_t at = 0;
  ItemHead head;
  uint64_t length = 0;
};

// The entry after the one at the cursor's iterator (the first after a
// restart), which becomes the cursor's: 0; 111 when none is left; 102 for
// a cursor whose fields contradict its buffers (IndexFits) or an entry that
// is no whole record inside the filled bytes, the cursor then unmoved. The
// entry's head is read once, for the check and for the caller.
uint32_t NextEntry(PageCursor* cursor, Entry* entry) {
  if (cursor == nullptr || cursor->offsetTable == nullptr || cursor->buffer == nullptr ||
      cursor->filled > cursor->bufferCapacity || !IndexFits(*cursor) || cursor->iterator % 8 != 0) {
    return ZVTS_INVALID_ARGUMENT;
  }
  uint64_t iterator = 0;
  if (cursor->restart != 0) {
    if (cursor->entryCount == 0) return ZVTS_NOT_FOUND;
  } else if (cursor->iterator + 8 < cursor->offsetTableLength) {
    iterator = cursor->iterator + 8;
  } else {
    return ZVTS_NOT_FOUND;
  }
  // The cursor moves on only to an entry that is a whole record.
  const uint64_t at = cursor->offsetTable[iterator / 8];
  if (at > cursor->filled || cursor->filled - at < ItemHead::kSize) return ZVTS_INVALID_ARGUMENT;
  entry->at = at;
  entry->head = HeadOf(cursor->buffer + at);
  entry->length = RecordLength(entry->head);
  if (entry->length > cursor->filled - at) return ZVTS_INVALID_ARGUMENT;
  if (cursor->restart != 0) cursor->restart = 0;
  cursor->iterator = iterator;
  return ZVTS_OK;
}

}  // namespace

uint32_t GetNext(PageCursor* cursor, uint8_t** buffer, uint64_t* offset, uint32_t* recordLength) {
  if (buffer == nullptr || offset == nullptr || recordLength == nullptr) return ZVTS_INVALID_ARGUMENT;
  Entry entry;
  if (const uint32_t rc = NextEntry(cursor, &entry); rc != ZVTS_OK) return rc;
  *buffer = cursor->buffer;
  *offset = entry.at;
  *recordLength = static_cast<uint32_t>(entry.length);
  return ZVTS_OK;
}

uint32_t GetNextItem(PageCursor* cursor, ItemBuffer* buffer) {
  if (buffer == nullptr) return ZVTS_INVALID_ARGUMENT;
  Entry entry;
  if (const uint32_t rc = NextEntry(cursor, &entry); rc != ZVTS_OK) return rc;
  buffer->record = cursor->buffer + entry.at;
  buffer->recordBorrowed = 1;
  buffer->available = static_cast<uint32_t>(entry.length);
  buffer->id = cursor->filePosition + entry.at;
  buffer->payloadLength = entry.head.payloadLength;
  buffer->entiretyType = entry.head.entiretyType;
  buffer->kind = entry.head.kind;
  buffer->length = entry.head.payloadLength;
  return ZVTS_OK;
}

uint32_t GetItems(PageCursor* cursor, uint8_t** buffer, uint64_t* zero, uint32_t* end, uint32_t* count) {
  if (CheckCursor(cursor) != ZVTS_OK || buffer == nullptr || zero == nullptr || end == nullptr || count == nullptr) {
    return ZVTS_INVALID_ARGUMENT;
  }
  *zero = 0;
  *buffer = cursor->buffer;
  *count = cursor->entryCount;
  *end = cursor->entryCount > 0
             ? static_cast<uint32_t>(cursor->lastEntryOffset + RecordLengthAt(*cursor, cursor->lastEntryOffset))
             : 0;
  return cursor->entryCount > 0 ? ZVTS_OK : ZVTS_NOT_FOUND;
}

}  // namespace zv::trans
