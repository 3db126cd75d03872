#include "schema/schema_item.h"

#include <cstring>
#include <string>
#include <vector>

#include "cache/config.h"
#include "format/byte_codec.h"
#include "format/counted_string.h"
#include "format/item_format.h"
#include "interlock/identifiers.h"
#include "interlock/interlock.h"
#include "statistics/statistics.h"
#include "write/item_prefix.h"

namespace zv::trans {
namespace {

constexpr uint32_t kSchemaItemKind = KindNumber(ItemKind::kSchemaItem);
// Items the library builds ask for type 2 (an id number where the file's
// entirety mode gives one).
constexpr uint32_t kBuiltItemType = 2;
constexpr uint32_t kHeadSize = ItemHead::kSize;

bool Valid(const SchemaItemDef& def) {
  if (def.schemaId < 1 || def.name == nullptr || def.data == nullptr || def.dataLength == 0 ||
      def.expectedOffset == 0) {
    return false;
  }
  const size_t length = strnlen(def.name, kMaxSchemaName + 1);
  return length > 0 && length <= kMaxSchemaName;
}

// The offset of the file's previous schema item: the shared slot with an
// interlock; without one what this handle appended last, else what section
// 3 on disk holds.
uint32_t PreviousSchemaItem(TsHandle& handle, uint64_t* offset) {
  if (handle.interlock != 0) return SlotRead(InterlockFromHandle(handle.interlock), kSlotLastSchemaItem, offset);
  if (handle.pending.lastSchemaItemOffset) {
    *offset = *handle.pending.lastSchemaItemOffset;
    return ZVTS_OK;
  }
  const uint64_t at = handle.header->StatisticsBodyOffset() + kStatisticsSlots[kSlotLastSchemaItem].bodyOffset;
  uint8_t bytes[8] = {};
  const int64_t got = handle.file.ReadAt(at, bytes, sizeof bytes);
  if (got < 0) return handle.last_os_error();
  if (got != static_cast<int64_t>(sizeof bytes)) return ZVTS_MALFORMED;
  *offset = GetU64(bytes);
  return ZVTS_OK;
}

// The whole record of the item: head, prefix, the schema data as a
// CountedString, and the trailer for types 1 and 3 (the id number still 0).
uint32_t BuildRecord(TsHandle& handle, const SchemaItemDef& def, std::vector<uint8_t>* record) {
  TableOptions options{};
  TsTBGlobalCfg flags{};
  if (TableEventDefaults(&flags) == ZVTS_OK) std::memcpy(&options, &flags, sizeof flags);
  const std::string name(def.name);
  options.classId = def.schemaId;
  options.className = name.c_str();
  TableValues values;
  values.options = &options;
  if (const uint32_t rc = PreviousSchemaItem(handle, &values.tablePosition); rc != ZVTS_OK) return rc;
  ItemShape shape;
  if (!ShapeItem(kBuiltItemType, kSchemaItemKind, nullptr, handle.header->settings.body.entiretyMode, options,
                 &shape)) {
    return ZVTS_INVALID_ARGUMENT;
  }
  std::vector<uint8_t> data;
  ByteWriter counted(data);
  WriteCountedString(counted, std::string_view(reinterpret_cast<const char*>(def.data), def.dataLength));
  const uint64_t size = shape.RecordSize(data.size());
  if (size > UINT32_MAX) return ZVTS_INVALID_ARGUMENT;
  record->assign(static_cast<size_t>(size), 0);
  uint8_t* bytes = record->data();
  const uint32_t payloadLength = shape.prefixSize + static_cast<uint32_t>(data.size());
  PutHead(bytes, ItemHead{payloadLength, shape.entiretyType, shape.headKind});
  WritePrefix(shape, kSchemaItemKind, nullptr, values, bytes + kHeadSize);
  std::memcpy(bytes + kHeadSize + shape.prefixSize, data.data(), data.size());
  if (shape.trailer()) std::memcpy(bytes + kHeadSize + payloadLength, bytes, kHeadSize);
  return ZVTS_OK;
}

}  // namespace

uint32_t AddSchemaItem(TsHandle* handle, const SchemaItemDef* def) {
  if (def == nullptr || !Valid(*def)) return ZVTS_INVALID_ARGUMENT;
  if (handle == nullptr) return ZVTS_NO_HANDLE;
  if (handle->header->empty()) return ZVTS_INVALID_ARGUMENT;
  // The end offset the caller observed means something only while no other
  // writer can append: the caller must hold the exclusive lock.
  if (!handle->file.HoldsExclusive(handle->lock_span())) return ZVTS_NOT_LOCKED;
  std::vector<uint8_t> record;
  if (const uint32_t rc = BuildRecord(*handle, *def, &record); rc != ZVTS_OK) return rc;
  uint64_t end = 0;
  if (!handle->file.Size(&end)) return handle->last_os_error();
  if (end != def->expectedOffset) return ZVTS_INVALID_ARGUMENT;  // another record came first
  const uint8_t type = HeadOf(record.data()).entiretyType;
  uint64_t idNumber = 0;
  if (HasIdNumber(type)) {
    if (const uint32_t rc = NextItemIdNumber(handle, &idNumber); rc != ZVTS_OK) return rc;
    PutU64(record.data() + kIdNumberAt, idNumber);
  }
  if (handle->file.WriteAt(end, record.data(), static_cast<uint32_t>(record.size())) < 0) {
    const uint32_t rc = handle->last_os_error();
    handle->file.SetEnd(end);  // no partial record stays behind
    return rc;
  }
  AppendedRecord appended;
  appended.offset = end;
  appended.kind = kSchemaItemKind;
  appended.idNumber = idNumber;
  appended.schemaItemOffset = end;
  appended.length = record.size();
  NoteAppended(*handle, appended);
  return handle->options.deferHeaderUpdate != 0 ? ZVTS_OK : RewriteStatistics(*handle);
}

}  // namespace zv::trans
