// Snapshots: the header of a snapshot record, the header of each of its
// pages, and the header of a compressed page's block (zvtrans/FORMAT.md,
// "Snapshots").
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "format/record_codec.h"
#include "zvtrans.h"

namespace zv::trans {

// Pages hold whole records up to this many bytes unless the options say
// otherwise, and never fewer than kMinPageSize.
inline constexpr uint32_t kDefaultPageSize = 10485760;
inline constexpr uint32_t kMinPageSize = 4096;

struct SnapshotHeader {
  static constexpr size_t kSize = 64;
  uint32_t payloadLength = 0;  // bytes of pages that follow
  uint32_t reserved0 = 0;
  uint32_t reserved1 = 0;
  uint32_t sequenceNumber = 0;
  std::array<char, 32> name{};  // at most 31 bytes and NUL-terminated
  uint64_t created = 0;
  uint32_t pageCount = 0;
  uint32_t itemCount = 0;

  template <class Io, class Self>
  static constexpr void Fields(Io& io, Self& r) {
    io(r.payloadLength);
    io(r.reserved0);
    io(r.reserved1);
    io(r.sequenceNumber);
    io(r.name);
    io(r.created);
    io(r.pageCount);
    io(r.itemCount);
  }
};

struct PageHeader {
  static constexpr size_t kSize = 16;
  static constexpr uint32_t kCompressed = 1;  // pageFlags bit 0
  uint32_t storedLength = 0;
  uint32_t reserved = 0;
  uint32_t pageFlags = 0;
  uint32_t itemCount = 0;

  template <class Io, class Self>
  static constexpr void Fields(Io& io, Self& r) {
    io(r.storedLength);
    io(r.reserved);
    io(r.pageFlags);
    io(r.itemCount);
  }
};

struct CompressedBlockHeader {
  static constexpr size_t kSize = 16;
  uint8_t method = 1;
  std::array<uint8_t, 3> unused{};
  uint32_t compressedLength = 0;
  uint32_t rawLength = 0;
  uint32_t reserved = 0;

  template <class Io, class Self>
  static constexpr void Fields(Io& io, Self& r) {
    io(r.method);
    io(r.unused);
    io(r.compressedLength);
    io(r.rawLength);
    io(r.reserved);
  }
};

// The public form of a stored snapshot header and back (one codec: the
// stored bytes are always encoded from and decoded into SnapshotHeader).
inline ::SnapshotHeader PublicHeader(const SnapshotHeader& h) {
  ::SnapshotHeader out{};
  out.payloadLength = h.payloadLength;
  out.reserved0 = h.reserved0;
  out.reserved1 = h.reserved1;
  out.sequenceNumber = h.sequenceNumber;
  for (size_t i = 0; i < h.name.size(); ++i) out.name[i] = h.name[i];
  out.created = h.created;
  out.pageCount = h.pageCount;
  out.itemCount = h.itemCount;
  return out;
}

inline SnapshotHeader StoredHeader(const ::SnapshotHeader& h) {
  SnapshotHeader out;
  out.payloadLength = h.payloadLength;
  out.reserved0 = h.reserved0;
  out.reserved1 = h.reserved1;
  out.sequenceNumber = h.sequenceNumber;
  for (size_t i = 0; i < out.name.size(); ++i) out.name[i] = h.name[i];
  out.name.back() = '\0';
  out.created = h.created;
  out.pageCount = h.pageCount;
  out.itemCount = h.itemCount;
  return out;
}

}  // namespace zv::trans
