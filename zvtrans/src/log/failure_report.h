// How an operation reports its failure to the failure log: the record's
// event data is the handle's description (Desc) and then the fields the
// operation's event lists, and it goes to the log of the handle's
// directory (or of the cache's database directory). Every result but
// success and those that only answer (111 "not found" or "no more", 110
// "end of data" for the page calls) is recorded; recording never changes
// the result, and never throws.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "base/export_guard.h"
#include "log/failure_log.h"
#include "zvtrans.h"

namespace zv::trans {

// Returns rc; records it first unless it is 0 or one of `answers`.
// `describe(event)` adds the fields after Desc(handle).
template <class Describe>
uint32_t ReportFailure(uint32_t rc, uint8_t event, const TsHandle* handle, Describe&& describe,
                       std::initializer_list<uint32_t> answers = {}) {
  if (rc == ZVTS_OK || std::find(answers.begin(), answers.end(), rc) != answers.end()) return rc;
  GuardedValue(false, [&] {
    FailureEvent record(event);
    record.Desc(handle);
    describe(record);
    return RecordFailure(record, rc, ConcernedPath(handle, nullptr));
  });
  return rc;
}

// For an event whose data is Desc(handle) alone.
inline uint32_t ReportFailure(uint32_t rc, uint8_t event, const TsHandle* handle) {
  return ReportFailure(rc, event, handle, [](FailureEvent&) {});
}

}  // namespace zv::trans
