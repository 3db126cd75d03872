// Real processes sharing one Ts file's interlock or one failure log.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "format/byte_codec.h"
#include "format/format.h"
#include "interlock/count_guard.h"
#include "interlock/interlock.h"
#include "log/failure_log.h"
#include "support/processes.h"
#include "support/ts_fixture.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

using testing::OpenHandle;
using testing::ReadFileBytes;
using testing::RunInChildren;
using testing::ScopedTransCache;
using testing::TempDir;
using testing::WriteTsFile;

// An interlock of this process over a Ts file, as zvAddInterlockFile builds
// it, without the registry (so every child makes its own).
struct OwnInterlock {
  // Leaves interlock null when the file can't be opened, so a test must check the pointer before
  // its first slot call. The constructor itself reports nothing.
  explicit OwnInterlock(const std::string& path) {
    if (platform::File::Open(path, platform::OpenDisposition::kOpenExisting, platform::ShareMode::kShareReadWrite,
                             &file) != 0) {
      return;
    }
    // The two lengths are those of a Ts file's settings section (18 bytes) and statistics section
    // (110 bytes). They have to match the file, because the slot offsets and the guard word's
    // offset are worked out from them.
    const std::vector<SlotDesc> slots = TsSlotTable(18, 110);
    const InterlockSpec request{path.c_str(), &file, kTsMapSize, slots.data(), static_cast<int32_t>(slots.size())};
    interlock = CreateInterlock(request, TsGuardOffset(18));
  }
  // The destructor body runs before the members are destroyed, so the interlock is gone before
  // file is. After a failed open this passes nullptr on, which DestroyInterlock therefore has to
  // accept.
  ~OwnInterlock() { DestroyInterlock(interlock); }
  platform::File file;
  InterlockFile* interlock = nullptr;
};

constexpr int kProcesses = 3;
// With three processes a counter bumped once per round must end at 600000. The count must also
// stay below 2^24, because the torn-write test packs the round number into the low 24 bits of its
// value.
constexpr uint64_t kRounds = 200000;

TEST(SlotAtomicity, IncrementsFromSeveralProcessesGiveExactTotals) {
  TempDir dir;
  const std::string path = dir.Path("shared.log");
  WriteTsFile(path);
  // Slot 6 starts just below a carry into its high half, which lies in the
  // next cache line.
  constexpr uint64_t kStart = 0xFFFFFF00ull;
  {
    // The seeding interlock lives in its own block, so it is destroyed before the children start
    // and each child builds a fresh one over the file.
    OwnInterlock seed(path);
    ASSERT_NE(seed.interlock, nullptr);
    ASSERT_EQ(SlotWrite(seed.interlock, kSlotLastItemOffset, kStart), ZVTS_OK);
  }
  const auto failures = RunInChildren(kProcesses, [&](int) {
    OwnInterlock own(path);
    // Children report through their return value: 0 is success, and each check has its own code,
    // so a failure tells which check stopped the child.
    if (own.interlock == nullptr) return 2;
    uint64_t previous = 0;
    for (uint64_t i = 0; i < kRounds; ++i) {
      uint64_t value = 0;
      SlotAdd(own.interlock, kSlotTableId, 1, nullptr);
      SlotAdd(own.interlock, kSlotItemId, 1, nullptr);
      // SlotAdd hands back the value after the addition. The first add therefore yields at least
      // kStart + 1 and the last at most kStart + 600000, which are the bounds tested next. The
      // carry into the high half comes at the 256th add.
      SlotAdd(own.interlock, kSlotLastItemOffset, 1, &value);
      // Every value seen lies in the range the increments can produce and
      // never goes back: a torn carry would show up as a jump.
      if (value <= previous || value <= kStart || value > kStart + kProcesses * kRounds) return 3;
      previous = value;
      // Other processes may add between the two calls, so a larger value is fine here; a smaller
      // one would mean a stale or half-updated read.
      SlotRead(own.interlock, kSlotLastItemOffset, &value);
      if (value < previous || value > kStart + kProcesses * kRounds) return 4;
    }
    return 0;
  });
  EXPECT_TRUE(failures.empty()) << failures.front();
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  // Checks the file's bytes instead of going through an interlock, so the totals are known to have
  // reached the file: table ids at 84, item ids at 100, last item offset at 124. That last slot
  // covers bytes 124 to 131 and so crosses the 64-byte line at 128.
  EXPECT_EQ(GetU64(&bytes[84]), kProcesses * kRounds);
  EXPECT_EQ(GetU64(&bytes[100]), kProcesses * kRounds);
  // The exact sum is 0xFFFFFF00 + 600000 = 0x1000926C0. A lost carry would leave the high half at
  // 0.
  EXPECT_EQ(GetU64(&bytes[124]), kStart + kProcesses * kRounds);
  EXPECT_EQ(CountGuard(GetU64(&bytes[92])).phase(), CountGuard::Phase::kIdle) << "the guard word is released";
  // The guard word also holds an offset, which must agree with slot 6 once nobody is adding any
  // more.
  EXPECT_EQ(CountGuard(GetU64(&bytes[92])).offset(), kStart + kProcesses * kRounds);
}

TEST(SlotAtomicity, ConcurrentSetsOfSlot6AreNeverTorn) {
  TempDir dir;
  const std::string path = dir.Path("sets.log");
  WriteTsFile(path);
  // Both halves of every value written carry the same number, so a reader
  // can tell a value mixed from two writes.
  auto pattern = [](uint32_t x) { return static_cast<uint64_t>(x) << 32 | (x ^ 0x5A5A5A5Au); };
  const auto failures = RunInChildren(kProcesses, [&](int child) {
    OwnInterlock own(path);
    if (own.interlock == nullptr) return 2;
    for (uint32_t i = 0; i < kRounds; ++i) {
      // The child number plus one fills the top byte and the round the rest, so no two writes
      // share a value and x is never 0. Child 1 in round 5 writes x = 0x02000005, whose low half
      // is 0x585A5A5F.
      const uint32_t x = static_cast<uint32_t>(child + 1) << 24 | i;
      if (SlotWrite(own.interlock, kSlotLastItemOffset, pattern(x)) != ZVTS_OK) return 3;
      uint64_t seen = 0;
      SlotRead(own.interlock, kSlotLastItemOffset, &seen);
      // Another child may have written since, so the value needn't be this child's own. It must
      // only be consistent: the high half has to predict the low half.
      if (seen != 0 && seen != pattern(static_cast<uint32_t>(seen >> 32))) return 4;
      // Adding to another slot between the sets shows whether a set of slot 6 disturbs a
      // neighbouring counter; the total is checked at the end.
      SlotAdd(own.interlock, kSlotItemId, 1, nullptr);
    }
    return 0;
  });
  EXPECT_TRUE(failures.empty()) << failures.front();
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  const uint64_t last = GetU64(&bytes[124]);
  // Which child wrote last is unknown, so the final value is checked only against itself.
  EXPECT_EQ(last, pattern(static_cast<uint32_t>(last >> 32)));
  EXPECT_EQ(GetU64(&bytes[100]), kProcesses * kRounds);
}

TEST(PerFileInterlock, OppositeOpeningOrdersKeepEachFilesCounters) {
  TempDir dir;
  const std::string a = dir.Path("a.log");
  const std::string b = dir.Path("b.log");
  WriteTsFile(a);
  WriteTsFile(b);
  constexpr int kIdsFromA = 1500;
  constexpr int kIdsFromB = 3000;
  const auto failures = RunInChildren(2, [&](int child) {
    ScopedTransCache cache;
    // Child 0 opens a then b, child 1 b then a. Counters tied to opening order instead of to the
    // file would mix the two files' ids.
    const std::string first = child == 0 ? a : b;
    const std::string second = child == 0 ? b : a;
    auto h1 = OpenHandle(first);
    auto h2 = OpenHandle(second);
    if (!h1 || !h2) return 2;
    h1->interlock = static_cast<uint64_t>(zvAddInterlockFile(first.c_str(), h1.get()));
    h2->interlock = static_cast<uint64_t>(zvAddInterlockFile(second.c_str(), h2.get()));
    if (h1->interlock == 0 || h2->interlock == 0 || h1->interlock == h2->interlock) return 3;
    // With two interlocks added, the call without a file argument answers with the one added
    // first.
    if (static_cast<uint64_t>(zvGetInterlockFile()) != h1->interlock) return 4;
    // From here on the handles are named by file, not by opening order, so both children draw from
    // the same file in the same call.
    TsHandle* onA = child == 0 ? h1.get() : h2.get();
    TsHandle* onB = child == 0 ? h2.get() : h1.get();
    std::FILE* out = std::fopen((dir.Path("ids") + std::to_string(child)).c_str(), "wb");
    if (out == nullptr) return 5;
    for (int i = 0; i < kIdsFromB; ++i) {
      // Cleared every round, so the pair is written with 0 in its first half once i reaches
      // kIdsFromA. Pairs stay 16 bytes long and can be found by index when read back.
      uint64_t ids[2] = {0, 0};
      if (i < kIdsFromA && zvGenerateTsChecksum(onA, &ids[0]) != ZVTS_OK) return 6;
      if (zvGenerateTsChecksum(onB, &ids[1]) != ZVTS_OK) return 7;
      uint64_t tableId = 0;
      if (i < kIdsFromA && zvGenerateTableId(onA, &tableId) != ZVTS_OK) return 8;
      std::fwrite(ids, sizeof ids, 1, out);
    }
    std::fclose(out);
    return 0;
  });
  ASSERT_TRUE(failures.empty()) << failures.front();

  // Table ids were drawn from a only; item ids from both, each file counting
  // its own.
  const std::vector<uint8_t> bytesA = ReadFileBytes(a);
  const std::vector<uint8_t> bytesB = ReadFileBytes(b);
  // Both children draw 1500 item ids from a and 3000 from b, so the files must count 3000 and
  // 6000. Table ids come to 3000 in a and stay 0 in b.
  EXPECT_EQ(GetU64(&bytesA[100]), 2u * kIdsFromA);
  EXPECT_EQ(GetU64(&bytesB[100]), 2u * kIdsFromB);
  EXPECT_EQ(GetU64(&bytesA[84]), 2u * kIdsFromA);
  EXPECT_EQ(GetU64(&bytesB[84]), 0u);
  std::set<uint64_t> fromA;
  std::set<uint64_t> fromB;
  for (int child = 0; child < 2; ++child) {
    const std::vector<uint8_t> ids = ReadFileBytes(dir.Path("ids") + std::to_string(child));
    ASSERT_EQ(ids.size(), kIdsFromB * 16u);
    for (int i = 0; i < kIdsFromB; ++i) {
      if (i < kIdsFromA) {
        EXPECT_TRUE(fromA.insert(GetU64(&ids[i * 16])).second) << "an id of file a issued twice";
      }
      EXPECT_TRUE(fromB.insert(GetU64(&ids[i * 16 + 8])).second) << "an id of file b issued twice";
    }
  }
  // Each file's ids are exactly 1..n: none went to the other file.
  EXPECT_EQ(fromA.size(), 2u * kIdsFromA);
  EXPECT_EQ(*fromA.rbegin(), 2u * kIdsFromA);
  // 6000 distinct ids with smallest 1 and largest 6000 leave no room for a gap or a foreign id.
  EXPECT_EQ(fromB.size(), 2u * kIdsFromB);
  EXPECT_EQ(*fromB.begin(), 1u);
  EXPECT_EQ(*fromB.rbegin(), 2u * kIdsFromB);
}

TEST(FailureLogProcesses, RecordsOfTwoProcessesAreAllPresentAndWellFormed) {
  TempDir dir;
  const std::string concerned = dir.Path("db1/orders.log");
  // The failure log is written into the directory of the file concerned, so that directory must
  // exist. The file orders.log itself is never created here.
  ASSERT_EQ(mkdir(dir.Path("db1").c_str(), 0755), 0);
  constexpr int kRecords = 150;
  const auto failures = RunInChildren(2, [&](int child) {
    for (int i = 0; i < kRecords; ++i) {
      FailureEvent event(kEventRead);
      // The event data carries the writer in the high 32 bits and its running number in the low
      // 32, which lets the reader below sort out interleaved records.
      event.Desc(nullptr).U64(static_cast<uint64_t>(child) << 32 | static_cast<uint32_t>(i));
      if (!RecordFailure(event, 1000 + child, concerned)) return 2;
    }
    return 0;
  });
  ASSERT_TRUE(failures.empty()) << failures.front();
  // The log takes its name from the directory: a failure about db1/orders.log goes to db1/db1.err.
  const std::vector<uint8_t> log = ReadFileBytes(dir.Path("db1/db1.err"));
  ASSERT_GE(log.size(), FailureLogHeader::kSize);
  FailureLogHeader header;
  ASSERT_TRUE(Decode(std::span(log).first(FailureLogHeader::kSize), &header));
  EXPECT_EQ(header.magic, kTsMagic);
  EXPECT_EQ(NameOf(header.name), "db1.err");
  ByteReader reader{std::span<const uint8_t>(log).subspan(FailureLogHeader::kSize)};
  int next[2] = {0, 0};
  int records = 0;
  // Decoding runs until no byte is left, so a record partly overwritten by the other process would
  // fail to decode or leave a remainder that does.
  while (reader.remaining() > 0) {
    FailureRecord record;
    ASSERT_TRUE(DecodeFailureRecord(reader, &record)) << "record " << records;
    ASSERT_EQ(record.head.kind, kEventRead);
    // An event without a handle still has a 4-byte handle field and a 1-byte path length, then the
    // 8-byte tag, which therefore starts at byte 5.
    ASSERT_EQ(record.eventData.size(), 4u + 1u + 8u);
    const uint64_t tag = GetU64(record.eventData.data() + 5);
    const int child = static_cast<int>(tag >> 32);
    ASSERT_TRUE(child == 0 || child == 1);
    EXPECT_EQ(record.fixed.errorCode, 1000u + child);
    // The two writers may interleave in any way, but each one's numbers must come as 0, 1, 2 and
    // so on.
    EXPECT_EQ(static_cast<int>(static_cast<uint32_t>(tag)), next[child]++) << "each writer's order is kept";
    ++records;
  }
  EXPECT_EQ(records, 2 * kRecords);
}

}  // namespace
}  // namespace zv::trans
