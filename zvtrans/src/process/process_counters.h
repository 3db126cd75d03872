// The process's item counters: what this process wrote, whatever the file
// (zvTsDebugGet and zvTsDebugIncrement number them 1 and 2), and the rule
// of the process-start event built on them.
#pragma once

#include <cstdint>

#include "format/statistics_rule.h"

namespace zv::trans {

enum class ProcessCounter : uint32_t {
  kItemsWritten = 1,
  kUpdateItemsWritten = 2,
};
uint32_t ProcessCount(ProcessCounter counter);
// Raises the counter by one and returns its new value.
uint32_t CountInProcess(ProcessCounter counter);
// Whether `which` names a counter (1 or 2).
bool IsProcessCounter(uint32_t which);

// Counts one appended record in the process counters (the statistics rule
// applied to them).
void CountAppendedInProcess(const AppendedRecord& record);

// Whether the next item is the process's first event and must be preceded
// by a process-start item: a transaction cache with logShareMode 0 exists
// and this process has counted no item yet.
bool IsFirstProcessEvent();

}  // namespace zv::trans
