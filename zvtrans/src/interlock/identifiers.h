// Identifiers drawn from a file's interlock: table ids, schema ids and item
// id numbers (the functions behind zvGenerateTableId, zvGenerateSchemaId
// and zvGenerateTsChecksum).
#pragma once

#include <cstdint>

#include "zvtrans.h"

namespace zv::trans {

// 0, 102 for a null argument, 101 without an interlock (table ids then come
// from the process-wide counter, the recorded process id in the high word).
uint32_t NextTableId(TsHandle* handle, uint64_t* out);
uint32_t NextSchemaId(TsHandle* handle, uint64_t* out);
uint32_t NextItemIdNumber(TsHandle* handle, uint64_t* out);

}  // namespace zv::trans
