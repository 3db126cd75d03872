// The statistics of header section 3 after appends: the update made after
// every appended record and the rewrite that brings them to the file.
//
// With an interlock the shared counters change at once, atomically, and the
// file's section 3 is never written with a plain write (the mapping is the
// file's own bytes, and slot 1 guards slot 6). Without one, a handle keeps
// its changes as pending statistics and the rewrite merges them, under the
// exclusive lock, into section 3 as it is on disk at that moment: what other
// processes changed meanwhile is kept.
#pragma once

#include <cstdint>

#include "file/ts_handle.h"
#include "format/header_format.h"
#include "format/statistics_rule.h"

namespace zv::trans {

// The statistics update after one append (under the exclusive lock): the
// statistics rule applied, with an interlock, to its slots (the image and
// the pending changes keep only the last item's kind); without one, to the
// header image, the pending changes and the process counters.
void NoteAppended(TsHandle& handle, const AppendedRecord& record);

// Merges pending changes into a section body read from disk: the counts
// are added, saturating below 0x7FFFFFFF, the last-item values replaced
// when set (the last item's offset and kind only by a later item), and
// lastModified becomes `now`.
void MergePending(const PendingStatistics& pending, uint64_t now, StatisticsBody* body);

// Writes the handle's pending statistics back (under the exclusive lock):
// with an interlock only the time of the last change (slot 5); without one,
// section 3 is read from disk, merged, and the fields that changed are
// written back (WriteChangedStatistics); the image takes the merged values.
// 0, or the error of the read or write (the pending changes are then kept
// for the next rewrite). Nothing to do when nothing is pending. `now` is
// the time of the change (an appender takes it before the lock, so that the
// lock is held no longer for it); without it, the time of the rewrite.
uint32_t RewriteStatistics(TsHandle& handle, uint64_t now);
uint32_t RewriteStatistics(TsHandle& handle);

// Section 3 as it is on disk (with the image's lengths): 0, the read's
// error, or 171.
uint32_t ReadDiskStatistics(TsHandle& handle, StatisticsSection* section);

// Writes what differs between two pictures of section 3 (under the
// exclusive lock), never the counters that processes with the interlock
// draw without the file lock (table, item and schema ids), so that no id
// drawn meanwhile is written over. 0 or the write's error.
uint32_t WriteChangedStatistics(TsHandle& handle, const StatisticsSection& before, const StatisticsSection& after);

// Clears the last item's length word on disk (count_guard.h), for a writer
// without the interlock that moves slot 6 together with the guard word: 0
// or the write's error (nothing for a header whose section 2 lacks it).
uint32_t ForgetLastItemLength(TsHandle& handle);

// Forgets the pending counts and last-item values (another handle counted
// those records), keeping what no record carries (the history value).
void DropPendingCounts(PendingStatistics& pending);

// Forgets what is pending (after a rewrite, or when a handle attaches).
void ClearPending(TsHandle& handle);

}  // namespace zv::trans
