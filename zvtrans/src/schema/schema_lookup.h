// The schema store: adding schemas to a Ts file's schema blocks, logging a
// schema as an item, looking schemas up by id or name, listing them, and
// the records the readers hand out (freed with FreeSchema / FreeSchemas).
//
// A handle linked to the process's automatic log keeps block A as its own
// and takes every later block from the automatic log: additions go there,
// and the chain after block A is read there, under that file's lock (the
// caller's lock is never held at the same time).
//
// Each function here is what its export runs; the exports add the failure
// record. None of them takes a lock that its caller may already hold
// except where it says so.
#pragma once

#include <cstdint>
#include <string_view>

#include "file/ts_handle.h"
#include "zvtrans.h"

namespace zv::trans {

// Longest schema name: its length is one byte.
inline constexpr size_t kMaxSchemaName = 255;

// Takes the exclusive lock of the file that stores the handle's later
// blocks and adds the schema to the last block (a new block when it is
// full and the file holds no items yet); sets schema->id and caches the
// schema under the handle's path.
uint32_t AddSchema(TsHandle* handle, SchemaDef* schema);

// Appends a kind-26 item at def->expectedOffset; runs inside the caller's
// exclusive lock (134 without it) and takes no lock.
uint32_t AddSchemaItem(TsHandle* handle, const SchemaItemDef* def);

uint32_t GetSchemaById(TsHandle* handle, uint32_t id, uint32_t mode, SchemaDef* out);
uint32_t GetSchemaByName(TsHandle* handle, const char* name, uint32_t mode, void* out);
uint32_t ReadAllSchemas(TsHandle* handle, uint32_t which, uint32_t mode, SchemaList* out);

// The id of the schema called `name`, as the name lookup finds it (the
// schema caches, then block A), without taking the file's lock: for callers
// that hold it or need none. 0, 111 when there is none, or another error.
uint32_t FindSchemaIdByName(TsHandle& handle, std::string_view name, uint32_t* id);

// Records a failed addition (event 10: the handle, the name, the
// definition or schema data); returns `code`.
uint32_t RecordSchemaFailure(const TsHandle* handle, const char* name, const uint8_t* bytes, uint32_t length,
                             uint32_t code);

uint32_t FreeSchema(SchemaDef* schema);
uint32_t FreeSchemas(SchemaList* list);

}  // namespace zv::trans
