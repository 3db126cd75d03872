// The C++ entry point of zvTsBuildSnapshot (the export is a thin shim).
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

}  // namespace zv::trans

namespace zv::trans {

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
