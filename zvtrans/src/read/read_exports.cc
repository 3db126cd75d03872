// The exports of the readers: items, steps, page batches, look-ups and
// snapshots. Each runs its C++ function and records a failure in the
// failure log, except for the results that only mean "no more data".
#include <optional>

#include "base/export_guard.h"
#include "log/failure_report.h"
#include "read/file_header.h"
#include "read/id_lookup.h"
#include "read/item_read.h"
#include "read/loose_items.h"
#include "read/page_batch.h"
#include "read/snapshot_read.h"
#include "read/step.h"
#include "zvtrans.h"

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

template <class Read, class Fill>
uint32_t ReportedCursor(SnapshotCursor* cursor, Read&& read, Fill&& fill, uint8_t event) {
  const uint32_t rc = GuardedCode(read);
  return Reported(rc, ZVTS_NOT_FOUND, cursor != nullptr ? cursor->file : nullptr, fill, event);
}

}  // namespace

extern "C" {

ZVTRANS_API uint32_t zvTsRead(TsHandle* handle, uint64_t id, StepPosition* position, ItemBuffer* buffer) {
  return GuardedCode([&] {
    return Reported(ReadItem(handle, id, position, buffer), ZVTS_NOT_FOUND, handle,
                    [&](FailureEvent& event) { event.U64(id); }, kEventRead);
  });
}

ZVTRANS_API uint32_t zvTsGetItemContent(const ItemBuffer* buffer, ItemContent* content) {
  return GuardedCode([&] { return GetItemContent(buffer, content); });
}

ZVTRANS_API uint32_t zvTsFreeItemContent(ItemContent* content) {
  return GuardedCode([&] { return FreeItemContent(content); });
}

ZVTRANS_API uint32_t zvTsEvaluteItemContent(const ItemContent* content, const TableFilter* filter) {
  return GuardedCode([&] { return EvaluateItemContent(content, filter); });
}

ZVTRANS_API int64_t zvTsGetItemsCount(TsHandle* handle, uint64_t* count) {
  uint64_t counted = 0;
  const uint32_t rc = GuardedCode([&] {
    return Reported(CountItems(handle, &counted), ZVTS_OK, handle, [](FailureEvent&) {}, kEventGetItemsCount);
  });
  if (count != nullptr) *count = counted;
  return rc == ZVTS_OK ? static_cast<int64_t>(counted) : -1;
}

ZVTRANS_API uint32_t zvTsReadHeader(TsHandle* handle, TsFileHeader* header) {
  return GuardedCode([&] {
    return Reported(ReadFileHeader(handle, header), ZVTS_OK, handle, [](FailureEvent&) {}, kEventReadHeader);
  });
}

ZVTRANS_API uint32_t zvTsReadHeaderStream(TsHandle* handle, uint32_t /*ignored*/, TsHeaderStream* stream) {
  return GuardedCode([&] {
    return Reported(ReadHeaderStream(handle, stream), ZVTS_OK, handle, [](FailureEvent&) {},
                    kEventReadHeaderStream);
  });
}

ZVTRANS_API uint32_t zvTsGetHistory(TsHandle* handle, int32_t which, uint64_t* out) {
  return GuardedCode([&] { return GetHistory(handle, which, out); });
}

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

// No failure record is written for this look-up (its event has no data).
ZVTRANS_API uint32_t zvTsGetIdByChecksum(TsHandle* handle, uint64_t idNumber, uint64_t* id) {
  return GuardedCode([&] { return FindIdByNumber(handle, idNumber, id); });
}

ZVTRANS_API uint32_t zvTsGetIdBySeqNo(TsHandle* handle, int32_t sequenceNumber, uint64_t* id) {
  return GuardedCode([&] {
    return Reported(FindIdBySequence(handle, sequenceNumber, id), ZVTS_NOT_FOUND, handle,
                    [&](FailureEvent& e) { e.U32(static_cast<uint32_t>(sequenceNumber)); }, kEventGetIdBySeqNo);
  });
}

ZVTRANS_API uint32_t zvTsReadFirstSnapshot(TsHandle* handle, SnapshotPosition* position) {
  return GuardedCode([&] {
    return Reported(GuardedCode([&] { return ReadFirstSnapshot(handle, position); }), ZVTS_NOT_FOUND, handle,
                    [](FailureEvent&) {}, kEventReadFirstSnapshot);
  });
}

ZVTRANS_API uint32_t zvTsReadNextSnapshot(TsHandle* handle, SnapshotPosition* position) {
  const uint64_t held = position != nullptr ? position->offset : 0;
  return GuardedCode([&] {
    return Reported(GuardedCode([&] { return ReadNextSnapshot(handle, position); }), ZVTS_NOT_FOUND, handle,
                    [&](FailureEvent& e) { e.U64(held); }, kEventReadNextSnapshot);
  });
}

ZVTRANS_API uint32_t zvTsReadSnapshot(TsHandle* handle, uint64_t offset, SnapshotPosition* position) {
  return GuardedCode([&] {
    return Reported(GuardedCode([&] { return ReadSnapshotAt(handle, offset, position); }), ZVTS_NOT_FOUND, handle,
                    [&](FailureEvent& e) { e.U64(offset); }, kEventReadSnapshot);
  });
}

ZVTRANS_API uint32_t zvTsReadSnapshotBySeqNo(TsHandle* handle, int32_t sequenceNumber, SnapshotPosition* position) {
  return GuardedCode([&] {
    return Reported(GuardedCode([&] { return ReadSnapshotBySequence(handle, sequenceNumber, position); }), ZVTS_NOT_FOUND,
                    handle, [&](FailureEvent& e) { e.U32(static_cast<uint32_t>(sequenceNumber)); },
                    kEventReadSnapshotBySeqNo);
  });
}

ZVTRANS_API uint32_t zvTsGetSnapshotContent(const SnapshotPosition* position, ItemContent* content) {
  return GuardedCode([&] { return SnapshotContent(position, content); });
}

ZVTRANS_API SnapshotCursor* zvSnapshotAllocCursor(TsHandle* handle, const SnapshotPosition* position,
                                                  const SnapshotOptions* options) {
  return GuardedValue<SnapshotCursor*>(nullptr, [&] { return AllocSnapshotCursor(handle, position, options); });
}

ZVTRANS_API void zvSnapshotFreeCursor(SnapshotCursor** cursor) {
  GuardedValue(false, [&] {
    FreeSnapshotCursor(cursor);
    return true;
  });
}

ZVTRANS_API uint32_t zvSnapshotReadFirst(SnapshotCursor* cursor, ItemBuffer* buffer) {
  return GuardedCode([&] {
    return ReportedCursor(
        cursor, [&] { return SnapshotCursorFirst(cursor, buffer); }, [&](FailureEvent& e) { e.U64(SnapshotCursorOffset(cursor)); },
        kEventSnapshotReadFirst);
  });
}

ZVTRANS_API uint32_t zvSnapshotReadNext(SnapshotCursor* cursor, ItemBuffer* buffer) {
  const uint64_t current = buffer != nullptr ? buffer->id : 0;
  return GuardedCode([&] {
    return ReportedCursor(
        cursor, [&] { return SnapshotCursorNext(cursor, buffer); },
        [&](FailureEvent& e) { e.U64(SnapshotCursorOffset(cursor)).U64(current); }, kEventSnapshotReadNext);
  });
}

ZVTRANS_API uint32_t zvSnapshotReadLast(SnapshotCursor* cursor, ItemBuffer* buffer) {
  return GuardedCode([&] {
    return ReportedCursor(
        cursor, [&] { return SnapshotCursorLast(cursor, buffer); }, [&](FailureEvent& e) { e.U64(SnapshotCursorOffset(cursor)); },
        kEventSnapshotReadLast);
  });
}

}  // extern "C"
