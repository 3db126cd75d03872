// Walking records backwards through their trailers, down to the first
// loose item. Every trailer is checked before use: its type must carry a
// trailer, its record length (payload + 12) must fit between the first
// loose item and the trailer's end, and the record's head must repeat it
// byte for byte; anything else is a malformed record (171). Reads go
// through a window that is refilled as the walk moves down, so a search
// costs one read per window, not one per record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "file/ts_file.h"
#include "format/item_format.h"
#include "read/record_walker.h"

namespace zv::trans {

// The record length a trailer gives: 0 unless it is a trailer that fits
// below `end` and above `floor` (type 1 or 3, kind not 0).
uint64_t TrailerRecordLength(const ItemHead& trailer, uint64_t floor, uint64_t end);

// What a backward walk that failed at the end of the file (`end`) found:
// a file whose last record is cut short has no trailer to read, so a
// forward walk from `floor` tells a truncated tail (218) from damage (rc).
uint32_t ExplainFailedTail(TsFile& file, uint64_t floor, uint64_t end, uint32_t rc);

class BackwardScan {
 public:
  BackwardScan(TsFile& file, uint64_t floor, size_t window);

  // The record that ends at `end`, with at least min(length, wanted) of its
  // first bytes: 0; 111 when end is the floor; 171 when the trailer or the
  // head does not hold; 218 when the file shrank; or the read's error.
  uint32_t Previous(uint64_t end, size_t wanted, WalkedRecord* record);

 private:
  uint32_t Hold(uint64_t at, size_t n);

  TsFile& file_;
  uint64_t floor_;
  std::vector<uint8_t> window_;
  uint64_t windowStart_ = 0;
  size_t windowLength_ = 0;
};

}  // namespace zv::trans
