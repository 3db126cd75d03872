#include "write/item_write.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/export_guard.h"
#include "file/ts_handle.h"
#include "format/byte_codec.h"
#include "format/counted_string.h"
#include "format/header_format.h"
#include "format/item_format.h"
#include "interlock/identifiers.h"
#include "interlock/interlock.h"
#include "lock/handle_lock.h"
#include "log/failure_report.h"
#include "statistics/counted_check.h"
#include "statistics/statistics.h"
#include "write/item_prefix.h"
#include "zv/platform/local_time.h"

namespace zv::trans {
namespace {

constexpr uint32_t kHeadSize = ItemHead::kSize;
// The type the library requests for the items it builds itself.
constexpr uint32_t kBuiltItemType = 2;

bool Deferred(const TsHandle& handle) { return handle.options.deferHeaderUpdate != 0; }
uint16_t EntiretyModeOf(const TsHandle& handle) { return handle.header->settings.body.entiretyMode; }

// The part of a caller's buffer a failure record may copy: at most the
// bytes the buffer holds from `from` on.
std::span<const uint8_t> Held(const uint8_t* buffer, uint32_t bufferSize, uint32_t from, uint32_t wanted) {
  if (buffer == nullptr || bufferSize <= from) return {};
  return std::span<const uint8_t>(buffer + from, std::min(wanted, bufferSize - from));
}

const TsHandle* FileOf(const TableHandle* table) { return table != nullptr ? table->file : nullptr; }

// The table part of events 7 and 8, after the file's description.
FailureEvent& DescribeTable(FailureEvent& event, const TableHandle* table) {
  const TableOptions* options = table != nullptr ? table->options : nullptr;
  event.String(options != nullptr ? options->tablePath : nullptr);
  event.String(options != nullptr ? options->className : nullptr);
  event.U32(options != nullptr ? static_cast<uint32_t>(options->classId) : 0);
  return event;
}

// Appends n bytes at the end of the file (under the exclusive lock), the
// last of their records at `lastRecordAt`. What a dead writer left is
// counted and a torn tail cut first (counted_check.h); a write that fails is
// cut off again, and what cannot be cut is cut by the next append.
uint32_t AppendAtEnd(TsHandle& handle, const uint8_t* bytes, uint32_t n, uint32_t lastRecordAt, uint64_t* position) {
  uint64_t end = 0;
  if (const uint32_t rc = CountEveryRecord(handle, &end); rc != ZVTS_OK) return rc;
  if (handle.file.WriteAt(end, bytes, n) < 0) {
    const uint32_t rc = handle.last_os_error();
    handle.file.SetEnd(end);
    return rc;
  }
  RememberAppend(handle, end + n, end + lastRecordAt);
  *position = end;
  return ZVTS_OK;
}

}  // namespace

// After the appends of one call: the rewrite, unless the handle defers it.
uint32_t SettleAppends(TsHandle& handle, HandleLock& lock, uint64_t now) {
  if (!Deferred(handle)) {
    if (const uint32_t rc = RewriteStatistics(handle, now); rc != ZVTS_OK) return rc;
  }
  return lock.Release();
}

// zvTsGetItemSize: the record size, 0 when the item cannot be laid out.
uint32_t ItemSize(TableHandle* table, uint32_t requestedType, uint32_t kind, const ItemNote* note, uint32_t dataLength,
                  uint32_t* headAndPrefix) {
  if (table == nullptr || table->file == nullptr || table->options == nullptr || headAndPrefix == nullptr) return 0;
  ItemShape shape;
  if (!ShapeItem(requestedType, kind, note, EntiretyModeOf(*table->file), *table->options, &shape)) return 0;
  const uint64_t size = shape.RecordSize(dataLength);
  if (size > UINT32_MAX) return 0;
  *headAndPrefix = kHeadSize + shape.prefixSize;
  return static_cast<uint32_t>(size);
}

uint32_t SetItem(TableHandle* table, uint32_t requestedType, uint32_t kind, const ItemNote* note, uint32_t offsetLow,
                 uint32_t offsetHigh, uint32_t dataLength, uint8_t* buffer, uint32_t bufferSize, Item* out) {
  if (out == nullptr) return ZVTS_INVALID_ARGUMENT;
  const uint64_t offset = static_cast<uint64_t>(offsetHigh) << 32 | offsetLow;
  if (kind == 0) {  // a raw item: records the caller already holds
    out->buffer = buffer;
    out->offset = offset;
    out->bufferSize = bufferSize;
    out->length = dataLength;
    return ZVTS_OK;
  }
  if (table == nullptr || table->file == nullptr || table->options == nullptr || buffer == nullptr ||
      dataLength >= bufferSize) {
    return ZVTS_INVALID_ARGUMENT;
  }
  ItemShape shape;
  if (!ShapeItem(requestedType, kind, note, EntiretyModeOf(*table->file), *table->options, &shape)) {
    return ZVTS_INVALID_ARGUMENT;
  }
  const uint64_t payloadLength = uint64_t{shape.prefixSize} + dataLength;
  if (payloadLength >= bufferSize || shape.RecordSize(dataLength) > bufferSize) return ZVTS_ITEM_BUFFER_TOO_SMALL;
  out->offset = offset;
  out->payloadLength = static_cast<uint32_t>(payloadLength);
  out->entiretyType = shape.entiretyType;
  out->kind = shape.headKind;
  std::memset(out->trailer, 0, sizeof out->trailer);
  if (shape.trailer()) {
    PutHead(out->trailer, ItemHead{out->payloadLength, shape.entiretyType, shape.headKind});
  }
  out->buffer = buffer;
  out->bufferSize = bufferSize;
  out->length = out->payloadLength;
  WritePrefix(shape, kind, note, ValuesOf(*table), buffer + kHeadSize);
  return ZVTS_OK;
}

namespace {

uint32_t WriteItem(TableHandle* table, Item* item) {
  if (item == nullptr || item->buffer == nullptr || item->length == 0) return ZVTS_INVALID_ARGUMENT;
  if (table == nullptr || table->file == nullptr) return ZVTS_NO_HANDLE;
  TsHandle& handle = *table->file;
  const uint8_t type = item->entiretyType;
  const uint64_t recordLength = uint64_t{kHeadSize} + item->payloadLength + (HasTrailer(type) ? kHeadSize : 0);
  // Head, payload and trailer must lie inside the caller's buffer, and an
  // id number needs its place in the payload.
  if (recordLength > item->bufferSize || (HasIdNumber(type) && item->payloadLength < PayloadPrefixSize(type))) {
    return ZVTS_INVALID_ARGUMENT;
  }
  if (handle.header->empty()) return ZVTS_INVALID_ARGUMENT;  // no header to account the item in
  // The record is complete before the lock is taken, but for its id number:
  // that is drawn under the lock, so that id numbers rise in file order.
  uint8_t* record = item->buffer;
  PutHead(record, ItemHead{item->payloadLength, type, item->kind});
  // The trailer repeats the head byte for byte.
  if (HasTrailer(type)) std::memcpy(record + kHeadSize + item->payloadLength, record, kHeadSize);
  // The time of the change is taken before the lock, which is held only
  // for what needs it: the id number, the check, the append, the counts.
  const uint64_t now = platform::LocalTicksNow();
  HandleLock lock(handle, true);
  if (lock.result() != ZVTS_OK) return lock.result();
  uint64_t idNumber = 0;
  if (HasIdNumber(type)) {
    // Without an interlock no id number can be issued.
    if (const uint32_t rc = NextItemIdNumber(&handle, &idNumber); rc != ZVTS_OK) return rc;
    table->lastItemIdNumber = idNumber;
    PutU64(record + kIdNumberAt, idNumber);
  }
  uint64_t position = 0;
  if (const uint32_t rc = AppendAtEnd(handle, record, static_cast<uint32_t>(recordLength), 0, &position);
      rc != ZVTS_OK) {
    return rc;
  }
  item->offset = position;
  NoteAppended(handle, AppendedRecord{position, BareKind(item->kind), idNumber, 0, 0, recordLength});
  return SettleAppends(handle, lock, now);
}

// The records of a zvTsWriteEx2 buffer, each checked to lie inside it.
struct PreparedRecord {
  uint32_t at;
  uint32_t kind;
  uint64_t idNumber;
  uint64_t length;
};

bool SplitRecords(const uint8_t* bytes, uint32_t length, std::vector<PreparedRecord>* records) {
  uint64_t at = 0;
  while (at < length) {
    if (length - at < kHeadSize) return false;
    const uint8_t* head = bytes + at;
    const ItemHead parsed = HeadOf(head);
    const uint64_t size = RecordLength(parsed);
    if (size > length - at || !HoldsIdNumber(parsed)) return false;
    const uint64_t idNumber = HasIdNumber(parsed.entiretyType) ? GetU64(head + kIdNumberAt) : 0;
    records->push_back(PreparedRecord{static_cast<uint32_t>(at), BareKind(parsed.kind), idNumber, size});
    at += size;
  }
  return true;
}

uint32_t WriteRecords(TsHandle* handle, Item* item) {
  if (item == nullptr || item->buffer == nullptr || item->length == 0) return ZVTS_INVALID_ARGUMENT;
  if (handle == nullptr) return ZVTS_NO_HANDLE;
  std::vector<PreparedRecord> records;
  if (item->length > item->bufferSize || !SplitRecords(item->buffer, item->length, &records)) {
    return ZVTS_INVALID_ARGUMENT;
  }
  if (handle->header->empty()) return ZVTS_INVALID_ARGUMENT;
  const uint64_t now = platform::LocalTicksNow();
  HandleLock lock(*handle, true);
  if (lock.result() != ZVTS_OK) return lock.result();
  uint64_t position = 0;
  if (const uint32_t rc = AppendAtEnd(*handle, item->buffer, item->length, records.back().at, &position); rc != ZVTS_OK) return rc;
  item->offset = position;
  for (const PreparedRecord& record : records) {
    NoteAppended(*handle, AppendedRecord{position + record.at, record.kind, record.idNumber, 0, 0, record.length});
  }
  return SettleAppends(*handle, lock, now);
}

}  // namespace

uint32_t AppendItem(TableHandle* table, Item* item) {
  const uint32_t rc = GuardedCode([&] { return WriteItem(table, item); });
  return ReportFailure(rc, kEventWrite, FileOf(table), [&](FailureEvent& event) {
    DescribeTable(event, table);
    if (item != nullptr) {
      event.U32(item->payloadLength).U8(item->entiretyType).U8(item->kind);
      event.Bytes(Held(item->buffer, item->bufferSize, kHeadSize, item->length));
    }
  });
}

uint32_t WriteBuiltItem(TableHandle* table, uint32_t kind, const ItemNote* note,
                        const std::span<const uint8_t>* counted) {
  auto failed = [&](uint32_t rc) {
    return ReportFailure(rc, kEventWriteEx, FileOf(table), [&](FailureEvent& event) {
      DescribeTable(event, table).U8(static_cast<uint8_t>(kind | (note != nullptr && note->code != 0 ? kNoteBit : 0)));
    });
  };
  if (table == nullptr || table->file == nullptr) return failed(ZVTS_NO_HANDLE);
  if (counted != nullptr && counted->size() > kMaxCountedLength) return failed(ZVTS_INVALID_ARGUMENT);
  const uint32_t dataLength = counted != nullptr ? static_cast<uint32_t>(CountedStringSize(counted->size())) : 0;
  uint32_t headAndPrefix = 0;
  const uint32_t size = ItemSize(table, kBuiltItemType, kind, note, dataLength, &headAndPrefix);
  if (size == 0) return failed(ZVTS_INVALID_ARGUMENT);
  std::unique_ptr<uint8_t, decltype(&std::free)> buffer(static_cast<uint8_t*>(std::calloc(size, 1)), &std::free);
  if (buffer == nullptr) return failed(ZVTS_OUT_OF_MEMORY);
  Item item{};
  if (const uint32_t rc = SetItem(table, kBuiltItemType, kind, note, 0, 0, dataLength, buffer.get(), size, &item);
      rc != ZVTS_OK) {
    return failed(rc);
  }
  if (counted != nullptr) {
    std::vector<uint8_t> data;
    ByteWriter writer(data);
    WriteCountedString(writer, std::string_view(reinterpret_cast<const char*>(counted->data()), counted->size()));
    std::memcpy(buffer.get() + headAndPrefix, data.data(), data.size());
  }
  return AppendItem(table, &item);
}

uint32_t AppendRecords(TsHandle* handle, Item* item) {
  const uint32_t rc = GuardedCode([&] { return WriteRecords(handle, item); });
  return ReportFailure(rc, kEventWriteEx2, handle, [&](FailureEvent& event) {
    if (item != nullptr) event.Bytes(Held(item->buffer, item->bufferSize, 0, item->length));
  });
}

}  // namespace zv::trans
