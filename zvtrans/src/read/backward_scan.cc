#include "read/backward_scan.h"

#include <algorithm>
#include <cstring>

#include "format/byte_codec.h"
#include "format/item_decode.h"
#include "zvtrans.h"

namespace zv::trans {

uint64_t TrailerRecordLength(const ItemHead& trailer, uint64_t floor, uint64_t end) {
  if (!HasTrailer(trailer.entiretyType) || BareKind(trailer.kind) == 0 || end < floor) return 0;
  const uint64_t length = RecordLength(trailer);
  return length <= end - floor ? length : 0;
}

uint32_t ExplainFailedTail(TsFile& file, uint64_t floor, uint64_t end, uint32_t rc) {
  if (rc != ZVTS_MALFORMED) return rc;
  RecordWalker walker(file, floor, end);
  WalkedRecord record;
  uint32_t walked;
  while ((walked = walker.Next(&record)) == ZVTS_OK) {
  }
  return walked == ZVTS_TRUNCATED_RECORD ? walked : rc;
}

BackwardScan::BackwardScan(TsFile& file, uint64_t floor, size_t window)
    : file_(file), floor_(floor), window_(std::max<size_t>(window, 64)) {}

uint32_t BackwardScan::Hold(uint64_t at, size_t n) {
  if (at >= windowStart_ && at + n <= windowStart_ + windowLength_) return ZVTS_OK;
  // The window ends where the wanted bytes end and reaches down from there.
  const uint64_t end = at + n;
  const uint64_t start = std::max<uint64_t>(floor_, end - std::min<uint64_t>(end, window_.size()));
  const auto want = static_cast<uint32_t>(end - start);
  const int64_t got = file_.ReadAt(start, window_.data(), want);
  if (got < 0) return file_.last_os_error();
  windowStart_ = start;
  windowLength_ = static_cast<size_t>(got);
  return windowLength_ == want ? ZVTS_OK : ZVTS_TRUNCATED_RECORD;
}

uint32_t BackwardScan::Previous(uint64_t end, size_t wanted, WalkedRecord* record) {
  if (end <= floor_) return ZVTS_NOT_FOUND;
  if (end - floor_ < 2 * ItemHead::kSize) return ZVTS_MALFORMED;
  if (const uint32_t rc = Hold(end - ItemHead::kSize, ItemHead::kSize); rc != ZVTS_OK) return rc;
  const uint8_t* trailerBytes = window_.data() + (end - ItemHead::kSize - windowStart_);
  uint8_t trailer[ItemHead::kSize];
  std::memcpy(trailer, trailerBytes, sizeof trailer);
  const uint64_t length = TrailerRecordLength(HeadOf(trailer), floor_, end);
  if (length == 0) return ZVTS_MALFORMED;
  const uint64_t start = end - length;
  const size_t keep = static_cast<size_t>(std::min<uint64_t>({length, std::max(wanted, ItemHead::kSize), window_.size()}));
  if (const uint32_t rc = Hold(start, keep); rc != ZVTS_OK) return rc;
  const uint8_t* head = window_.data() + (start - windowStart_);
  if (std::memcmp(head, trailer, sizeof trailer) != 0) return ZVTS_MALFORMED;
  record->offset = start;
  record->head = HeadOf(head);
  record->length = length;
  record->bytes = std::span<const uint8_t>(head, keep);
  return ZVTS_OK;
}

}  // namespace zv::trans
