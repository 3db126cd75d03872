// Reading snapshots: the snapshot records of a file, and the items of one
// snapshot through a cursor over its pages (the functions behind
// zvTsReadFirstSnapshot, zvTsReadNextSnapshot, zvTsReadSnapshot,
// zvTsReadSnapshotBySeqNo, zvTsGetSnapshotContent and the zvSnapshot*
// cursor calls). Every length read from the file is checked against the
// snapshot it belongs to before it is used.
#pragma once

#include <cstdint>

#include "zvtrans.h"

namespace zv::trans {

uint32_t ReadFirstSnapshot(TsHandle* handle, SnapshotPosition* position);
uint32_t ReadNextSnapshot(TsHandle* handle, SnapshotPosition* position);
uint32_t ReadSnapshotAt(TsHandle* handle, uint64_t offset, SnapshotPosition* position);
uint32_t ReadSnapshotBySequence(TsHandle* handle, int32_t sequenceNumber, SnapshotPosition* position);
uint32_t SnapshotContent(const SnapshotPosition* position, ItemContent* content);

// A cursor over the snapshot at `position` with page buffers of the
// options' page size; null when memory is short.
SnapshotCursor* AllocSnapshotCursor(TsHandle* handle, const SnapshotPosition* position,
                                    const SnapshotOptions* options);
void FreeSnapshotCursor(SnapshotCursor** cursor);
uint32_t SnapshotCursorFirst(SnapshotCursor* cursor, ItemBuffer* buffer);
uint32_t SnapshotCursorNext(SnapshotCursor* cursor, ItemBuffer* buffer);
uint32_t SnapshotCursorLast(SnapshotCursor* cursor, ItemBuffer* buffer);
// The offset of the cursor's snapshot (0 for a null cursor).
uint64_t SnapshotCursorOffset(const SnapshotCursor* cursor);

}  // namespace zv::trans
