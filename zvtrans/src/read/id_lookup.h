// Translating an item id number or a sequence number into an item id (the
// functions behind zvTsGetIdByChecksum and zvTsGetIdBySeqNo).
#pragma once

#include <cstdint>

#include "zvtrans.h"

namespace zv::trans {

uint32_t FindIdByNumber(TsHandle* handle, uint64_t idNumber, uint64_t* id);
uint32_t FindIdBySequence(TsHandle* handle, int32_t sequenceNumber, uint64_t* id);

}  // namespace zv::trans
