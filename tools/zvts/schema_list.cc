/*
 * Copies the library's linked schema list into SchemaEntry values that own their names, so the
 * list can be freed before returning.
 */
#include "schema_list.h"

namespace zvts {

uint32_t ReadSchemas(TsHandle* handle, bool later, std::vector<SchemaEntry>* out) {
  SchemaList list{};
  const uint32_t rc = zvTsReadAllSchemas(handle, later ? ZVTS_SCHEMAS_ADDED_LATER : ZVTS_SCHEMAS_OF_BLOCK_A,
                                         ZVTS_SCHEMA_WITH_DEFINITION, &list);
  // Runs even when rc is an error: any nodes listed by then are still appended to *out, which is
  // not cleared first.
  for (const SchemaNode* node = list.first; node != nullptr; node = node->next) {
    if (node->schema == nullptr) continue;
    out->push_back(SchemaEntry{node->schema->id, node->schema->name != nullptr ? node->schema->name : "",
                               node->schema->definitionLength});
  }
  zvTsFreeSchemas(&list);
  return rc;
}

}  // namespace zvts
