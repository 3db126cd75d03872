// The exports of the schema store.
#include "base/export_guard.h"
#include "log/failure_log.h"
#include "schema/schema_add.h"
#include "schema/schema_item.h"
#include "schema/schema_lookup.h"
#include "zvtrans.h"

using namespace zv::trans;

namespace {

constexpr bool kNotFoundIsAnAnswer = true;

// Runs the body of an export: its result, with a failure record of `event`
// (Desc(handle), then what `describe` adds) unless it succeeded or, for the
// look-ups, found nothing.
template <class Body, class Describe>
uint32_t Recorded(uint8_t event, const TsHandle* handle, bool notFoundIsAnAnswer, Body&& body, Describe&& describe) {
  return GuardedCode([&] {
    const uint32_t rc = GuardedCode(body);
    if (rc == ZVTS_OK || (notFoundIsAnAnswer && rc == ZVTS_NOT_FOUND)) return rc;
    GuardedValue(false, [&] {
      FailureEvent record(event);
      describe(record.Desc(handle));
      return RecordFailure(record, rc, ConcernedPath(handle, nullptr));
    });
    return rc;
  });
}

}  // namespace

extern "C" {

ZVTRANS_API uint32_t zvTsAddSchema(TsHandle* handle, SchemaDef* schema) {
  return GuardedCode([&] {
    const uint32_t rc = GuardedCode([&] { return AddSchema(handle, schema); });
    if (rc == ZVTS_OK) return rc;
    return schema != nullptr
               ? RecordSchemaFailure(handle, schema->name, schema->definition, schema->definitionLength, rc)
               : RecordSchemaFailure(handle, nullptr, nullptr, 0, rc);
  });
}

ZVTRANS_API uint32_t zvTsAddSchemaItem(TsHandle* handle, const SchemaItemDef* def) {
  return GuardedCode([&] {
    const uint32_t rc = GuardedCode([&] { return AddSchemaItem(handle, def); });
    if (rc == ZVTS_OK) return rc;
    return def != nullptr ? RecordSchemaFailure(handle, def->name, def->data, def->dataLength, rc)
                          : RecordSchemaFailure(handle, nullptr, nullptr, 0, rc);
  });
}

ZVTRANS_API uint32_t zvTsGetSchemaById(TsHandle* handle, uint32_t id, uint32_t mode, SchemaDef* out) {
  return Recorded(
      kEventGetSchemaById, handle, kNotFoundIsAnAnswer, [&] { return GetSchemaById(handle, id, mode, out); },
      [&](FailureEvent& event) { event.U32(id).U32(mode); });
}

ZVTRANS_API uint32_t zvTsGetSchemaByName(TsHandle* handle, const char* name, uint32_t mode, void* out) {
  return Recorded(
      kEventGetSchemaByName, handle, kNotFoundIsAnAnswer, [&] { return GetSchemaByName(handle, name, mode, out); },
      [&](FailureEvent& event) { event.String(name).U32(mode); });
}

ZVTRANS_API uint32_t zvTsReadAllSchemas(TsHandle* handle, uint32_t which, uint32_t mode, SchemaList* out) {
  return Recorded(
      kEventReadAllSchemas, handle, !kNotFoundIsAnAnswer, [&] { return ReadAllSchemas(handle, which, mode, out); },
      [&](FailureEvent& event) { event.U32(which).U32(mode); });
}

ZVTRANS_API uint32_t zvTsFreeSchema(SchemaDef* schema) {
  return GuardedCode([&] { return FreeSchema(schema); });
}

ZVTRANS_API uint32_t zvTsFreeSchemas(SchemaList* list) {
  return GuardedCode([&] { return FreeSchemas(list); });
}

}  // extern "C"
