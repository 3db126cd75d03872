/*
 * Fails the build unless each snapshot record's kSize equals its field widths.
 */
#include "format/snapshot_format.h"

namespace zv::trans {

static_assert(SizeMatchesFields<SnapshotHeader>());
static_assert(SizeMatchesFields<PageHeader>());
static_assert(SizeMatchesFields<CompressedBlockHeader>());

}  // namespace zv::trans
