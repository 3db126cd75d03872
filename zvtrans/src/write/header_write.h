// Writing the header: a header stream into an empty file, and the history
// value (the functions behind zvTsWriteHeaderStream, which records its
// failures, and zvTsSetHistory).
#pragma once

#include <cstdint>

#include "zvtrans.h"

namespace zv::trans {

// Writes a well-formed header (171 otherwise; 105 when the stream lacks part
// of it) into the handle's empty file (100 when it is not empty), with fresh
// statistics whose schema ids go on after the stream's schemas; the handle
// then gets what an open of that file would have given.
uint32_t WriteHeaderStream(TsHandle* handle, const TsHeaderStream* stream);

uint32_t SetHistory(TsHandle* handle, int32_t which, int32_t value);

}  // namespace zv::trans
