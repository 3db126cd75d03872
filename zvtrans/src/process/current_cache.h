// The process-wide transaction cache and the values that live beside it.
#pragma once

#include <cstdint>

#include "zvtrans.h"

namespace zv::trans {

// The published cache, or null.
TransCache* CurrentTransCache();
// Makes `cache` (or null) the process's cache; the allocation and release
// of the cache own this.
void PublishTransCache(TransCache* cache);

// The process's automatic log (zvGetAutoLog), or null.
TsHandle* CurrentAutoLog();

// The process identifier recorded by the last cache allocation attempt
// (the high word of fallback table ids).
uint32_t RecordedProcessId();
void RecordProcessId(uint32_t pid);

}  // namespace zv::trans
