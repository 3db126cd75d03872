// The guard word's states and what a lock-taker makes of them, and the walk
// over the records at the end of a file, on hand-built bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file/ts_file.h"
#include "format/byte_codec.h"
#include "interlock/count_guard.h"
#include "statistics/tail_walk.h"
#include "support/ts_fixture.h"

namespace zv::trans {
namespace {

using Phase = CountGuard::Phase;

// Pins down the 64-bit guard word that journals a commit, what ResolveCounted makes of it, and how
// WalkTail reads the records at a file's end. The word's top bits give the phase and the rest
// carries either an offset or two counts. ResolveCounted weighs that word against the stored
// fields to choose a starting point. The walk tests lay out records byte by byte with Record, and
// WalkOver writes them to a file and collects what WalkTail reports.
TEST(CountGuardWord, StatesAndWhatTheyCarry) {
  struct Case {
    const char* what;
    uint64_t word;
    Phase phase;
    // Empty means the word carries no such value, either because its phase holds something else or
    // because the value did not fit when it was packed.
    std::optional<uint64_t> offset;
    std::optional<uint32_t> loose;
    std::optional<uint32_t> update;
  };
  // Words with the top bit clear are unset, whatever else they hold. A counting word keeps the
  // loose count in the low 31 bits and the update count above it, so 5 and 3 pack to
  // 0xC000000180000005. A count of 0x7FFFFFFF or more reads back as absent.
  const Case cases[] = {
      {"never set", 0, Phase::kUnset, {}, {}, {}},
      {"an older sequence-and-owner word", uint64_t{1234} << 32 | 7, Phase::kUnset, {}, {}, {}},
      {"idle", 0x8000000000002D00ull, Phase::kIdle, 0x2D00u, {}, {}},
      {"idle beyond 56 bits", CountGuard::Idle(uint64_t{1} << 60), Phase::kIdle, {}, {}, {}},
      {"counting", 0xC000000000000000ull | uint64_t{3} << 31 | 5, Phase::kCounting, {}, 5u, 3u},
      {"counting counts at the ceiling", CountGuard::Counting(0x7FFFFFFF, 0xFFFFFFFF), Phase::kCounting, {}, {}, {}},
      {"placing", 0xA000000000002D00ull, Phase::kPlacing, 0x2D00u, {}, {}},
  };
  for (const Case& c : cases) {
    const CountGuard guard(c.word);
    EXPECT_EQ(guard.phase(), c.phase) << c.what;
    EXPECT_EQ(guard.offset(), c.offset) << c.what;
    EXPECT_EQ(guard.looseBefore(), c.loose) << c.what;
    EXPECT_EQ(guard.updateBefore(), c.update) << c.what;
  }
  // The rows above test decoding; these compare the packed words with literals, so a matching
  // mistake in both directions cannot hide.
  EXPECT_EQ(CountGuard::Idle(0x2D00), 0x8000000000002D00ull);
  EXPECT_EQ(CountGuard::Counting(5, 3), 0xC000000000000000ull | uint64_t{3} << 31 | 5);
  EXPECT_EQ(CountGuard::Placing(0x2D00), 0xA000000000002D00ull);
  EXPECT_EQ(CountGuard::Counting(0x7FFFFFFE, 0x7FFFFFFE),
            0xC000000000000000ull | uint64_t{0x7FFFFFFE} << 31 | 0x7FFFFFFE)
      << "the highest count below the ceiling still fits";
}

// The guard overrides a stored field just where its phase vouches for something better. Counting
// supplies the counts from before the commit (6 and 3 instead of 7 and 4), and placing supplies
// the last item offset. An idle word that disagrees with the stored offset asks for a repair but
// changes nothing.
TEST(CountGuardWord, WhatALockTakerStartsFrom) {
  CountedFields stored;
  stored.looseItemCount = 7;
  stored.updateItemCount = 4;
  stored.lastItemOffset = 0x3000;
  stored.lastItemKind = 2;
  struct Case {
    const char* what;
    uint64_t guard;
    bool repair;
    // True in the placing row alone: there the stored counts 7 and 4 stand, while the last item
    // goes back to the guard's 0x2F00.
    bool recordsCounted;
    // At the ceiling the guard has no loose count, so the stored 7 is used while the update count
    // 3 still comes from the guard: each falls back on its own.
    uint32_t loose;
    uint32_t update;
    uint64_t lastItem;
  };
  const Case cases[] = {
      {"idle and agreeing", CountGuard::Idle(0x3000), false, false, 7, 4, 0x3000},
      {"idle behind a writer without the interlock", CountGuard::Idle(0x2F00), true, false, 7, 4, 0x3000},
      {"never set", 0, true, false, 7, 4, 0x3000},
      {"died counting", CountGuard::Counting(6, 3), true, false, 6, 3, 0x3000},
      {"died counting at the ceiling", CountGuard::Counting(0x7FFFFFFF, 3), true, false, 7, 3, 0x3000},
      {"died placing", CountGuard::Placing(0x2F00), true, true, 7, 4, 0x2F00},
  };
  for (const Case& c : cases) {
    const CountedStart start = ResolveCounted(stored, c.guard);
    EXPECT_EQ(start.repairNeeded, c.repair) << c.what;
    EXPECT_EQ(start.recordsCounted, c.recordsCounted) << c.what;
    EXPECT_EQ(start.base.looseItemCount, c.loose) << c.what;
    EXPECT_EQ(start.base.updateItemCount, c.update) << c.what;
    EXPECT_EQ(start.base.lastItemOffset, c.lastItem) << c.what;
    EXPECT_EQ(start.base.lastItemKind, 2u) << c.what;
  }
}

// ---- The walk ---------------------------------------------------------------------

// A record built by hand: head, payload of `payload` bytes (type 2 and 3: the
// id number first), and for types 1 and 3 a trailer repeating the head.
std::vector<uint8_t> Record(uint8_t type, uint8_t kind, uint32_t payload, uint64_t id = 0) {
  std::vector<uint8_t> bytes(6 + payload + (type == 1 || type == 3 ? 6 : 0), 0x5A);
  PutU32(&bytes[0], payload);
  bytes[4] = type;
  bytes[5] = kind;
  // Bytes 6 and 7 are written for every record, so the payload has to be at least 2 bytes long.
  bytes[6] = 3;
  bytes[7] = 0;
  // The id takes 8 bytes starting 2 into the payload, hence the minimum of 10. A shorter payload
  // is built without one, which the too-short case relies on.
  if ((type == 2 || type == 3) && payload >= 10) PutU64(&bytes[8], id);
  // Comes last, because the trailer must repeat the finished head.
  if (type == 1 || type == 3) std::copy(bytes.begin(), bytes.begin() + 6, bytes.end() - 6);
  return bytes;
}

struct Walked {
  std::vector<TailRecord> records;
  TailWalk walk;
};

Walked WalkOver(const std::vector<std::vector<uint8_t>>& parts) {
  testing::TempDir dir;
  const std::string path = dir.Path("walk.log");
  // Zeros stand in for everything before the first item at 11520; the walk starts behind them.
  std::vector<uint8_t> bytes(11520, 0);
  for (const auto& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
  {
    // The inner block ends this object's life before TsFile opens the same path.
    platform::File file;
    EXPECT_EQ(platform::File::Open(path, platform::OpenDisposition::kOpenOrCreate,
                                   platform::ShareMode::kShareReadWrite, &file),
              0u);
    EXPECT_EQ(file.WriteAt(0, bytes.data(), bytes.size(), nullptr), 0u);
  }
  TsFile file;
  EXPECT_EQ(file.Open(path, kOpenExisting, 0), 0u);
  Walked out;
  EXPECT_EQ(WalkTail(file, 11520, bytes.size(), [&](const TailRecord& r) { out.records.push_back(r); }, &out.walk),
            0u);
  return out;
}

// The same three good records precede each tail, so the walk must report them whatever follows.
// Bytes that run out before a record is complete are torn; bytes that are there but do not form a
// record are foreign.
TEST(TailWalk, WholeRecordsThenWhatFollowsThem) {
  const auto a = Record(1, 1, 20);
  const auto b = Record(3, 0x82, 30, 77);  // a note bit on kind 2
  const auto c = Record(0, 4, 10);
  // The records take 32, 42 and 16 bytes, so the whole part ends at 11610.
  const uint64_t whole = 11520 + a.size() + b.size() + c.size();
  auto head = [](const std::vector<uint8_t>& r, size_t n) { return std::vector<uint8_t>(r.begin(), r.begin() + n); };
  std::vector<uint8_t> mismatched = Record(1, 1, 20);
  // The last byte is the trailer's copy of the kind. The length stays right, so only comparing
  // trailer with head can reveal the change.
  mismatched[mismatched.size() - 1] = 9;
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> tail;
    TailEnd end;
  };
  const Case cases[] = {
      {"nothing", {}, TailEnd::kClean},
      {"a few bytes of a head", {head(a, 4)}, TailEnd::kTorn},
      {"a head and part of the payload", {head(b, 20)}, TailEnd::kTorn},
      {"all but the trailer's last byte", {head(a, a.size() - 1)}, TailEnd::kTorn},
      {"a record whose trailer differs", {mismatched}, TailEnd::kForeign},
      {"zeroed bytes (kind 0)", {std::vector<uint8_t>(48, 0)}, TailEnd::kForeign},
      {"an unknown type", {Record(7, 1, 4)}, TailEnd::kForeign},
      {"a type-2 head too short for its id", {Record(2, 1, 4)}, TailEnd::kForeign},
  };
  for (const Case& tc : cases) {
    std::vector<std::vector<uint8_t>> parts{a, b, c};
    parts.insert(parts.end(), tc.tail.begin(), tc.tail.end());
    const Walked w = WalkOver(parts);
    EXPECT_EQ(w.walk.end, tc.end) << tc.what;
    EXPECT_EQ(w.walk.wholeEnd, whole) << tc.what;
    // ASSERT, because the lines below index into the records.
    ASSERT_EQ(w.records.size(), 3u) << tc.what;
    EXPECT_EQ(w.records[0].offset, 11520u);
    EXPECT_EQ(w.records[1].offset, 11520u + a.size());
    // The kind is reported as stored, with the note bit 0x80 still set.
    EXPECT_EQ(w.records[1].head.kind, 0x82);
    EXPECT_EQ(w.records[1].idNumber, 77u);
    EXPECT_EQ(w.records[2].length(), c.size());
  }
}

}  // namespace
}  // namespace zv::trans
