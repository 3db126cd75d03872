// Appending items: item sizes and prefixes, the three writers, and the
// steps they share with the writers of the schema store and the tables
// (the functions behind zvTsGetItemSize, zvTsSetItem, zvTsWrite, zvTsWriteEx
// and zvTsWriteEx2; the writers record their own failures).
#pragma once

#include <cstdint>
#include <span>

#include "file/ts_handle.h"
#include "lock/handle_lock.h"
#include "zvtrans.h"

namespace zv::trans {

// zvTsGetItemSize: the record size, 0 when the item cannot be laid out;
// *headAndPrefix receives the bytes before the data part.
uint32_t ItemSize(TableHandle* table, uint32_t requestedType, uint32_t kind, const ItemNote* note, uint32_t dataLength,
                  uint32_t* headAndPrefix);

// zvTsSetItem: lays out an item of `kind` in the caller's buffer (head,
// prefix and trailer; the data is the caller's), or, for kind 0, takes the
// buffer's records as they are.
uint32_t SetItem(TableHandle* table, uint32_t requestedType, uint32_t kind, const ItemNote* note, uint32_t offsetLow,
                 uint32_t offsetHigh, uint32_t dataLength, uint8_t* buffer, uint32_t bufferSize, Item* out);

// zvTsWrite: appends a built item and records a failure as event 7.
uint32_t AppendItem(TableHandle* table, Item* item);

// zvTsWriteEx2: appends the whole records of a buffer and records a failure
// as event 36.
uint32_t AppendRecords(TsHandle* handle, Item* item);

// Builds an item of `kind` through the table and appends it with zvTsWrite.
// Without `counted` the item has no data part; with it, the data part is a
// CountedString of those bytes (the open content of kind 9, the schema data
// of kind 26). A failure before the append is recorded as event 8 (the
// append records its own).
uint32_t WriteBuiltItem(TableHandle* table, uint32_t kind, const ItemNote* note,
                        const std::span<const uint8_t>* counted);

// After the appends of one call (under the exclusive lock): the statistics
// rewrite with the time of the change `now` (taken before the lock),
// unless the handle defers it, then the unlock.
uint32_t SettleAppends(TsHandle& handle, HandleLock& lock, uint64_t now);

}  // namespace zv::trans
