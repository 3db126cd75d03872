// How the record wrappers hold the engine's records. Each wrapper owns one
// record, allocated zero-filled with the C allocator (the engine may free or
// reallocate what the record points to), together with every buffer the
// record points to unless its header says otherwise. A wrapper is built
// empty or as a deep copy of a record the engine handed over; a copy never
// shares a buffer with its source. Dispose (or the destructor) frees the
// buffers and the record once; afterwards IsInvalid is true and every other
// member raises NullReferenceException. NativePointer gives the record's
// address to the engine; the wrapper keeps ownership. Wrappers are neither
// copyable nor movable: the engine holds their records' addresses.
#pragma once

#include <cstdlib>
#include <memory>

#include "zv/platform/export.h"

namespace Zentrova::Zvfh::ZvIsam {

namespace detail {

struct CFree {
  void operator()(void* block) const { std::free(block); }
};

// Raises NullReferenceException: a member of a disposed wrapper was used.
[[noreturn]] ZV_EXPORT void ThrowDisposed();

}  // namespace detail

template <typename Record>
using NativeRecord = std::unique_ptr<Record, detail::CFree>;

// The record of a live wrapper; NullReferenceException once disposed.
template <typename Record>
Record* LiveRecord(const NativeRecord<Record>& record) {
  if (!record) detail::ThrowDisposed();
  return record.get();
}

// Opts a wrapper out of copying and moving.
class ZV_EXPORT Pinned {
 protected:
  Pinned() = default;
  ~Pinned() = default;

 public:
  Pinned(const Pinned&) = delete;
  Pinned& operator=(const Pinned&) = delete;
};

}  // namespace Zentrova::Zvfh::ZvIsam
