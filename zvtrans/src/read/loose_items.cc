#include "read/loose_items.h"

#include "file/schema_chain.h"
#include "read/record_read.h"
#include "read/record_walker.h"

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

}  // namespace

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

bool WalksBackwards(const TsHandle& handle) {
  const uint16_t mode = handle.header->settings.body.entiretyMode;
  return !handle.header->empty() && (mode == 1 || mode == 3);
}

}  // namespace zv::trans
