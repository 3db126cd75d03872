// Stepping through the loose items one at a time, forwards and backwards
// (the functions behind zvTsStepFirst, zvTsStepNext, zvTsStepLast,
// zvTsStepPrevious and zvTsStepPrevWithFilter).
#pragma once

#include <cstdint>

#include "zvtrans.h"

namespace zv::trans {

uint32_t StepFirst(TsHandle* handle, StepPosition* position, ItemBuffer* buffer);
uint32_t StepNext(TsHandle* handle, StepPosition* position, ItemBuffer* buffer);
uint32_t StepLast(TsHandle* handle, StepPosition* position, ItemBuffer* buffer);
uint32_t StepPrevious(TsHandle* handle, StepPosition* position, ItemBuffer* buffer);
uint32_t StepPreviousMatching(TsHandle* handle, const KindFilter* filter, StepPosition* position, ItemBuffer* buffer);

}  // namespace zv::trans
