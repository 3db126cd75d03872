// The exports of the caches: the configuration, the transaction cache, the
// schema caches and the table cache.
#include "base/export_guard.h"
#include "cache/config.h"
#include "cache/schema_cache.h"
#include "cache/table_cache.h"
#include "cache/trans_cache.h"
#include "zvtrans.h"

using namespace zv::trans;

extern "C" {

ZVTRANS_API uint32_t zvLoadTsConfig(const char* path, TsConfig* config) {
  return GuardedCode([&] { return LoadTsConfig(path, config); });
}

ZVTRANS_API uint32_t zvTsGetGlobalCfg(TsGlobalCfg* out) { return GlobalOptions(out); }

ZVTRANS_API uint32_t zvTsGetCommonCfg(TsCommonCfg* out) { return CommonOptions(out); }

ZVTRANS_API uint32_t zvTsGetTBGlobalCfg(TsTBGlobalCfg* out) { return TableEventDefaults(out); }

ZVTRANS_API uint32_t zvTsGetLogPath(const char* path, uint16_t kind, char* out, int32_t size, uint32_t* needed) {
  return GuardedCode([&] { return GetLogPath(path, kind, out, size, needed); });
}

ZVTRANS_API uint32_t zvAllocTransCache(const char* path) {
  return GuardedCode([&] { return AllocTransCacheFrom(path); });
}

ZVTRANS_API uint32_t zvAllocTransCacheEx(const TsConfig* config) {
  return GuardedCode([&] { return AllocTransCache(config); });
}

ZVTRANS_API uint32_t zvFreeTransCache(void) {
  return GuardedCode([] { return FreeTransCache(); });
}

ZVTRANS_API uint32_t zvCacheSchemas(const char* tsFileName, int32_t kind, const SchemaList* list) {
  return GuardedCode([&] { return CacheSchemas(tsFileName, kind, list); });
}

ZVTRANS_API uint32_t zvInsertSchema(const char* tsFileName, const SchemaDef* schema) {
  return GuardedCode([&] { return InsertSchema(tsFileName, schema); });
}

ZVTRANS_API uint32_t zvSearchSchema(const char* tsFileName, const char* schemaName, SchemaCacheEntry** out) {
  return GuardedCode([&] { return SearchSchema(tsFileName, schemaName, out); });
}

ZVTRANS_API uint32_t zvGetSchemaCount(const char* tsFileName, int32_t kind, uint32_t* out) {
  return GuardedCode([&] { return SchemaCount(tsFileName, kind, out); });
}

ZVTRANS_API uint32_t zvGetSchemaShareMode(int32_t kind) { return SchemaShareMode(kind); }

ZVTRANS_API TableCache* tscreatetablecache(uint32_t* error) { return CreateTableCache(error); }

ZVTRANS_API uint32_t isinserttable(TableCache* cache, uint32_t idLow, uint32_t /*idHigh*/, uint32_t value) {
  return InsertTable(cache, idLow, value);
}

ZVTRANS_API uint32_t isremovetable(TableCache* cache, uint32_t idLow, uint32_t /*idHigh*/) {
  return RemoveTable(cache, idLow);
}

ZVTRANS_API uint32_t issearchtable(TableCache* cache, uint32_t idLow, uint32_t /*idHigh*/, uint32_t* value) {
  return SearchTable(cache, idLow, value);
}

ZVTRANS_API uint32_t isdestorytablecache(TableCache* cache) { return DestroyTableCache(cache); }

}  // extern "C"
