// Walking the records of a Ts file forwards, and finding where they start.
//
// RecordWalker reads the file through a window of fixed size (64 KiB unless
// told), so a walk over any number of records costs one read per window and
// constant memory. It checks every head before use: a record that would end
// past the end of the walk is a truncated record (218), a head of kind 0
// (zero bytes, never written by this library) a malformed one (171).
//
//   RecordWalker walker(handle.file, first, size);
//   WalkedRecord record;
//   uint32_t rc;
//   while ((rc = walker.Next(&record)) == ZVTS_OK) { ... }
//   // rc: 111 at the end; 218 or 171 with walker.position() the bad record.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "file/ts_file.h"
#include "format/item_format.h"
#include "format/snapshot_format.h"

struct TsHandle;

namespace zv::trans {

inline constexpr size_t kWalkWindow = 64 * 1024;

// The bytes of a window over [start, end): never more than the span it
// covers (a walk over a small file fills no megabyte of zeros), never
// less than 64.
inline size_t WindowFor(size_t window, uint64_t start, uint64_t end) {
  const uint64_t span = end > start ? end - start : 0;
  return static_cast<size_t>(std::max<uint64_t>(64, std::min<uint64_t>(window, span)));
}

struct WalkedRecord {
  uint64_t offset = 0;
  ItemHead head;
  uint64_t length = 0;  // head, payload and trailer
  // The record's first bytes as read: at least min(length, wanted) of them.
  std::span<const uint8_t> bytes;
};

// The head at the start of bytes (6 or more) checked for the walk: 0; 171
// for kind 0; 218 when the record would end past `limit` bytes.
uint32_t CheckHead(const ItemHead& head, uint64_t limit);

class RecordWalker {
 public:
  // Walks [start, end) of file; end is usually the size of the file.
  RecordWalker(TsFile& file, uint64_t start, uint64_t end, size_t window = kWalkWindow);

  // The next record, with at least `wanted` (at most the window) of its
  // first bytes: 0; 111 at the end; 218 when the file ends inside the
  // record, 171 for a kind-0 head (position() is its offset); or the read's
  // operating-system error.
  uint32_t Next(WalkedRecord* record, size_t wanted = ItemHead::kSize);

  // Offset of the next record (of the bad one after 218 or 171).
  uint64_t position() const { return position_; }
  uint64_t end() const { return end_; }

 private:
  // Makes the window hold [at, at + n): 0 or the read's error.
  uint32_t Hold(uint64_t at, size_t n);

  TsFile& file_;
  uint64_t position_;
  uint64_t end_;
  std::vector<uint8_t> window_;
  uint64_t windowStart_ = 0;
  size_t windowLength_ = 0;
};

}  // namespace zv::trans
