#include "rewrite/truncate.h"

#include <cstdint>

#include "base/export_guard.h"
#include "file/schema_chain.h"
#include "format/item_format.h"
#include "lock/handle_lock.h"
#include "lock/rewrite_journal.h"
#include "log/failure_report.h"
#include "read/loose_items.h"
#include "read/record_walker.h"
#include "statistics/counted_check.h"
#include "statistics/statistics.h"
#include "zv/platform/local_time.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

struct Cut {
  uint64_t at = 0;
  uint32_t removed = 0;
  KeptRecords kept;  // the loose items before the cut
};

// Walks the loose items from `first`: the records before `start` are kept,
// the rest removed. 102 when start is no record of the walk.
uint32_t FindCut(TsHandle& handle, uint64_t first, uint64_t end, uint64_t start, Cut* cut) {
  cut->at = start;
  if (const uint32_t rc = KeptBefore(handle.file, first, start, &cut->kept); rc != ZVTS_OK) return rc;
  RecordWalker walker(handle.file, start, end);
  WalkedRecord record;
  uint32_t rc;
  while ((rc = walker.Next(&record)) == ZVTS_OK) cut->removed = CountAfter(cut->removed, 1);
  return rc == ZVTS_NOT_FOUND ? ZVTS_OK : rc;
}

uint32_t Truncate(TsHandle* handle, uint64_t id, uint32_t* removed) {
  if (removed == nullptr) return ZVTS_INVALID_ARGUMENT;
  *removed = 0;
  if (handle == nullptr) return ZVTS_NO_HANDLE;
  if (handle->header == nullptr || handle->header->empty()) return ZVTS_INVALID_ARGUMENT;
  HandleLock lock(*handle, true);
  if (lock.result() != ZVTS_OK) return lock.result();
  if (const uint32_t rc = RewriteStatistics(*handle); rc != ZVTS_OK) return rc;
  uint64_t end = 0;
  if (const uint32_t rc = CountEveryRecord(*handle, &end); rc != ZVTS_OK) return rc;
  uint64_t first = 0;
  if (const uint32_t rc = FirstLooseItemUnder(*handle, handle->generationAtLock, &first); rc != ZVTS_OK) return rc;
  // An id before the first loose item lies in the header or in a snapshot.
  if (id != 0 && (id < first || id > end)) return ZVTS_INVALID_ARGUMENT;
  Cut cut;
  if (const uint32_t rc = FindCut(*handle, first, end, id != 0 ? id : first, &cut); rc != ZVTS_OK) return rc;
  if (cut.removed == 0) return ZVTS_NOT_FOUND;
  RewriteTarget target;
  if (const uint32_t rc = CurrentStatistics(*handle, &target); rc != ZVTS_OK) return rc;
  // The next schema item names the last one left as its previous.
  CutAfter(cut.kept, platform::LocalTicksNow(), &target);
  Rewrite rewrite(*handle);
  if (const uint32_t rc = rewrite.Begin(RewritePlan{RewriteKind::kTruncate, cut.at, 0, cut.at, target});
      rc != ZVTS_OK) {
    return rc;
  }
  // The new last item first, then the cut.
  if (const uint32_t rc = SetStatistics(*handle, target); rc != ZVTS_OK) {
    rewrite.Abandon();
    return rc;
  }
  RewriteStep(2);
  if (!handle->file.SetEnd(cut.at)) {
    const uint32_t rc = handle->last_os_error();
    rewrite.Abandon();
    return rc;
  }
  RememberAppend(*handle, cut.at, target.counted.lastItemOffset);
  *removed = cut.removed;
  if (const uint32_t rc = rewrite.Finish(); rc != ZVTS_OK) return rc;
  ClearPending(*handle);
  return lock.Release();
}

}  // namespace

uint32_t TruncateFile(TsHandle* handle, uint64_t id, uint32_t* removed) {
  const uint32_t rc = GuardedCode([&] { return Truncate(handle, id, removed); });
  return ReportFailure(rc, kEventTruncate, handle, [&](FailureEvent& event) { event.U64(id); }, {ZVTS_NOT_FOUND});
}

}  // namespace zv::trans
