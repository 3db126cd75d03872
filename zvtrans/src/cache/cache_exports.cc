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

// The export is noexcept, so an exception that left the body would end the process; GuardedCode
// turns it into a result code first.
ZVTRANS_API uint32_t zvLoadTsConfig(const char* path, TsConfig* config) noexcept {
  return GuardedCode([&] { return LoadTsConfig(path, config); });
}

// Runs without GuardedCode, as do the next two exports, so what GlobalOptions calls must not
// throw. Add the guard if it ever allocates.
ZVTRANS_API uint32_t zvTsGetGlobalCfg(TsGlobalCfg* out) noexcept { return GlobalOptions(out); }

ZVTRANS_API uint32_t zvTsGetCommonCfg(TsCommonCfg* out) noexcept { return CommonOptions(out); }

ZVTRANS_API uint32_t zvTsGetTBGlobalCfg(TsTBGlobalCfg* out) noexcept { return TableEventDefaults(out); }

// Guarded because GetLogPath builds the name in std::string, which can throw when memory is short.
ZVTRANS_API uint32_t zvTsGetLogPath(const char* path, uint16_t kind, char* out, int32_t size,
                                    uint32_t* needed) noexcept {
  return GuardedCode([&] { return GetLogPath(path, kind, out, size, needed); });
}

ZVTRANS_API uint32_t zvAllocTransCache(const char* path) noexcept {
  return GuardedCode([&] { return AllocTransCacheFrom(path); });
}

ZVTRANS_API uint32_t zvAllocTransCacheEx(const TsConfig* config) noexcept {
  return GuardedCode([&] { return AllocTransCache(config); });
}

ZVTRANS_API uint32_t zvFreeTransCache(void) noexcept {
  return GuardedCode([] { return FreeTransCache(); });
}

ZVTRANS_API uint32_t zvCacheSchemas(const char* tsFileName, int32_t kind, const SchemaList* list) noexcept {
  return GuardedCode([&] { return CacheSchemas(tsFileName, kind, list); });
}

ZVTRANS_API uint32_t zvInsertSchema(const char* tsFileName, const SchemaDef* schema) noexcept {
  return GuardedCode([&] { return InsertSchema(tsFileName, schema); });
}

ZVTRANS_API uint32_t zvSearchSchema(const char* tsFileName, const char* schemaName, SchemaCacheEntry** out) noexcept {
  return GuardedCode([&] { return SearchSchema(tsFileName, schemaName, out); });
}

ZVTRANS_API uint32_t zvGetSchemaCount(const char* tsFileName, int32_t kind, uint32_t* out) noexcept {
  return GuardedCode([&] { return SchemaCount(tsFileName, kind, out); });
}

ZVTRANS_API uint32_t zvGetSchemaShareMode(int32_t kind) noexcept { return SchemaShareMode(kind); }

// The table cache exports from here on call straight through without a guard, so their functions
// have to keep exceptions in.
ZVTRANS_API TableCache* tscreatetablecache(uint32_t* error) noexcept { return CreateTableCache(error); }

// Only the low half of the id is passed on: 0x100000005 and 5 both arrive as 5 and name the same
// table. isremovetable and issearchtable drop the high half in the same way, and the three must
// stay alike for an inserted table to be found again.
ZVTRANS_API uint32_t isinserttable(TableCache* cache, uint32_t idLow, uint32_t /*idHigh*/, uint32_t value) noexcept {
  return InsertTable(cache, idLow, value);
}

ZVTRANS_API uint32_t isremovetable(TableCache* cache, uint32_t idLow, uint32_t /*idHigh*/) noexcept {
  return RemoveTable(cache, idLow);
}

ZVTRANS_API uint32_t issearchtable(TableCache* cache, uint32_t idLow, uint32_t /*idHigh*/, uint32_t* value) noexcept {
  return SearchTable(cache, idLow, value);
}

// With C linkage this exact spelling is the exported symbol, so changing it would break programs
// that link to it.
ZVTRANS_API uint32_t isdestorytablecache(TableCache* cache) noexcept { return DestroyTableCache(cache); }

}  // extern "C"
