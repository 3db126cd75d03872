// The rewrite journal ("<Ts file>.jrn"): a head that records the plan of
// one rewrite of the item area, the saved bytes of the region it
// overwrites, and a trailer that says the journal is complete.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "format/record_codec.h"

namespace zv::trans {

inline constexpr std::array<char, 8> kJournalMagic = {'Z', 'V', 'T', 'S', 'J', 'R', 'N', 'L'};
inline constexpr std::array<char, 8> kJournalEndMagic = {'Z', 'V', 'T', 'S', 'J', 'E', 'N', 'D'};

// The journal's head: the rewrite's kind (1 a snapshot build, 2 a
// truncation), the saved region of the Ts file, the size the file must
// have afterwards, and the section-3 values it must have (those of the
// counted fields, the snapshot count and the time of the last change).
struct JournalHead {
  static constexpr size_t kSize = 96;
  std::array<char, 8> magic = kJournalMagic;
  uint32_t kind = 0;
  uint32_t reserved = 0;
  uint64_t regionStart = 0;
  uint64_t regionLength = 0;
  uint64_t finalSize = 0;
  uint32_t snapshotCount = 0;
  uint32_t looseItemCount = 0;
  uint32_t updateItemCount = 0;
  uint32_t lastItemKind = 0;
  uint64_t lastItemOffset = 0;
  uint64_t lastUpdateItemId = 0;
  uint64_t lastProcessStartId = 0;
  uint64_t lastSchemaItemOffset = 0;
  uint64_t lastModified = 0;

  template <class Io, class Self>
  static constexpr void Fields(Io& io, Self& r) {
    io(r.magic);
    io(r.kind);
    io(r.reserved);
    io(r.regionStart);
    io(r.regionLength);
    io(r.finalSize);
    io(r.snapshotCount);
    io(r.looseItemCount);
    io(r.updateItemCount);
    io(r.lastItemKind);
    io(r.lastItemOffset);
    io(r.lastUpdateItemId);
    io(r.lastProcessStartId);
    io(r.lastSchemaItemOffset);
    io(r.lastModified);
  }
};

// Follows the saved region; written and synced only after the region is.
struct JournalTrailer {
  static constexpr size_t kSize = 16;
  std::array<char, 8> magic = kJournalEndMagic;
  uint64_t regionLength = 0;  // the head's, again

  template <class Io, class Self>
  static constexpr void Fields(Io& io, Self& r) {
    io(r.magic);
    io(r.regionLength);
  }
};

}  // namespace zv::trans
