#include "cache/table_cache.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace zv::trans {
namespace {

constexpr uint32_t kPoolSize = 4096;
constexpr uint32_t kTreeSizeHint = 4096;

// The key: the identifier's low word as a signed number right-aligned in 20
// characters; the high word takes no part.
struct TableKey {
  explicit TableKey(uint32_t low) {
    std::snprintf(text, sizeof text, "%20" PRId32, static_cast<int32_t>(low));
  }
  char text[24];
};

bool Usable(const TableCache* cache) { return cache != nullptr && cache->tree != nullptr; }

}  // namespace

TableCache* CreateTableCache(uint32_t* error) {
  if (error == nullptr) return nullptr;
  auto* cache = static_cast<TableCache*>(std::calloc(1, sizeof(TableCache)));
  if (cache == nullptr) {
    *error = ZVTS_OUT_OF_MEMORY;
    return nullptr;
  }
  *error = ZVTS_OK;
  if (MemCreate(&cache->pool, kPoolSize) != 1) {
    *error = ZVTS_OUT_OF_MEMORY;
  } else if ((cache->tree = CreateTree(&cache->pool, kTreeSizeHint, sizeof(uint32_t), 0, 0)) == nullptr) {
    *error = ZVTS_TREE_FAILED;
  }
  return cache;
}

uint32_t InsertTable(TableCache* cache, uint32_t idLow, uint32_t value) {
  if (!Usable(cache)) return ZVTS_INVALID_ARGUMENT;
  const TableKey key(idLow);
  if (InsertTree(cache->tree, key.text, &value) != 1) return ZVTS_EXISTS;
  ++cache->count;
  return ZVTS_OK;
}

uint32_t RemoveTable(TableCache* cache, uint32_t idLow) {
  if (!Usable(cache)) return ZVTS_INVALID_ARGUMENT;
  const TableKey key(idLow);
  return DeleteTree(cache->tree, key.text) == 1 ? ZVTS_OK : ZVTS_NOT_FOUND;
}

uint32_t SearchTable(TableCache* cache, uint32_t idLow, uint32_t* value) {
  if (!Usable(cache) || value == nullptr) return ZVTS_INVALID_ARGUMENT;
  const TableKey key(idLow);
  uint32_t found = 0;
  if (SearchTree(cache->tree, key.text, &found) != 1) {
    *value = 0;
    return ZVTS_NOT_FOUND;
  }
  *value = found;
  return ZVTS_OK;
}

uint32_t DestroyTableCache(TableCache* cache) {
  if (cache == nullptr) return ZVTS_INVALID_ARGUMENT;
  // Everything is released whatever fails; the first failure is the result.
  uint32_t result = ZVTS_OK;
  if (cache->tree != nullptr && DestroyTree(cache->tree) != 1) result = ZVTS_TREE_FAILED;
  if (cache->pool.heap != nullptr && MemDestroy(cache->pool) == 0 && result == ZVTS_OK) result = ZVTS_OUT_OF_MEMORY;
  std::free(cache);
  return result;
}

}  // namespace zv::trans
