// What one handle changed in its file's statistics since it last wrote them
// back. Without an interlock these are merged into the section as it stands
// on disk at the next rewrite, so another process's changes made meanwhile
// are kept; with an interlock the shared counters change at once and only
// `dirty` is used (the rewrite then sets the time of the last change).
#pragma once

#include <cstdint>
#include <optional>

namespace zv::trans {

struct PendingStatistics {
  bool dirty = false;            // something to rewrite
  // The counts are what this handle added; the values, what it last set
  // (the names are those of section 3, so the statistics rule applies to
  // both alike).
  uint32_t looseItemCount = 0;   // items appended
  uint32_t updateItemCount = 0;  // update items appended
  std::optional<uint64_t> lastItemOffset;
  uint32_t lastItemKind = 0;     // of the last item appended, bit 7 cleared
  std::optional<uint64_t> lastUpdateItemId;
  std::optional<uint64_t> lastProcessStartId;
  std::optional<uint64_t> lastSchemaItemOffset;
  std::optional<uint64_t> history1;
  // The file's generation word when the first of these changes was made: a
  // snapshot build or a truncation since then recounted the records, so
  // the counts are dropped rather than added to the new ones.
  std::optional<uint64_t> generation;
};

}  // namespace zv::trans
