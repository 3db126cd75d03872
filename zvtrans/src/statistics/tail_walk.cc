/*
 * Tells where a run of records ends by testing each one against the bytes that remain. Classify
 * judges one offset and serves both ReadWholeRecord, which checks a single known offset, and
 * WalkTail, which steps from record to record by their lengths. KeptBefore is such a walk with a
 * cut in place of the end of the file. A read error ends a walk with that error, while a torn or
 * foreign tail is an ordinary result.
 */
#include "statistics/tail_walk.h"

#include <algorithm>
#include <cstring>

#include "format/byte_codec.h"
#include "format/statistics_rule.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

constexpr uint32_t kHeadSize = ItemHead::kSize;
constexpr uint32_t kProbeSize = 512;

bool KnownType(uint8_t entiretyType) { return entiretyType <= 3; }

uint32_t ReadExactly(TsFile& file, uint64_t offset, uint8_t* bytes, uint32_t n) {
  const int64_t got = file.ReadAt(offset, bytes, n);
  if (got < 0) return file.last_os_error();
  return static_cast<uint32_t>(got) == n ? ZVTS_OK : ZVTS_TRUNCATED_RECORD;
}

// What lies at `at`: a whole record (0), a prefix of one that the end of the
// file cut (218), bytes of no record (171), or a read error.
uint32_t Classify(TsFile& file, uint64_t at, uint64_t fileEnd, TailRecord* out) {
  // The subtraction is unsigned, so `at` must not lie beyond fileEnd; ReadWholeRecord and WalkTail
  // both test that before they call.
  if (fileEnd - at < kHeadSize) return ZVTS_TRUNCATED_RECORD;
  // One read takes in the whole of a small record, trailer included.
  uint8_t first[kProbeSize];
  const auto got = static_cast<uint32_t>(std::min<uint64_t>(sizeof first, fileEnd - at));
  if (const uint32_t rc = ReadExactly(file, at, first, got); rc != ZVTS_OK) return rc;
  TailRecord record;
  record.offset = at;
  record.head = HeadOf(first);
  // Kind 0 is no item: zeroed bytes, or a schema block appended at the end.
  if (!KnownType(record.head.entiretyType) || BareKind(record.head.kind) == 0) return ZVTS_MALFORMED;
  if (!HoldsIdNumber(record.head)) return ZVTS_MALFORMED;
  const uint64_t length = record.length();
  if (length > fileEnd - at) return ZVTS_TRUNCATED_RECORD;
  if (HasIdNumber(record.head.entiretyType)) record.idNumber = GetU64(first + kIdNumberAt);
  if (HasTrailer(record.head.entiretyType)) {
    uint8_t trailer[kHeadSize];
    // With 300 bytes left, got is 300 and a record of 200 already has its trailer in `first`; with
    // 2000 left, got is 512 and a record of 600 needs the second read.
    if (length <= got) {
      std::memcpy(trailer, first + length - kHeadSize, kHeadSize);
    } else if (const uint32_t rc = ReadExactly(file, at + length - kHeadSize, trailer, kHeadSize); rc != ZVTS_OK) {
      return rc;
    }
    if (std::memcmp(trailer, first, kHeadSize) != 0) return ZVTS_MALFORMED;
  }
  *out = record;
  return ZVTS_OK;
}

}  // namespace

uint32_t ReadWholeRecord(TsFile& file, uint64_t offset, uint64_t fileEnd, TailRecord* out) {
  if (offset >= fileEnd) return ZVTS_MALFORMED;
  const uint32_t rc = Classify(file, offset, fileEnd, out);
  // For a single offset a cut record and foreign bytes give the same answer; WalkTail keeps them
  // apart.
  return rc == ZVTS_TRUNCATED_RECORD ? ZVTS_MALFORMED : rc;
}

uint32_t WalkTail(TsFile& file, uint64_t from, uint64_t fileEnd, const std::function<void(const TailRecord&)>& visit,
                  TailWalk* out) {
  *out = TailWalk{from, TailEnd::kClean};
  uint64_t at = from;
  while (at < fileEnd) {
    TailRecord record;
    const uint32_t rc = Classify(file, at, fileEnd, &record);
    if (rc == ZVTS_TRUNCATED_RECORD) {
      out->end = TailEnd::kTorn;
      break;
    }
    if (rc == ZVTS_MALFORMED) {
      out->end = TailEnd::kForeign;
      break;
    }
    // `visit` has already seen the records before the error, and out->end still reads kClean, so
    // the result must be tested before *out is used.
    if (rc != ZVTS_OK) return rc;
    visit(record);
    at += record.length();
    out->wholeEnd = at;
  }
  return ZVTS_OK;
}

uint32_t KeptBefore(TsFile& file, uint64_t first, uint64_t cut, KeptRecords* kept) {
  *kept = KeptRecords{};
  TailWalk walk;
  // The cut acts as the end of the file: with records of 100 bytes from 1000 on, a cut at 1200
  // counts two, and one at 1250 finds a torn third.
  if (const uint32_t rc = WalkTail(
          file, first, cut,
          [&](const TailRecord& record) {
            kept->count = CountAfter(kept->count, 1);
            kept->last = record.offset;
            if (IsKind(BareKind(record.head.kind), ItemKind::kSchemaItem)) kept->lastSchemaItem = record.offset;
          },
          &walk);
      rc != ZVTS_OK) {
    return rc;
  }
  if (walk.end == TailEnd::kTorn) return ZVTS_INVALID_ARGUMENT;  // the cut lies inside a record
  return walk.end == TailEnd::kForeign ? ZVTS_MALFORMED : ZVTS_OK;
}

}  // namespace zv::trans
