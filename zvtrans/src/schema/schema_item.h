// Logging a schema as an item (kind 26) at the end offset the caller
// observed (the function behind zvTsAddSchemaItem).
#pragma once

#include <cstdint>

#include "file/ts_handle.h"
#include "zvtrans.h"

namespace zv::trans {

// Appends a kind-26 item at def->expectedOffset; runs inside the caller's
// exclusive lock (134 without it) and takes no lock.
uint32_t AddSchemaItem(TsHandle* handle, const SchemaItemDef* def);

}  // namespace zv::trans
