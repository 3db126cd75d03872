#include "statistics.h"

#include <vector>

#include "interlock.h"
#include "zv/platform/local_time.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

// Counts saturate below this value.
constexpr uint32_t kCountCeiling = 0x7FFFFFFF;

uint32_t SaturatingAdd(uint32_t value, uint32_t delta) {
  if (value >= kCountCeiling) return value;  // a count already beyond the ceiling stays
  const uint64_t sum = uint64_t{value} + delta;
  return sum >= kCountCeiling ? kCountCeiling - 1 : static_cast<uint32_t>(sum);
}

void ApplyToImage(const AppendedRecord& record, StatisticsBody& image) {
  image.lastItemOffset = record.offset;
  image.looseItemCount = SaturatingAdd(image.looseItemCount, 1);
  if (zvIsUpdateItem(static_cast<int32_t>(record.kind)) != 0) {
    image.lastUpdateItemId = record.idNumber;
    image.updateItemCount = SaturatingAdd(image.updateItemCount, 1);
  } else if (record.kind == 21) {
    image.lastProcessStartId = 0;
  } else if (record.kind == 26) {
    image.lastSchemaItemOffset = record.schemaItemOffset;
  }
}

}  // namespace

void NoteAppended(TsHandle& handle, const AppendedRecord& record) {
  StatisticsBody& image = handle.header->statistics.body;
  PendingStatistics& pending = handle.pending;
  image.lastItemKind = record.kind;
  pending.dirty = true;
  pending.lastItemKind = record.kind;
  if (handle.interlock != 0) {
    ItemStatistics stats{};
    stats.itemOffset = record.offset;
    stats.itemKind = record.kind;
    stats.itemIdNumber = record.idNumber;
    stats.processStartValue = 0;
    stats.schemaItemOffset = record.schemaItemOffset;
    const auto handleValue = handle.interlock;
    zvUpdateInterlockFile(static_cast<uint32_t>(handleValue), static_cast<uint32_t>(handleValue >> 32), 11,
                          reinterpret_cast<uintptr_t>(&stats));
    return;
  }
  ApplyToImage(record, image);
  zvTsDebugIncrement(1);
  pending.looseItems = SaturatingAdd(pending.looseItems, 1);
  pending.lastItemOffset = record.offset;
  if (zvIsUpdateItem(static_cast<int32_t>(record.kind)) != 0) {
    pending.lastUpdateItemId = record.idNumber;
    pending.updateItems = SaturatingAdd(pending.updateItems, 1);
    zvTsDebugIncrement(2);
  } else if (record.kind == 21) {
    pending.processStart = true;
  } else if (record.kind == 26) {
    pending.lastSchemaItemOffset = record.schemaItemOffset;
  }
}

void MergePending(const PendingStatistics& pending, uint64_t now, StatisticsBody* body) {
  body->looseItemCount = SaturatingAdd(body->looseItemCount, pending.looseItems);
  body->updateItemCount = SaturatingAdd(body->updateItemCount, pending.updateItems);
  // Records only ever go to the end of the file: a last item older than the
  // one on disk (this handle deferred its statistics while another process
  // appended) must not move the last item back.
  if (pending.lastItemOffset && *pending.lastItemOffset >= body->lastItemOffset) {
    body->lastItemOffset = *pending.lastItemOffset;
    body->lastItemKind = pending.lastItemKind;
  }
  if (pending.lastUpdateItemId) body->lastUpdateItemId = *pending.lastUpdateItemId;
  if (pending.processStart) body->lastProcessStartId = 0;
  if (pending.lastSchemaItemOffset) body->lastSchemaItemOffset = *pending.lastSchemaItemOffset;
  if (pending.history1) body->history1 = *pending.history1;
  body->lastModified = now;
}

uint32_t RewriteStatistics(TsHandle& handle) {
  if (!handle.pending.dirty) return ZVTS_OK;
  TsHeaderImage& image = *handle.header;
  const uint64_t now = platform::LocalTicksNow();
  if (handle.interlock != 0) {
    zvUpdateInterlockFile(static_cast<uint32_t>(handle.interlock), static_cast<uint32_t>(handle.interlock >> 32), 0,
                          static_cast<uintptr_t>(now));
    ClearPending(handle);
    return ZVTS_OK;
  }
  // Section 3 as it is on disk now, with this handle's length L3.
  const size_t sectionSize = image.statistics.EncodedSize();
  std::vector<uint8_t> bytes(sectionSize);
  const int64_t got = handle.file.ReadAt(image.at.statistics, bytes.data(), static_cast<uint32_t>(sectionSize));
  if (got < 0) return handle.last_os_error();
  StatisticsSection onDisk;
  if (static_cast<size_t>(got) != sectionSize || !Decode(std::span<const uint8_t>(bytes), &onDisk) ||
      onDisk.length != image.statistics.length) {
    return ZVTS_MALFORMED;
  }
  MergePending(handle.pending, now, &onDisk.body);
  const std::vector<uint8_t> merged = Encode(onDisk);
  if (handle.file.WriteAt(image.at.statistics, merged.data(), static_cast<uint32_t>(merged.size())) < 0) {
    return handle.last_os_error();
  }
  image.statistics = onDisk;
  ClearPending(handle);
  return ZVTS_OK;
}

void ClearPending(TsHandle& handle) {
  handle.pending = PendingStatistics{};
  if (handle.header != nullptr) {
    // A non-zero lastItemKind in the image means "statistics not yet
    // written back" to the readers of the image.
    handle.header->statistics.body.lastItemKind = 0;
  }
}

}  // namespace zv::trans
