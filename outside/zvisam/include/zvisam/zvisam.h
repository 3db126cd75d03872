/* Stand-in of the ISAM engine's memo buffer functions, the only part of the
 * engine the ISAM helper calls. */
#ifndef ZVISAM_ZVISAM_H
#define ZVISAM_ZVISAM_H

#include "zv/platform/export.h"
#include "zvisam/records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A new memo buffer record for a column whose stream holds at least size
 * bytes (zero-filled); null when memory is exhausted. */
ZV_EXPORT MEMOMEM* memoalloc(uint8_t columnIndex, uint32_t size);
/* An independent copy of a record: same column, data size and bytes. */
ZV_EXPORT MEMOMEM* memoclone(const MEMOMEM* memo);
/* Frees a record made by memoalloc or memoclone, with its stream. */
ZV_EXPORT void memofree(MEMOMEM* memo);
/* Afterwards *stream (possibly a new stream, stored through the address)
 * holds at least size bytes; the bytes in use are kept. On exhaustion the
 * stream is left as it was. */
ZV_EXPORT void mrealloc(MEMSTREAM** stream, uint32_t size);

/* For tests, not part of the engine: records made and not yet freed, calls
 * of mrealloc, and an allocation failure on demand (the nth memoalloc or
 * memoclone from now returns null; 0 disarms). */
ZV_EXPORT int64_t zvisam_LiveMemoCount(void);
ZV_EXPORT int64_t zvisam_ReallocCount(void);
ZV_EXPORT void zvisam_FailAllocation(uint32_t nth);

#ifdef __cplusplus
}
#endif

#endif /* ZVISAM_ZVISAM_H */
