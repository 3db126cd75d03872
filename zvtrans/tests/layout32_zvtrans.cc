// Field offsets of the interface records on 32-bit builds, where pointers
// are 4 bytes (compiled with g++ -m32 -fsyntax-only by
// scripts/check-32bit-layouts.sh).
#include <cstddef>

// The layout check compiles with this library's include directories only.
#include "../../zvdstree/include/zvdstree.h"
#include "zvtrans.h"

static_assert(sizeof(void*) == 4, "this file checks the 32-bit layouts");

static_assert(offsetof(TsConfig, logShareMode) == 520);
static_assert(offsetof(TsConfig, fixedSize) == 532);
static_assert(offsetof(TsConfig, outputToExternalFile) == 544);
static_assert(offsetof(TsConfig, readWithoutLock) == 588);
static_assert(offsetof(TsConfig, datFileMappingSize) == 592);
static_assert(sizeof(TsConfig) == 596);
static_assert(offsetof(TsGlobalCfg, fixedSize) == 12);
static_assert(offsetof(TsGlobalCfg, deferHeaderUpdate) == 16);
static_assert(offsetof(TsGlobalCfg, openExclusive) == 17);
static_assert(sizeof(TsGlobalCfg) == 20);
static_assert(offsetof(TsCommonCfg, datFileMappingSize) == 4);
static_assert(sizeof(TsCommonCfg) == 8);
static_assert(sizeof(TsTBGlobalCfg) == 7);

static_assert(offsetof(TransCache, logBasePath) == 596);
static_assert(offsetof(TransCache, schemaCache1) == 856);
static_assert(offsetof(TransCache, schemaCache2) == 860);
static_assert(offsetof(TransCache, interlock) == 864);
static_assert(offsetof(TransCache, reserved1) == 868);
static_assert(offsetof(TransCache, writerWords) == 872);
static_assert(offsetof(TransCache, autoLog) == 880);
static_assert(offsetof(TransCache, reserved2) == 884);
static_assert(sizeof(TransCache) == 888);

static_assert(offsetof(SlotDesc, slotOffset) == 4);
static_assert(offsetof(InterlockSpec, fileHandle) == 4);
static_assert(offsetof(InterlockSpec, mapSize) == 8);
static_assert(offsetof(InterlockSpec, slots) == 12);
static_assert(offsetof(InterlockSpec, slotCount) == 16);
static_assert(offsetof(InterlockSlot, address) == 4);
static_assert(offsetof(InterlockFile, ownsHandle) == 4);
static_assert(offsetof(InterlockFile, mappingHandle) == 8);
static_assert(offsetof(InterlockFile, view) == 12);
static_assert(offsetof(InterlockFile, mapSize) == 16);
static_assert(offsetof(InterlockFile, slots) == 20);
static_assert(offsetof(InterlockFile, slotCount) == 24);

static_assert(offsetof(SchemaDef, name) == 4);
static_assert(offsetof(SchemaDef, definition) == 8);
static_assert(offsetof(SchemaDef, definitionLength) == 12);
static_assert(offsetof(SchemaDef, reserved) == 16);
static_assert(sizeof(SchemaDef) == 24);
static_assert(offsetof(SchemaNode, next) == 4);
static_assert(offsetof(SchemaList, first) == 4);
static_assert(offsetof(SchemaList, last) == 8);
static_assert(offsetof(SchemaCacheEntry, fileCounter) == 4);
static_assert(offsetof(SchemaItemDef, name) == 4);
static_assert(offsetof(SchemaItemDef, data) == 8);
static_assert(offsetof(SchemaItemDef, dataLength) == 12);
static_assert(offsetof(SchemaItemDef, expectedOffset) == 16);
static_assert(sizeof(SchemaItemDef) == 24);
static_assert(offsetof(SchemaCache, shared) == 2);
static_assert(offsetof(SchemaCache, pool) == 4);
static_assert(offsetof(SchemaCache, lock) == 4 + sizeof(MemPool));
static_assert(offsetof(SchemaCache, tree) == 8 + sizeof(MemPool));
static_assert(offsetof(SchemaCache, entryCount) == 12 + sizeof(MemPool));
static_assert(offsetof(TableCache, tree) == sizeof(MemPool));
static_assert(offsetof(TableCache, count) == 4 + sizeof(MemPool));
