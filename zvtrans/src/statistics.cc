#include "statistics.h"

#include <vector>

#include "identifiers.h"
#include "interlock.h"
#include "zv/platform/local_time.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

// The statistics rule's target over section 3 of the header image, or over
// a handle's pending changes (whose counts are then deltas and whose values
// are the ones to write back): both name their fields alike.
template <class Statistics>
struct FieldsOf {
  Statistics& fields;

  void Count(StatisticsCount count) {
    uint32_t& field = count == StatisticsCount::kLooseItems ? fields.looseItemCount : fields.updateItemCount;
    field = CountAfter(field, 1);
  }
  void Set(StatisticsValue value, uint64_t v) {
    switch (value) {
      case StatisticsValue::kLastItemOffset:
        fields.lastItemOffset = v;
        break;
      case StatisticsValue::kLastItemKind:
        fields.lastItemKind = static_cast<uint32_t>(v);
        break;
      case StatisticsValue::kLastUpdateItemId:
        fields.lastUpdateItemId = v;
        break;
      case StatisticsValue::kLastProcessStartId:
        fields.lastProcessStartId = v;
        break;
      case StatisticsValue::kLastSchemaItemOffset:
        fields.lastSchemaItemOffset = v;
        break;
    }
  }
};

}  // namespace

void NoteAppended(TsHandle& handle, const AppendedRecord& record) {
  StatisticsBody& image = handle.header->statistics.body;
  PendingStatistics& pending = handle.pending;
  pending.dirty = true;
  if (handle.interlock != 0) {
    image.lastItemKind = record.kind;
    pending.lastItemKind = record.kind;
    ItemStatistics stats{};
    stats.itemOffset = record.offset;
    stats.itemKind = record.kind;
    stats.itemIdNumber = record.idNumber;
    stats.processStartValue = record.processStartValue;
    stats.schemaItemOffset = record.schemaItemOffset;
    ApplyItemStatistics(InterlockFromHandle(handle.interlock), &stats);
    return;
  }
  FieldsOf<StatisticsBody> inImage{image};
  ApplyAppended(record, inImage);
  FieldsOf<PendingStatistics> inPending{pending};
  ApplyAppended(record, inPending);
  CountAppendedInProcess(record);
}

void MergePending(const PendingStatistics& pending, uint64_t now, StatisticsBody* body) {
  body->looseItemCount = CountAfter(body->looseItemCount, pending.looseItemCount);
  body->updateItemCount = CountAfter(body->updateItemCount, pending.updateItemCount);
  // Records only ever go to the end of the file: a last item older than the
  // one on disk (this handle deferred its statistics while another process
  // appended) must not move the last item back.
  if (pending.lastItemOffset && *pending.lastItemOffset >= body->lastItemOffset) {
    body->lastItemOffset = *pending.lastItemOffset;
    body->lastItemKind = pending.lastItemKind;
  }
  if (pending.lastUpdateItemId) body->lastUpdateItemId = *pending.lastUpdateItemId;
  if (pending.lastProcessStartId) body->lastProcessStartId = *pending.lastProcessStartId;
  if (pending.lastSchemaItemOffset) body->lastSchemaItemOffset = *pending.lastSchemaItemOffset;
  if (pending.history1) body->history1 = *pending.history1;
  body->lastModified = now;
}

uint32_t RewriteStatistics(TsHandle& handle) {
  if (!handle.pending.dirty) return ZVTS_OK;
  TsHeaderImage& image = *handle.header;
  const uint64_t now = platform::LocalTicksNow();
  if (handle.interlock != 0) {
    SetLastModified(InterlockFromHandle(handle.interlock), now);
    ClearPending(handle);
    return ZVTS_OK;
  }
  // Section 3 as it is on disk now, with this handle's length L3.
  const size_t sectionSize = image.statistics.EncodedSize();
  std::vector<uint8_t> bytes(sectionSize);
  const int64_t got = handle.file.ReadAt(image.at.statistics, bytes.data(), static_cast<uint32_t>(sectionSize));
  if (got < 0) return handle.lastOsError();
  StatisticsSection onDisk;
  if (static_cast<size_t>(got) != sectionSize || !Decode(std::span<const uint8_t>(bytes), &onDisk) ||
      onDisk.length != image.statistics.length) {
    return ZVTS_MALFORMED;
  }
  MergePending(handle.pending, now, &onDisk.body);
  const std::vector<uint8_t> merged = Encode(onDisk);
  if (handle.file.WriteAt(image.at.statistics, merged.data(), static_cast<uint32_t>(merged.size())) < 0) {
    return handle.lastOsError();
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
