#include "rewrite/snapshot_build.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "base/export_guard.h"
#include "compress/compressor.h"
#include "file/schema_chain.h"
#include "format/byte_codec.h"
#include "format/item_format.h"
#include "lock/handle_lock.h"
#include "lock/rewrite_journal.h"
#include "log/failure_report.h"
#include "read/loose_items.h"
#include "read/record_walker.h"
#include "statistics/counted_check.h"
#include "statistics/statistics.h"
#include "zv/platform/local_time.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

// 2 × pageSize + 16 (the compressor's room) must fit 32 bits.
constexpr uint32_t kMaxPageSize = (UINT32_MAX - 2 * CompressedBlockHeader::kSize) / 2;
constexpr size_t kSourceWindow = 1 << 20;

std::atomic<BuildProgress> g_progress{nullptr};
// Most bytes of pages one snapshot takes (its payloadLength is a u32).
std::atomic<uint32_t> g_payloadLimit{UINT32_MAX};

void Progress(uint64_t done, uint64_t total) {
  if (BuildProgress progress = g_progress.load(std::memory_order_relaxed)) progress(done, total);
}

// The records of the saved region, one at a time, with a look at the next.
class RecordSource {
 public:
  RecordSource(TsFile& journal, uint64_t regionStart, uint64_t length)
      : journal_(journal), regionStart_(regionStart),
        walker_(journal, Rewrite::savedAt(), Rewrite::savedAt() + length, kSourceWindow) {}

  // The next record (0), 111 at the end, or the walk's error.
  uint32_t Peek(const WalkedRecord** record) {
    if (!peeked_) {
      WalkedRecord next;
      if (const uint32_t rc = walker_.Next(&next, SIZE_MAX); rc != ZVTS_OK) return rc;
      peeked_ = next;
    }
    *record = &*peeked_;
    return ZVTS_OK;
  }
  // Whether the peeked record is the last one of the region.
  bool PeekedIsLast() const { return peeked_ && walker_.position() >= walker_.end(); }

  // Appends the peeked record's bytes to `out` and moves on.
  uint32_t Take(std::vector<uint8_t>& out) {
    const WalkedRecord& record = *peeked_;
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(record.length));
    if (record.bytes.size() >= record.length) {
      std::memcpy(out.data() + at, record.bytes.data(), static_cast<size_t>(record.length));
    } else if (journal_.ReadAt(record.offset, out.data() + at, static_cast<uint32_t>(record.length)) !=
               static_cast<int64_t>(record.length)) {
      return journal_.last_os_error() != 0 ? journal_.last_os_error() : ZVTS_TRUNCATED_RECORD;
    }
    lastTaken_ = OriginalOffset(record.offset);
    peeked_.reset();
    return ZVTS_OK;
  }

  void ReportProgress() const { Progress(position() - regionStart_, walker_.end() - Rewrite::savedAt()); }

  // Offset in the Ts file of the first record not yet taken.
  uint64_t position() const { return OriginalOffset(peeked_ ? peeked_->offset : walker_.position()); }

 private:
  uint64_t OriginalOffset(uint64_t journalOffset) const { return regionStart_ + journalOffset - Rewrite::savedAt(); }

  TsFile& journal_;
  uint64_t regionStart_;
  RecordWalker walker_;
  std::optional<WalkedRecord> peeked_;
  uint64_t lastTaken_ = 0;
};

struct BuildSettings {
  bool compress = true;
  uint32_t pageSize = kDefaultPageSize;
  std::array<char, 32> name{};
};

BuildSettings SettingsOf(const SnapshotOptions* options) {
  BuildSettings s;
  if (options == nullptr) return s;
  s.compress = options->compress != 0;
  s.pageSize = std::clamp(options->pageSize, kMinPageSize, kMaxPageSize);
  if (options->name != nullptr) {
    const size_t n = strnlen(options->name, s.name.size() - 1);
    std::memcpy(s.name.data(), options->name, n);
  }
  return s;
}

// Writes the pages of one build at writePosition onwards.
class PageWriter {
 public:
  PageWriter(TsHandle& handle, uint64_t at, bool compress) : handle_(handle), at_(at), compress_(compress) {}

  // Stores the records of one page: compressed when asked for, possible
  // and no larger than the raw records; raw otherwise. A page that would
  // take the snapshot's payload past what its length field holds is not
  // stored: *full says so, and the snapshot ends before it.
  uint32_t Store(const std::vector<uint8_t>& records, uint32_t itemCount, ::SnapshotHeader* out, bool* full) {
    if (records.size() > UINT32_MAX - PageHeader::kSize) return ZVTS_INVALID_ARGUMENT;
    const auto raw = static_cast<uint32_t>(records.size());
    PageHeader page;
    page.itemCount = itemCount;
    const uint8_t* stored = records.data();
    page.storedLength = raw;
    uint32_t compressedLength = 0;
    if (compress_ && raw <= kMaxPageSize) {
      const uint64_t room = CompressedBound(raw) + CompressedBlockHeader::kSize;
      if (room <= UINT32_MAX) {
        block_.resize(static_cast<size_t>(room));
        if (CompressPage(block_.data(), static_cast<uint32_t>(room), records.data(), raw, &compressedLength) &&
            compressedLength <= raw) {
          stored = block_.data();
          page.storedLength = compressedLength;
          page.pageFlags = PageHeader::kCompressed;
        }
      }
    }
    if (uint64_t{out->payloadLength} + PageHeader::kSize + page.storedLength >
        g_payloadLimit.load(std::memory_order_relaxed)) {
      *full = true;
      return ZVTS_OK;
    }
    const std::vector<uint8_t> header = Encode(page);
    if (handle_.file.WriteAt(at_, header.data(), static_cast<uint32_t>(header.size())) < 0 ||
        handle_.file.WriteAt(at_ + PageHeader::kSize, stored, page.storedLength) < 0) {
      return handle_.last_os_error();
    }
    at_ += PageHeader::kSize + page.storedLength;
    out->pageCount += 1;
    out->itemCount += itemCount;
    out->payloadLength += static_cast<uint32_t>(PageHeader::kSize) + page.storedLength;
    RewriteStep(static_cast<int>(1 + out->pageCount));
    return ZVTS_OK;
  }
  uint64_t position() const { return at_; }

 private:
  TsHandle& handle_;
  uint64_t at_;
  bool compress_;
  std::vector<uint8_t> block_;
};

// One page: records taken while they fit in pageSize (always at least one),
// at most maxItems of them when positive; when maxItems is negative the
// last record of the file is held back for the final page.
uint32_t CollectPage(RecordSource& source, int64_t maxItems, uint32_t pageSize, std::vector<uint8_t>& records,
                     uint32_t* taken, bool* heldBack) {
  records.clear();
  *taken = 0;
  for (;;) {
    if (maxItems > 0 && *taken >= maxItems) return ZVTS_OK;
    const WalkedRecord* next = nullptr;
    const uint32_t rc = source.Peek(&next);
    if (rc == ZVTS_NOT_FOUND) return ZVTS_OK;
    if (rc != ZVTS_OK) return rc;
    if (maxItems < 0 && source.PeekedIsLast()) {
      *heldBack = true;
      return ZVTS_OK;
    }
    if (*taken > 0 && records.size() + next->length > pageSize) return ZVTS_OK;
    if (const uint32_t took = source.Take(records); took != ZVTS_OK) return took;
    *taken += 1;
  }
}

// The page sequence: the first page takes one record; then pages of up to
// remaining − 1 records; a final page of one record when the count was
// negative or one record is left to take. A page the snapshot has no room
// for ends it: *restFrom is where the records it leaves loose begin.
uint32_t WritePages(RecordSource& source, PageWriter& writer, int32_t count, uint32_t pageSize,
                    ::SnapshotHeader* out, uint64_t* restFrom) {
  std::vector<uint8_t> records;
  int64_t remaining = count;
  int64_t maxItems = 1;
  bool heldBack = false;
  bool full = false;
  auto page = [&](int64_t most, bool* held) -> uint32_t {
    const uint64_t pageStart = source.position();
    uint32_t taken = 0;
    if (const uint32_t rc = CollectPage(source, most, pageSize, records, &taken, held); rc != ZVTS_OK) return rc;
    if (taken == 0) return ZVTS_NOT_FOUND;
    if (const uint32_t rc = writer.Store(records, taken, out, &full); rc != ZVTS_OK) return rc;
    if (full) {
      *restFrom = pageStart;
      return ZVTS_NOT_FOUND;
    }
    source.ReportProgress();
    if (remaining > 0) remaining -= taken;
    return ZVTS_OK;
  };
  for (;;) {
    const uint32_t rc = page(maxItems, &heldBack);
    if (rc == ZVTS_NOT_FOUND) break;
    if (rc != ZVTS_OK) return rc;
    if (remaining < 2 && (remaining >= 0 || heldBack)) break;
    maxItems = remaining - 1;
  }
  if (!full && (count < 0 || remaining == 1)) {
    bool unused = false;
    if (const uint32_t rc = page(1, &unused); rc != ZVTS_OK && rc != ZVTS_NOT_FOUND) return rc;
  }
  if (!full) *restFrom = source.position();
  return ZVTS_OK;
}

// The loose items left behind the snapshot, counted from their bytes as the
// move writes them: the number, the last one and its kind, and the last
// schema item (offsets after the move; a schema item folded into the
// snapshot has no loose offset). A head cut at the end of one chunk is
// completed from the next.
class RestCounter {
 public:
  // The rest's first byte goes to `movedTo`.
  RestCounter(uint64_t movedTo, CountedFields* counted) : movedTo_(movedTo), counted_(counted) {
    counted->looseItemCount = 0;
    counted->lastItemOffset = 0;
    counted->lastSchemaItemOffset = 0;
  }

  // The next n bytes of the rest: 0, or 171 for a head of kind 0. The
  // figures are kept in locals while the bytes are walked (a store through
  // counted_ could alias them) and stored once.
  uint32_t Feed(const uint8_t* bytes, size_t n) {
    CountedFields c = *counted_;
    const uint64_t chunkEnd = fed_ + n;
    uint32_t rc = ZVTS_OK;
    while (next_ < chunkEnd) {
      const uint8_t* head = nullptr;
      if (held_ == 0 && chunkEnd - next_ >= ItemHead::kSize) {
        head = bytes + (next_ - fed_);
      } else {
        const size_t at = held_ == 0 ? static_cast<size_t>(next_ - fed_) : 0;
        const size_t take = std::min(ItemHead::kSize - held_, n - at);
        std::memcpy(cut_.data() + held_, bytes + at, take);
        held_ += take;
        if (held_ < ItemHead::kSize) break;
        held_ = 0;
        head = cut_.data();
      }
      const ItemHead parsed = HeadOf(head);
      const uint32_t kind = BareKind(parsed.kind);
      if (kind == 0) {
        rc = ZVTS_MALFORMED;
        break;
      }
      c.looseItemCount = CountAfter(c.looseItemCount, 1);
      c.lastItemOffset = movedTo_ + next_;
      c.lastItemKind = kind;
      if (IsKind(kind, ItemKind::kSchemaItem)) c.lastSchemaItemOffset = c.lastItemOffset;
      next_ += RecordLength(parsed);
    }
    fed_ = chunkEnd;
    *counted_ = c;
    return rc;
  }
  // After the last byte: 0, or 218 when the last record runs past it.
  uint32_t Finish() const { return held_ == 0 && next_ == fed_ ? ZVTS_OK : ZVTS_TRUNCATED_RECORD; }

 private:
  uint64_t movedTo_;
  CountedFields* counted_;
  uint64_t fed_ = 0;   // bytes of the rest fed so far
  uint64_t next_ = 0;  // offset in the rest of the next record's head
  std::array<uint8_t, ItemHead::kSize> cut_{};
  size_t held_ = 0;  // bytes of a head cut at a chunk's end
};

// Moves the rest of the item area, `length` bytes saved in the journal from
// `savedRest` on, down to `to`, counting its records on the way. 0, 218
// when the journal or a record ends short, 171 for a bad head, or a
// write's error.
uint32_t MoveRest(TsHandle& handle, TsFile& journal, uint64_t savedRest, uint64_t length, uint64_t to,
                  CountedFields* counted, const std::function<void(uint64_t)>& progress) {
  RestCounter counter(to, counted);
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<uint64_t>(length, kSourceWindow)));
  for (uint64_t done = 0; done < length;) {
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(length - done, chunk.size()));
    if (journal.ReadAt(savedRest + done, chunk.data(), n) != n) return ZVTS_TRUNCATED_RECORD;
    if (handle.file.WriteAt(to + done, chunk.data(), n) < 0) return handle.last_os_error();
    if (const uint32_t rc = counter.Feed(chunk.data(), n); rc != ZVTS_OK) return rc;
    done += n;
    progress(done);
  }
  return counter.Finish();
}

uint32_t Build(TsHandle* handle, const SnapshotOptions* options, uint64_t fromId, int32_t count,
               ::SnapshotHeader* out) {
  if (out == nullptr || count == 0 || fromId != 0) return ZVTS_INVALID_ARGUMENT;
  if (handle == nullptr) return ZVTS_NO_HANDLE;
  if (handle->header == nullptr || handle->header->empty()) return ZVTS_INVALID_ARGUMENT;
  const BuildSettings settings = SettingsOf(options);
  // Compression binds on first use when no transaction cache bound it.
  if (settings.compress && !CompressorBound()) BindDefaultCompressor();
  HandleLock lock(*handle, true);
  if (lock.result() != ZVTS_OK) return lock.result();
  if (const uint32_t rc = RewriteStatistics(*handle); rc != ZVTS_OK) return rc;
  uint64_t end = 0;
  if (const uint32_t rc = CountEveryRecord(*handle, &end); rc != ZVTS_OK) return rc;
  uint64_t start = 0;
  if (const uint32_t rc = FirstLooseItemUnder(*handle, handle->generationAtLock, &start); rc != ZVTS_OK) return rc;
  if (start >= end) return ZVTS_NOT_FOUND;
  RewriteTarget before;
  if (const uint32_t rc = CurrentStatistics(*handle, &before); rc != ZVTS_OK) return rc;

  std::memset(out, 0, sizeof *out);
  out->sequenceNumber = handle->header->statistics.body.snapshotCount + 1;
  std::memcpy(out->name, settings.name.data(), sizeof out->name);
  out->created = platform::LocalTicksNow();

  Rewrite rewrite(*handle);
  const RewritePlan plan{RewriteKind::kBuild, start, end - start, end, before};
  if (const uint32_t rc = rewrite.Begin(plan); rc != ZVTS_OK) return rc;
  auto failed = [&](uint32_t rc) {
    rewrite.Abandon();
    return rc;
  };
  RecordSource source(rewrite.journal(), start, end - start);
  // The header goes first as zeros and is written when the pages are.
  const uint8_t placeholder[SnapshotHeader::kSize] = {};
  if (handle->file.WriteAt(start, placeholder, sizeof placeholder) < 0) return failed(handle->last_os_error());
  PageWriter writer(*handle, start + SnapshotHeader::kSize, settings.compress && CompressorBound());
  uint64_t restFrom = start;
  if (const uint32_t rc = WritePages(source, writer, count, settings.pageSize, out, &restFrom); rc != ZVTS_OK) {
    return failed(rc);
  }
  // Not even the first record fits a snapshot: nothing to fold.
  if (out->pageCount == 0) return failed(ZVTS_NOT_FOUND);
  // The rest of the item area moves down behind the pages.
  const uint64_t restLength = end - restFrom;
  const uint64_t newEnd = writer.position() + restLength;
  const uint64_t savedRest = Rewrite::savedAt() + (restFrom - start);
  RewriteTarget after = before;
  if (const uint32_t rc =
          MoveRest(*handle, rewrite.journal(), savedRest, restLength, writer.position(), &after.counted,
                   [&](uint64_t done) { Progress(restFrom - start + done, end - start); });
      rc != ZVTS_OK) {
    return failed(rc);
  }
  if (newEnd < end && !handle->file.SetEnd(newEnd)) return failed(handle->last_os_error());
  const std::vector<uint8_t> header = Encode(StoredHeader(*out));
  if (handle->file.WriteAt(start, header.data(), SnapshotHeader::kSize) < 0) return failed(handle->last_os_error());

  after.snapshotCount = before.snapshotCount + 1;
  after.lastModified = platform::LocalTicksNow();
  if (const uint32_t rc = SetStatistics(*handle, after); rc != ZVTS_OK) return failed(rc);
  if (const uint32_t rc = rewrite.Finish(); rc != ZVTS_OK) return rc;  // repaired by the next lock-taker
  ClearPending(*handle);
  return lock.Release();
}

}  // namespace

void SetBuildProgress(BuildProgress progress) { g_progress.store(progress, std::memory_order_relaxed); }

void SetSnapshotPayloadLimit(uint32_t limit) { g_payloadLimit.store(limit, std::memory_order_relaxed); }

uint32_t BuildSnapshot(TsHandle* handle, const SnapshotOptions* options, uint64_t fromId, int32_t count,
                       ::SnapshotHeader* out) {
  const uint32_t rc = GuardedCode([&] { return Build(handle, options, fromId, count, out); });
  return ReportFailure(
      rc, kEventBuildSnapshot, handle, [&](FailureEvent& event) { event.U64(fromId).U32(static_cast<uint32_t>(count)); },
      {ZVTS_NOT_FOUND});
}

}  // namespace zv::trans
