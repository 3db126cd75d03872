/* File handles of the file-handler stand-in. Each handle carries a mark, so
 * that a double free or a foreign pointer is caught instead of corrupting
 * the heap. */
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>

#include "zvfh/zvfh.h"

enum { kLiveMark = 0x5a564648, kFreedMark = 0x66726565 };

struct ZVFILEHANDLE {
  uint32_t mark;
  int descriptor; /* -1 until a file is opened */
  uint32_t openMode;
};

static atomic_llong live_handles;

ZVFILEHANDLE* AllocZvFileHandle(void) {
  ZVFILEHANDLE* handle = calloc(1, sizeof *handle);
  if (handle == NULL) return NULL;
  handle->mark = kLiveMark;
  handle->descriptor = -1;
  atomic_fetch_add(&live_handles, 1);
  return handle;
}

void FreeZvFileHandle(ZVFILEHANDLE* handle) {
  if (handle == NULL) return;
  if (handle->mark != kLiveMark) {
    fprintf(stderr, "FreeZvFileHandle: %p is not a live handle\n", (void*)handle);
    abort();
  }
  handle->mark = kFreedMark;
  free(handle);
  atomic_fetch_sub(&live_handles, 1);
}

int64_t zvfh_LiveHandleCount(void) { return atomic_load(&live_handles); }
