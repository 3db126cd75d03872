#include "statistics/statistics.h"

#include <algorithm>
#include <vector>

#include "interlock/count_guard.h"
#include "interlock/interlock.h"
#include "interlock/slot_statistics.h"
#include "process/process_counters.h"
#include "zv/platform/local_time.h"
#include "zvtrans.h"

namespace zv::trans {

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
    ApplyItemStatistics(InterlockFromHandle(handle.interlock), &stats, record.length);
    return;
  }
  if (!pending.generation) pending.generation = handle.generationAtLock;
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

namespace {

// Body bytes of section 3 that only their slot operations change, without
// the file lock: the table id, item id and schema id counters (and the
// reserved slot 13). A plain write must never cover them, or an id drawn
// between its read and its write would be handed out again.
struct ByteRange {
  size_t begin;
  size_t end;
};

ByteRange SlotBytes(int slot) {
  const StatisticsSlotField& field = kStatisticsSlots[static_cast<size_t>(slot)];
  return ByteRange{field.bodyOffset, field.bodyOffset + field.width()};
}

// The runs of section 3's body a plain write may cover, in order.
std::vector<ByteRange> WritableRuns() {
  constexpr int kDrawnWithoutLock[] = {kSlotTableId, kSlotItemId, kSlotSchemaId, kSlotReserved13};
  std::vector<ByteRange> runs;
  size_t at = 0;
  for (const int slot : kDrawnWithoutLock) {
    const ByteRange drawn = SlotBytes(slot);
    if (drawn.begin > at) runs.push_back(ByteRange{at, drawn.begin});
    at = drawn.end;
  }
  runs.push_back(ByteRange{at, StatisticsBody::kSize});
  return runs;
}

}  // namespace

uint32_t ReadDiskStatistics(TsHandle& handle, StatisticsSection* section) {
  const TsHeaderImage& image = *handle.header;
  const size_t sectionSize = image.statistics.EncodedSize();
  std::vector<uint8_t> bytes(sectionSize);
  const int64_t got = handle.file.ReadAt(image.at.statistics, bytes.data(), static_cast<uint32_t>(sectionSize));
  if (got < 0) return handle.last_os_error();
  if (static_cast<size_t>(got) != sectionSize || !Decode(std::span<const uint8_t>(bytes), section) ||
      section->length != image.statistics.length) {
    return ZVTS_MALFORMED;
  }
  return ZVTS_OK;
}

uint32_t WriteChangedStatistics(TsHandle& handle, const StatisticsSection& before, const StatisticsSection& after) {
  const std::vector<uint8_t> old = Encode(before);
  const std::vector<uint8_t> now = Encode(after);
  // Both encodings start with the section's u16 length.
  constexpr size_t kBodyAt = sizeof(uint16_t);
  const size_t bodyLength = now.size() - kBodyAt;
  const uint64_t bodyAt = handle.header->StatisticsBodyOffset();
  // Writes the changed bytes of [begin, end) of the body.
  auto writeChanged = [&](size_t begin, size_t end) -> uint32_t {
    size_t first = end;
    size_t last = begin;
    for (size_t i = begin; i < std::min(end, bodyLength); ++i) {
      if (old[kBodyAt + i] == now[kBodyAt + i]) continue;
      first = std::min(first, i);
      last = i + 1;
    }
    if (first >= last) return ZVTS_OK;
    if (handle.file.WriteAt(bodyAt + first, now.data() + kBodyAt + first, static_cast<uint32_t>(last - first)) < 0) {
      return handle.last_os_error();
    }
    return ZVTS_OK;
  };
  // A change of the guard word is a plain write of the counted fields that
  // readers of the mapping must not trust until it is over: its phase byte
  // is marked first (one byte, never torn) and set last (count_guard.h).
  const ByteRange guard = SlotBytes(kSlotReserved);
  const bool guardChanges = guard.end <= bodyLength && before.body.slot1 != after.body.slot1;
  const size_t phaseByte = guard.begin + CountGuard::kPhaseByte;
  if (guardChanges) {
    const uint8_t marked = CountGuard::PlainMarkByte(before.body.slot1);
    if (handle.file.WriteAt(bodyAt + phaseByte, &marked, 1) < 0) return handle.last_os_error();
  }
  for (const ByteRange& run : WritableRuns()) {
    if (guardChanges && run.begin == guard.begin) continue;
    if (const uint32_t rc = writeChanged(run.begin, run.end); rc != ZVTS_OK) return rc;
  }
  if (guardChanges) {
    if (const uint32_t rc = writeChanged(guard.begin, phaseByte); rc != ZVTS_OK) return rc;
    if (handle.file.WriteAt(bodyAt + phaseByte, now.data() + kBodyAt + phaseByte, 1) < 0) {
      return handle.last_os_error();
    }
  }
  return ZVTS_OK;
}

uint32_t RewriteStatistics(TsHandle& handle) { return RewriteStatistics(handle, platform::LocalTicksNow()); }

uint32_t RewriteStatistics(TsHandle& handle, uint64_t now) {
  if (!handle.pending.dirty) return ZVTS_OK;
  TsHeaderImage& image = *handle.header;
  if (handle.interlock != 0) {
    SetLastModified(InterlockFromHandle(handle.interlock), now);
    ClearPending(handle);
    return ZVTS_OK;
  }
  // Section 3 as it is on disk now, with this handle's length L3; only the
  // fields this handle changes are written back.
  if (handle.pending.generation && *handle.pending.generation != handle.generationAtLock) {
    DropPendingCounts(handle.pending);
  }
  StatisticsSection onDisk;
  if (const uint32_t rc = ReadDiskStatistics(handle, &onDisk); rc != ZVTS_OK) return rc;
  StatisticsSection merged = onDisk;
  MergePending(handle.pending, now, &merged.body);
  if (const uint32_t rc = WriteChangedStatistics(handle, onDisk, merged); rc != ZVTS_OK) return rc;
  image.statistics = merged;
  ClearPending(handle);
  return ZVTS_OK;
}

uint32_t ForgetLastItemLength(TsHandle& handle) {
  if (handle.header->settings.length < SettingsBody::kSize) return ZVTS_OK;
  const uint8_t unknown[4] = {};
  return handle.file.WriteAt(kLastItemLengthAt, unknown, sizeof unknown) < 0 ? handle.last_os_error() : ZVTS_OK;
}

void DropPendingCounts(PendingStatistics& pending) {
  const PendingStatistics kept = pending;
  pending = PendingStatistics{};
  pending.dirty = kept.dirty;
  pending.history1 = kept.history1;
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
