// Appending items: the shared steps of the writers, for the table calls
// and the schema store that build items of their own.
#pragma once

#include <cstdint>
#include <span>

#include "zvtrans.h"

namespace zv::trans {

// zvTsWrite: appends a built item and records a failure as event 7.
uint32_t AppendItem(TableHandle* table, Item* item);

// Builds an item of `kind` through the table and appends it with zvTsWrite.
// Without `counted` the item has no data part; with it, the data part is a
// CountedString of those bytes (the open content of kind 9, the schema data
// of kind 26). A failure before the append is recorded as event 8 (the
// append records its own).
uint32_t WriteBuiltItem(TableHandle* table, uint32_t kind, const ItemNote* note,
                        const std::span<const uint8_t>* counted);

}  // namespace zv::trans
