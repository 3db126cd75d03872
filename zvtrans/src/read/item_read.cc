#include "read/item_read.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/heap_copy.h"
#include "format/byte_codec.h"
#include "format/item_decode.h"
#include "format/item_format.h"
#include "format/path_names.h"
#include "lock/read_lock.h"
#include "read/loose_items.h"
#include "read/record_read.h"
#include "read/record_walker.h"

namespace zv::trans {
namespace {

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
  const uint32_t kind = BareKind(item.head.kind);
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
  if (item.hasNote) content->noteText = HeapCopyOrThrow(item.noteText);
  if (item.hasClassName) content->className = HeapCopyOrThrow(item.className);
  if (item.hasTablePath) {
    if (IsKind(kind, ItemKind::kProcessStart)) {
      content->directoryName = HeapCopyOrThrow(item.tablePath);
    } else if (IsTableEvent(kind)) {
      const std::string_view folder = ParentComponent(item.tablePath);
      if (!folder.empty()) content->directoryName = HeapCopyOrThrow(folder);
      content->fileName = HeapCopyOrThrow(LastComponent(item.tablePath));
    }
  }
  // Counted data (open content, schema data) is copied: the content owns it.
  if (IsKind(kind, ItemKind::kTableOpenWithContent) || IsKind(kind, ItemKind::kSchemaItem)) {
    content->data = HeapCopyOrThrow(item.data);
    content->dataOwned = 1;
  } else if (!item.data.empty()) {
    content->data = item.data.data();
  }
  content->dataLength = static_cast<uint32_t>(item.data.size());
  if (!item.trailer.empty()) {
    content->trailer = HeapCopyOrThrow(item.trailer);
    content->trailerLength = static_cast<uint32_t>(item.trailer.size());
  }
}

}  // namespace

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

}  // namespace zv::trans
