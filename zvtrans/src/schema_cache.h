// The two process-wide schema caches (kind 1: block-A schemas loaded at
// open; kind 2: schemas added later) and the table cache, all ordered trees
// of zvdstree in pools of their own. A schema cache is guarded by its
// reader/writer lock: exclusive to insert, shared to search and count.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zvtrans.h"

namespace zv::trans {

// Longest key of a schema cache, without its NUL.
inline constexpr size_t kMaxCacheKey = 511;

// Creates a schema cache record (calloc'ed). The record is returned even
// when a step failed, with *error set: 116 pool, 205 tree, 208 lock (the
// operations on such a cache then fail with 208 or 102); null only when the
// record itself cannot be allocated (116).
SchemaCache* CreateSchemaCache(uint16_t kind, bool shared, uint32_t* error);

// Returns every entry to the pool, destroys the tree, the lock and the pool,
// frees the record and clears *cache: 0, 205 tree, 208 lock, 116 pool (the
// first failure; everything is released regardless).
uint32_t DestroySchemaCache(SchemaCache** cache);

}  // namespace zv::trans
