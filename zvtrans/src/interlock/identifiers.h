// Statistics updates and identifiers drawn from a file's interlock, and the
// process-wide counters beside them: the functions the library calls, which
// its exports (zvUpdateInterlockFile, zvGenerate*, zvTsDebug*,
// zvIsLogStartProcessEvent) only forward to.
#pragma once

#include <cstdint>

#include "format/statistics_rule.h"
#include "zvtrans.h"

namespace zv::trans {

// The process's item counters (zvTsDebugGet and zvTsDebugIncrement number
// them 1 and 2).
enum class ProcessCounter : uint32_t {
  kItemsWritten = 1,
  kUpdateItemsWritten = 2,
};
uint32_t ProcessCount(ProcessCounter counter);
// Raises the counter by one and returns its new value.
uint32_t CountInProcess(ProcessCounter counter);

// Counts one appended record in the process counters (the statistics rule
// applied to them).
void CountAppendedInProcess(const AppendedRecord& record);

// Whether the next item is the process's first event and must be preceded
// by a process-start item: a transaction cache with logShareMode 0 exists
// and this process has counted no item yet.
bool IsFirstProcessEvent();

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
// table simply lacks some counters.
void ApplyItemStatistics(InterlockFile* interlock, ItemStatistics* stats);
void SetLastModified(InterlockFile* interlock, uint64_t ticks);
// The value sign-extended into slot 14: 0, or 102 when there is no slot 14.
uint32_t SetHistorySlot(InterlockFile* interlock, int32_t value);

// Identifiers: 0, 102 for a null argument, 101 without an interlock (table
// ids then come from the process-wide counter, the recorded process id in
// the high word).
uint32_t NextTableId(TsHandle* handle, uint64_t* out);
uint32_t NextSchemaId(TsHandle* handle, uint64_t* out);
uint32_t NextItemIdNumber(TsHandle* handle, uint64_t* out);

}  // namespace zv::trans
