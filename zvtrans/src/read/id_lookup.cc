#include "read/id_lookup.h"

#include <cstdint>

#include "format/byte_codec.h"
#include "interlock/interlock.h"
#include "read/backward_scan.h"
#include "read/loose_items.h"
#include "read/record_walker.h"

namespace zv::trans {
namespace {

// The id number search walks backwards through a window of this size.
constexpr size_t kIdSearchWindow = 1 << 20;

uint64_t CurrentIdNumber(const TsHandle& handle) {
  uint64_t value = handle.header->statistics.body.lastItemId;
  if (handle.interlock != 0) SlotRead(InterlockFromHandle(handle.interlock), kSlotItemId, &value);
  return value;
}

bool CarriesIdNumber(const WalkedRecord& record) {
  return HasIdNumber(record.head.entiretyType) && HoldsIdNumber(record.head) && record.bytes.size() >= kIdNumberEnd;
}

// Forwards from the first loose item: every record must carry an id number.
uint32_t SearchForwards(TsHandle& handle, uint64_t first, uint64_t size, uint64_t idNumber, uint64_t* id) {
  RecordWalker walker(handle.file, first, size);
  WalkedRecord record;
  uint32_t rc;
  while ((rc = walker.Next(&record, kIdNumberEnd)) == ZVTS_OK) {
    if (!CarriesIdNumber(record)) return ZVTS_MALFORMED;
    if (GetU64(record.bytes.data() + kIdNumberAt) == idNumber) {
      *id = record.offset;
      return ZVTS_OK;
    }
  }
  if (rc == ZVTS_TRUNCATED_RECORD) *id = walker.position();
  return rc;
}

// Backwards from the end of the file through the trailers.
uint32_t SearchBackwards(TsHandle& handle, uint64_t first, uint64_t size, uint64_t idNumber, uint64_t* id) {
  BackwardScan scan(handle.file, first, WindowFor(kIdSearchWindow, first, size));
  WalkedRecord record;
  uint64_t end = size;
  uint32_t rc;
  while ((rc = scan.Previous(end, kIdNumberEnd, &record)) == ZVTS_OK) {
    if (CarriesIdNumber(record) && GetU64(record.bytes.data() + kIdNumberAt) == idNumber) {
      *id = record.offset;
      return ZVTS_OK;
    }
    end = record.offset;
  }
  return end == size ? ExplainFailedTail(handle.file, first, size, rc) : rc;
}

}  // namespace

uint32_t FindIdByNumber(TsHandle* handle, uint64_t idNumber, uint64_t* id) {
  if (id == nullptr) return ZVTS_INVALID_ARGUMENT;
  if (idNumber == 0) {
    *id = 0;
    return ZVTS_OK;
  }
  if (handle == nullptr) return ZVTS_NO_HANDLE;
  if (handle->header->empty()) return ZVTS_NOT_FOUND;
  ReadLock lock(*handle);
  uint64_t first = 0;
  uint64_t size = 0;
  if (const uint32_t rc = LockAndLocateFirst(*handle, lock, &first, &size); rc != ZVTS_OK) return rc;
  // Id numbers grow with the file position: a number in the lower half of
  // those handed out is looked for from the front. Files without trailers
  // are searched forwards only.
  const auto current = static_cast<int64_t>(CurrentIdNumber(*handle));
  const bool forwards = static_cast<int64_t>(idNumber) < current / 2 || !WalksBackwards(*handle);
  uint32_t rc = forwards ? SearchForwards(*handle, first, size, idNumber, id)
                         : SearchBackwards(*handle, first, size, idNumber, id);
  // A file whose last record is cut short has no trailer to start from:
  // the intact records before it are searched forwards.
  if (!forwards && rc == ZVTS_TRUNCATED_RECORD) rc = SearchForwards(*handle, first, size, idNumber, id);
  return WithUnlock(rc, lock);
}

uint32_t FindIdBySequence(TsHandle* handle, int32_t sequenceNumber, uint64_t* id) {
  if (id == nullptr || sequenceNumber < 1) return ZVTS_INVALID_ARGUMENT;
  if (handle == nullptr) return ZVTS_NO_HANDLE;
  *id = 0;
  if (handle->header->empty()) return ZVTS_NOT_FOUND;
  ReadLock lock(*handle);
  uint64_t first = 0;
  uint64_t size = 0;
  if (const uint32_t rc = LockAndLocateFirst(*handle, lock, &first, &size); rc != ZVTS_OK) return rc;
  RecordWalker walker(handle->file, first, size);
  WalkedRecord record;
  uint32_t rc = ZVTS_OK;
  for (int32_t n = 0; n < sequenceNumber && (rc = walker.Next(&record)) == ZVTS_OK; ++n) {
  }
  if (rc == ZVTS_OK) *id = record.offset;
  return WithUnlock(rc, lock);
}

}  // namespace zv::trans
