/*
 * Moves an ItemBuffer from item to item of a file, taking buffer->id as the current place, where 0
 * means no item yet. Forward steps go through ReadItemAt; backward steps use the fact that the
 * current record's id is where the previous one ends. An optional StepPosition remembers the id,
 * the offset after it and the first loose item, which saves locating them again. Arguments are
 * checked before a ReadLock is created, and the backward steps also refuse files that
 * WalksBackwards rejects.
 */
#include "read/step.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "format/byte_codec.h"
#include "format/item_format.h"
#include "read/backward_scan.h"
#include "read/loose_items.h"
#include "read/record_read.h"
#include "read/record_walker.h"

namespace zv::trans {
namespace {

uint32_t CheckStep(TsHandle* handle, const ItemBuffer* buffer) {
  if (const uint32_t rc = CheckReadBuffer(buffer); rc != ZVTS_OK) return rc;
  return handle == nullptr ? ZVTS_NO_HANDLE : ZVTS_OK;
}

// The first loose item for a backward step: the position's when set, else
// computed and kept there.
uint32_t BackwardFloor(TsHandle& handle, ReadLock& lock, StepPosition* position, uint64_t* floor) {
  if (position != nullptr && position->first != 0) {
    *floor = position->first;
    return ZVTS_OK;
  }
  if (const uint32_t rc = LocateFirst(handle, lock, floor, nullptr); rc != ZVTS_OK) return rc;
  if (position != nullptr) position->first = *floor;
  return ZVTS_OK;
}

// Reads the record ending at `end` under the lock it needs: none when every
// byte before `end` is committed.
uint32_t StepBackTo(TsHandle& handle, ReadLock& lock, uint64_t end, uint64_t floor, StepPosition* position,
                    ItemBuffer& buffer) {
  if (end <= floor) return WithUnlock(ZVTS_NOT_FOUND, lock);
  uint64_t length = 0;
  const uint32_t rc = lock.ReadSteadily(
      [&] {
        // Cover is given the last byte needed, not the end: for end 500 that is byte 499.
        if (const uint32_t covered = lock.Cover(end - 1, 0); covered != ZVTS_OK) return covered;
        return ReadRecordEndingAt(handle, end, floor, buffer, &length);
      },
      [] {});
  // A record of 80 bytes ending at 500 above a floor of 100 leaves {420, 500, 100}: StepNext can
  // then go straight to 500, and StepPrevious uses id 420 as its end. A failed read leaves
  // position alone.
  if (rc == ZVTS_OK && position != nullptr) *position = StepPosition{end - length, end, floor};
  return WithUnlock(rc, lock);
}

// As StepBackTo from the end of the file, where a failed trailer may be a
// record cut short.
uint32_t StepBackFromEnd(TsHandle& handle, ReadLock& lock, uint64_t end, uint64_t floor, StepPosition* position,
                         ItemBuffer& buffer) {
  if (end <= floor) return WithUnlock(ZVTS_NOT_FOUND, lock);
  uint64_t length = 0;
  uint32_t rc = ReadRecordEndingAt(handle, end, floor, buffer, &length);
  if (rc == ZVTS_OK && position != nullptr) *position = StepPosition{end - length, end, floor};
  rc = ExplainFailedTail(handle.file, floor, end, rc);
  return WithUnlock(rc, lock);
}

// The mode decides what value points to: one byte for mode 2, an aligned 64-bit number for mode 4.
// No filter, a null value or another mode lets each record through, and under mode 4 a record too
// short to hold the number does not match.
bool Matches(const KindFilter* filter, const WalkedRecord& record) {
  if (filter == nullptr || filter->value == nullptr) return true;
  if (filter->mode == 2) {
    return KindMatches(*static_cast<const uint8_t*>(filter->value), BareKind(record.head.kind));
  }
  if (filter->mode == 4) {
    return HasIdNumber(record.head.entiretyType) && HoldsIdNumber(record.head) &&
           record.bytes.size() >= kIdNumberEnd &&
           GetU64(record.bytes.data() + kIdNumberAt) == *static_cast<const uint64_t*>(filter->value);
  }
  return true;
}

}  // namespace

uint32_t StepFirst(TsHandle* handle, StepPosition* position, ItemBuffer* buffer) {
  if (const uint32_t rc = CheckStep(handle, buffer); rc != ZVTS_OK) return rc;
  ReadLock lock(*handle);
  return ReadItemAt(*handle, lock, ReadPlace::kAt, 0, position, *buffer);
}

uint32_t StepNext(TsHandle* handle, StepPosition* position, ItemBuffer* buffer) {
  if (const uint32_t rc = CheckStep(handle, buffer); rc != ZVTS_OK) return rc;
  if (buffer->id == 0) return StepFirst(handle, position, buffer);
  ReadLock lock(*handle);
  // The remembered offset is used only if it belongs to the buffer's item and lies after it;
  // otherwise the step starts from the record at id and has to find the one after it.
  if (position != nullptr && position->id == buffer->id && position->next > buffer->id) {
    return ReadItemAt(*handle, lock, ReadPlace::kAt, position->next, position, *buffer);
  }
  return ReadItemAt(*handle, lock, ReadPlace::kAfter, buffer->id, position, *buffer);
}

uint32_t StepLast(TsHandle* handle, StepPosition* position, ItemBuffer* buffer) {
  if (const uint32_t rc = CheckStep(handle, buffer); rc != ZVTS_OK) return rc;
  if (!WalksBackwards(*handle)) return ZVTS_MALFORMED;
  ReadLock lock(*handle);
  uint64_t first = 0;
  uint64_t size = 0;
  if (const uint32_t rc = LockAndLocateFirst(*handle, lock, &first, &size); rc != ZVTS_OK) return rc;
  return StepBackFromEnd(*handle, lock, size, first, position, *buffer);
}

uint32_t StepPrevious(TsHandle* handle, StepPosition* position, ItemBuffer* buffer) {
  if (const uint32_t rc = CheckStep(handle, buffer); rc != ZVTS_OK) return rc;
  if (!WalksBackwards(*handle)) return ZVTS_MALFORMED;
  if (buffer->id == 0) return StepLast(handle, position, buffer);
  ReadLock lock(*handle);
  uint64_t floor = 0;
  if (const uint32_t rc = BackwardFloor(*handle, lock, position, &floor); rc != ZVTS_OK) return rc;
  return StepBackTo(*handle, lock, buffer->id, floor, position, *buffer);
}

uint32_t StepPreviousMatching(TsHandle* handle, const KindFilter* filter, StepPosition* position,
                              ItemBuffer* buffer) {
  if (const uint32_t rc = CheckStep(handle, buffer); rc != ZVTS_OK) return rc;
  if (!WalksBackwards(*handle)) return ZVTS_MALFORMED;
  ReadLock lock(*handle);
  uint64_t floor = 0;
  uint64_t end = buffer->id;
  if (end == 0) {
    uint64_t size = 0;
    if (const uint32_t rc = LockAndLocateFirst(*handle, lock, &floor, &size); rc != ZVTS_OK) return rc;
    if (position != nullptr) position->first = floor;
    end = size;
  } else if (const uint32_t rc = BackwardFloor(*handle, lock, position, &floor); rc != ZVTS_OK) {
    return rc;
  }
  if (end <= floor) return WithUnlock(ZVTS_NOT_FOUND, lock);
  if (const uint32_t rc = lock.Cover(end - 1, 0); rc != ZVTS_OK) return rc;
  // The scan is not given the caller's buffer, so rejected records leave it unchanged; available
  // only sizes the scan, with 4096 as the least.
  BackwardScan scan(handle->file, floor, std::max<uint32_t>(buffer->available, 4096));
  WalkedRecord record;
  const uint64_t from = end;
  uint32_t rc;
  while ((rc = scan.Previous(end, ItemHead::kSize + 10, &record)) == ZVTS_OK && !Matches(filter, record)) {
    end = record.offset;
  }
  // Only a failure on the very first record from the end of the file is looked at as a record cut
  // short; once end has moved, or the caller gave an id, the error stands as it is.
  if (rc != ZVTS_OK && buffer->id == 0 && end == from) rc = ExplainFailedTail(handle->file, floor, end, rc);
  if (rc != ZVTS_OK) return WithUnlock(rc, lock);
  // The scan was asked for just the first bytes, so the match is now read whole and its position
  // recorded: offset 420 and length 80 give end 500.
  return StepBackTo(*handle, lock, record.offset + record.length, floor, position, *buffer);
}

}  // namespace zv::trans
