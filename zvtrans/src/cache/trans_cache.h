// Allocating and releasing the process's transaction cache: the
// configuration copy, the database log's base name, the two schema caches,
// the interlocks and the binding of the page compressor.
#pragma once

#include <cstdint>

#include "zvtrans.h"

namespace zv::trans {

// zvAllocTransCacheEx: builds and publishes the cache from `config`: 0, 100
// when one is published already, 102, or 116.
uint32_t AllocTransCache(const TsConfig* config);
// zvAllocTransCache: the same from the configuration file at `path`
// (ZvTrans.cfg beside the executable when null); 105 when it is missing.
uint32_t AllocTransCacheFrom(const char* path);
// zvFreeTransCache: destroys the schema caches and the interlocks, unbinds
// the compressor and frees the cache: 0, or 101 when none is published.
uint32_t FreeTransCache();

}  // namespace zv::trans
