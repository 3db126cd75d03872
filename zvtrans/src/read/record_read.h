// Reading one whole record into a caller's ItemBuffer, the part every item
// reader shares (zvTsRead, the steps, the look-ups). The lock is the
// caller's: these functions take none, so they also serve callers that
// already hold one.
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

// The C++ entry points of the item readers (the exports log their failures).
uint32_t ReadItem(TsHandle* handle, uint64_t id, StepPosition* position, ItemBuffer* buffer);
uint32_t GetItemContent(const ItemBuffer* buffer, ItemContent* content);
uint32_t FreeItemContent(ItemContent* content);
uint32_t EvaluateItemContent(const ItemContent* content, const TableFilter* filter);
// The loose items; *count also receives the intact records before a bad one.
uint32_t CountItems(TsHandle* handle, uint64_t* count);
uint32_t ReadFileHeader(TsHandle* handle, TsFileHeader* header);
uint32_t ReadHeaderStream(TsHandle* handle, TsHeaderStream* stream);
uint32_t GetHistory(TsHandle* handle, int32_t which, uint64_t* out);
uint32_t GetTableName(const char* path, uint16_t mode, char* out, int32_t capacity, uint32_t* needed);

}  // namespace zv::trans
