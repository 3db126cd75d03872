// The process's transaction cache as published (the cache layer allocates
// and releases it), and the values that live beside it.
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
// zvAddAutoLog: makes `log` the automatic log of the published cache. 0,
// 101 without a cache, 102 for a null log.
uint32_t SetAutoLog(TsHandle* log);

// The process identifier recorded by the last cache allocation attempt
// (the high word of fallback table ids).
uint32_t RecordedProcessId();
void RecordProcessId(uint32_t pid);

}  // namespace zv::trans
