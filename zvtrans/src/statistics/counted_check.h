// The check a handle makes each time it takes a file's exclusive lock to
// append or to write back its statistics: that the statistics count every
// whole record in the file, and that the file ends in no partial record.
//
// Under the lock no living writer can be between its append and its
// counters, so whatever the statistics do not count was left by a writer
// that died (or, without an interlock, is still pending in a handle that
// defers its statistics; see below). The check counts those records as
// their writers would have (the statistics rule), finishes a commit a dead
// writer left in the interlock's guard word, and cuts off a partial record
// at the end, so the next record is appended where a reader finds it.
//
// It costs nothing in the common case: a handle remembers the end of the
// file and the last item it last saw, and only when either moved does it
// read the record at the last item (one pread) to see where the counted
// records end.
//
// Without an interlock the records found are added to the handle's pending
// statistics and reach the disk with its next rewrite. A handle that defers
// its statistics therefore leaves its own records uncounted on disk until it
// closes; the next handle of another process to append counts them, and the
// deferring handle, which sees that the end or the last item on disk moved
// (it reads section 3 for that while it has anything pending), drops its
// pending counts instead of adding them a second time.
#pragma once

#include <cstdint>

#include "file/ts_handle.h"

namespace zv::trans {

// Under the exclusive lock: makes the statistics count every whole record
// and cuts a torn tail off. *end receives the end of the file afterwards,
// where the next record goes. 0, or the error of a file call.
uint32_t CountEveryRecord(TsHandle& handle, uint64_t* end);

// After the handle's own append (or its check, or its rewrite): the end and
// the last item it leaves, at the generation it holds the lock in.
void RememberAppend(TsHandle& handle, uint64_t end, uint64_t lastItemOffset);

}  // namespace zv::trans
