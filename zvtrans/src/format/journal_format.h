// The rewrite journals. A snapshot build (and a truncation of a file whose
// section 4 is too short for the cut journal below) writes "<Ts file>.jrn":
// a head that records the plan of one rewrite of the item area, the saved
// bytes of the region it overwrites, and a trailer that says the journal is
// complete and carries the CRC-32C of the head (its state taken as 0) and
// the saved bytes. A truncation writes the cut journal into the 20 reserved
// bytes of header section 4 instead, so that it needs no new block of a
// full disk. Either journal names the odd generation word of its rewrite:
// a journal of another generation is a leftover, never applied.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "format/record_codec.h"

namespace zv::trans {

inline constexpr std::array<char, 8> kJournalMagic = {'Z', 'V', 'T', 'S', 'J', 'R', 'N', 'L'};
inline constexpr std::array<char, 8> kJournalEndMagic = {'Z', 'V', 'T', 'S', 'J', 'E', 'N', 'D'};

// The state of a journal file: to be applied, or finished (its rewrite is
// complete, or its repair applied it, and the journal could not be
// removed): a finished journal is never applied.
inline constexpr uint32_t kJournalPending = 0;
inline constexpr uint32_t kJournalFinished = 0x454E4F44;  // "DONE"

// The journal's head: the rewrite's kind (1 a snapshot build, 2 a
// truncation), its state, the generation word its rewrite marked, the
// saved region of the Ts file, the size the file must have afterwards, and
// the section-3 values it must have (those of the counted fields, the
// snapshot count and the time of the last change).
struct JournalHead {
  static constexpr size_t kSize = 104;
  // Where the state lies (changed alone when the journal is finished).
  static constexpr size_t kStateAt = 12;
  std::array<char, 8> magic = kJournalMagic;
  uint32_t kind = 0;
  uint32_t state = kJournalPending;
  uint64_t generation = 0;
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
    io(r.state);
    io(r.generation);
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

// Follows the saved region.
struct JournalTrailer {
  static constexpr size_t kSize = 24;
  std::array<char, 8> magic = kJournalEndMagic;
  uint64_t regionLength = 0;  // the head's, again
  uint32_t crc = 0;           // CRC-32C of the head (state 0) and the saved region
  uint32_t reserved = 0;

  template <class Io, class Self>
  static constexpr void Fields(Io& io, Self& r) {
    io(r.magic);
    io(r.regionLength);
    io(r.crc);
    io(r.reserved);
  }
};

// The cut journal of a truncation, in header section 4 (body bytes 4 to
// 23, all zero while no truncation runs): the file is cut at `cut` and its
// statistics counted again up to it.
inline constexpr uint32_t kCutJournalMagic = 0x5443565A;  // "ZVCT"
struct CutJournal {
  static constexpr size_t kSize = 20;
  // Its offset in section 4's body, and the body length that holds it.
  static constexpr size_t kBodyAt = 4;
  static constexpr size_t kNeededBody = kBodyAt + kSize;
  uint32_t magic = kCutJournalMagic;
  uint32_t generation = 0;  // the low 32 bits of the odd generation word
  uint64_t cut = 0;
  uint32_t crc = 0;  // CRC-32C of the 16 bytes before it

  template <class Io, class Self>
  static constexpr void Fields(Io& io, Self& r) {
    io(r.magic);
    io(r.generation);
    io(r.cut);
    io(r.crc);
  }
};

}  // namespace zv::trans
