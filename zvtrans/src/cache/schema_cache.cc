#include "cache/schema_cache.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>

#include "process/current_cache.h"

namespace zv::trans {
namespace {

constexpr uint32_t kPoolSize = 4096;
constexpr uint32_t kTreeSizeHint = 4096;
// The tree's data is the entry's address.
constexpr uint32_t kEntryDataLength = sizeof(SchemaCacheEntry*);
// A Ts file name must leave room for "_" and a schema name in a key.
constexpr size_t kMaxFileNameKey = 510;

// The cache lock, taken the way every lock of the system is: GetLock again
// while it answers -1 (time-out) or -3 (busy); anything but 1 is failure.
class CacheLock {
 public:
  CacheLock(RWLock* lock, bool exclusive) : lock_(lock) {
    if (lock_ == nullptr) return;
    int32_t rc;
    do {
      rc = GetLock(lock_, exclusive ? 0 : 1, 0);
    } while (rc == -1 || rc == -3);
    held_ = rc == 1;
  }
  ~CacheLock() {
    if (!held_) return;
    while (ReleaseLock(lock_, 0, 0) == -1) {
    }
  }
  CacheLock(const CacheLock&) = delete;
  CacheLock& operator=(const CacheLock&) = delete;
  bool held() const { return held_; }

 private:
  RWLock* lock_;
  bool held_ = false;
};

SchemaCache* CacheOfKind(const TransCache* cache, int32_t kind) {
  return kind == kBlockASchemaCache ? cache->schemaCache1 : cache->schemaCache2;
}

// The key of a schema: "<file>_<name>" in a shared cache, the name alone
// otherwise. False (116) when it does not fit a key.
bool SchemaKey(const SchemaCache& cache, const char* fileName, const char* schemaName, std::string* key) {
  key->clear();
  if (cache.shared != 0) {
    *key = fileName;
    *key += '_';
  }
  *key += schemaName;
  return key->size() <= kMaxCacheKey;
}

SchemaCacheEntry* LookUp(SchemaCache& cache, const std::string& key) {
  SchemaCacheEntry* entry = nullptr;
  return SearchTree(cache.tree, key.c_str(), &entry) == 1 ? entry : nullptr;
}

void ReleaseCopy(MemPool* pool, SchemaDef* copy) {
  if (copy == nullptr) return;
  if (copy->definition != nullptr) MemFree(pool, copy->definition, copy->definitionLength);
  if (copy->name != nullptr) MemFree(pool, copy->name, static_cast<uint32_t>(std::strlen(copy->name) + 1));
  MemFree(pool, copy, sizeof(SchemaDef));
}

// A pool copy of a schema: its id and definition, no name (the key has it).
SchemaDef* CopySchema(MemPool* pool, const SchemaDef& schema) {
  auto* copy = static_cast<SchemaDef*>(MemAlloc(pool, sizeof(SchemaDef)));
  if (copy == nullptr) return nullptr;
  copy->id = schema.id;
  copy->definitionLength = schema.definitionLength;
  if (schema.definitionLength > 0 && schema.definition != nullptr) {
    copy->definition = static_cast<uint8_t*>(MemAlloc(pool, schema.definitionLength));
    if (copy->definition == nullptr) {
      MemFree(pool, copy, sizeof(SchemaDef));
      return nullptr;
    }
    std::memcpy(copy->definition, schema.definition, schema.definitionLength);
  } else {
    copy->definitionLength = 0;
  }
  return copy;
}

// The record a shared cache keeps under the Ts file name: an entry with an
// all-zero schema copy and the file's schema counter. Created when absent.
uint32_t FileRecord(SchemaCache& cache, const char* fileName, SchemaCacheEntry** out) {
  const size_t length = std::strlen(fileName);
  if (length > kMaxFileNameKey) return ZVTS_OUT_OF_MEMORY;
  const std::string key(fileName, length);
  if ((*out = LookUp(cache, key)) != nullptr) return ZVTS_OK;
  MemPool* pool = &cache.pool;
  auto* entry = static_cast<SchemaCacheEntry*>(MemAlloc(pool, sizeof(SchemaCacheEntry)));
  auto* empty = static_cast<SchemaDef*>(MemAlloc(pool, sizeof(SchemaDef)));
  auto* counter = static_cast<uint32_t*>(MemAlloc(pool, sizeof(uint32_t)));
  uint32_t rc = ZVTS_OK;
  if (entry == nullptr || empty == nullptr || counter == nullptr) {
    rc = ZVTS_OUT_OF_MEMORY;
  } else {
    entry->schema = empty;
    entry->fileCounter = counter;
    if (InsertTree(cache.tree, key.c_str(), &entry) != 1) rc = ZVTS_TREE_FAILED;
  }
  if (rc != ZVTS_OK) {
    MemFree(pool, counter, sizeof(uint32_t));
    MemFree(pool, empty, sizeof(SchemaDef));
    MemFree(pool, entry, sizeof(SchemaCacheEntry));
    return rc;
  }
  *out = entry;
  return ZVTS_OK;
}

// Inserts one schema under its key: 0; 100 when the key exists; 102 for a
// schema without name; 116; 205.
uint32_t InsertOne(SchemaCache& cache, const char* fileName, SchemaCacheEntry* fileRecord, const SchemaDef* schema) {
  if (schema == nullptr || schema->name == nullptr) return ZVTS_INVALID_ARGUMENT;
  std::string key;
  if (!SchemaKey(cache, fileName, schema->name, &key)) return ZVTS_OUT_OF_MEMORY;
  MemPool* pool = &cache.pool;
  SchemaDef* copy = CopySchema(pool, *schema);
  auto* entry = copy != nullptr ? static_cast<SchemaCacheEntry*>(MemAlloc(pool, sizeof(SchemaCacheEntry))) : nullptr;
  if (entry == nullptr) {
    ReleaseCopy(pool, copy);
    return ZVTS_OUT_OF_MEMORY;
  }
  entry->schema = copy;
  entry->fileCounter = fileRecord != nullptr ? fileRecord->fileCounter : nullptr;
  if (InsertTree(cache.tree, key.c_str(), &entry) != 1) {
    const bool exists = LookUp(cache, key) != nullptr;
    MemFree(pool, entry, sizeof(SchemaCacheEntry));
    ReleaseCopy(pool, copy);
    return exists ? ZVTS_EXISTS : ZVTS_TREE_FAILED;
  }
  if (fileRecord != nullptr) ++*fileRecord->fileCounter;
  ++cache.entryCount;
  return ZVTS_OK;
}

// Inserts `count` schemas (list nodes, or the single schema) into a cache.
template <class ForEach>
uint32_t InsertInto(SchemaCache* cache, const char* fileName, ForEach&& forEach) {
  if (cache == nullptr) return ZVTS_INVALID_ARGUMENT;
  if (cache->shared != 0 && fileName == nullptr) return ZVTS_INVALID_ARGUMENT;
  // A cache whose creation stopped early has no lock (and maybe no tree).
  CacheLock lock(cache->lock, true);
  if (!lock.held()) return ZVTS_LOCK_FAILED;
  SchemaCacheEntry* fileRecord = nullptr;
  if (cache->shared != 0) {
    if (const uint32_t rc = FileRecord(*cache, fileName, &fileRecord); rc != ZVTS_OK) return rc;
  }
  return forEach([&](const SchemaDef* schema) { return InsertOne(*cache, fileName, fileRecord, schema); });
}

// Searches one cache: 0 and *out, or 111 (102, 116, 208 on errors).
uint32_t SearchOne(SchemaCache* cache, const char* fileName, const char* schemaName, SchemaCacheEntry** out) {
  *out = nullptr;
  if (cache->shared != 0 && fileName == nullptr) return ZVTS_INVALID_ARGUMENT;
  std::string key;
  if (!SchemaKey(*cache, fileName, schemaName, &key)) return ZVTS_OUT_OF_MEMORY;
  CacheLock lock(cache->lock, false);
  if (!lock.held()) return ZVTS_LOCK_FAILED;
  *out = LookUp(*cache, key);
  return *out != nullptr ? ZVTS_OK : ZVTS_NOT_FOUND;
}

}  // namespace

SchemaCache* CreateSchemaCache(uint16_t kind, bool shared, uint32_t* error) {
  *error = ZVTS_OK;
  auto* cache = static_cast<SchemaCache*>(std::calloc(1, sizeof(SchemaCache)));
  if (cache == nullptr) {
    *error = ZVTS_OUT_OF_MEMORY;
    return nullptr;
  }
  cache->kind = kind;
  cache->shared = shared ? 1 : 0;
  if (MemCreate(&cache->pool, kPoolSize) != 1) {
    *error = ZVTS_OUT_OF_MEMORY;
  } else if ((cache->tree = CreateTree(&cache->pool, kTreeSizeHint, kEntryDataLength, 0, 0)) == nullptr) {
    *error = ZVTS_TREE_FAILED;
  } else if ((cache->lock = InitLock(&cache->pool, nullptr, 0)) == nullptr) {
    *error = ZVTS_LOCK_FAILED;
  }
  return cache;
}

uint32_t DestroySchemaCache(SchemaCache** slot) {
  if (slot == nullptr || *slot == nullptr) return ZVTS_OK;
  SchemaCache* cache = *slot;
  MemPool* pool = &cache->pool;
  uint32_t result = ZVTS_OK;
  if (cache->tree != nullptr) {
    // Every entry in key order, from the first one (keys may lie below any
    // fixed start key).
    std::unordered_set<uint32_t*> counters;
    char key[kMaxCacheKey + 1];
    char next[kMaxCacheKey + 1];
    SchemaCacheEntry* entry = nullptr;
    int32_t found = SearchTreeFirst(cache->tree, key, &entry);
    while (found == 1) {
      if (entry != nullptr) {
        ReleaseCopy(pool, entry->schema);
        if (entry->fileCounter != nullptr) counters.insert(entry->fileCounter);
        MemFree(pool, entry, sizeof(SchemaCacheEntry));
      }
      found = SearchTreeNext(cache->tree, key, next, &entry);
      if (found == 1) std::memcpy(key, next, std::strlen(next) + 1);
    }
    for (uint32_t* counter : counters) MemFree(pool, counter, sizeof(uint32_t));
    if (DestroyTree(cache->tree) != 1) result = ZVTS_TREE_FAILED;
  }
  if (cache->lock != nullptr && DestroyLock(pool, cache->lock) != 1 && result == ZVTS_OK) result = ZVTS_LOCK_FAILED;
  if (cache->pool.heap != nullptr && MemDestroy(cache->pool) == 0 && result == ZVTS_OK) result = ZVTS_OUT_OF_MEMORY;
  std::free(cache);
  *slot = nullptr;
  return result;
}


uint32_t CacheSchemas(const char* tsFileName, int32_t kind, const SchemaList* list) {
  if (list == nullptr) return ZVTS_INVALID_ARGUMENT;
  const TransCache* trans = CurrentTransCache();
  if (trans == nullptr) return ZVTS_NO_HANDLE;
  return InsertInto(CacheOfKind(trans, kind), tsFileName, [&](auto insert) -> uint32_t {
    for (const SchemaNode* node = list->first; node != nullptr; node = node->next) {
      if (const uint32_t rc = insert(node->schema); rc != ZVTS_OK) return rc;
    }
    return ZVTS_OK;
  });
}

uint32_t InsertSchema(const char* tsFileName, const SchemaDef* schema) {
  if (schema == nullptr) return ZVTS_INVALID_ARGUMENT;
  const TransCache* trans = CurrentTransCache();
  if (trans == nullptr) return ZVTS_NO_HANDLE;
  if (trans->schemaCache2 == nullptr) return ZVTS_OK;
  return InsertInto(trans->schemaCache2, tsFileName, [&](auto insert) { return insert(schema); });
}

uint32_t SearchSchema(const char* tsFileName, const char* schemaName, SchemaCacheEntry** out) {
  if (out == nullptr) return ZVTS_INVALID_ARGUMENT;
  *out = nullptr;
  if (schemaName == nullptr) return ZVTS_INVALID_ARGUMENT;
  const TransCache* trans = CurrentTransCache();
  if (trans == nullptr) return ZVTS_NO_HANDLE;
  uint32_t rc = ZVTS_NOT_FOUND;
  if (trans->schemaCache1 != nullptr) rc = SearchOne(trans->schemaCache1, tsFileName, schemaName, out);
  if ((trans->schemaCache1 == nullptr || rc == ZVTS_NOT_FOUND) && trans->schemaCache2 != nullptr) {
    rc = SearchOne(trans->schemaCache2, tsFileName, schemaName, out);
  }
  return rc;
}

uint32_t SchemaCount(const char* tsFileName, int32_t kind, uint32_t* out) {
  if (out == nullptr) return ZVTS_INVALID_ARGUMENT;
  *out = 0;
  const TransCache* trans = CurrentTransCache();
  if (trans == nullptr) return ZVTS_NO_HANDLE;
  SchemaCache* cache = CacheOfKind(trans, kind);
  if (cache == nullptr) return ZVTS_INVALID_ARGUMENT;
  if (cache->shared != 0 && tsFileName == nullptr) return ZVTS_INVALID_ARGUMENT;
  CacheLock lock(cache->lock, false);
  if (!lock.held()) return ZVTS_LOCK_FAILED;
  if (cache->shared == 0) {
    *out = cache->entryCount;
    return ZVTS_OK;
  }
  if (std::strlen(tsFileName) > kMaxCacheKey) return ZVTS_NOT_FOUND;
  const SchemaCacheEntry* record = LookUp(*cache, tsFileName);
  if (record == nullptr) return ZVTS_NOT_FOUND;
  *out = *record->fileCounter;
  return ZVTS_OK;
}

uint32_t SchemaShareMode(int32_t kind) {
  const TransCache* trans = CurrentTransCache();
  if (trans == nullptr) return 1;
  const SchemaCache* cache = CacheOfKind(trans, kind);
  return cache != nullptr ? cache->shared : 1;
}

}  // namespace zv::trans
