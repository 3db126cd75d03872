// Looking schemas up by id and by name, listing them, and the records the
// readers hand out (allocated with the C run-time allocator, freed with
// FreeSchema and FreeSchemas): the functions behind zvTsGetSchemaById,
// zvTsGetSchemaByName, zvTsReadAllSchemas, zvTsFreeSchema and
// zvTsFreeSchemas.
//
// A handle linked to the process's automatic log keeps block A as its own
// and takes every later block from the automatic log: the chain after
// block A is read there, under that file's lock (the caller's lock is never
// held at the same time).
#pragma once

#include <cstdint>
#include <string_view>

#include "file/ts_handle.h"
#include "zvtrans.h"

namespace zv::trans {

uint32_t GetSchemaById(TsHandle* handle, uint32_t id, uint32_t mode, SchemaDef* out);
uint32_t GetSchemaByName(TsHandle* handle, const char* name, uint32_t mode, void* out);
uint32_t ReadAllSchemas(TsHandle* handle, uint32_t which, uint32_t mode, SchemaList* out);

// The id of the schema called `name`, as the name lookup finds it (the
// schema caches, then block A), without taking the file's lock: for callers
// that hold it or need none. 0, 111 when there is none, or another error.
uint32_t FindSchemaIdByName(TsHandle& handle, std::string_view name, uint32_t* id);

uint32_t FreeSchema(SchemaDef* schema);
uint32_t FreeSchemas(SchemaList* list);

}  // namespace zv::trans
