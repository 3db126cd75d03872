// The statistics of section 3 a rewrite of the item area sets when it ends
// (or that the repair of an interrupted one sets from its journal), and the
// statistics it starts from.
#pragma once

#include <cstdint>

#include "file/ts_handle.h"
#include "interlock/count_guard.h"
#include "statistics/tail_walk.h"

namespace zv::trans {

struct RewriteTarget {
  CountedFields counted;
  uint32_t snapshotCount = 0;
  uint64_t lastModified = 0;
};

// The kind a truncation leaves in lastItemKind.
inline constexpr uint32_t kTruncatedKind = 256;

// The statistics a truncation leaves: the loose items before its cut
// counted, the last of them and the last schema item among them (one in a
// snapshot has no loose offset to name), lastItemKind 256, the time of the
// cut; the other fields as they were.
void CutAfter(const KeptRecords& kept, uint64_t now, RewriteTarget* statistics);

// Sets the statistics of section 3 (under the exclusive lock): with an
// interlock through its slots (one commit of the counted fields), without
// one only the fields that change, at the section's real offset. The
// handle's image takes the values. 0 or the write's error.
uint32_t SetStatistics(TsHandle& handle, const RewriteTarget& statistics);
// The statistics as they stand (under the exclusive lock). 0 or the read's error.
uint32_t CurrentStatistics(TsHandle& handle, RewriteTarget* out);

}  // namespace zv::trans
