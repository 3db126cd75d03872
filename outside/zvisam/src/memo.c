/* Memo buffers of the engine stand-in: a record, a stream and its bytes, all
 * from the C allocator. */
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>

#include "zvisam/zvisam.h"

static atomic_llong live_memos;
static atomic_llong realloc_calls;
/* Record creations left up to and including the one that fails; 0 when disarmed. */
static atomic_uint fail_countdown;

/* True when an armed failure is due now. */
static int allocation_fails(void) {
  unsigned n = atomic_load(&fail_countdown);
  /* A failed exchange reloads n, so concurrent callers each take one step. Armed with 2, the first
     call moves 2 to 1 and succeeds, the second moves 1 to 0 and fails, and later calls find it
     disarmed. */
  while (n != 0) {
    if (atomic_compare_exchange_weak(&fail_countdown, &n, n - 1)) return n == 1;
  }
  return 0;
}

static MEMSTREAM* stream_new(uint32_t capacity) {
  MEMSTREAM* stream = calloc(1, sizeof *stream);
  if (stream == NULL) return NULL;
  /* At least one byte, so that a stream always has a buffer. */
  stream->bytes = calloc(capacity ? capacity : 1, 1);
  if (stream->bytes == NULL) {
    free(stream);
    return NULL;
  }
  /* Keeps the size asked for: a stream of 0 bytes reports 0 although its buffer has one. */
  stream->capacity = capacity;
  return stream;
}

static void stream_free(MEMSTREAM* stream) {
  if (stream == NULL) return;
  free(stream->bytes);
  free(stream);
}

static MEMOMEM* memo_new(uint8_t columnIndex, uint32_t capacity) {
  /* Only new records consult the countdown; mrealloc calls stream_new directly and does not use it
     up. */
  if (allocation_fails()) return NULL;
  MEMOMEM* memo = calloc(1, sizeof *memo);
  if (memo == NULL) return NULL;
  memo->stream = stream_new(capacity);
  if (memo->stream == NULL) {
    free(memo);
    return NULL;
  }
  memo->columnIndex = columnIndex;
  atomic_fetch_add(&live_memos, 1);
  return memo;
}

MEMOMEM* memoalloc(uint8_t columnIndex, uint32_t size) { return memo_new(columnIndex, size); }

MEMOMEM* memoclone(const MEMOMEM* memo) {
  if (memo == NULL || memo->stream == NULL) return NULL;
  MEMOMEM* copy = memo_new(memo->columnIndex, memo->stream->capacity);
  if (copy == NULL) return NULL;
  /* Copies the whole capacity, so bytes beyond dataSize carry over too. */
  if (memo->stream->capacity) memcpy(copy->stream->bytes, memo->stream->bytes, memo->stream->capacity);
  copy->dataSize = memo->dataSize;
  return copy;
}

void memofree(MEMOMEM* memo) {
  if (memo == NULL) return;
  stream_free(memo->stream);
  free(memo);
  atomic_fetch_sub(&live_memos, 1);
}

void mrealloc(MEMSTREAM** stream, uint32_t size) {
  /* Counted before the checks, so calls that need no growth count as well. */
  atomic_fetch_add(&realloc_calls, 1);
  if (stream == NULL) return;
  if (*stream != NULL && (*stream)->capacity >= size) return;
  /* The old stream is freed only once the new one exists, so a failure leaves the caller's pointer
     and bytes intact. */
  MEMSTREAM* grown = stream_new(size);
  if (grown == NULL) return;
  if (*stream != NULL) {
    memcpy(grown->bytes, (*stream)->bytes, (*stream)->capacity);
    stream_free(*stream);
  }
  *stream = grown;
}

int64_t zvisam_LiveMemoCount(void) { return atomic_load(&live_memos); }
int64_t zvisam_ReallocCount(void) { return atomic_load(&realloc_calls); }
void zvisam_FailAllocation(uint32_t nth) { atomic_store(&fail_countdown, nth); }
