// The exports of the readers: items, steps, page batches, look-ups and
// snapshots. A failing call is recorded in the failure log, except for the
// results that only answer (111 "not found" or "no more", 110 for the page
// batches).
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

// A backward step on a file without trailers answers 171 without a record.
uint32_t UnrecordedBackward(const TsHandle* handle) {
  return handle != nullptr && !WalksBackwards(*handle) ? ZVTS_MALFORMED : ZVTS_NOT_FOUND;
}

const TsHandle* FileOf(const SnapshotCursor* cursor) { return cursor != nullptr ? cursor->file : nullptr; }

void NoFields(FailureEvent&) {}

}  // namespace

extern "C" {

ZVTRANS_API uint32_t zvTsRead(TsHandle* handle, uint64_t id, StepPosition* position, ItemBuffer* buffer) noexcept {
  return GuardedCode([&] {
    return ReportFailure(
        ReadItem(handle, id, position, buffer), kEventRead, handle, [&](FailureEvent& e) { e.U64(id); },
        {ZVTS_NOT_FOUND});
  });
}

ZVTRANS_API uint32_t zvTsGetItemContent(const ItemBuffer* buffer, ItemContent* content) noexcept {
  return GuardedCode([&] { return GetItemContent(buffer, content); });
}

ZVTRANS_API uint32_t zvTsFreeItemContent(ItemContent* content) noexcept {
  return GuardedCode([&] { return FreeItemContent(content); });
}

ZVTRANS_API uint32_t zvTsEvaluteItemContent(const ItemContent* content, const TableFilter* filter) noexcept {
  return GuardedCode([&] { return EvaluateItemContent(content, filter); });
}

ZVTRANS_API int64_t zvTsGetItemsCount(TsHandle* handle, uint64_t* count) noexcept {
  uint64_t counted = 0;
  const uint32_t rc =
      GuardedCode([&] { return ReportFailure(CountItems(handle, &counted), kEventGetItemsCount, handle); });
  if (count != nullptr) *count = counted;
  return rc == ZVTS_OK ? static_cast<int64_t>(counted) : -1;
}

ZVTRANS_API uint32_t zvTsReadHeader(TsHandle* handle, TsFileHeader* header) noexcept {
  return GuardedCode([&] { return ReportFailure(ReadFileHeader(handle, header), kEventReadHeader, handle); });
}

ZVTRANS_API uint32_t zvTsReadHeaderStream(TsHandle* handle, uint32_t /*ignored*/, TsHeaderStream* stream) noexcept {
  return GuardedCode(
      [&] { return ReportFailure(ReadHeaderStream(handle, stream), kEventReadHeaderStream, handle); });
}

ZVTRANS_API uint32_t zvTsGetHistory(TsHandle* handle, int32_t which, uint64_t* out) noexcept {
  return GuardedCode([&] { return GetHistory(handle, which, out); });
}

ZVTRANS_API uint32_t zvTsStepFirst(TsHandle* handle, StepPosition* position, ItemBuffer* buffer) noexcept {
  return GuardedCode([&] {
    return ReportFailure(StepFirst(handle, position, buffer), kEventStepFirst, handle, NoFields, {ZVTS_NOT_FOUND});
  });
}

ZVTRANS_API uint32_t zvTsStepNext(TsHandle* handle, StepPosition* position, ItemBuffer* buffer) noexcept {
  return GuardedCode([&] {
    const uint64_t current = CurrentId(buffer);
    return ReportFailure(
        StepNext(handle, position, buffer), kEventStepNext, handle, [&](FailureEvent& e) { e.U64(current); },
        {ZVTS_NOT_FOUND});
  });
}

ZVTRANS_API uint32_t zvTsStepLast(TsHandle* handle, StepPosition* position, ItemBuffer* buffer) noexcept {
  return GuardedCode([&] {
    return ReportFailure(StepLast(handle, position, buffer), kEventStepLast, handle, NoFields,
                         {ZVTS_NOT_FOUND, UnrecordedBackward(handle)});
  });
}

ZVTRANS_API uint32_t zvTsStepPrevious(TsHandle* handle, StepPosition* position, ItemBuffer* buffer) noexcept {
  return GuardedCode([&] {
    const uint64_t current = CurrentId(buffer);
    return ReportFailure(
        StepPrevious(handle, position, buffer), kEventStepPrevious, handle, [&](FailureEvent& e) { e.U64(current); },
        {ZVTS_NOT_FOUND, UnrecordedBackward(handle)});
  });
}

ZVTRANS_API uint32_t zvTsStepPrevWithFilter(TsHandle* handle, const KindFilter* filter, StepPosition* position,
                                            ItemBuffer* buffer) noexcept {
  return GuardedCode([&] {
    const uint64_t current = CurrentId(buffer);
    return ReportFailure(
        StepPreviousMatching(handle, filter, position, buffer), kEventStepPrevious, handle,
        [&](FailureEvent& e) { e.U64(current); }, {ZVTS_NOT_FOUND, UnrecordedBackward(handle)});
  });
}

ZVTRANS_API uint32_t zvTsStepPage(TsHandle* handle, uint64_t id, PageCursor* cursor) noexcept {
  return GuardedCode([&] {
    return ReportFailure(
        StepPage(handle, id, cursor), kEventStepPage, handle, [&](FailureEvent& e) { e.U64(id); },
        {ZVTS_END_OF_DATA});
  });
}

ZVTRANS_API uint32_t zvTsStepNextPage(TsHandle* handle, uint64_t id, PageCursor* cursor) noexcept {
  return GuardedCode([&] {
    return ReportFailure(
        StepNextPage(handle, id, cursor), kEventStepNextPage, handle, [&](FailureEvent& e) { e.U64(id); },
        {ZVTS_END_OF_DATA});
  });
}

ZVTRANS_API uint32_t zvTsStep(TsHandle* handle, int32_t direction, PageCursor* cursor) noexcept {
  return GuardedCode([&] {
    return ReportFailure(StepBatch(handle, direction, cursor), kEventStep, handle, NoFields, {ZVTS_END_OF_DATA});
  });
}

ZVTRANS_API uint32_t zvTsGetNext(PageCursor* cursor, uint8_t** buffer, uint64_t* offset,
                                 uint32_t* recordLength) noexcept {
  return GuardedCode([&] { return GetNext(cursor, buffer, offset, recordLength); });
}

ZVTRANS_API uint32_t zvTsGetNextEx(PageCursor* cursor, ItemBuffer* buffer) noexcept {
  return GuardedCode([&] { return GetNextItem(cursor, buffer); });
}

ZVTRANS_API uint32_t zvTsGetItems(PageCursor* cursor, uint8_t** buffer, uint64_t* zero, uint32_t* end,
                                  uint32_t* count) noexcept {
  return GuardedCode([&] { return GetItems(cursor, buffer, zero, end, count); });
}

// No failure record is written for this look-up (its event has no data).
ZVTRANS_API uint32_t zvTsGetIdByChecksum(TsHandle* handle, uint64_t idNumber, uint64_t* id) noexcept {
  return GuardedCode([&] { return FindIdByNumber(handle, idNumber, id); });
}

ZVTRANS_API uint32_t zvTsGetIdBySeqNo(TsHandle* handle, int32_t sequenceNumber, uint64_t* id) noexcept {
  return GuardedCode([&] {
    return ReportFailure(
        FindIdBySequence(handle, sequenceNumber, id), kEventGetIdBySeqNo, handle,
        [&](FailureEvent& e) { e.U32(static_cast<uint32_t>(sequenceNumber)); }, {ZVTS_NOT_FOUND});
  });
}

ZVTRANS_API uint32_t zvTsReadFirstSnapshot(TsHandle* handle, SnapshotPosition* position) noexcept {
  return GuardedCode([&] {
    return ReportFailure(GuardedCode([&] { return ReadFirstSnapshot(handle, position); }), kEventReadFirstSnapshot,
                         handle, NoFields, {ZVTS_NOT_FOUND});
  });
}

ZVTRANS_API uint32_t zvTsReadNextSnapshot(TsHandle* handle, SnapshotPosition* position) noexcept {
  const uint64_t held = position != nullptr ? position->offset : 0;
  return GuardedCode([&] {
    return ReportFailure(
        GuardedCode([&] { return ReadNextSnapshot(handle, position); }), kEventReadNextSnapshot, handle,
        [&](FailureEvent& e) { e.U64(held); }, {ZVTS_NOT_FOUND});
  });
}

ZVTRANS_API uint32_t zvTsReadSnapshot(TsHandle* handle, uint64_t offset, SnapshotPosition* position) noexcept {
  return GuardedCode([&] {
    return ReportFailure(
        GuardedCode([&] { return ReadSnapshotAt(handle, offset, position); }), kEventReadSnapshot, handle,
        [&](FailureEvent& e) { e.U64(offset); }, {ZVTS_NOT_FOUND});
  });
}

ZVTRANS_API uint32_t zvTsReadSnapshotBySeqNo(TsHandle* handle, int32_t sequenceNumber,
                                             SnapshotPosition* position) noexcept {
  return GuardedCode([&] {
    return ReportFailure(
        GuardedCode([&] { return ReadSnapshotBySequence(handle, sequenceNumber, position); }),
        kEventReadSnapshotBySeqNo, handle, [&](FailureEvent& e) { e.U32(static_cast<uint32_t>(sequenceNumber)); },
        {ZVTS_NOT_FOUND});
  });
}

ZVTRANS_API uint32_t zvTsGetSnapshotContent(const SnapshotPosition* position, ItemContent* content) noexcept {
  return GuardedCode([&] { return SnapshotContent(position, content); });
}

ZVTRANS_API SnapshotCursor* zvSnapshotAllocCursor(TsHandle* handle, const SnapshotPosition* position,
                                                  const SnapshotOptions* options) noexcept {
  return GuardedValue<SnapshotCursor*>(nullptr, [&] { return AllocSnapshotCursor(handle, position, options); });
}

ZVTRANS_API void zvSnapshotFreeCursor(SnapshotCursor** cursor) noexcept {
  GuardedValue(false, [&] {
    FreeSnapshotCursor(cursor);
    return true;
  });
}

ZVTRANS_API uint32_t zvSnapshotReadFirst(SnapshotCursor* cursor, ItemBuffer* buffer) noexcept {
  return GuardedCode([&] {
    return ReportFailure(
        GuardedCode([&] { return SnapshotCursorFirst(cursor, buffer); }), kEventSnapshotReadFirst, FileOf(cursor),
        [&](FailureEvent& e) { e.U64(SnapshotCursorOffset(cursor)); }, {ZVTS_NOT_FOUND});
  });
}

ZVTRANS_API uint32_t zvSnapshotReadNext(SnapshotCursor* cursor, ItemBuffer* buffer) noexcept {
  const uint64_t current = buffer != nullptr ? buffer->id : 0;
  return GuardedCode([&] {
    return ReportFailure(
        GuardedCode([&] { return SnapshotCursorNext(cursor, buffer); }), kEventSnapshotReadNext, FileOf(cursor),
        [&](FailureEvent& e) { e.U64(SnapshotCursorOffset(cursor)).U64(current); }, {ZVTS_NOT_FOUND});
  });
}

ZVTRANS_API uint32_t zvSnapshotReadLast(SnapshotCursor* cursor, ItemBuffer* buffer) noexcept {
  return GuardedCode([&] {
    return ReportFailure(
        GuardedCode([&] { return SnapshotCursorLast(cursor, buffer); }), kEventSnapshotReadLast, FileOf(cursor),
        [&](FailureEvent& e) { e.U64(SnapshotCursorOffset(cursor)); }, {ZVTS_NOT_FOUND});
  });
}

}  // extern "C"
