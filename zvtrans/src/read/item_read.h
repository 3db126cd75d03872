// One item read by id and decoded, filtered and freed; the count of loose
// items (the functions behind zvTsRead, zvTsGetItemContent,
// zvTsFreeItemContent, zvTsEvaluteItemContent and zvTsGetItemsCount).
#pragma once

#include <cstdint>

#include "zvtrans.h"

namespace zv::trans {

uint32_t ReadItem(TsHandle* handle, uint64_t id, StepPosition* position, ItemBuffer* buffer);
uint32_t GetItemContent(const ItemBuffer* buffer, ItemContent* content);
uint32_t FreeItemContent(ItemContent* content);
uint32_t EvaluateItemContent(const ItemContent* content, const TableFilter* filter);
// The loose items; *count also receives the intact records before a bad one.
uint32_t CountItems(TsHandle* handle, uint64_t* count);

}  // namespace zv::trans
