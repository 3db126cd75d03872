#include "statistics/counted_check.h"

#include <functional>
#include <optional>

#include "file/schema_chain.h"
#include "format/statistics_rule.h"
#include "interlock/count_guard.h"
#include "interlock/interlock.h"
#include "statistics/statistics.h"
#include "statistics/tail_walk.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

// A walked record as its writer handed it to the statistics.
AppendedRecord AsAppended(const TailRecord& record) {
  const uint32_t kind = BareKind(record.head.kind);
  // The schema store counts a schema item with its own offset.
  const uint64_t schemaItemOffset = IsKind(kind, ItemKind::kSchemaItem) ? record.offset : 0;
  return AppendedRecord{record.offset, kind, record.idNumber, 0, schemaItemOffset, record.length()};
}

// Where the records the statistics do not count begin: after the record at
// the last item, or at the data start when nothing is counted yet. Nothing
// when the last item is no whole record (nothing can then be trusted to be
// counted or cut) or snapshots precede an empty item area.
uint32_t FirstUncounted(TsHandle& handle, uint64_t lastItemOffset, uint32_t snapshotCount, uint64_t end,
                        std::optional<uint64_t>* from) {
  from->reset();
  if (lastItemOffset == 0) {
    if (snapshotCount != 0) return ZVTS_OK;
    // Nothing counted yet: the records start after every schema block, those
    // appended since this handle read the header included.
    if (const uint32_t rc = RefreshDataStart(handle); rc != ZVTS_OK) return rc;
    *from = handle.header->DataStart();
    return ZVTS_OK;
  }
  const uint64_t dataStart = handle.header->DataStart();
  if (lastItemOffset < dataStart) return ZVTS_OK;
  TailRecord last;
  const uint32_t rc = ReadWholeRecord(handle.file, lastItemOffset, end, &last);
  if (rc == ZVTS_MALFORMED) return ZVTS_OK;
  if (rc != ZVTS_OK) return rc;
  *from = lastItemOffset + last.length();
  return ZVTS_OK;
}

// Walks the records from `from` (nothing when unset) to the end: each one
// to `count`, or, when they are counted already (a writer died placing slot
// 6), only the last one's offset to *lastItemOffset.
uint32_t WalkUncounted(TsHandle& handle, const CountedStart& start, std::optional<uint64_t> from, uint64_t end,
                       const std::function<void(const AppendedRecord&)>& count, uint64_t* lastItemOffset,
                       TailWalk* walk) {
  *walk = TailWalk{end, TailEnd::kClean};
  // The common case: the counted records reach the end, nothing to walk.
  if (!from || *from >= end) return ZVTS_OK;
  return WalkTail(
      handle.file, *from, end,
      [&](const TailRecord& record) {
        if (start.recordsCounted) {
          *lastItemOffset = record.offset;
        } else {
          count(AsAppended(record));
        }
      },
      walk);
}

// Cuts a partial record off the end, so that the next record follows the
// whole ones.
uint32_t CutTornTail(TsHandle& handle, const TailWalk& walk, uint64_t* end) {
  if (walk.end != TailEnd::kTorn) return ZVTS_OK;
  if (!handle.file.SetEnd(walk.wholeEnd)) return handle.last_os_error();
  *end = walk.wholeEnd;
  return ZVTS_OK;
}

uint32_t CheckInterlock(TsHandle& handle, InterlockFile* interlock, uint64_t end, uint64_t* endOut) {
  const CountedSlots slots = ReadCountedSlots(interlock);
  const CountedStart start = ResolveCounted(slots.fields, slots.guard);
  *endOut = end;
  // Nothing to walk: the end and the last item are where this handle left
  // them, or the last commit's length word says the counted records end at
  // the end of the file (whoever appended last).
  if (!start.repairNeeded && ((end == handle.seenEnd && slots.fields.lastItemOffset == handle.seenLastItem &&
                               handle.generationAtLock == handle.seenGeneration) ||
                              CountedRecordsEnd(interlock, slots.fields.lastItemOffset) == end)) {
    return ZVTS_OK;
  }
  uint64_t snapshots = 0;
  SlotRead(interlock, kSlotSnapshotCount, &snapshots);
  std::optional<uint64_t> from;
  if (const uint32_t rc =
          FirstUncounted(handle, start.base.lastItemOffset, static_cast<uint32_t>(snapshots), end, &from);
      rc != ZVTS_OK) {
    return rc;
  }
  CountedFields target = start.base;
  FieldsOf<CountedFields> counting{target};
  TailWalk walk;
  std::optional<uint64_t> lastLength;  // of the last record counted here
  if (const uint32_t rc = WalkUncounted(
          handle, start, from, end,
          [&](const AppendedRecord& record) {
            ApplyAppended(record, counting);
            lastLength = record.length;
          },
          &target.lastItemOffset, &walk);
      rc != ZVTS_OK) {
    return rc;
  }
  if (start.repairNeeded || target != start.base) CommitCounted(interlock, start.base, target, lastLength);
  if (const uint32_t rc = CutTornTail(handle, walk, endOut); rc != ZVTS_OK) return rc;
  RememberAppend(handle, *endOut, target.lastItemOffset);
  return ZVTS_OK;
}

uint32_t CheckOnDisk(TsHandle& handle, uint64_t end, uint64_t* endOut) {
  *endOut = end;
  // Nobody appended or rewrote since this handle did, and nothing of it is
  // pending.
  const bool unmoved = end == handle.seenEnd && handle.generationAtLock == handle.seenGeneration;
  if (unmoved && !handle.pending.dirty) return ZVTS_OK;
  StatisticsSection disk;
  if (const uint32_t rc = ReadDiskStatistics(handle, &disk); rc != ZVTS_OK) return rc;
  // Nor did any other handle write statistics back: what is pending is this
  // handle's alone. (A handle that walked past this one's records either
  // appended after them, which moves the end, or wrote them back at its
  // close, which moves the last item on disk.)
  if (unmoved && disk.body.lastItemOffset == handle.pendingFromDiskItem) return ZVTS_OK;
  // Otherwise another handle may have counted what this one has pending:
  // all that the disk does not count is counted again below, from the last
  // item on disk.
  DropPendingCounts(handle.pending);
  const CountedStart start = ResolveCounted(CountedOf(disk.body), disk.body.slot1);
  std::optional<uint64_t> from;
  if (const uint32_t rc = FirstUncounted(handle, start.base.lastItemOffset, disk.body.snapshotCount, end, &from);
      rc != ZVTS_OK) {
    return rc;
  }
  CountedFields placed = start.base;
  FieldsOf<PendingStatistics> pending{handle.pending};
  TailWalk walk;
  if (const uint32_t rc = WalkUncounted(
          handle, start, from, end,
          [&](const AppendedRecord& record) {
            ApplyAppended(record, pending);
            handle.pending.dirty = true;
          },
          &placed.lastItemOffset, &walk);
      rc != ZVTS_OK) {
    return rc;
  }
  // A writer with the interlock died inside its commit: its counts are set
  // back (or its last item placed) on disk at once; the records found go to
  // the disk with this handle's pending statistics.
  const CountGuard::Phase phase = CountGuard(disk.body.slot1).phase();
  if (phase == CountGuard::Phase::kCounting || phase == CountGuard::Phase::kPlacing ||
      phase == CountGuard::Phase::kPlain) {
    StatisticsSection fixed = disk;
    StoreCounted(placed, &fixed.body);
    fixed.body.slot1 = CountGuard::Idle(placed.lastItemOffset);
    if (const uint32_t rc = ForgetLastItemLength(handle); rc != ZVTS_OK) return rc;
    if (const uint32_t rc = WriteChangedStatistics(handle, disk, fixed); rc != ZVTS_OK) return rc;
  }
  if (const uint32_t rc = CutTornTail(handle, walk, endOut); rc != ZVTS_OK) return rc;
  handle.seenEnd = *endOut;
  handle.seenGeneration = handle.generationAtLock;
  handle.pendingFromDiskItem = placed.lastItemOffset;
  return ZVTS_OK;
}

}  // namespace

uint32_t CountEveryRecord(TsHandle& handle, uint64_t* end) {
  uint64_t size = 0;
  if (!handle.file.Size(&size)) return handle.last_os_error();
  if (handle.interlock != 0) return CheckInterlock(handle, InterlockFromHandle(handle.interlock), size, end);
  return CheckOnDisk(handle, size, end);
}

void RememberAppend(TsHandle& handle, uint64_t end, uint64_t lastItemOffset) {
  handle.seenEnd = end;
  handle.seenLastItem = lastItemOffset;
  handle.seenGeneration = handle.generationAtLock;
}

}  // namespace zv::trans
