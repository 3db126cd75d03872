// Reading items and headers: one item by id, its decoding and filtering,
// the count of loose items, the header, the header stream, the history
// values and table names.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "format/byte_codec.h"
#include "base/export_guard.h"
#include "format/header_format.h"
#include "format/item_format.h"
#include "interlock/interlock.h"
#include "format/item_decode.h"
#include "read/record_read.h"
#include "format/path_names.h"
#include "lock/read_lock.h"
#include "log/failure_report.h"
#include "file/schema_chain.h"
#include "read/loose_items.h"
#include "read/record_walker.h"
#include "open/file_open.h"

namespace zv::trans {
namespace {

constexpr uint32_t kMinFirstRead = 4096;

// A NUL-terminated copy from the C run-time heap (freed with the content).
char* CopyText(std::string_view text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out == nullptr) throw std::bad_alloc();
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

uint8_t* CopyBytes(std::span<const uint8_t> bytes) {
  uint8_t* out = static_cast<uint8_t*>(std::malloc(std::max<size_t>(bytes.size(), 1)));
  if (out == nullptr) throw std::bad_alloc();
  if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
  return out;
}

// Kinds whose table path splits into directoryName and fileName.
bool IsTableEvent(uint32_t kind) {
  switch (static_cast<ItemKind>(kind)) {
    case ItemKind::kTableOpen:
    case ItemKind::kTableEvent5:
    case ItemKind::kTableEvent6:
    case ItemKind::kTableEvent7:
    case ItemKind::kTableOpenWithContent:
    case ItemKind::kTableByPath:
    case ItemKind::kTableEvent12:
      return true;
    default:
      return false;
  }
}

void FillContent(const DecodedItem& item, uint64_t id, ItemContent* content) {
  const uint32_t kind = item.head.kind & ~kNoteBit;
  content->id = id;
  content->payloadLength = item.head.payloadLength;
  content->entiretyType = item.head.entiretyType;
  content->kind = kind;
  content->fieldCount = item.prefix.fieldCount;
  content->flags = item.prefix.flags;
  content->itemIdNumber = item.prefix.itemIdNumber;
  content->noteCode = item.noteCode;
  if (!item.hasLayout) return;
  content->ticks = item.ticks;
  content->tableId = item.tableId;
  content->tablePosition = item.tablePosition;
  content->classId = item.classId;
  content->threadId = item.threadId;
  content->processId = item.processId;
  content->counter1 = item.counter1;
  content->counter2 = item.counter2;
  if (item.hasNote) content->noteText = CopyText(item.noteText);
  if (item.hasClassName) content->className = CopyText(item.className);
  if (item.hasTablePath) {
    if (IsKind(kind, ItemKind::kProcessStart)) {
      content->directoryName = CopyText(item.tablePath);
    } else if (IsTableEvent(kind)) {
      const std::string_view folder = FolderName(item.tablePath);
      if (!folder.empty()) content->directoryName = CopyText(folder);
      content->fileName = CopyText(LastComponent(item.tablePath));
    }
  }
  // Counted data (open content, schema data) is copied: the content owns it.
  if (IsKind(kind, ItemKind::kTableOpenWithContent) || IsKind(kind, ItemKind::kSchemaItem)) {
    content->data = CopyBytes(item.data);
    content->dataOwned = 1;
  } else if (!item.data.empty()) {
    content->data = item.data.data();
  }
  content->dataLength = static_cast<uint32_t>(item.data.size());
  if (!item.trailer.empty()) {
    content->trailer = CopyBytes(item.trailer);
    content->trailerLength = static_cast<uint32_t>(item.trailer.size());
  }
}

// The table-name rule: ".dat" dropped, then the last two components.
std::string_view TableNameOf(std::string_view path) {
  constexpr std::string_view kDat = ".dat";
  if (path.size() >= kDat.size() && path.substr(path.size() - kDat.size()) == kDat) {
    path.remove_suffix(kDat.size());
  }
  const size_t last = LastSeparator(path);
  if (last == std::string_view::npos || last == 0) return path;
  const size_t second = LastSeparator(path.substr(0, last));
  return second == std::string_view::npos ? path : path.substr(second + 1);
}

void CopySection(std::span<const uint8_t> encoded, uint8_t* out, size_t capacity) {
  std::memset(out, 0, capacity);
  std::memcpy(out, encoded.data(), std::min(encoded.size(), capacity));
}

// The body bytes of a section as they stand in the file (its length's worth).
template <class Body, class Length>
void CopyBody(const LengthPrefixed<Body, Length>& section, uint8_t* out, size_t capacity) {
  const std::vector<uint8_t> body = Encode(section.body);
  CopySection(std::span<const uint8_t>(body).first(std::min<size_t>(section.length, body.size())), out, capacity);
}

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
  if ((head.kind & ~kNoteBit) == 0) return ZVTS_MALFORMED;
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

uint32_t ReadItem(TsHandle* handle, uint64_t id, StepPosition* position, ItemBuffer* buffer) {
  if (const uint32_t rc = CheckReadBuffer(buffer); rc != ZVTS_OK) return rc;
  if (handle == nullptr) return ZVTS_NO_HANDLE;
  if (handle->header->empty()) return ZVTS_NOT_FOUND;
  ReadLock lock(*handle);
  return ReadItemAt(*handle, lock, ReadPlace::kAt, id, position, *buffer);
}

uint32_t GetItemContent(const ItemBuffer* buffer, ItemContent* content) {
  if (buffer == nullptr || content == nullptr) return ZVTS_INVALID_ARGUMENT;
  if (buffer->record == nullptr || buffer->available < ItemHead::kSize) return ZVTS_OK;
  const ItemHead head = HeadOf(buffer->record);
  const uint64_t bound = std::min<uint64_t>(buffer->available, RecordLength(head));
  DecodedItem item;
  if (const uint32_t rc = DecodeItem(std::span<const uint8_t>(buffer->record, bound), &item); rc != ZVTS_OK) {
    return rc;
  }
  *content = ItemContent{};
  try {
    FillContent(item, buffer->id, content);
  } catch (...) {
    FreeItemContent(content);
    throw;
  }
  return ZVTS_OK;
}

uint32_t FreeItemContent(ItemContent* content) {
  if (content == nullptr) return ZVTS_INVALID_ARGUMENT;
  std::free(content->directoryName);
  std::free(content->fileName);
  std::free(content->className);
  std::free(content->noteText);
  std::free(content->trailer);
  if (content->dataOwned != 0) std::free(const_cast<uint8_t*>(content->data));
  content->directoryName = content->fileName = content->className = content->noteText = nullptr;
  content->trailer = nullptr;
  content->trailerLength = 0;
  content->data = nullptr;
  content->dataLength = 0;
  content->dataOwned = 0;
  return ZVTS_OK;
}

uint32_t EvaluateItemContent(const ItemContent* content, const TableFilter* filter) {
  if (content == nullptr) return ZVTS_INVALID_ARGUMENT;
  if (filter == nullptr || filter->mode == 0) return ZVTS_OK;
  if (filter->mode != 1 && filter->mode != 3) return ZVTS_NOT_FOUND;
  if (filter->tableId == nullptr) return ZVTS_INVALID_ARGUMENT;
  return content->tableId == *filter->tableId ? ZVTS_OK : ZVTS_NOT_FOUND;
}

uint32_t CountItems(TsHandle* handle, uint64_t* count) {
  uint64_t counted = 0;
  if (count != nullptr) *count = 0;
  if (handle == nullptr) return ZVTS_NO_HANDLE;
  if (handle->header->empty()) return ZVTS_OK;
  ReadLock lock(*handle);
  uint64_t size = 0;
  uint64_t first = 0;
  if (const uint32_t rc = LockAndLocateFirst(*handle, lock, &first, &size); rc != ZVTS_OK) return rc;
  RecordWalker walker(handle->file, first, size);
  WalkedRecord record;
  uint32_t rc;
  while ((rc = walker.Next(&record)) == ZVTS_OK) ++counted;
  if (count != nullptr) *count = counted;
  return WithUnlock(rc == ZVTS_NOT_FOUND ? ZVTS_OK : rc, lock);
}

uint32_t ReadFileHeader(TsHandle* handle, TsFileHeader* header) {
  if (handle == nullptr) return ZVTS_NO_HANDLE;
  if (header == nullptr) return ZVTS_INVALID_ARGUMENT;
  ReadLock lock(*handle);
  if (const uint32_t rc = lock.Lock(); rc != ZVTS_OK) return rc;
  TsHeaderImage image;
  if (const uint32_t rc = ReadHeader(*handle, &image); rc != ZVTS_OK) return WithUnlock(rc, lock);
  *header = TsFileHeader{};
  if (!image.empty()) {
    const FileSection1& s1 = image.section1;
    header->headerLength = s1.headerLength;
    header->magic = s1.magic;
    std::memcpy(header->fileName, s1.fileName.data(), sizeof header->fileName);
    header->created = s1.created;
    header->reserveLength = s1.reserveLength;
    header->reserved0 = s1.reserved;
    header->settingsLength = image.settings.length;
    CopyBody(image.settings, header->settings, sizeof header->settings);
    header->statisticsLength = image.statistics.length;
    CopyBody(image.statistics, header->statistics, sizeof header->statistics);
    header->section4Length = image.section4.length;
    CopyBody(image.section4, header->section4, sizeof header->section4);
    header->section5Length = image.section5Length;
    header->section5Reserved = image.section5Reserved;
    CopySection(Encode(image.blockA), header->blockA, sizeof header->blockA);
    CopySection(Encode(image.blockB), header->blockB, sizeof header->blockB);
  }
  return WithUnlock(ZVTS_OK, lock);
}

uint32_t ReadHeaderStream(TsHandle* handle, TsHeaderStream* stream) {
  if (stream == nullptr || stream->data == nullptr || stream->capacity == 0) return ZVTS_INVALID_ARGUMENT;
  if (handle == nullptr) return ZVTS_NO_HANDLE;
  if (handle->header->empty()) return ZVTS_MISSING;
  ReadLock lock(*handle);
  if (const uint32_t rc = lock.Lock(); rc != ZVTS_OK) return rc;
  // The stream carries every schema block, appended ones included.
  if (const uint32_t rc = RefreshDataStart(*handle); rc != ZVTS_OK) return WithUnlock(rc, lock);
  const uint64_t n = handle->header->DataStart();
  if (n > UINT32_MAX) return WithUnlock(ZVTS_OUT_OF_MEMORY, lock);
  if (stream->capacity < n) {
    auto* grown = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(n)));
    if (grown == nullptr) return WithUnlock(ZVTS_OUT_OF_MEMORY, lock);
    std::memcpy(grown, stream->data, stream->capacity);
    std::free(stream->data);
    stream->data = grown;
    stream->capacity = static_cast<uint32_t>(n);
  }
  const int64_t got = handle->file.ReadAt(0, stream->data, static_cast<uint32_t>(n));
  if (got < 0) return WithUnlock(handle->file.last_os_error(), lock);
  if (static_cast<uint64_t>(got) != n) return WithUnlock(ZVTS_MISSING, lock);
  stream->length = static_cast<uint32_t>(n);
  return WithUnlock(ZVTS_OK, lock);
}

uint32_t GetHistory(TsHandle* handle, int32_t which, uint64_t* out) {
  if (out == nullptr) return ZVTS_INVALID_ARGUMENT;
  if (handle == nullptr) return ZVTS_NO_HANDLE;
  int slot = 0;
  switch (which) {
    case 1:
      slot = kSlotHistory1;
      break;
    case 15:
      break;
    case 16:
      slot = kSlotItemId;
      break;
    case 17:
      slot = kSlotLastUpdateItemId;
      break;
    default:
      return ZVTS_INVALID_ARGUMENT;
  }
  ReadLock lock(*handle);
  if (const uint32_t rc = lock.Lock(); rc != ZVTS_OK) return rc;
  const StatisticsBody& image = handle->header->statistics.body;
  if (which == 15) {
    *out = handle->pending.dirty ? 1 : 0;
  } else if (handle->interlock != 0) {
    uint64_t value = 0;
    if (const uint32_t rc = SlotRead(InterlockFromHandle(handle->interlock), slot, &value); rc != ZVTS_OK) {
      return WithUnlock(rc, lock);
    }
    *out = value;
  } else {
    *out = which == 1 ? image.history1 : which == 16 ? image.lastItemId : image.lastUpdateItemId;
  }
  return WithUnlock(ZVTS_OK, lock);
}

uint32_t GetTableName(const char* path, uint16_t mode, char* out, int32_t capacity, uint32_t* needed) {
  if (path == nullptr || out == nullptr || capacity < 1 || needed == nullptr) return ZVTS_INVALID_ARGUMENT;
  *needed = 0;
  const std::string_view name = mode == 2 ? std::string_view() : TableNameOf(path);
  *needed = static_cast<uint32_t>(name.size() + 1);
  if (*needed > static_cast<uint32_t>(capacity)) return ZVTS_BUFFER_TOO_SMALL;
  if (!name.empty()) std::memcpy(out, name.data(), name.size());
  out[name.size()] = '\0';
  return ZVTS_OK;
}

}  // namespace zv::trans

using namespace zv::trans;

extern "C" {

ZVTRANS_API uint32_t zvTsRead(TsHandle* handle, uint64_t id, StepPosition* position, ItemBuffer* buffer) {
  return GuardedCode([&] {
    return Reported(ReadItem(handle, id, position, buffer), ZVTS_NOT_FOUND, handle,
                    [&](FailureEvent& event) { event.U64(id); }, kEventRead);
  });
}

ZVTRANS_API uint32_t zvTsGetItemContent(const ItemBuffer* buffer, ItemContent* content) {
  return GuardedCode([&] { return GetItemContent(buffer, content); });
}

ZVTRANS_API uint32_t zvTsFreeItemContent(ItemContent* content) {
  return GuardedCode([&] { return FreeItemContent(content); });
}

ZVTRANS_API uint32_t zvTsEvaluteItemContent(const ItemContent* content, const TableFilter* filter) {
  return GuardedCode([&] { return EvaluateItemContent(content, filter); });
}

ZVTRANS_API int64_t zvTsGetItemsCount(TsHandle* handle, uint64_t* count) {
  uint64_t counted = 0;
  const uint32_t rc = GuardedCode([&] {
    return Reported(CountItems(handle, &counted), ZVTS_OK, handle, [](FailureEvent&) {}, kEventGetItemsCount);
  });
  if (count != nullptr) *count = counted;
  return rc == ZVTS_OK ? static_cast<int64_t>(counted) : -1;
}

ZVTRANS_API uint32_t zvTsReadHeader(TsHandle* handle, TsFileHeader* header) {
  return GuardedCode([&] {
    return Reported(ReadFileHeader(handle, header), ZVTS_OK, handle, [](FailureEvent&) {}, kEventReadHeader);
  });
}

ZVTRANS_API uint32_t zvTsReadHeaderStream(TsHandle* handle, uint32_t /*ignored*/, TsHeaderStream* stream) {
  return GuardedCode([&] {
    return Reported(ReadHeaderStream(handle, stream), ZVTS_OK, handle, [](FailureEvent&) {},
                    kEventReadHeaderStream);
  });
}

ZVTRANS_API uint32_t zvTsGetHistory(TsHandle* handle, int32_t which, uint64_t* out) {
  return GuardedCode([&] { return GetHistory(handle, which, out); });
}

ZVTRANS_API uint32_t zvTsGetTableName(const char* path, uint16_t mode, char* out, int32_t capacity,
                                      uint32_t* needed) {
  return GuardedCode([&] { return GetTableName(path, mode, out, capacity, needed); });
}

}  // extern "C"
