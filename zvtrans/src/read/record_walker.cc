/*
 * Steps over records by decoding each head and adding the record's length to position_, while Hold
 * refills the window only when the bytes asked for are not in it. Next advances position_ last, so
 * after an error it still names the record that failed. A span it handed out is good only until
 * the next call, which may refill the window.
 */
#include "read/record_walker.h"

#include <algorithm>

#include "file/schema_chain.h"
#include "file/ts_handle.h"
#include "format/byte_codec.h"
#include "zvtrans.h"

namespace zv::trans {

uint32_t CheckHead(const ItemHead& head, uint64_t limit) {
  if (BareKind(head.kind) == 0) return ZVTS_MALFORMED;
  return RecordLength(head) > limit ? ZVTS_TRUNCATED_RECORD : ZVTS_OK;
}

RecordWalker::RecordWalker(TsFile& file, uint64_t start, uint64_t end, size_t window)
    : file_(file), position_(start), end_(end), window_(WindowFor(window, start, end)) {}

uint32_t RecordWalker::Hold(uint64_t at, size_t n) {
  if (at >= windowStart_ && at + n <= windowStart_ + windowLength_) return ZVTS_OK;
  const size_t want = static_cast<size_t>(std::min<uint64_t>(window_.size(), end_ - at));
  const int64_t got = file_.ReadAt(at, window_.data(), static_cast<uint32_t>(want));
  if (got < 0) return file_.last_os_error();
  windowStart_ = at;
  windowLength_ = static_cast<size_t>(got);
  // The file shrank under the walk: what is missing is a truncated record.
  return windowLength_ >= n ? ZVTS_OK : ZVTS_TRUNCATED_RECORD;
}

uint32_t RecordWalker::Next(WalkedRecord* record, size_t wanted) {
  if (position_ >= end_) return ZVTS_NOT_FOUND;
  const uint64_t left = end_ - position_;
  if (left < ItemHead::kSize) return ZVTS_TRUNCATED_RECORD;
  if (const uint32_t rc = Hold(position_, ItemHead::kSize); rc != ZVTS_OK) return rc;
  const uint8_t* at = window_.data() + (position_ - windowStart_);
  const ItemHead head = HeadOf(at);
  if (const uint32_t rc = CheckHead(head, left); rc != ZVTS_OK) return rc;
  const uint64_t length = RecordLength(head);
  // The bytes kept are cut to the shortest of record, request and window: a 100-byte record with
  // wanted 16 yields 16, and a 40-byte one with wanted 64 yields 40.
  const size_t keep = static_cast<size_t>(std::min<uint64_t>({length, std::max(wanted, ItemHead::kSize), window_.size()}));
  if (const uint32_t rc = Hold(position_, keep); rc != ZVTS_OK) return rc;
  record->offset = position_;
  record->head = head;
  record->length = length;
  // The pointer is computed afresh because the second Hold may have moved windowStart_ and
  // overwritten the window.
  record->bytes = std::span<const uint8_t>(window_.data() + (position_ - windowStart_), keep);
  position_ += length;
  return ZVTS_OK;
}

}  // namespace zv::trans
