// A file's statistics changed in its interlock's slots: what one appended
// item changes, the time of the last change and the history value (the
// functions behind zvUpdateInterlockFile).
#pragma once

#include <cstdint>

#include "zvtrans.h"

namespace zv::trans {

// The kinds of zvUpdateInterlockFile.
enum class InterlockUpdate : uint32_t {
  kLastModified = 0,     // slot 5 := the ticks of the last change
  kHistory = 1,          // slot 14 := the history value
  kItemStatistics = 11,  // what one appended item changes (statistics_rule.h)
};

// Applies the statistics rule to the interlock's slots (one commit of the
// counted fields, count_guard.h) and the process counters; the new loose
// and update counts go back into *stats. The caller holds the file's
// exclusive lock, as every writer of the counted fields must. A short slot
// table simply lacks some counters. `recordLength` (the appended record's,
// when known) goes to the last item's length word.
void ApplyItemStatistics(InterlockFile* interlock, ItemStatistics* stats, uint64_t recordLength = 0);
void SetLastModified(InterlockFile* interlock, uint64_t ticks);
// The value sign-extended into slot 14: 0, or 102 when there is no slot 14.
uint32_t SetHistorySlot(InterlockFile* interlock, int32_t value);

// zvUpdateInterlockFile: one of the updates above by kind, its payload the
// ticks, the history value or an ItemStatistics record. 0 or 102.
uint32_t UpdateInterlock(InterlockFile* interlock, uint32_t kind, uintptr_t payload);

}  // namespace zv::trans
