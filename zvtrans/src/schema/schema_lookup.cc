#include "schema/schema_lookup.h"

#include <cstdlib>
#include <cstring>

#include "base/heap_copy.h"
#include "cache/schema_cache.h"
#include "file/schema_chain.h"
#include "lock/handle_lock.h"
#include "log/failure_log.h"

namespace zv::trans {
namespace {

constexpr uint32_t kModeWithDefinition = ZVTS_SCHEMA_WITH_DEFINITION;
constexpr uint32_t kModeId = ZVTS_SCHEMA_ID_ONLY;
constexpr uint32_t kListBlockA = ZVTS_SCHEMAS_OF_BLOCK_A;
constexpr uint32_t kListLaterBlocks = ZVTS_SCHEMAS_ADDED_LATER;

// The file whose blocks after A the handle uses.
TsHandle& LaterBlocksOwner(TsHandle& handle) {
  return handle.autoLog != nullptr && handle.autoLog != &handle ? *handle.autoLog : handle;
}

// Runs work() under the handle's shared lock.
template <class Work>
uint32_t Shared(TsHandle& handle, Work&& work) {
  HandleLock lock(handle, false);
  if (lock.result() != ZVTS_OK) return lock.result();
  const uint32_t rc = work();
  const uint32_t unlocked = lock.Release();
  return rc != ZVTS_OK ? rc : unlocked;
}

// Fills a returned record: id, an owned copy of the name and, when given,
// of the definition. 116 (nothing kept) when a copy cannot be allocated.
uint32_t Fill(uint32_t id, std::string_view name, const std::vector<uint8_t>* definition, SchemaDef* out) {
  char* nameCopy = HeapCopy(name);
  uint8_t* bytes = nullptr;
  if (nameCopy != nullptr && definition != nullptr && !definition->empty()) {
    bytes = static_cast<uint8_t*>(std::malloc(definition->size()));
    if (bytes != nullptr) std::memcpy(bytes, definition->data(), definition->size());
  }
  if (nameCopy == nullptr || (definition != nullptr && !definition->empty() && bytes == nullptr)) {
    std::free(nameCopy);
    return ZVTS_OUT_OF_MEMORY;
  }
  out->id = id;
  out->name = nameCopy;
  out->definition = bytes;
  out->definitionLength = definition != nullptr ? static_cast<uint16_t>(definition->size()) : 0;
  return ZVTS_OK;
}

// Fills `out` from a slot of a block read from `handle`'s file (under its
// lock), with the definition when asked for.
uint32_t FillFromSlot(TsHandle& handle, const SchemaBlock& block, const SchemaSlot& slot, bool withDefinition,
                      SchemaDef* out) {
  std::vector<uint8_t> definition;
  if (withDefinition) {
    if (const uint32_t rc = ReadDefinition(handle, block, slot, &definition); rc != ZVTS_OK) return rc;
  }
  return Fill(slot.schemaId, block.NameOf(slot), withDefinition ? &definition : nullptr, out);
}

template <class Match>
const SchemaSlot* FindSlot(const SchemaBlock& block, Match&& match) {
  for (const SchemaSlot& slot : block.slots) {
    if (match(slot)) return &slot;
  }
  return nullptr;
}

// Looks for the id in one block of the file, then fills `out`; 111 when the
// block does not hold it.
uint32_t FillIfHeld(TsHandle& handle, const SchemaBlock& block, uint32_t id, bool withDefinition, SchemaDef* out) {
  const SchemaSlot* slot = FindSlot(block, [&](const SchemaSlot& s) { return s.schemaId == id; });
  return slot != nullptr ? FillFromSlot(handle, block, *slot, withDefinition, out) : ZVTS_NOT_FOUND;
}

uint32_t FindInLaterBlocks(TsHandle& file, uint32_t id, bool withDefinition, SchemaDef* out) {
  SchemaChain chain;
  if (const uint32_t rc = ReadLaterBlocks(file, &chain); rc != ZVTS_OK) return rc;
  for (const SchemaBlock& block : chain) {
    if (const uint32_t rc = FillIfHeld(file, block, id, withDefinition, out); rc != ZVTS_NOT_FOUND) return rc;
  }
  return ZVTS_NOT_FOUND;
}

// The search by id: block A of the handle's file, then the blocks after it,
// under the lock of the file that holds them (one lock at a time).
uint32_t FindById(TsHandle& handle, uint32_t id, bool withDefinition, SchemaDef* out) {
  if (handle.header->empty()) return ZVTS_NOT_FOUND;
  TsHandle& later = LaterBlocksOwner(handle);
  const uint32_t own = Shared(handle, [&]() -> uint32_t {
    SchemaBlock a;
    if (const uint32_t rc = ReadBlockA(handle, &a); rc != ZVTS_OK) return rc;
    const uint32_t rc = FillIfHeld(handle, a, id, withDefinition, out);
    if (rc != ZVTS_NOT_FOUND || &later != &handle) return rc;
    return FindInLaterBlocks(handle, id, withDefinition, out);
  });
  if (own != ZVTS_NOT_FOUND || &later == &handle || later.header->empty()) return own;
  return Shared(later, [&] { return FindInLaterBlocks(later, id, withDefinition, out); });
}

// The schema caches' answer for a name: 0 and the cached copy, 111 when
// neither holds it (or there is no transaction cache), or another error.
uint32_t SearchCaches(const TsHandle& handle, const char* name, const SchemaDef** copy) {
  SchemaCacheEntry* entry = nullptr;
  const uint32_t rc = SearchSchema(handle.path_text(), name, &entry);
  if (rc == ZVTS_OK && entry != nullptr && entry->schema != nullptr) {
    *copy = entry->schema;
    return ZVTS_OK;
  }
  return rc == ZVTS_OK || rc == ZVTS_NO_HANDLE ? ZVTS_NOT_FOUND : rc;
}

// The first schema of block A called `name` (takes no lock).
uint32_t FindInBlockA(TsHandle& handle, std::string_view name, SchemaBlock* a, const SchemaSlot** slot) {
  if (handle.header->empty()) return ZVTS_NOT_FOUND;
  if (const uint32_t rc = ReadBlockA(handle, a); rc != ZVTS_OK) return rc;
  *slot = FindSlot(*a, [&](const SchemaSlot& s) { return a->NameOf(s) == name; });
  return *slot != nullptr ? ZVTS_OK : ZVTS_NOT_FOUND;
}

// A cache hit in mode 3: the id and name from the cache, the definition
// from the file (the kind-1 cache holds none). A schema the file does not
// hold under that id and name is given from the cache copy when it has a
// definition, and is otherwise not found.
uint32_t FillCachedHit(TsHandle& handle, std::string_view name, const SchemaDef& copy, SchemaDef* out) {
  SchemaDef found{};
  const uint32_t rc = FindById(handle, copy.id, true, &found);
  if (rc == ZVTS_OK && name == found.name) {
    *out = found;
    return ZVTS_OK;
  }
  FreeSchema(&found);
  if (rc != ZVTS_OK && rc != ZVTS_NOT_FOUND) return rc;
  if (copy.definition == nullptr || copy.definitionLength == 0) return ZVTS_NOT_FOUND;
  const std::vector<uint8_t> definition(copy.definition, copy.definition + copy.definitionLength);
  return Fill(copy.id, name, &definition, out);
}

bool ValidName(const char* name, size_t* length) {
  *length = strnlen(name, kMaxSchemaName + 1);
  return *length > 0 && *length <= kMaxSchemaName;
}

// Appends one record to a list: 116 (the list unchanged) when memory is short.
uint32_t Append(SchemaList& list, const SchemaBlock& block, const SchemaSlot& slot,
                const std::vector<uint8_t>* definition) {
  auto* schema = static_cast<SchemaDef*>(std::calloc(1, sizeof(SchemaDef)));
  auto* node = static_cast<SchemaNode*>(std::calloc(1, sizeof(SchemaNode)));
  if (schema == nullptr || node == nullptr || Fill(slot.schemaId, block.NameOf(slot), definition, schema) != ZVTS_OK) {
    std::free(schema);
    std::free(node);
    return ZVTS_OUT_OF_MEMORY;
  }
  node->schema = schema;
  if (list.last != nullptr) {
    list.last->next = node;
  } else {
    list.first = node;
  }
  list.last = node;
  ++list.count;
  return ZVTS_OK;
}

// Lists the blocks, checking every definition record on the way (also when
// the definitions are not asked for).
uint32_t ListBlocks(TsHandle& handle, const SchemaChain& chain, bool withDefinitions, SchemaList& out) {
  std::vector<uint8_t> definition;
  for (const SchemaBlock& block : chain) {
    for (const SchemaSlot& slot : block.slots) {
      if (const uint32_t rc = ReadDefinition(handle, block, slot, &definition); rc != ZVTS_OK) return rc;
      if (const uint32_t rc = Append(out, block, slot, withDefinitions ? &definition : nullptr);
          rc != ZVTS_OK) {
        return rc;
      }
    }
  }
  return ZVTS_OK;
}

}  // namespace

uint32_t GetSchemaById(TsHandle* handle, uint32_t id, uint32_t mode, SchemaDef* out) {
  if (out == nullptr) return ZVTS_INVALID_ARGUMENT;
  if (handle == nullptr) return ZVTS_NO_HANDLE;
  return FindById(*handle, id, mode == kModeWithDefinition, out);
}

uint32_t FindSchemaIdByName(TsHandle& handle, std::string_view name, uint32_t* id) {
  const std::string text(name);
  const SchemaDef* copy = nullptr;
  const uint32_t cached = SearchCaches(handle, text.c_str(), &copy);
  if (cached == ZVTS_OK) {
    *id = copy->id;
    return ZVTS_OK;
  }
  if (cached != ZVTS_NOT_FOUND) return cached;
  SchemaBlock a;
  const SchemaSlot* slot = nullptr;
  if (const uint32_t rc = FindInBlockA(handle, name, &a, &slot); rc != ZVTS_OK) return rc;
  *id = slot->schemaId;
  return ZVTS_OK;
}

uint32_t GetSchemaByName(TsHandle* handle, const char* name, uint32_t mode, void* out) {
  if (name == nullptr || out == nullptr) return ZVTS_INVALID_ARGUMENT;
  if (handle == nullptr) return ZVTS_NO_HANDLE;
  size_t length = 0;
  if (!ValidName(name, &length)) return ZVTS_INVALID_ARGUMENT;
  const std::string_view wanted(name, length);
  const SchemaDef* copy = nullptr;
  const uint32_t cached = SearchCaches(*handle, name, &copy);
  if (cached == ZVTS_OK) {
    if (mode == kModeId) {
      *static_cast<uint32_t*>(out) = copy->id;
      return ZVTS_OK;
    }
    if (mode == kModeWithDefinition) return FillCachedHit(*handle, wanted, *copy, static_cast<SchemaDef*>(out));
    return ZVTS_OK;  // a hit in another mode fills nothing
  }
  if (cached != ZVTS_NOT_FOUND) return cached;
  // Not cached: block A decides; later blocks are found by name only
  // through the cache that additions fill.
  if (mode != kModeId && mode != kModeWithDefinition) return ZVTS_NOT_FOUND;
  return Shared(*handle, [&]() -> uint32_t {
    SchemaBlock a;
    const SchemaSlot* slot = nullptr;
    if (const uint32_t rc = FindInBlockA(*handle, wanted, &a, &slot); rc != ZVTS_OK) return rc;
    if (mode == kModeId) {
      *static_cast<uint32_t*>(out) = slot->schemaId;
      return ZVTS_OK;
    }
    return FillFromSlot(*handle, a, *slot, true, static_cast<SchemaDef*>(out));
  });
}

uint32_t ReadAllSchemas(TsHandle* handle, uint32_t which, uint32_t mode, SchemaList* out) {
  if (out == nullptr) return ZVTS_INVALID_ARGUMENT;
  if (handle == nullptr) return ZVTS_NO_HANDLE;
  if (which != kListBlockA && which != kListLaterBlocks) return ZVTS_INVALID_ARGUMENT;
  const bool withDefinitions = mode == kModeWithDefinition;
  TsHandle& file = which == kListBlockA ? *handle : LaterBlocksOwner(*handle);
  if (file.header->empty()) return ZVTS_OK;
  return Shared(file, [&]() -> uint32_t {
    SchemaChain chain(1);
    if (which == kListBlockA) {
      if (const uint32_t rc = ReadBlockA(file, &chain.front()); rc != ZVTS_OK) return rc;
    } else if (const uint32_t rc = ReadLaterBlocks(file, &chain); rc != ZVTS_OK) {
      return rc;
    }
    return ListBlocks(file, chain, withDefinitions, *out);
  });
}

uint32_t FreeSchema(SchemaDef* schema) {
  if (schema == nullptr) return ZVTS_INVALID_ARGUMENT;
  std::free(schema->name);
  std::free(schema->definition);
  schema->name = nullptr;
  schema->definition = nullptr;
  schema->definitionLength = 0;
  return ZVTS_OK;
}

uint32_t FreeSchemas(SchemaList* list) {
  if (list == nullptr) return ZVTS_INVALID_ARGUMENT;
  SchemaNode* node = list->first;
  while (node != nullptr) {
    SchemaNode* next = node->next;
    if (node->schema != nullptr) {
      FreeSchema(node->schema);
      std::free(node->schema);
    }
    std::free(node);
    node = next;
  }
  *list = SchemaList{};
  return ZVTS_OK;
}

}  // namespace zv::trans
