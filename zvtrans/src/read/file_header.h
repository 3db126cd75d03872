// The header as the readers hand it out: the exchanged record of its
// sections, the header stream (every byte before the data), and the history
// values (the functions behind zvTsReadHeader, zvTsReadHeaderStream and
// zvTsGetHistory).
#pragma once

#include <cstdint>

#include "zvtrans.h"

namespace zv::trans {

uint32_t ReadFileHeader(TsHandle* handle, TsFileHeader* header);
uint32_t ReadHeaderStream(TsHandle* handle, TsHeaderStream* stream);
uint32_t GetHistory(TsHandle* handle, int32_t which, uint64_t* out);

}  // namespace zv::trans
