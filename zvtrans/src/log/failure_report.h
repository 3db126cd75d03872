// How the readers report a failure to the failure log: every result but
// success and the one that only means "no more data" (111 for the item
// readers, 110 for the page calls) is recorded with the handle's
// description and the call's own event data.
#pragma once

#include <cstdint>

#include "base/export_guard.h"
#include "log/failure_log.h"
#include "zvtrans.h"

namespace zv::trans {

// Returns rc; records it first unless it is 0 or `endOfData`. `fill` adds
// the event data after Desc(handle).
template <class Fill>
uint32_t Reported(uint32_t rc, uint32_t endOfData, const TsHandle* handle, Fill&& fill, uint8_t event) {
  if (rc == ZVTS_OK || rc == endOfData) return rc;
  GuardedValue(false, [&] {
    FailureEvent record(event);
    record.Desc(handle);
    fill(record);
    return RecordFailure(record, rc, ConcernedPath(handle, nullptr));
  });
  return rc;
}

}  // namespace zv::trans
