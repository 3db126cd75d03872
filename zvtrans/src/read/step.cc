// Stepping through the loose items one at a time, forwards and backwards.
#include <algorithm>
#include <cstring>
#include <optional>

#include "read/backward_scan.h"
#include "format/byte_codec.h"
#include "base/export_guard.h"
#include "format/item_decode.h"
#include "read/record_read.h"
#include "log/failure_report.h"
#include "read/record_walker.h"
#include "read/loose_items.h"

namespace zv::trans {
namespace {

// The record `where` names, read under whatever lock the range needs
// (*start: its offset): 0 or the error of the read or the lock.
uint32_t ReadCovered(TsHandle& handle, ReadLock& lock, ReadPlace where, uint64_t id, uint64_t* start,
                     ItemBuffer& buffer, uint64_t* length) {
  *start = id;
  if (where == ReadPlace::kAfter) {
    if (const uint32_t rc = lock.Cover(id, 0); rc != ZVTS_OK) return rc;
    if (const uint32_t rc = OffsetAfter(handle, id, kStaleHeadRead, start); rc != ZVTS_OK) return rc;
  } else if (id == 0) {
    uint64_t size = 0;
    if (const uint32_t rc = LocateFirst(handle, lock, start, &size); rc != ZVTS_OK) return rc;
    if (*start >= size) return ZVTS_NOT_FOUND;
  }
  if (const uint32_t rc = lock.Cover(*start, 0); rc != ZVTS_OK) return rc;
  return ReadRecordAt(handle, *start, lock.committedEnd(), buffer, length);
}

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
  uint64_t size = 0;
  if (const uint32_t rc = LocateFirst(handle, lock, floor, &size); rc != ZVTS_OK) return rc;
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
        if (const uint32_t covered = lock.Cover(end - 1, 0); covered != ZVTS_OK) return covered;
        return ReadRecordEndingAt(handle, end, floor, buffer, &length);
      },
      [] {});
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

bool Matches(const KindFilter* filter, const WalkedRecord& record) {
  if (filter == nullptr || filter->value == nullptr) return true;
  if (filter->mode == 2) {
    return KindMatches(*static_cast<const uint8_t*>(filter->value), record.head.kind & ~kNoteBit);
  }
  if (filter->mode == 4) {
    constexpr size_t kIdAt = ItemHead::kSize + 2;
    return HasIdNumber(record.head.entiretyType) && record.bytes.size() >= kIdAt + 8 &&
           record.head.payloadLength >= 10 &&
           GetU64(record.bytes.data() + kIdAt) == *static_cast<const uint64_t*>(filter->value);
  }
  return true;
}

}  // namespace

uint32_t OffsetAfter(TsHandle& handle, uint64_t id, uint32_t readSize, uint64_t* next) {
  uint8_t head[kStaleHeadRead];
  const int64_t got = handle.file.ReadAt(id, head, std::clamp<uint32_t>(readSize, ItemHead::kSize, sizeof head));
  if (got < 0) return handle.file.last_os_error();
  if (got == 0) return ZVTS_NOT_FOUND;
  if (got < static_cast<int64_t>(ItemHead::kSize)) return ZVTS_TRUNCATED_RECORD;
  const ItemHead parsed = HeadOf(head);
  if ((parsed.kind & ~kNoteBit) == 0) return ZVTS_MALFORMED;
  *next = id + RecordLength(parsed);
  return ZVTS_OK;
}

uint32_t LocateFirst(TsHandle& handle, ReadLock& lock, uint64_t* first, uint64_t* size) {
  if (!lock.lockFree()) {
    if (const uint32_t rc = lock.Lock(); rc != ZVTS_OK) return rc;
  }
  if (!handle.file.Size(size)) return WithUnlock(handle.file.last_os_error(), lock);
  if (handle.header->empty()) {
    *first = *size;
    return ZVTS_OK;
  }
  if (const uint32_t rc = FirstLooseItem(handle, *size, first); rc != ZVTS_OK) return WithUnlock(rc, lock);
  return ZVTS_OK;
}

uint32_t LockAndLocateFirst(TsHandle& handle, ReadLock& lock, uint64_t* first, uint64_t* size) {
  if (const uint32_t rc = lock.Lock(); rc != ZVTS_OK) return rc;
  return LocateFirst(handle, lock, first, size);
}

uint32_t ReadItemAt(TsHandle& handle, ReadLock& lock, ReadPlace where, uint64_t id, StepPosition* position,
                    ItemBuffer& buffer) {
  uint64_t start = 0;
  uint64_t length = 0;
  const uint32_t rc =
      lock.ReadSteadily([&] { return ReadCovered(handle, lock, where, id, &start, buffer, &length); }, [] {});
  if (rc == ZVTS_OK && position != nullptr) {
    position->id = start;
    position->next = start + length;
  }
  return WithUnlock(rc, lock);
}

bool KindMatches(uint32_t f, uint32_t k) {
  const auto is = [k](ItemKind kind) { return IsKind(k, kind); };
  switch (f) {
    case KindNumber(ItemKind::kRowInsert):
      return is(ItemKind::kRowInsert) || is(ItemKind::kTableEvent5);
    case KindNumber(ItemKind::kRowUpdate):
      return is(ItemKind::kRowUpdate) || is(ItemKind::kTableEvent6);
    case KindNumber(ItemKind::kRowDelete):
      return is(ItemKind::kRowDelete) || is(ItemKind::kTableEvent7);
    case KindNumber(ItemKind::kTableOpen):
      return is(ItemKind::kTableOpen) || is(ItemKind::kTableEvent5) || is(ItemKind::kTableEvent6) ||
             is(ItemKind::kTableEvent7) || is(ItemKind::kTableOpenWithContent) || is(ItemKind::kTableEvent12);
    case KindNumber(ItemKind::kRowEvent11):
      return is(ItemKind::kRowEvent11) || is(ItemKind::kTableEvent12);
    default:
      return k == f;
  }
}

bool WalksBackwards(const TsHandle& handle) {
  const uint16_t mode = handle.header->settings.body.entiretyMode;
  return !handle.header->empty() && (mode == 1 || mode == 3);
}

uint32_t ReadRecordEndingAt(TsHandle& handle, uint64_t end, uint64_t floor, ItemBuffer& buffer, uint64_t* length) {
  if (end <= floor) return ZVTS_NOT_FOUND;
  const uint64_t room = end - floor;
  if (room < 2 * ItemHead::kSize) return ZVTS_MALFORMED;
  // One read ending at `end` holds the trailer and, usually, the record.
  const uint32_t want = static_cast<uint32_t>(
      std::min<uint64_t>(room, std::max<uint32_t>(FirstReadSize(buffer), 2 * ItemHead::kSize)));
  if (const uint32_t rc = GrowRecord(buffer, want, 0); rc != ZVTS_OK) return rc;
  const int64_t got = handle.file.ReadAt(end - want, buffer.record, want);
  if (got < 0) return handle.file.last_os_error();
  if (got != want) return ZVTS_TRUNCATED_RECORD;
  uint8_t trailer[ItemHead::kSize];
  std::memcpy(trailer, buffer.record + want - ItemHead::kSize, sizeof trailer);
  const ItemHead parsed = HeadOf(trailer);
  const uint64_t recordLength = TrailerRecordLength(parsed, floor, end);
  if (recordLength == 0) return ZVTS_MALFORMED;
  if (recordLength <= want) {
    std::memmove(buffer.record, buffer.record + (want - recordLength), static_cast<size_t>(recordLength));
  } else {
    if (const uint32_t rc = GrowRecord(buffer, recordLength, 0); rc != ZVTS_OK) return rc;
    const int64_t whole = handle.file.ReadAt(end - recordLength, buffer.record, static_cast<uint32_t>(recordLength));
    if (whole < 0) return handle.file.last_os_error();
    if (static_cast<uint64_t>(whole) != recordLength) return ZVTS_TRUNCATED_RECORD;
  }
  if (std::memcmp(buffer.record, trailer, sizeof trailer) != 0) return ZVTS_MALFORMED;
  buffer.id = end - recordLength;
  buffer.length = parsed.payloadLength;
  buffer.reserved[0] = parsed.payloadLength;
  buffer.reserved[1] = parsed.entiretyType;
  buffer.reserved[2] = parsed.kind;
  *length = recordLength;
  return ZVTS_OK;
}

uint32_t StepFirst(TsHandle* handle, StepPosition* position, ItemBuffer* buffer) {
  if (const uint32_t rc = CheckStep(handle, buffer); rc != ZVTS_OK) return rc;
  ReadLock lock(*handle);
  return ReadItemAt(*handle, lock, ReadPlace::kAt, 0, position, *buffer);
}

uint32_t StepNext(TsHandle* handle, StepPosition* position, ItemBuffer* buffer) {
  if (const uint32_t rc = CheckStep(handle, buffer); rc != ZVTS_OK) return rc;
  if (buffer->id == 0) return StepFirst(handle, position, buffer);
  ReadLock lock(*handle);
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
  BackwardScan scan(handle->file, floor, std::max<uint32_t>(buffer->available, 4096));
  WalkedRecord record;
  const uint64_t from = end;
  uint32_t rc;
  while ((rc = scan.Previous(end, ItemHead::kSize + 10, &record)) == ZVTS_OK && !Matches(filter, record)) {
    end = record.offset;
  }
  if (rc != ZVTS_OK && buffer->id == 0 && end == from) rc = ExplainFailedTail(handle->file, floor, end, rc);
  if (rc != ZVTS_OK) return WithUnlock(rc, lock);
  return StepBackTo(*handle, lock, record.offset + record.length, floor, position, *buffer);
}

}  // namespace zv::trans

using namespace zv::trans;

namespace {

uint64_t CurrentId(const ItemBuffer* buffer) { return buffer != nullptr ? buffer->id : 0; }

// Backward steps on a file without trailers answer 171 without a record.
// `current`: the id of the buffer's item before the step, when the event has it.
uint32_t BackwardReported(uint32_t rc, TsHandle* handle, uint8_t event, std::optional<uint64_t> current) {
  if (rc == ZVTS_MALFORMED && handle != nullptr && !WalksBackwards(*handle)) return rc;
  return Reported(rc, ZVTS_NOT_FOUND, handle,
                  [&](FailureEvent& e) {
                    if (current) e.U64(*current);
                  },
                  event);
}

}  // namespace

extern "C" {

ZVTRANS_API uint32_t zvTsStepFirst(TsHandle* handle, StepPosition* position, ItemBuffer* buffer) {
  return GuardedCode([&] {
    return Reported(StepFirst(handle, position, buffer), ZVTS_NOT_FOUND, handle, [](FailureEvent&) {},
                    kEventStepFirst);
  });
}

ZVTRANS_API uint32_t zvTsStepNext(TsHandle* handle, StepPosition* position, ItemBuffer* buffer) {
  return GuardedCode([&] {
    const uint64_t current = CurrentId(buffer);
    return Reported(StepNext(handle, position, buffer), ZVTS_NOT_FOUND, handle,
                    [&](FailureEvent& e) { e.U64(current); }, kEventStepNext);
  });
}

ZVTRANS_API uint32_t zvTsStepLast(TsHandle* handle, StepPosition* position, ItemBuffer* buffer) {
  return GuardedCode([&] {
    return BackwardReported(StepLast(handle, position, buffer), handle, kEventStepLast, std::nullopt);
  });
}

ZVTRANS_API uint32_t zvTsStepPrevious(TsHandle* handle, StepPosition* position, ItemBuffer* buffer) {
  return GuardedCode([&] {
    const uint64_t current = CurrentId(buffer);
    return BackwardReported(StepPrevious(handle, position, buffer), handle, kEventStepPrevious, current);
  });
}

ZVTRANS_API uint32_t zvTsStepPrevWithFilter(TsHandle* handle, const KindFilter* filter, StepPosition* position,
                                            ItemBuffer* buffer) {
  return GuardedCode([&] {
    const uint64_t current = CurrentId(buffer);
    return BackwardReported(StepPreviousMatching(handle, filter, position, buffer), handle, kEventStepPrevious,
                            current);
  });
}

}  // extern "C"
