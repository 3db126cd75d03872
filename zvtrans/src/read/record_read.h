// Reading one whole record into a caller's ItemBuffer, forwards from its
// offset or backwards from where it ends, and finding the record after one:
// the primitives every item reader shares (zvTsRead, the steps, the
// look-ups). The lock is the caller's: these functions take none, so they
// also serve callers that already hold one.
#pragma once

#include <cstdint>

#include "file/ts_handle.h"
#include "zvtrans.h"

namespace zv::trans {

// How many bytes a first read takes: the caller's first-read size, at least
// 4 KiB (one read then holds most records whole), at most what the buffer
// holds.
uint32_t FirstReadSize(const ItemBuffer& buffer);

// 102 unless the buffer has a record, non-zero available bytes, and a record
// of its own to read into (not one borrowed from a page cursor).
uint32_t CheckReadBuffer(const ItemBuffer* buffer);

// Makes the buffer hold at least n bytes, keeping its first `keep`: a new
// record of exactly n bytes replaces (and frees) a smaller one. 116 when n
// cannot be allocated (the old buffer stays installed).
uint32_t GrowRecord(ItemBuffer& buffer, uint64_t n, uint32_t keep);

// Reads the record at `start` whole into the buffer: 0 with the head fields
// set, id = start, length = payloadLength and *recordLength; 111 when the
// file ends at start; 218 when it ends inside the record (length = the
// bytes there); 171 for a head of kind 0; 116; or the read's error.
// `committedEnd` (0 when unknown): the last committed item's offset, read
// without lock; a record that starts below it and ends by it is whole, so
// the size of the file need not be asked.
uint32_t ReadRecordAt(TsHandle& handle, uint64_t start, uint64_t committedEnd, ItemBuffer& buffer,
                      uint64_t* recordLength);

// Reads the record that ends at `end` (above `floor`, the first loose item)
// whole to the start of the buffer, its trailer checked (171 unless it
// holds). On success id = end - length, length = payloadLength and the
// reserved words hold the trailer's payloadLength, entiretyType and kind.
uint32_t ReadRecordEndingAt(TsHandle& handle, uint64_t end, uint64_t floor, ItemBuffer& buffer, uint64_t* length);

// How much a step reads at a stale position to find the record after it.
inline constexpr uint32_t kStaleHeadRead = 256;

// The offset of the record after the one at `id`, from its head (read with
// readSize bytes, 6 to kStaleHeadRead): 0, 111 when the file ends at id,
// 218 when it ends inside the head, 171 for a head of kind 0, or the
// read's error.
uint32_t OffsetAfter(TsHandle& handle, uint64_t id, uint32_t readSize, uint64_t* next);

}  // namespace zv::trans
