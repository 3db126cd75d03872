// The table cache: the low word of 64-bit table identifiers mapped to a
// caller's 32-bit value, in an ordered tree of zvdstree in a pool of its
// own. It takes no lock; its caller serialises access.
#pragma once

#include <cstdint>

#include "zvtrans.h"

namespace zv::trans {

// tscreatetablecache: a new cache (calloc'ed), also when its pool or tree
// could not be made (*error 116 or 205; the other calls then answer 102);
// null only when the record itself cannot be allocated or error is null.
TableCache* CreateTableCache(uint32_t* error);
// 0; 100 when the identifier's low word is there already; 102.
uint32_t InsertTable(TableCache* cache, uint32_t idLow, uint32_t value);
// 0; 111 when it is not there; 102.
uint32_t RemoveTable(TableCache* cache, uint32_t idLow);
// 0 and *value; 111 (*value 0) when it is not there; 102.
uint32_t SearchTable(TableCache* cache, uint32_t idLow, uint32_t* value);
// Releases everything whatever fails: 0, 205 tree, 116 pool (the first
// failure); 102 for a null cache.
uint32_t DestroyTableCache(TableCache* cache);

}  // namespace zv::trans
