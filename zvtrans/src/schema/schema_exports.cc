// The exports of the schema store. A failing call is recorded in the
// failure log; a look-up that finds nothing is an answer, not a failure.
#include <span>

#include "base/export_guard.h"
#include "log/failure_report.h"
#include "schema/schema_add.h"
#include "schema/schema_item.h"
#include "schema/schema_lookup.h"
#include "zvtrans.h"

using namespace zv::trans;

namespace {

// The fields of event 10 (a failed addition) after the handle: the name,
// then the definition or schema data.
auto SchemaFields(const char* name, const uint8_t* bytes, uint32_t length) {
  // Captures by value because the parameters are gone when the lambda runs, but only the pointers
  // are copied: the name and bytes must stay valid until the event is written.
  return [=](FailureEvent& event) {
    event.String(name);
    if (bytes != nullptr) {
      event.Counted(std::span<const uint8_t>(bytes, length));
    } else {
      event.String(nullptr);
    }
  };
}

}  // namespace

extern "C" {

// The inner guard yields the code that ReportFailure receives, and the outer one also covers the
// reporting. A null schema is tested before its fields are read.
ZVTRANS_API uint32_t zvTsAddSchema(TsHandle* handle, SchemaDef* schema) noexcept {
  return GuardedCode([&] {
    const uint32_t rc = GuardedCode([&] { return AddSchema(handle, schema); });
    return schema != nullptr
               ? ReportFailure(rc, kEventAddSchema, handle,
                               SchemaFields(schema->name, schema->definition, schema->definitionLength))
               : ReportFailure(rc, kEventAddSchema, handle, SchemaFields(nullptr, nullptr, 0));
  });
}

// The caller must already hold the exclusive lock, and expectedOffset must equal the file's end:
// with 4000 given and the end at 4096, nothing is written and ZVTS_INVALID_ARGUMENT returns.
ZVTRANS_API uint32_t zvTsAddSchemaItem(TsHandle* handle, const SchemaItemDef* def) noexcept {
  return GuardedCode([&] {
    const uint32_t rc = GuardedCode([&] { return AddSchemaItem(handle, def); });
    return def != nullptr ? ReportFailure(rc, kEventAddSchema, handle, SchemaFields(def->name, def->data, def->dataLength))
                          : ReportFailure(rc, kEventAddSchema, handle, SchemaFields(nullptr, nullptr, 0));
  });
}

// Any mode but ZVTS_SCHEMA_WITH_DEFINITION fills the id and name only.
ZVTRANS_API uint32_t zvTsGetSchemaById(TsHandle* handle, uint32_t id, uint32_t mode, SchemaDef* out) noexcept {
  return GuardedCode([&] {
    return ReportFailure(
        GuardedCode([&] { return GetSchemaById(handle, id, mode, out); }), kEventGetSchemaById, handle,
        [&](FailureEvent& event) { event.U32(id).U32(mode); }, {ZVTS_NOT_FOUND});
  });
}

// The mode decides what out points to: a uint32_t for ZVTS_SCHEMA_ID_ONLY, a SchemaDef for
// ZVTS_SCHEMA_WITH_DEFINITION. In other modes nothing is written, even when a cache hit returns
// ZVTS_OK.
ZVTRANS_API uint32_t zvTsGetSchemaByName(TsHandle* handle, const char* name, uint32_t mode, void* out) noexcept {
  return GuardedCode([&] {
    return ReportFailure(
        GuardedCode([&] { return GetSchemaByName(handle, name, mode, out); }), kEventGetSchemaByName, handle,
        [&](FailureEvent& event) { event.String(name).U32(mode); }, {ZVTS_NOT_FOUND});
  });
}

// Records are appended to *out without resetting it, so it must start zeroed or as a valid list.
// After an error midway, those already appended still need zvTsFreeSchemas.
ZVTRANS_API uint32_t zvTsReadAllSchemas(TsHandle* handle, uint32_t which, uint32_t mode, SchemaList* out) noexcept {
  return GuardedCode([&] {
    return ReportFailure(GuardedCode([&] { return ReadAllSchemas(handle, which, mode, out); }), kEventReadAllSchemas,
                         handle, [&](FailureEvent& event) { event.U32(which).U32(mode); });
  });
}

// Frees the name and definition but not the SchemaDef itself; both pointers become null, so a
// repeated call does no harm.
ZVTRANS_API uint32_t zvTsFreeSchema(SchemaDef* schema) noexcept {
  return GuardedCode([&] { return FreeSchema(schema); });
}

// Frees the nodes and their records, then zeroes the list; the SchemaList itself stays the
// caller's.
ZVTRANS_API uint32_t zvTsFreeSchemas(SchemaList* list) noexcept {
  return GuardedCode([&] { return FreeSchemas(list); });
}

}  // extern "C"
