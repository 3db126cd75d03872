// Building a snapshot: the oldest loose items folded into pages at the
// front of the item area, the rest moved down behind them (the function
// behind zvTsBuildSnapshot, which records its failures). The rewrite reads
// the old records from its journal (lock/rewrite_journal.h), so nothing it
// overwrites is ever read back, however the pages and the items compare in
// size.
#pragma once

#include <cstdint>

#include "format/snapshot_format.h"
#include "zvtrans.h"

namespace zv::trans {

uint32_t BuildSnapshot(TsHandle* handle, const SnapshotOptions* options, uint64_t fromId, int32_t count,
                       ::SnapshotHeader* out);

// How far a build got: bytes of the item area done out of `total`, called
// after each page and each block moved (for the tools' progress display;
// null: none). Process-wide.
using BuildProgress = void (*)(uint64_t done, uint64_t total);
void SetBuildProgress(BuildProgress progress);

// Test seam: the most bytes of pages one snapshot may take (its u32
// payloadLength; UINT32_MAX unless lowered). A build ends a snapshot before
// a page that would pass it and leaves the rest loose.
void SetSnapshotPayloadLimit(uint32_t limit);

}  // namespace zv::trans
