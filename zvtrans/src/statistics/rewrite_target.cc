/*
 * Carries the statistics of section 3 across a rewrite of the item area. CurrentStatistics fills a
 * whole target, CutAfter replaces only what a cut changes, so it needs a target already filled,
 * and SetStatistics stores the result. Reading and storing go through the interlock's slots when
 * the handle has one, otherwise through the file.
 */
#include "statistics/rewrite_target.h"

#include "interlock/interlock.h"
#include "interlock/slot_statistics.h"
#include "statistics/counted_check.h"
#include "statistics/statistics.h"
#include "zvtrans.h"

namespace zv::trans {

void CutAfter(const KeptRecords& kept, uint64_t now, RewriteTarget* statistics) {
  statistics->counted.looseItemCount = kept.count;
  // Assigned outright, where MergePending refuses an older offset: a cut does move the last item
  // back.
  statistics->counted.lastItemOffset = kept.last;
  statistics->counted.lastItemKind = kTruncatedKind;
  statistics->counted.lastSchemaItemOffset = kept.lastSchemaItem;
  statistics->lastModified = now;
}

uint32_t CurrentStatistics(TsHandle& handle, RewriteTarget* out) {
  if (handle.interlock != 0) {
    InterlockFile* interlock = InterlockFromHandle(handle.interlock);
    const CountedSlots slots = ReadCountedSlots(interlock);
    // The resolved base keeps a dead writer's unfinished commit out of the target; nothing is
    // repaired here.
    out->counted = ResolveCounted(slots.fields, slots.guard).base;
    uint64_t value = 0;
    SlotRead(interlock, kSlotSnapshotCount, &value);
    out->snapshotCount = static_cast<uint32_t>(value);
    value = 0;
    SlotRead(interlock, kSlotLastModified, &value);
    out->lastModified = value;
    return ZVTS_OK;
  }
  StatisticsSection disk;
  if (const uint32_t rc = ReadDiskStatistics(handle, &disk); rc != ZVTS_OK) return rc;
  out->counted = ResolveCounted(CountedOf(disk.body), disk.body.slot1).base;
  out->snapshotCount = disk.body.snapshotCount;
  out->lastModified = disk.body.lastModified;
  return ZVTS_OK;
}

uint32_t SetStatistics(TsHandle& handle, const RewriteTarget& target) {
  if (handle.interlock != 0) {
    InterlockFile* interlock = InterlockFromHandle(handle.interlock);
    const CountedSlots slots = ReadCountedSlots(interlock);
    // The length word is not known after a rewrite, whatever slot 6 holds.
    CommitCounted(interlock, ResolveCounted(slots.fields, slots.guard).base, target.counted, 0);
    SlotWrite(interlock, kSlotSnapshotCount, target.snapshotCount);
    SetLastModified(interlock, target.lastModified);
  } else {
    StatisticsSection before;
    if (const uint32_t rc = ReadDiskStatistics(handle, &before); rc != ZVTS_OK) return rc;
    StatisticsSection after = before;
    StoreCounted(target.counted, &after.body);
    after.body.snapshotCount = target.snapshotCount;
    after.body.lastModified = target.lastModified;
    // The guard word is built from the last item's offset, so both must change together.
    after.body.slot1 = CountGuard::Idle(target.counted.lastItemOffset);
    // Forgotten before the fields change: if a later write fails, the length is unknown rather
    // than that of another item.
    if (const uint32_t rc = ForgetLastItemLength(handle); rc != ZVTS_OK) return rc;
    if (const uint32_t rc = WriteChangedStatistics(handle, before, after); rc != ZVTS_OK) return rc;
  }
  // Reached only once the statistics are stored; an error return above leaves the image as it was.
  StatisticsBody& image = handle.header->statistics.body;
  StoreCounted(target.counted, &image);
  image.snapshotCount = target.snapshotCount;
  image.lastModified = target.lastModified;
  // What the handle last saw is what the rewrite left.
  uint64_t size = 0;
  // If the size cannot be read, the handle keeps its earlier remembered end and the call still
  // succeeds.
  if (handle.file.Size(&size)) RememberAppend(handle, size, target.counted.lastItemOffset);
  return ZVTS_OK;
}

}  // namespace zv::trans
