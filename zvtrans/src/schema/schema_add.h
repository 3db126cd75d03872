// Adding a schema to a Ts file's schema blocks (the function behind
// zvTsAddSchema): where it goes in the last block of the chain, a new block
// when that one is full, and the writes that store it. Blocks after A
// belong to the automatic log when the handle has one.
#pragma once

#include <cstdint>

#include "file/ts_handle.h"
#include "zvtrans.h"

namespace zv::trans {

// Takes the exclusive lock of the file that stores the handle's later
// blocks and adds the schema to the last block (a new block when it is
// full and the file holds no items yet); sets schema->id and caches the
// schema under the handle's path.
uint32_t AddSchema(TsHandle* handle, SchemaDef* schema);

}  // namespace zv::trans
