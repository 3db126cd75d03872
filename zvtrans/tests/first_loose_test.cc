// The first loose item is known to a handle without walking the snapshots:
// zvTsStepFirst makes as many system calls on a file of a thousand
// snapshots as on one without any, and finds the item again whenever the
// snapshots change (a build, a writer that ignores the generation word) or
// the data start moves (a schema block taken before the first item).
#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <optional>
#include <cstdlib>
#include <string>
#include <vector>

#include "format/byte_codec.h"
#include "support/schema_files.h"
#include "support/ts_fixture.h"
#include "zv/platform/file.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

using testing::ScopedTransCache;
using testing::TempDir;

// The header of a file with no schemas and 10240 bytes of room ends here.
constexpr uint64_t kDataStart = 11520;
constexpr uint64_t kSnapshotCountAt = 108;  // then looseItemCount
constexpr uint64_t kLastItemOffsetAt = 124;
constexpr uint64_t kGuardWordAt = 92;

// One record of entirety type 1: head, field count and flags, `fill`
// repeated as its data, trailer.
std::vector<uint8_t> Record(uint8_t fill, size_t dataBytes = 20) {
  const auto payload = static_cast<uint32_t>(2 + dataBytes);
  std::vector<uint8_t> r(6 + payload + 6, fill);
  PutU32(r.data(), payload);
  r[4] = 1;
  r[5] = 1;  // a row insert
  r[6] = 3;
  r[7] = 0;
  std::copy(r.begin(), r.begin() + 6, r.end() - 6);
  return r;
}

// A snapshot record of one raw page holding `item`.
std::vector<uint8_t> Snapshot(uint32_t sequence, const std::vector<uint8_t>& item) {
  std::vector<uint8_t> s(64 + 16, 0);
  PutU32(&s[0], static_cast<uint32_t>(16 + item.size()));
  PutU32(&s[12], sequence);
  PutU32(&s[56], 1);  // pages
  PutU32(&s[60], 1);  // items
  PutU32(&s[64], static_cast<uint32_t>(item.size()));
  PutU32(&s[64 + 12], 1);
  s.insert(s.end(), item.begin(), item.end());
  return s;
}

// A Ts file (entirety mode 1) of `snapshots` snapshot records, then the
// loose items with the fills given, built by hand. The offset of the first
// loose item goes to *first.
void WriteFile(const std::string& path, int snapshots, const std::vector<uint8_t>& looseFills, uint64_t* first) {
  TsGlobalCfg options = testing::DefaultOptions();
  options.entiretyMode = 1;
  testing::WriteTsFile(path, {}, options);
  std::vector<uint8_t> area;
  for (int i = 0; i < snapshots; ++i) {
    const std::vector<uint8_t> s = Snapshot(static_cast<uint32_t>(i + 1), Record(static_cast<uint8_t>(0x80 + i % 64)));
    area.insert(area.end(), s.begin(), s.end());
  }
  *first = kDataStart + area.size();
  for (const uint8_t fill : looseFills) {
    const std::vector<uint8_t> r = Record(fill);
    area.insert(area.end(), r.begin(), r.end());
  }
  platform::File file;
  ASSERT_EQ(platform::File::Open(path, platform::OpenDisposition::kOpenExisting, platform::ShareMode::kShareReadWrite,
                                 &file),
            0u);
  ASSERT_EQ(file.WriteAt(kDataStart, area.data(), area.size(), nullptr), 0u);
  // Section 3 counts them all: snapshotCount, looseItemCount and the last
  // item, as their writer would have left them.
  uint8_t counts[8];
  PutU32(counts, static_cast<uint32_t>(snapshots));
  PutU32(counts + 4, static_cast<uint32_t>(looseFills.size()));
  ASSERT_EQ(file.WriteAt(kSnapshotCountAt, counts, sizeof counts, nullptr), 0u);
  const uint64_t lastItem = looseFills.empty() ? 0 : kDataStart + area.size() - Record(0).size();
  uint8_t last[8];
  PutU64(last, lastItem);
  ASSERT_EQ(file.WriteAt(kLastItemOffsetAt, last, sizeof last, nullptr), 0u);
  // The guard word idle at that item (bit 63 and the offset), as a commit
  // leaves it.
  PutU64(last, uint64_t{1} << 63 | lastItem);
  ASSERT_EQ(file.WriteAt(kGuardWordAt, last, sizeof last, nullptr), 0u);
}

// Every system call of the file layer, counted.
std::atomic<int> g_calls{0};

const platform::FileSystemCalls& CountingCalls() {
  static const platform::FileSystemCalls table = [] {
    platform::FileSystemCalls t = platform::SystemFileCalls();
    t.pread = [](int fd, void* b, size_t n, off_t o) {
      ++g_calls;
      return platform::SystemFileCalls().pread(fd, b, n, o);
    };
    t.pwrite = [](int fd, const void* b, size_t n, off_t o) {
      ++g_calls;
      return platform::SystemFileCalls().pwrite(fd, b, n, o);
    };
    t.lseek = [](int fd, off_t o, int whence) {
      ++g_calls;
      return platform::SystemFileCalls().lseek(fd, o, whence);
    };
    t.fstat = [](int fd, struct stat* info) {
      ++g_calls;
      return platform::SystemFileCalls().fstat(fd, info);
    };
    t.lock = [](int fd, int command, struct flock* range) {
      ++g_calls;
      return platform::SystemFileCalls().lock(fd, command, range);
    };
    return t;
  }();
  return table;
}

struct OwnedBuffer {
  OwnedBuffer() {
    buffer.record = static_cast<uint8_t*>(std::malloc(256));
    buffer.available = 256;
    buffer.length = 6;
  }
  ~OwnedBuffer() { std::free(buffer.record); }
  ItemBuffer buffer{};
};

TsHandle* Open(const std::string& path, uint8_t readWithoutLock) {
  TsGlobalCfg options = testing::DefaultOptions();
  options.entiretyMode = 1;
  options.readWithoutLock = readWithoutLock;
  uint32_t error = 0;
  TsHandle* handle = zvTsOpenExisting(path.c_str(), &options, &error);
  EXPECT_NE(handle, nullptr) << error;
  return handle;
}

// The first item's fill byte through zvTsStepFirst (0 when it failed) and
// the system calls it made.
struct FirstStep {
  uint64_t id = 0;
  uint8_t fill = 0;
  int calls = 0;
};

FirstStep StepFirst(TsHandle* handle) {
  OwnedBuffer owned;
  StepPosition position{};
  FirstStep step;
  g_calls = 0;
  uint32_t rc;
  {
    platform::ScopedFileCalls counting(CountingCalls());
    rc = zvTsStepFirst(handle, &position, &owned.buffer);
  }
  step.calls = g_calls;
  if (rc != 0) return step;
  step.id = owned.buffer.id;
  step.fill = owned.buffer.record[10];
  return step;
}

// The locks as a reader takes them: the shared lock with or without an
// interlock, or none at all with the interlock and "Read Without Lock";
// with the system calls a step to the first item then needs at most.
struct LockMode {
  const char* name;
  bool interlock;
  uint8_t readWithoutLock;
  int calls;
};

class FirstLooseItem : public ::testing::TestWithParam<LockMode> {};

TEST_P(FirstLooseItem, SameSystemCallsWithAThousandSnapshotsAsWithNone) {
  const LockMode mode = GetParam();
  TempDir dir;
  std::optional<ScopedTransCache> cache;
  if (mode.interlock) cache.emplace(dir.path().c_str());
  int calls[2] = {};
  const int counts[2] = {0, 1000};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(std::to_string(counts[i]) + " snapshots");
    const std::string path = dir.Path("f" + std::to_string(i) + ".log");
    uint64_t first = 0;
    WriteFile(path, counts[i], {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, &first);
    TsHandle* handle = Open(path, mode.readWithoutLock);
    ASSERT_NE(handle, nullptr);
    const FirstStep found = StepFirst(handle);  // finds it once
    EXPECT_EQ(found.id, first);
    EXPECT_EQ(found.fill, 1);
    const FirstStep known = StepFirst(handle);
    EXPECT_EQ(known.id, first);
    EXPECT_EQ(known.fill, 1);
    calls[i] = known.calls;
    if (counts[i] != 0) {
      EXPECT_GT(found.calls, counts[i]) << "the first look walks every snapshot";
    }
    uint32_t error = 0;
    zvTsClose(&handle, &error);
  }
  EXPECT_EQ(calls[0], calls[1]);
  EXPECT_LE(calls[1], mode.calls);
}

INSTANTIATE_TEST_SUITE_P(Modes, FirstLooseItem,
                         // Lock, generation word, snapshot count, record, unlock;
                         // the interlock's mapping holds the word and the count;
                         // without lock, the record alone.
                         ::testing::Values(LockMode{"shared_lock", false, 0, 5},
                                           LockMode{"shared_lock_interlock", true, 0, 3},
                                           LockMode{"without_lock", true, 1, 1}),
                         [](const ::testing::TestParamInfo<LockMode>& param_info) { return std::string(param_info.param.name); });

// The ways the first loose item moves, each seen by a handle that knew it.
enum class Move { kBuild, kForeignSnapshot, kBlockBeforeTheFirstItem };

struct MoveCase {
  const char* name;
  Move move;
  bool interlock;
};

class FirstLooseItemMoves : public ::testing::TestWithParam<MoveCase> {};

TEST_P(FirstLooseItemMoves, IsFoundAgain) {
  const MoveCase c = GetParam();
  TempDir dir;
  std::optional<ScopedTransCache> cache;
  if (c.interlock) cache.emplace(dir.path().c_str());
  const std::string path = dir.Path("moves.log");
  uint64_t first = 0;
  WriteFile(path, c.move == Move::kBlockBeforeTheFirstItem ? 0 : 3,
            c.move == Move::kBlockBeforeTheFirstItem ? std::vector<uint8_t>{} : std::vector<uint8_t>{1, 2, 3}, &first);
  TsHandle* reader = Open(path, c.interlock ? 1 : 0);
  ASSERT_NE(reader, nullptr);
  TsHandle* writer = Open(path, 0);
  ASSERT_NE(writer, nullptr);
  uint8_t expected = 2;
  if (c.move == Move::kBlockBeforeTheFirstItem) {
    EXPECT_EQ(StepFirst(reader).id, 0u) << "no item yet";
  } else {
    EXPECT_EQ(StepFirst(reader).fill, 1);
  }
  switch (c.move) {
    case Move::kBuild: {
      ::SnapshotHeader header{};
      ASSERT_EQ(zvTsBuildSnapshot(writer, nullptr, 0, 1, &header), 0u);
      break;
    }
    case Move::kForeignSnapshot: {
      // Another program folds the first item into a fourth snapshot and
      // leaves the generation word alone.
      uint64_t unused = 0;
      WriteFile(path, 4, {2, 3}, &unused);
      break;
    }
    case Move::kBlockBeforeTheFirstItem: {
      // Block B holds 20 schemas: the 21st takes a block at the data
      // start, before any item.
      for (int i = 0; i < 21; ++i) {
        ASSERT_EQ(testing::AddNamed(writer, "schema" + std::to_string(i), {1, 2, 3}), 0u) << i;
      }
      const std::vector<uint8_t> r = Record(7);
      Item item{};
      item.buffer = const_cast<uint8_t*>(r.data());
      item.bufferSize = item.length = static_cast<uint32_t>(r.size());
      ASSERT_EQ(zvTsWriteEx2(writer, &item), 0u);
      expected = 7;
      break;
    }
  }
  const FirstStep after = StepFirst(reader);
  EXPECT_EQ(after.fill, expected);
  EXPECT_GT(after.id, first);
  uint32_t error = 0;
  zvTsClose(&reader, &error);
  zvTsClose(&writer, &error);
}

INSTANTIATE_TEST_SUITE_P(Moves, FirstLooseItemMoves,
                         ::testing::Values(MoveCase{"build", Move::kBuild, false},
                                           MoveCase{"build_interlock", Move::kBuild, true},
                                           MoveCase{"foreign_snapshot", Move::kForeignSnapshot, false},
                                           MoveCase{"foreign_snapshot_interlock", Move::kForeignSnapshot, true},
                                           MoveCase{"block_before_first_item", Move::kBlockBeforeTheFirstItem, false}),
                         [](const ::testing::TestParamInfo<MoveCase>& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace zv::trans
