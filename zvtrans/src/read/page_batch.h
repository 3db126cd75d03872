// Reading loose items in page-sized batches into a PageCursor and handing
// them out (the functions behind zvTsStepPage, zvTsStepNextPage, zvTsStep,
// zvTsGetNext, zvTsGetNextEx and zvTsGetItems).
#pragma once

#include <cstdint>

#include "zvtrans.h"

namespace zv::trans {

uint32_t StepPage(TsHandle* handle, uint64_t id, PageCursor* cursor);
uint32_t StepNextPage(TsHandle* handle, uint64_t id, PageCursor* cursor);
uint32_t StepBatch(TsHandle* handle, int32_t direction, PageCursor* cursor);
uint32_t GetNext(PageCursor* cursor, uint8_t** buffer, uint64_t* offset, uint32_t* recordLength);
uint32_t GetNextItem(PageCursor* cursor, ItemBuffer* buffer);
uint32_t GetItems(PageCursor* cursor, uint8_t** buffer, uint64_t* zero, uint32_t* end, uint32_t* count);

}  // namespace zv::trans
