#include "read/loose_items.h"

#include "file/schema_chain.h"
#include "format/byte_codec.h"
#include "format/header_format.h"
#include "interlock/interlock.h"
#include "read/record_read.h"
#include "read/record_walker.h"

namespace zv::trans {
namespace {

// The snapshot count as the file holds it now: the interlock's slot 3, or
// read from section 3 (the image's value when section 3 is too short to
// hold it). 0 or the read's error.
uint32_t SnapshotCountNow(TsHandle& handle, uint32_t* count) {
  TsHeaderImage& image = *handle.header;
  *count = image.statistics.body.snapshotCount;
  if (handle.interlock != 0) {
    uint64_t value = 0;
    if (SlotRead(InterlockFromHandle(handle.interlock), kSlotSnapshotCount, &value) == ZVTS_OK) {
      *count = static_cast<uint32_t>(value);
      return ZVTS_OK;
    }
  }
  constexpr uint64_t kSnapshotCountAt = FieldOffset(&StatisticsBody::snapshotCount);
  if (image.statistics.length < kSnapshotCountAt + 4) return ZVTS_OK;
  uint8_t bytes[4];
  const int64_t got = handle.file.ReadAt(image.StatisticsBodyOffset() + kSnapshotCountAt, bytes, sizeof bytes);
  if (got < 0) return handle.file.last_os_error();
  if (got == sizeof bytes) *count = GetU32(bytes);
  return ZVTS_OK;
}

// The record `where` names, read under whatever lock the range needs
// (*start: its offset): 0 or the error of the read or the lock.
uint32_t ReadCovered(TsHandle& handle, ReadLock& lock, ReadPlace where, uint64_t id, uint64_t* start,
                     ItemBuffer& buffer, uint64_t* length) {
  *start = id;
  if (where == ReadPlace::kAfter) {
    if (const uint32_t rc = lock.Cover(id, 0); rc != ZVTS_OK) return rc;
    if (const uint32_t rc = OffsetAfter(handle, id, kStaleHeadRead, start); rc != ZVTS_OK) return rc;
  } else if (id == 0) {
    // A first item at the end of the file reads no bytes: 111.
    if (const uint32_t rc = LocateFirst(handle, lock, start, nullptr); rc != ZVTS_OK) return rc;
  }
  if (const uint32_t rc = lock.Cover(*start, 0); rc != ZVTS_OK) return rc;
  return ReadRecordAt(handle, *start, lock.committedEnd(), buffer, length);
}

}  // namespace

uint32_t FirstLooseItemUnder(TsHandle& handle, uint64_t generation, uint64_t* first) {
  TsHandle::KnownFirstLoose& known = handle.firstLoose;
  uint32_t snapshots = 0;
  if (const uint32_t rc = SnapshotCountNow(handle, &snapshots); rc != ZVTS_OK) return rc;
  if (known.known && known.generation == generation && known.snapshotCount == snapshots) {
    handle.header->statistics.body.snapshotCount = snapshots;
    *first = known.offset;
    return ZVTS_OK;
  }
  known.known = false;
  uint64_t size = 0;
  if (!handle.file.Size(&size)) return handle.file.last_os_error();
  if (const uint32_t rc = FirstLooseItem(handle, size, first); rc != ZVTS_OK) return rc;
  // A file with neither snapshots nor items may still take a schema block
  // at its data start, which would move the first item.
  const uint32_t counted = handle.header->statistics.body.snapshotCount;
  if (counted == snapshots && size > handle.header->DataStart()) known = {*first, generation, snapshots, true};
  return ZVTS_OK;
}

uint32_t LocateFirst(TsHandle& handle, ReadLock& lock, uint64_t* first, uint64_t* size) {
  if (!lock.lockFree()) {
    if (const uint32_t rc = lock.Lock(); rc != ZVTS_OK) return rc;
  }
  if (size != nullptr && !handle.file.Size(size)) return WithUnlock(handle.file.last_os_error(), lock);
  if (handle.header->empty()) {
    // No header, no items: the end of the file (0) is where they would be.
    uint64_t end = 0;
    if (size == nullptr && !handle.file.Size(&end)) return WithUnlock(handle.file.last_os_error(), lock);
    *first = size != nullptr ? *size : end;
    return ZVTS_OK;
  }
  const uint32_t rc = FirstLooseItemUnder(handle, lock.generation(), first);
  // What a lock-free read found while a rewrite moved the items is not kept.
  if (!lock.held() && lock.MovedSinceSetUp()) handle.firstLoose.known = false;
  if (rc != ZVTS_OK) return WithUnlock(rc, lock);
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

bool WalksBackwards(const TsHandle& handle) {
  const uint16_t mode = handle.header->settings.body.entiretyMode;
  return !handle.header->empty() && (mode == 1 || mode == 3);
}

}  // namespace zv::trans
