// Writers first on a Ts file with an interlock.
//
// Byte-range locks are not fair: processes that take the shared lock back to
// back keep a process waiting for the exclusive lock out for as long as
// their holds overlap. So a process about to wait for the exclusive lock
// says so in the writers' word of the shared mapping (the reserved word of
// header section 1), and a process about to take the shared lock that finds
// the word non-zero first lets the waiting writers go: it waits, for a
// bounded time, until the word is zero again (each writer takes itself off
// once it released the lock).
//
// A writer killed while counted leaves its count behind; a reader that
// waited the whole limit (10 ms) for counted writers clears the word, so
// such a count costs one reader the limit, once.
//
// Without an interlock there is no shared word: writers are not counted and
// readers do not yield, so a writer may wait while shared holds overlap.
// The word and these rules are in zvtrans/FORMAT.md, "The writers' word".
#pragma once

#include <cstdint>

#include "file/ts_handle.h"

namespace zv::trans {

// A writer's place in the writers' word while it is counted.
struct WriterTurn {
  bool counted = false;
  uint32_t turn = 0;  // the word's turn when it counted itself
};

// The exclusive lock of the span, counted in the writers' word from before
// it is waited for until EndWaiting() (granted at once: never counted).
// EndWaiting() comes after the lock's release, so that the hold costs
// nothing more (readers, who would wait for the lock anyway, wait for the
// word meanwhile). 0, 201 or 0xFFFFFFFF, as TsFile::Lock.
uint32_t LockForWriting(TsHandle& handle, LockSpan span, WriterTurn* turn);
// Takes a counted writer off the word (nothing when a reader cleared it
// since, or it was not counted).
void EndWaiting(TsHandle& handle, WriterTurn* turn);

// The shared lock of the span, taken once no writer is counted in the
// writers' word, or the yield limit has passed. 0, 201 or 0xFFFFFFFF.
uint32_t LockForReading(TsHandle& handle, LockSpan span);

// How long a reader waits at most for counted writers (10 ms unless a test
// says otherwise).
void SetWriterYieldLimit(uint32_t microseconds);

}  // namespace zv::trans
