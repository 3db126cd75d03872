// The two process-wide schema caches (kind 1: block-A schemas loaded at
// open; kind 2: schemas added later) and the table cache, all ordered trees
// of zvdstree in pools of their own. A schema cache is guarded by its
// reader/writer lock: exclusive to insert, shared to search and count.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zvtrans.h"

namespace zv::trans {

// The two schema caches by kind: block A's schemas, loaded at open, and the
// schemas added later.
inline constexpr int32_t kBlockASchemaCache = 1;
inline constexpr int32_t kAddedSchemaCache = 2;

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

// The operations behind the schema-cache exports (zvCacheSchemas,
// zvInsertSchema, zvSearchSchema, zvGetSchemaCount, zvGetSchemaShareMode),
// with their results; they may throw std::bad_alloc.
uint32_t CacheSchemas(const char* tsFileName, int32_t kind, const SchemaList* list);
uint32_t InsertSchema(const char* tsFileName, const SchemaDef* schema);
uint32_t SearchSchema(const char* tsFileName, const char* schemaName, SchemaCacheEntry** out);
uint32_t SchemaCount(const char* tsFileName, int32_t kind, uint32_t* out);
// 1 (the cache, or its absence, keys schemas by file name) or 0.
uint32_t SchemaShareMode(int32_t kind);

}  // namespace zv::trans
