// What the steps, page calls and id look-ups share: where the loose items
// start, the kind-match rule, and reading the record that ends at an offset.
// Like item_reader.h, these take no lock of their own.
#pragma once

#include <cstdint>

#include "lock/read_lock.h"
#include "file/ts_handle.h"
#include "zvtrans.h"

namespace zv::trans {

// The first loose item and the size of the file, with the lock decided:
// under the shared lock unless the handle may read without one (then the
// first item is covered like any other offset). 0 or an error.
uint32_t LocateFirst(TsHandle& handle, ReadLock& lock, uint64_t* first, uint64_t* size);
// The same under the shared lock in any case, for walks to the end of the
// file (which is never committed).
uint32_t LockAndLocateFirst(TsHandle& handle, ReadLock& lock, uint64_t* first, uint64_t* size);

// Where ReadItemAt reads: the record at id (the first loose item when id
// is 0), or the one after the record at id (its head read for its length).
enum class ReadPlace { kAt, kAfter };

// Reads the record `where` and id name and sets the position to it.
// Without lock where the range is committed; when a rewrite moved the items
// meanwhile (before or after a lock was taken), the whole read, the place
// found again, is redone under the shared lock. Ends unlocked. 0, 111, 218,
// 171, 116 or the error of the read or the lock.
uint32_t ReadItemAt(TsHandle& handle, ReadLock& lock, ReadPlace where, uint64_t id, StepPosition* position,
                    ItemBuffer& buffer);

// How much a step reads at a stale position to find the record after it.
inline constexpr uint32_t kStaleHeadRead = 256;

// The offset of the record after the one at `id`, from its head (read with
// readSize bytes, 6 to kStaleHeadRead): 0, 111 when the file ends at id,
// 218 when it ends inside the head, 171 for a head of kind 0, or the
// read's error.
uint32_t OffsetAfter(TsHandle& handle, uint64_t id, uint32_t readSize, uint64_t* next);

// Whether an item of kind k (bit 7 cleared) matches the filter kind f:
// 1 also matches 5, 2 also 6, 3 also 7, 4 matches 4 to 7, 9 and 12, 11 also
// 12; any other f only itself.
bool KindMatches(uint32_t f, uint32_t k);

// Whether a file keeps trailers (entirety mode 1 or 3), which backward
// steps need.
bool WalksBackwards(const TsHandle& handle);

// Reads the record that ends at `end` (above `floor`, the first loose item)
// whole to the start of the buffer, its trailer checked (171 unless it
// holds). On success id = end - length, length = payloadLength and the
// reserved words hold the trailer's payloadLength, entiretyType and kind.
uint32_t ReadRecordEndingAt(TsHandle& handle, uint64_t end, uint64_t floor, ItemBuffer& buffer, uint64_t* length);

// The C++ entry points of the steps.
uint32_t StepFirst(TsHandle* handle, StepPosition* position, ItemBuffer* buffer);
uint32_t StepNext(TsHandle* handle, StepPosition* position, ItemBuffer* buffer);
uint32_t StepLast(TsHandle* handle, StepPosition* position, ItemBuffer* buffer);
uint32_t StepPrevious(TsHandle* handle, StepPosition* position, ItemBuffer* buffer);
uint32_t StepPreviousMatching(TsHandle* handle, const KindFilter* filter, StepPosition* position, ItemBuffer* buffer);

// The C++ entry points of the page calls and look-ups.
uint32_t StepPage(TsHandle* handle, uint64_t id, PageCursor* cursor);
uint32_t StepNextPage(TsHandle* handle, uint64_t id, PageCursor* cursor);
uint32_t StepBatch(TsHandle* handle, int32_t direction, PageCursor* cursor);
uint32_t GetNext(PageCursor* cursor, uint8_t** buffer, uint64_t* offset, uint32_t* recordLength);
uint32_t GetNextItem(PageCursor* cursor, ItemBuffer* buffer);
uint32_t GetItems(PageCursor* cursor, uint8_t** buffer, uint64_t* zero, uint32_t* end, uint32_t* count);
uint32_t FindIdByNumber(TsHandle* handle, uint64_t idNumber, uint64_t* id);
uint32_t FindIdBySequence(TsHandle* handle, int32_t sequenceNumber, uint64_t* id);

}  // namespace zv::trans
