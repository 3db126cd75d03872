#include "read/record_read.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "format/item_decode.h"
#include "format/item_format.h"
#include "read/backward_scan.h"

namespace zv::trans {
namespace {

constexpr uint32_t kMinFirstRead = 4096;

}  // namespace

uint32_t FirstReadSize(const ItemBuffer& buffer) {
  return std::min(buffer.available, std::max<uint32_t>(buffer.length, kMinFirstRead));
}

uint32_t CheckReadBuffer(const ItemBuffer* buffer) {
  if (buffer == nullptr || buffer->record == nullptr || buffer->available == 0 || buffer->recordBorrowed != 0) {
    return ZVTS_INVALID_ARGUMENT;
  }
  return ZVTS_OK;
}

uint32_t GrowRecord(ItemBuffer& buffer, uint64_t n, uint32_t keep) {
  if (n <= buffer.available) return ZVTS_OK;
  if (buffer.recordBorrowed != 0) return ZVTS_ITEM_BUFFER_TOO_SMALL;
  if (n > UINT32_MAX) return ZVTS_OUT_OF_MEMORY;
  auto* grown = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(n)));
  if (grown == nullptr) return ZVTS_OUT_OF_MEMORY;
  std::memcpy(grown, buffer.record, std::min(keep, buffer.available));
  std::free(buffer.record);
  buffer.record = grown;
  buffer.available = static_cast<uint32_t>(n);
  return ZVTS_OK;
}

uint32_t ReadRecordAt(TsHandle& handle, uint64_t start, uint64_t committedEnd, ItemBuffer& buffer,
                      uint64_t* recordLength) {
  // The head is always read whole: into the record when it holds 6 bytes,
  // else aside until the record's size is known.
  uint8_t aside[ItemHead::kSize];
  const bool inPlace = buffer.available >= ItemHead::kSize;
  const uint32_t first = inPlace ? std::max<uint32_t>(FirstReadSize(buffer), ItemHead::kSize) : ItemHead::kSize;
  uint8_t* into = inPlace ? buffer.record : aside;
  const int64_t got = handle.file.ReadAt(start, into, first);
  if (got < 0) return handle.file.last_os_error();
  if (got == 0) return ZVTS_NOT_FOUND;
  const auto have = static_cast<uint32_t>(got);
  if (have < ItemHead::kSize) {
    buffer.length = have;
    return ZVTS_TRUNCATED_RECORD;
  }
  const ItemHead head = HeadOf(into);
  if (BareKind(head.kind) == 0) return ZVTS_MALFORMED;
  const uint64_t length = RecordLength(head);
  if (length > have) {
    // A short first read met the end of the file; otherwise the size says
    // whether the record is all there, before anything is allocated.
    const bool complete = start < committedEnd && length <= committedEnd - start;
    uint64_t size = start + have;
    if (complete) {
      size = start + length;
    } else if (have == first && !handle.file.Size(&size)) {
      return handle.file.last_os_error();
    }
    if (length > size - std::min(size, start)) {
      buffer.length = static_cast<uint32_t>(std::min<uint64_t>(size - std::min(size, start), UINT32_MAX));
      return ZVTS_TRUNCATED_RECORD;
    }
  }
  if (length > buffer.available || !inPlace) {
    if (!inPlace) {
      if (const uint32_t rc = GrowRecord(buffer, length, 0); rc != ZVTS_OK) return rc;
      std::memcpy(buffer.record, aside, ItemHead::kSize);
    } else if (const uint32_t rc = GrowRecord(buffer, length, have); rc != ZVTS_OK) {
      return rc;
    }
  }
  if (length > have) {
    const uint64_t rest = length - have;
    const int64_t more = handle.file.ReadAt(start + have, buffer.record + have, static_cast<uint32_t>(rest));
    if (more < 0) return handle.file.last_os_error();
    if (static_cast<uint64_t>(more) != rest) {
      buffer.length = have + static_cast<uint32_t>(more);
      return ZVTS_TRUNCATED_RECORD;
    }
  }
  buffer.payloadLength = head.payloadLength;
  buffer.entiretyType = head.entiretyType;
  buffer.kind = head.kind;
  buffer.id = start;
  buffer.length = head.payloadLength;
  *recordLength = length;
  return ZVTS_OK;
}

uint32_t ReadRecordEndingAt(TsHandle& handle, uint64_t end, uint64_t floor, ItemBuffer& buffer, uint64_t* length) {
  if (end <= floor) return ZVTS_NOT_FOUND;
  const uint64_t room = end - floor;
  if (room < 2 * ItemHead::kSize) return ZVTS_MALFORMED;
  // One read ending at `end` holds the trailer and, usually, the record.
  const uint32_t want = static_cast<uint32_t>(
      std::min<uint64_t>(room, std::max<uint32_t>(FirstReadSize(buffer), 2 * ItemHead::kSize)));
  if (const uint32_t rc = GrowRecord(buffer, want, 0); rc != ZVTS_OK) return rc;
  const int64_t got = handle.file.ReadAt(end - want, buffer.record, want);
  if (got < 0) return handle.file.last_os_error();
  if (got != want) return ZVTS_TRUNCATED_RECORD;
  uint8_t trailer[ItemHead::kSize];
  std::memcpy(trailer, buffer.record + want - ItemHead::kSize, sizeof trailer);
  const ItemHead parsed = HeadOf(trailer);
  const uint64_t recordLength = TrailerRecordLength(parsed, floor, end);
  if (recordLength == 0) return ZVTS_MALFORMED;
  if (recordLength <= want) {
    std::memmove(buffer.record, buffer.record + (want - recordLength), static_cast<size_t>(recordLength));
  } else {
    if (const uint32_t rc = GrowRecord(buffer, recordLength, 0); rc != ZVTS_OK) return rc;
    const int64_t whole = handle.file.ReadAt(end - recordLength, buffer.record, static_cast<uint32_t>(recordLength));
    if (whole < 0) return handle.file.last_os_error();
    if (static_cast<uint64_t>(whole) != recordLength) return ZVTS_TRUNCATED_RECORD;
  }
  if (std::memcmp(buffer.record, trailer, sizeof trailer) != 0) return ZVTS_MALFORMED;
  buffer.id = end - recordLength;
  buffer.length = parsed.payloadLength;
  buffer.reserved[0] = parsed.payloadLength;
  buffer.reserved[1] = parsed.entiretyType;
  buffer.reserved[2] = parsed.kind;
  *length = recordLength;
  return ZVTS_OK;
}

uint32_t OffsetAfter(TsHandle& handle, uint64_t id, uint32_t readSize, uint64_t* next) {
  uint8_t head[kStaleHeadRead];
  const int64_t got = handle.file.ReadAt(id, head, std::clamp<uint32_t>(readSize, ItemHead::kSize, sizeof head));
  if (got < 0) return handle.file.last_os_error();
  if (got == 0) return ZVTS_NOT_FOUND;
  if (got < static_cast<int64_t>(ItemHead::kSize)) return ZVTS_TRUNCATED_RECORD;
  const ItemHead parsed = HeadOf(head);
  if (BareKind(parsed.kind) == 0) return ZVTS_MALFORMED;
  *next = id + RecordLength(parsed);
  return ZVTS_OK;
}

}  // namespace zv::trans
