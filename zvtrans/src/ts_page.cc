// Reading loose items in page-sized batches: filling a cursor's buffer with
// whole records from the file, indexing them, and handing them out.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "byte_codec.h"
#include "export_guard.h"
#include "item_decode.h"
#include "reader_failures.h"
#include "record_walker.h"
#include "step_reader.h"

namespace zv::trans {
namespace {

constexpr uint32_t kOffsetTableStep = 4096;

uint32_t CheckCursor(const PageCursor* cursor) {
  if (cursor == nullptr || cursor->buffer == nullptr || cursor->bufferCapacity == 0 ||
      cursor->offsetTable == nullptr || cursor->offsetTableCapacity == 0) {
    return ZVTS_INVALID_ARGUMENT;
  }
  return ZVTS_OK;
}

// Leaves filled, filePosition and the buffer alone, since StepBatch still needs them. restart
// makes the next NextEntry return entry 0 instead of stepping past it.
void ResetIndex(PageCursor& cursor) {
  cursor.restart = 1;
  cursor.entryCount = 0;
  cursor.iterator = 0;
  cursor.lastEntryOffset = 0;
  cursor.offsetTableLength = 0;
}

// Replaces the cursor's buffer by one of n bytes holding its filled bytes.
uint32_t GrowBuffer(PageCursor& cursor, uint64_t n) {
  if (n > UINT32_MAX) return ZVTS_OUT_OF_MEMORY;
  auto* grown = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(n)));
  if (grown == nullptr) return ZVTS_OUT_OF_MEMORY;
  std::memcpy(grown, cursor.buffer, static_cast<size_t>(cursor.filled));
  // The buffer has to come from malloc, and record pointers handed out from the old one end here.
  std::free(cursor.buffer);
  cursor.buffer = grown;
  cursor.bufferCapacity = static_cast<uint32_t>(n);
  return ZVTS_OK;
}

uint32_t AppendEntry(PageCursor& cursor, uint64_t offset) {
  // Widened to 64 bits so that the sum cannot wrap. With a full table of 4096 bytes (512 entries),
  // the next entry needs 4104, and the table grows to 512 * 8 + 4096 = 8192 bytes.
  if (uint64_t{cursor.offsetTableLength} + 8 > cursor.offsetTableCapacity) {
    const uint64_t capacity = uint64_t{cursor.entryCount} * 8 + kOffsetTableStep;
    if (capacity > UINT32_MAX) return ZVTS_OUT_OF_MEMORY;
    auto* grown = static_cast<uint64_t*>(std::malloc(static_cast<size_t>(capacity)));
    if (grown == nullptr) return ZVTS_OUT_OF_MEMORY;
    std::memcpy(grown, cursor.offsetTable, cursor.offsetTableLength);
    std::free(cursor.offsetTable);
    cursor.offsetTable = grown;
    cursor.offsetTableCapacity = static_cast<uint32_t>(capacity);
  }
  cursor.offsetTable[cursor.entryCount] = offset;
  ++cursor.entryCount;
  cursor.offsetTableLength += 8;
  cursor.lastEntryOffset = offset;
  return ZVTS_OK;
}

// Reads from filePosition + filled into the buffer, makes sure its first
// record is whole (growing the buffer to a record larger than it) and
// indexes every whole record: 0; 110 when there is nothing more to read;
// 218 when the file ends inside the first record; 171 for a bad head.
uint32_t Fill(TsHandle& handle, ReadLock& lock, PageCursor& cursor) {
  if (const uint32_t rc = lock.Cover(cursor.filePosition, cursor.bufferCapacity); rc != ZVTS_OK) return rc;
  // filled counts the bytes StepBatch carried over; they already hold the file from filePosition
  // on, so reading goes on behind them.
  const uint64_t readAt = cursor.filePosition + cursor.filled;
  const auto room = static_cast<uint32_t>(cursor.bufferCapacity - cursor.filled);
  int64_t got = 0;
  if (room > 0) {
    got = handle.file.ReadAt(readAt, cursor.buffer + cursor.filled, room);
    if (got < 0) return handle.last_os_error();
  }
  // A short read is taken as the end of the file. When the buffer was already full, room and got
  // are both 0 and this stays false, so the growth below can still happen.
  const bool reachedEnd = static_cast<uint64_t>(got) < room;
  cursor.filled += static_cast<uint64_t>(got);
  if (cursor.filled == 0) return ZVTS_END_OF_DATA;
  if (cursor.filled < ItemHead::kSize) return ZVTS_TRUNCATED_RECORD;
  const ItemHead first = HeadOf(cursor.buffer);
  // Kind 0, the note bit aside, is no item; at the front of a batch it is an error, whereas the
  // indexing loop below just stops at it.
  if ((first.kind & ~kNoteBit) == 0) return ZVTS_MALFORMED;
  const uint64_t firstLength = RecordLength(first);
  if (firstLength > cursor.filled) {
    if (reachedEnd) return ZVTS_TRUNCATED_RECORD;
    // A record larger than the buffer: it must lie inside the file before
    // the buffer grows to it.
    uint64_t size = 0;
    if (!handle.file.Size(&size)) return handle.last_os_error();
    // The first comparison keeps the subtraction from wrapping. Without this check a damaged
    // length could make the buffer grow to gigabytes before the read came up short.
    if (cursor.filePosition > size || firstLength > size - cursor.filePosition) return ZVTS_TRUNCATED_RECORD;
    if (firstLength > cursor.bufferCapacity) {
      if (const uint32_t rc = GrowBuffer(cursor, firstLength); rc != ZVTS_OK) return rc;
    }
    // With a buffer of 4096 bytes and a record of 10000, the buffer grows to 10000, these 5904
    // bytes complete it, and the batch holds that one record.
    const uint64_t rest = firstLength - cursor.filled;
    const int64_t more =
        handle.file.ReadAt(cursor.filePosition + cursor.filled, cursor.buffer + cursor.filled, static_cast<uint32_t>(rest));
    if (more < 0) return handle.last_os_error();
    cursor.filled += static_cast<uint64_t>(more);
    if (static_cast<uint64_t>(more) != rest) return ZVTS_TRUNCATED_RECORD;
  }
  uint64_t at = 0;
  // A record cut by the buffer's end stays unindexed for StepBatch to carry over: 1000 bytes
  // holding records of 400 get entries at 0 and 400, and 200 bytes remain.
  while (cursor.filled - at >= ItemHead::kSize) {
    const ItemHead head = HeadOf(cursor.buffer + at);
    // The records before it are still handed out; a continuing StepBatch then has it in front, and
    // Fill returns 171.
    if ((head.kind & ~kNoteBit) == 0) break;
    const uint64_t length = RecordLength(head);
    if (length > cursor.filled - at) break;
    if (const uint32_t rc = AppendEntry(cursor, at); rc != ZVTS_OK) return rc;
    at += length;
  }
  cursor.filledCopy = static_cast<uint32_t>(cursor.filled);
  return ZVTS_OK;
}

// A batch that starts at `start`.
uint32_t FillFrom(TsHandle& handle, ReadLock& lock, uint64_t start, PageCursor& cursor) {
  // Without this, Fill would take the old batch's bytes for the start of the new one.
  cursor.filled = 0;
  cursor.filePosition = start;
  return WithUnlock(Fill(handle, lock, cursor), lock);
}

uint32_t FillFromFirst(TsHandle& handle, ReadLock& lock, PageCursor& cursor) {
  uint64_t first = 0;
  uint64_t size = 0;
  if (const uint32_t rc = LocateFirst(handle, lock, &first, &size); rc != ZVTS_OK) return rc;
  return FillFrom(handle, lock, first, cursor);
}

uint32_t RecordLengthAt(const PageCursor& cursor, uint64_t offset) {
  return static_cast<uint32_t>(RecordLength(HeadOf(cursor.buffer + offset)));
}

}  // namespace

// id is a file offset, and the batch starts with the record lying there; 0 stands for the first
// loose item.
uint32_t StepPage(TsHandle* handle, uint64_t id, PageCursor* cursor) {
  if (const uint32_t rc = CheckCursor(cursor); rc != ZVTS_OK) return rc;
  if (handle == nullptr) return ZVTS_NO_HANDLE;
  ResetIndex(*cursor);
  ReadLock lock(*handle);
  return id == 0 ? FillFromFirst(*handle, lock, *cursor) : FillFrom(*handle, lock, id, *cursor);
}

// Starts with the record after the one at id, whose head alone is read to learn its length: id
// 5000 with a length of 120 starts the batch at 5120. If the file ends there, Fill returns 110.
uint32_t StepNextPage(TsHandle* handle, uint64_t id, PageCursor* cursor) {
  if (const uint32_t rc = CheckCursor(cursor); rc != ZVTS_OK) return rc;
  if (handle == nullptr) return ZVTS_NO_HANDLE;
  ResetIndex(*cursor);
  ReadLock lock(*handle);
  if (id == 0) return FillFromFirst(*handle, lock, *cursor);
  if (const uint32_t rc = lock.Cover(id, 0); rc != ZVTS_OK) return rc;
  uint8_t head[ItemHead::kSize];
  const int64_t got = handle->file.ReadAt(id, head, sizeof head);
  if (got < 0) return WithUnlock(handle->last_os_error(), lock);
  if (got == 0) return WithUnlock(ZVTS_END_OF_DATA, lock);
  if (got != sizeof head) return WithUnlock(ZVTS_TRUNCATED_RECORD, lock);
  const ItemHead parsed = HeadOf(head);
  if ((parsed.kind & ~kNoteBit) == 0) return WithUnlock(ZVTS_MALFORMED, lock);
  return FillFrom(*handle, lock, id + RecordLength(parsed), *cursor);
}

// A nonzero direction starts over from the first item; 0 goes on after the last batch. After 110
// the position is kept, so a later call finds records appended since.
uint32_t StepBatch(TsHandle* handle, int32_t direction, PageCursor* cursor) {
  if (const uint32_t rc = CheckCursor(cursor); rc != ZVTS_OK) return rc;
  if (handle == nullptr) return ZVTS_NO_HANDLE;
  ReadLock lock(*handle);
  // A cursor that never held a batch has nothing to continue.
  if (direction != 0 || (cursor->filePosition == 0 && cursor->filled == 0)) {
    ResetIndex(*cursor);
    return FillFromFirst(*handle, lock, *cursor);
  }
  // Continue: the bytes after the last whole record move to the front and
  // the next read follows them.
  const uint64_t kept = cursor->entryCount > 0
                            ? cursor->lastEntryOffset + RecordLengthAt(*cursor, cursor->lastEntryOffset)
                            : 0;
  // All of this must come before ResetIndex, which clears lastEntryOffset. With 1000 filled bytes
  // and a last entry at 400 that is 400 long, kept is 800 and 200 bytes are carried; the min keeps
  // the subtraction from wrapping.
  const uint64_t carried = cursor->filled - std::min(kept, cursor->filled);
  std::memmove(cursor->buffer, cursor->buffer + kept, static_cast<size_t>(carried));
  cursor->filled = carried;
  cursor->filePosition += kept;
  ResetIndex(*cursor);
  return WithUnlock(Fill(*handle, lock, *cursor), lock);
}

// iterator is a byte position in the offset table: three entries give a length of 24 and positions
// 0, 8 and 16, and then 16 + 8 is no longer below 24. It stays there, so further calls return
// ZVTS_NOT_FOUND until a step resets the index.
uint32_t NextEntry(PageCursor* cursor, uint64_t* offset) {
  if (cursor == nullptr || cursor->offsetTable == nullptr) return ZVTS_INVALID_ARGUMENT;
  if (cursor->restart != 0) {
    if (cursor->entryCount == 0) return ZVTS_NOT_FOUND;
    cursor->restart = 0;
    cursor->iterator = 0;
  } else if (cursor->iterator + 8 < cursor->offsetTableLength) {
    cursor->iterator += 8;
  } else {
    return ZVTS_NOT_FOUND;
  }
  *offset = cursor->offsetTable[cursor->iterator / 8];
  return ZVTS_OK;
}

// *buffer is the start of the whole batch, so the record lies at *buffer + *offset.
uint32_t GetNext(PageCursor* cursor, uint8_t** buffer, uint64_t* offset, uint32_t* recordLength) {
  if (buffer == nullptr || offset == nullptr || recordLength == nullptr) return ZVTS_INVALID_ARGUMENT;
  uint64_t at = 0;
  if (const uint32_t rc = NextEntry(cursor, &at); rc != ZVTS_OK) return rc;
  *buffer = cursor->buffer;
  *offset = at;
  *recordLength = RecordLengthAt(*cursor, at);
  return ZVTS_OK;
}

uint32_t GetNextItem(PageCursor* cursor, ItemBuffer* buffer) {
  if (buffer == nullptr) return ZVTS_INVALID_ARGUMENT;
  uint64_t at = 0;
  if (const uint32_t rc = NextEntry(cursor, &at); rc != ZVTS_OK) return rc;
  uint8_t* record = cursor->buffer + at;
  const ItemHead head = HeadOf(record);
  // Points into the cursor's buffer, which recordBorrowed marks; the next step call may overwrite
  // or free it.
  buffer->record = record;
  buffer->recordBorrowed = 1;
  buffer->available = static_cast<uint32_t>(RecordLength(head));
  // The record's offset in the file, the number StepPage and StepNextPage take: a batch at 8192
  // with the record at 400 gives 8592.
  buffer->id = cursor->filePosition + at;
  buffer->payloadLength = head.payloadLength;
  buffer->entiretyType = head.entiretyType;
  buffer->kind = head.kind;
  buffer->length = head.payloadLength;
  return ZVTS_OK;
}

// Hands out the batch at once without moving the iterator. *end stops after the last indexed
// record, so a cut tail is left out. The outputs are set even when ZVTS_NOT_FOUND is returned for
// an empty batch.
uint32_t GetItems(PageCursor* cursor, uint8_t** buffer, uint64_t* zero, uint32_t* end, uint32_t* count) {
  if (cursor == nullptr || buffer == nullptr || zero == nullptr || end == nullptr || count == nullptr) {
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

using namespace zv::trans;

extern "C" {

ZVTRANS_API uint32_t zvTsStepPage(TsHandle* handle, uint64_t id, PageCursor* cursor) {
  return GuardedCode([&] {
    return Reported(StepPage(handle, id, cursor), ZVTS_END_OF_DATA, handle, [&](FailureEvent& e) { e.U64(id); },
                    kEventStepPage);
  });
}

ZVTRANS_API uint32_t zvTsStepNextPage(TsHandle* handle, uint64_t id, PageCursor* cursor) {
  return GuardedCode([&] {
    return Reported(StepNextPage(handle, id, cursor), ZVTS_END_OF_DATA, handle,
                    [&](FailureEvent& e) { e.U64(id); }, kEventStepNextPage);
  });
}

ZVTRANS_API uint32_t zvTsStep(TsHandle* handle, int32_t direction, PageCursor* cursor) {
  return GuardedCode([&] {
    return Reported(StepBatch(handle, direction, cursor), ZVTS_END_OF_DATA, handle, [](FailureEvent&) {},
                    kEventStep);
  });
}

// Not passed through Reported as the step exports are: ZVTS_NOT_FOUND is how a batch normally
// ends, and zvTsStep with direction 0 then brings the next one.
ZVTRANS_API uint32_t zvTsGetNext(PageCursor* cursor, uint8_t** buffer, uint64_t* offset, uint32_t* recordLength) {
  return GuardedCode([&] { return GetNext(cursor, buffer, offset, recordLength); });
}

ZVTRANS_API uint32_t zvTsGetNextEx(PageCursor* cursor, ItemBuffer* buffer) {
  return GuardedCode([&] { return GetNextItem(cursor, buffer); });
}

ZVTRANS_API uint32_t zvTsGetItems(PageCursor* cursor, uint8_t** buffer, uint64_t* zero, uint32_t* end,
                                  uint32_t* count) {
  return GuardedCode([&] { return GetItems(cursor, buffer, zero, end, count); });
}

}  // extern "C"
