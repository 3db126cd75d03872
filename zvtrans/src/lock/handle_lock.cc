#include "lock/handle_lock.h"

#include "lock/generation.h"
#include "lock/rewrite_journal.h"

namespace zv::trans {

uint32_t SettleAfterLock(TsHandle& handle, bool exclusive) {
  uint64_t generation = 0;
  if (const uint32_t rc = ReadGeneration(handle, &generation); rc != ZVTS_OK) return rc;
  handle.generationAtLock = generation;
  if (!Rewriting(generation)) return ZVTS_OK;
  if (handle.file.read_only()) {
    // A handle that may not write repairs nothing: the file reads as it is
    // once the rewrite's journal was neutralised, and not before.
    bool pending = false;
    if (const uint32_t rc = RepairPending(handle, generation, &pending); rc != ZVTS_OK) return rc;
    return pending ? handle.file.write_refusal() : ZVTS_OK;
  }
  handle.generationAtLock = generation + 1;  // what the repair leaves
  if (exclusive) return RepairInterruptedRewrite(handle);
  const LockSpan span = handle.lock_span();
  if (const uint32_t rc = handle.file.Unlock(span); rc != ZVTS_OK) return rc;
  if (const uint32_t rc = handle.file.Lock(true, span); rc != ZVTS_OK) return rc;
  const uint32_t repaired = RepairInterruptedRewrite(handle);
  const uint32_t unlocked = handle.file.Unlock(span);
  const uint32_t relocked = handle.file.Lock(false, span);
  if (relocked != ZVTS_OK) return relocked;
  return repaired != ZVTS_OK ? repaired : unlocked;
}

}  // namespace zv::trans
