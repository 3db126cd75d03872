// Page batches and first items read without lock while a snapshot build or
// a truncation moves the items under them. The file layer's call table lets a rewrite
// run in the middle of the batch's own read (between its two halves); the
// batch handed back must then be the one a read under the shared lock
// gives after the rewrite, the caller's buffers as that read alone would
// leave them. A batch nothing moved under is read without any lock.
#include <gtest/gtest.h>
#include <fcntl.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "format/byte_codec.h"
#include "support/row_writer.h"
#include "support/ts_fixture.h"
#include "zv/platform/file.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

using testing::OwnedCursor;
using testing::TempDir;
using Record = std::vector<uint8_t>;

constexpr uint16_t kMode = 1;  // trailers, no id numbers
// Reads at least this long are batch reads; the heads, counts and
// statistics the readers also read are shorter.
constexpr size_t kBatchReadAtLeast = 128;

// A record of kind 1 with a trailer whose payload starts with the row data
// of item `index` and is `n` bytes long.
Record ModelRecord(uint32_t index, uint32_t n) {
  const std::vector<uint8_t> row = testing::RowData(0, index);
  Record r(6 + n + 6);
  PutU32(r.data(), n);
  r[4] = 1;
  r[5] = 1;
  for (uint32_t i = 0; i < n; ++i) r[6 + i] = i < row.size() ? row[i] : static_cast<uint8_t>(index * 7 + i);
  std::memcpy(&r[6 + n], r.data(), 6);
  return r;
}

std::vector<Record> Model() {
  constexpr uint32_t kPayloads[] = {1500, 200, 60, 40, 300, 90, 24, 700, 50, 120, 80, 400};
  std::vector<Record> model;
  for (uint32_t i = 0; i < 36; ++i) model.push_back(ModelRecord(i, kPayloads[i % std::size(kPayloads)]));
  return model;
}

// ---- A rewrite in the middle of a batch read --------------------------------

// What the replacement call table does: on the first batch read after it
// is armed, read half, run the mover, read the rest; meanwhile count the
// shared locks the reader takes (not the mover's own).
struct MidRead {
  std::atomic<bool> armed{false};
  std::atomic<bool> counting{false};
  std::atomic<bool> moving{false};
  std::atomic<int> sharedLocks{0};
  std::atomic<bool> lockFails{false};
  std::function<void()> mover;
};
MidRead g_midRead;

ssize_t PreadWithMover(int fd, void* buffer, size_t n, off_t offset) {
  const platform::FileSystemCalls& real = platform::SystemFileCalls();
  if (n < kBatchReadAtLeast || !g_midRead.armed.exchange(false)) return real.pread(fd, buffer, n, offset);
  const size_t half = n / 2;
  const ssize_t first = real.pread(fd, buffer, half, offset);
  if (first != static_cast<ssize_t>(half)) return first;
  g_midRead.moving = true;
  g_midRead.mover();
  g_midRead.moving = false;
  const ssize_t rest = real.pread(fd, static_cast<uint8_t*>(buffer) + half, n - half, offset + static_cast<off_t>(half));
  return rest < 0 ? rest : first + rest;
}

int LockCounted(int fd, int command, struct flock* range) {
  if (g_midRead.counting && !g_midRead.moving && range->l_type == F_RDLCK) {
    ++g_midRead.sharedLocks;
    if (g_midRead.lockFails) {
      errno = EIO;
      return -1;
    }
  }
  return platform::SystemFileCalls().lock(fd, command, range);
}

platform::FileSystemCalls MidReadCalls() {
  platform::FileSystemCalls calls = platform::SystemFileCalls();
  calls.pread = PreadWithMover;
  calls.lock = LockCounted;
  return calls;
}

// ---- The cases -----------------------------------------------------------------

enum class Call {
  kFirstPage,     // zvTsStepPage(0)
  kPageAt,        // zvTsStepPage(id of item `item`)
  kNextPage,      // zvTsStepNextPage(id of item `item`)
  kRestart,       // zvTsStep(1)
  kContinue,      // zvTsStep(0) after a first batch read before the move
};
enum class Move { kNothing, kAppend, kBuild, kTruncate };

struct MovedCase {
  const char* name;
  Call call;
  uint32_t item;  // for kPageAt and kNextPage
  Move move;
  // A build folds this many items (-1: all); a truncation cuts at this
  // item, counted from the first item of the batch read before the move.
  int32_t moveArgument;
  uint32_t capacity;  // of the cursor's buffer
  bool lockFails = false;  // the shared lock for the second read fails
};

void PrintTo(const MovedCase& c, std::ostream* os) { *os << c.name; }

struct Expected {
  uint32_t rc = 0;
  uint64_t start = 0;
  std::vector<uint64_t> offsets;
  std::vector<Record> records;
};

// The batch a read under the lock gives from `start` in a file of `size`
// bytes whose loose items are `loose` (in file order) at `offsets`: every
// record that ends within the buffer, and at least the first.
Expected BatchFrom(uint64_t start, uint64_t size, const std::vector<Record>& loose,
                   const std::vector<uint64_t>& offsets, uint32_t capacity) {
  Expected e;
  e.start = start;
  if (start >= size) {
    e.rc = ZVTS_END_OF_DATA;
    return e;
  }
  const auto first = std::find(offsets.begin(), offsets.end(), start);
  EXPECT_NE(first, offsets.end()) << "a batch starts at an item";
  const uint64_t filled = std::min<uint64_t>(capacity, size - start);
  for (auto i = static_cast<size_t>(first - offsets.begin()); i < loose.size(); ++i) {
    if (offsets[i] + loose[i].size() > start + filled && !e.records.empty()) break;
    e.offsets.push_back(offsets[i]);
    e.records.push_back(loose[i]);
  }
  return e;
}

class PageMovedTest : public ::testing::TestWithParam<MovedCase> {
 protected:
  void SetUp() override {
    const TsConfig config = testing::CacheConfig(dir_.path(), kMode);
    ASSERT_EQ(zvAllocTransCacheEx(&config), 0u);
    testing::CreateTsFile(path_, kMode);
    reader_ = Open();
    mover_ = Open();
    ASSERT_NE(reader_, nullptr);
    ASSERT_NE(mover_, nullptr);
    ASSERT_NE(reader_->interlock, 0u) << "lock-free reads need the interlock";
    for (Record& r : model_) Append(r);
  }
  void TearDown() override {
    uint32_t error = 0;
    if (reader_ != nullptr) zvTsClose(&reader_, &error);
    if (mover_ != nullptr) zvTsClose(&mover_, &error);
    zvFreeTransCache();
  }

  TsHandle* Open() {
    TsGlobalCfg options = testing::DefaultOptions();
    options.entiretyMode = kMode;
    options.readWithoutLock = 1;
    uint32_t error = 0;
    return zvTsOpenExisting(path_.c_str(), &options, &error);
  }
  void Append(Record r) {
    Item item{};
    item.buffer = r.data();
    item.bufferSize = static_cast<uint32_t>(r.size());
    item.length = item.bufferSize;
    ASSERT_EQ(zvTsWriteEx2(mover_, &item), 0u);
  }

  TempDir dir_;
  std::string path_ = dir_.Path("moving.log");
  std::vector<Record> model_ = Model();
  TsHandle* reader_ = nullptr;
  TsHandle* mover_ = nullptr;
};

// The end of the last whole record of a batch.
uint64_t BatchEnd(PageCursor& cursor) {
  uint8_t* buffer = nullptr;
  uint64_t zero = 0;
  uint32_t end = 0, count = 0;
  EXPECT_EQ(zvTsGetItems(&cursor, &buffer, &zero, &end, &count), 0u);
  return cursor.filePosition + end;
}

TEST_P(PageMovedTest, TheBatchIsTheOneReadUnderTheLockAfterTheMove) {
  const MovedCase& c = GetParam();
  const uint64_t dataStart = reader_->header->DataStart();
  std::vector<uint64_t> offsets(model_.size());
  for (size_t i = 0, at = dataStart; i < model_.size(); at += model_[i].size(), ++i) offsets[i] = at;

  OwnedCursor page(c.capacity);
  PageCursor& cursor = page.cursor;
  // Where the batch read before the move starts.
  uint64_t before = dataStart;
  if (c.call == Call::kPageAt) before = offsets[c.item];
  if (c.call == Call::kNextPage) before = offsets[c.item + 1];
  if (c.call == Call::kContinue) {
    ASSERT_EQ(zvTsStepPage(reader_, 0, &cursor), 0u);
    before = BatchEnd(cursor);
  }
  const auto firstBefore = static_cast<int32_t>(std::find(offsets.begin(), offsets.end(), before) - offsets.begin());
  ASSERT_LT(firstBefore, static_cast<int32_t>(model_.size()));

  const Record appended = ModelRecord(99, 33);
  g_midRead.mover = [&] {
    uint32_t removed = 0;
    ::SnapshotHeader header{};
    const SnapshotOptions options{0, 0, 4096, "moved"};
    switch (c.move) {
      case Move::kNothing:
        break;
      case Move::kAppend:
        Append(appended);
        break;
      case Move::kBuild:
        EXPECT_EQ(zvTsBuildSnapshot(mover_, &options, 0, c.moveArgument, &header), 0u);
        break;
      case Move::kTruncate:
        EXPECT_EQ(zvTsTruncate(mover_, offsets[static_cast<size_t>(firstBefore + c.moveArgument)], &removed), 0u);
        break;
    }
  };
  uint8_t* const givenBuffer = cursor.buffer;
  const uint64_t givenPosition = cursor.filePosition;
  const uint32_t givenCapacity = cursor.bufferCapacity;
  uint32_t rc = 0;
  {
    const platform::FileSystemCalls table = MidReadCalls();  // outlives the scope that installs it
    platform::ScopedFileCalls calls(table);
    g_midRead.sharedLocks = 0;
    g_midRead.lockFails = c.lockFails;
    g_midRead.counting = true;
    g_midRead.armed = true;
    switch (c.call) {
      case Call::kFirstPage:
        rc = zvTsStepPage(reader_, 0, &cursor);
        break;
      case Call::kPageAt:
        rc = zvTsStepPage(reader_, offsets[c.item], &cursor);
        break;
      case Call::kNextPage:
        rc = zvTsStepNextPage(reader_, offsets[c.item], &cursor);
        break;
      case Call::kRestart:
        rc = zvTsStep(reader_, 1, &cursor);
        break;
      case Call::kContinue:
        rc = zvTsStep(reader_, 0, &cursor);
        break;
    }
    g_midRead.counting = false;
    ASSERT_FALSE(g_midRead.armed.exchange(false)) << "the batch read was not reached";
  }

  // The loose items after the move, in file order, found from the end of
  // the file (a build puts its snapshot before them).
  std::vector<Record> loose = model_;
  if (c.move == Move::kAppend) loose.push_back(appended);
  if (c.move == Move::kBuild) {
    loose.erase(loose.begin(), c.moveArgument < 0 ? loose.end() : loose.begin() + c.moveArgument);
  }
  if (c.move == Move::kTruncate) loose.resize(static_cast<size_t>(firstBefore + c.moveArgument));
  const std::vector<uint8_t> bytes = testing::ReadFileBytes(path_);
  const uint64_t size = bytes.size();
  const uint64_t looseBytes = std::accumulate(loose.begin(), loose.end(), uint64_t{0},
                                              [](uint64_t n, const Record& r) { return n + r.size(); });
  ASSERT_GE(size, looseBytes);
  std::vector<uint64_t> looseAt(loose.size());
  for (size_t i = 0, at = size - looseBytes; i < loose.size(); at += loose[i].size(), ++i) {
    looseAt[i] = at;
    ASSERT_TRUE(std::equal(loose[i].begin(), loose[i].end(), bytes.begin() + static_cast<ptrdiff_t>(at)))
        << "the file holds loose item " << i << " at " << at;
  }
  const bool moved = c.move == Move::kBuild || c.move == Move::kTruncate;
  // Where the batch starts after the move: a build moves the first item,
  // ids before a cut stay where they were.
  uint64_t start = size - looseBytes;
  if (c.call == Call::kPageAt || c.call == Call::kNextPage || c.call == Call::kContinue) start = before;
  // When the lock for the second read fails, the batch read before it is
  // dropped: the cursor holds none.
  const Expected expected = c.lockFails ? Expected{ZVTS_OTHER_FAILURE, givenPosition, {}, {}}
                                        : BatchFrom(start, size, loose, looseAt, c.capacity);

  EXPECT_EQ(rc, expected.rc);
  EXPECT_EQ(g_midRead.sharedLocks.load() > 0, moved) << "a moved batch is read again under the shared lock, "
                                                        "one nothing moved under takes no lock";
  EXPECT_EQ(cursor.filePosition, expected.start);
  EXPECT_EQ(cursor.entryCount, expected.records.size());
  std::vector<uint64_t> ids;
  std::vector<Record> records;
  ItemBuffer item{};
  while (zvTsGetNextEx(&cursor, &item) == 0) {
    ids.push_back(item.id);
    records.emplace_back(item.record, item.record + item.available);
  }
  EXPECT_EQ(ids, expected.offsets);
  EXPECT_TRUE(records == expected.records) << "every record of the batch is the model's";
  // The batch read before the move grew into its own buffer or none: the
  // caller's buffer is the one it gave, as the read under the lock left it.
  EXPECT_EQ(cursor.buffer, givenBuffer);
  EXPECT_EQ(cursor.bufferCapacity, givenCapacity);
  EXPECT_LE(cursor.filled, cursor.bufferCapacity);
}

INSTANTIATE_TEST_SUITE_P(
    Moves, PageMovedTest,
    ::testing::Values(
        MovedCase{"FirstPageNothingMoves", Call::kFirstPage, 0, Move::kNothing, 0, 2000},
        MovedCase{"FirstPageAnAppendMovesNothing", Call::kFirstPage, 0, Move::kAppend, 0, 2000},
        MovedCase{"FirstPageABuildOfThree", Call::kFirstPage, 0, Move::kBuild, 3, 2000},
        MovedCase{"FirstPageABuildOfAll", Call::kFirstPage, 0, Move::kBuild, -1, 2000},
        MovedCase{"FirstPageATruncation", Call::kFirstPage, 0, Move::kTruncate, 2, 2000},
        MovedCase{"PageAtAnItemATruncation", Call::kPageAt, 4, Move::kTruncate, 2, 2000},
        MovedCase{"NextPageATruncation", Call::kNextPage, 4, Move::kTruncate, 3, 2000},
        MovedCase{"NextPageNothingMoves", Call::kNextPage, 4, Move::kNothing, 0, 2000},
        MovedCase{"RestartABuild", Call::kRestart, 0, Move::kBuild, 5, 2000},
        MovedCase{"ContinueATruncation", Call::kContinue, 0, Move::kTruncate, 2, 2000},
        MovedCase{"ContinueNothingMoves", Call::kContinue, 0, Move::kNothing, 0, 2000},
        // The batch read before the move grows for its first record, which
        // the build then folds away.
        MovedCase{"FirstPageGrownForARecordABuildRemoves", Call::kFirstPage, 0, Move::kBuild, 1, 256},
        MovedCase{"FirstPageABuildAndTheLockFails", Call::kFirstPage, 0, Move::kBuild, 3, 2000, true},
        MovedCase{"FirstPageGrownABuildAndTheLockFails", Call::kFirstPage, 0, Move::kBuild, 1, 256, true}),
    [](const ::testing::TestParamInfo<MovedCase>& param_info) { return std::string(param_info.param.name); });

// ---- The first item, read without lock --------------------------------------

// zvTsStepFirst and zvTsRead(0) locate the first loose item and read it; a
// rewrite in the middle of that read may move the first item, so the read
// under the lock that follows must locate it again.
enum class ItemCall { kStepFirst, kReadFirst };

struct ItemMovedCase {
  const char* name;
  ItemCall call;
  Move move;
  int32_t moveArgument;  // a build folds this many items; a cut keeps this many
};

class ItemMovedTest : public PageMovedTest {};

TEST_F(ItemMovedTest, TheFirstItemIsTheOneReadUnderTheLockAfterTheMove) {
  const ItemMovedCase cases[] = {
      {"StepFirstNothingMoves", ItemCall::kStepFirst, Move::kNothing, 0},
      {"StepFirstABuildOfThree", ItemCall::kStepFirst, Move::kBuild, 3},
      {"StepFirstATruncation", ItemCall::kStepFirst, Move::kTruncate, 5},
      {"ReadFirstABuildOfOne", ItemCall::kReadFirst, Move::kBuild, 1},
      {"ReadFirstNothingMoves", ItemCall::kReadFirst, Move::kNothing, 0},
  };
  const uint64_t dataStart = reader_->header->DataStart();
  size_t folded = 0;  // items folded into snapshots by the cases before
  for (const ItemMovedCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_midRead.mover = [&] {
      uint32_t removed = 0;
      ::SnapshotHeader header{};
      const SnapshotOptions options{0, 0, 4096, "moved"};
      if (c.move == Move::kBuild) {
        EXPECT_EQ(zvTsBuildSnapshot(mover_, &options, 0, c.moveArgument, &header), 0u);
      }
      if (c.move == Move::kTruncate) {
        uint64_t at = 0;
        ASSERT_EQ(zvTsGetIdBySeqNo(mover_, c.moveArgument + 1, &at), 0u);
        EXPECT_EQ(zvTsTruncate(mover_, at, &removed), 0u);
      }
    };
    ItemBuffer buffer{};
    buffer.record = static_cast<uint8_t*>(std::malloc(2000));
    buffer.available = 2000;
    uint32_t rc = 0;
    {
      const platform::FileSystemCalls table = MidReadCalls();
      platform::ScopedFileCalls calls(table);
      g_midRead.sharedLocks = 0;
      g_midRead.lockFails = false;
      g_midRead.counting = true;
      g_midRead.armed = true;
      StepPosition position{};
      rc = c.call == ItemCall::kStepFirst ? zvTsStepFirst(reader_, &position, &buffer)
                                          : zvTsRead(reader_, 0, &position, &buffer);
      g_midRead.counting = false;
      EXPECT_FALSE(g_midRead.armed.exchange(false)) << "the record read was not reached";
      EXPECT_EQ(position.id, buffer.id);
    }
    if (c.move == Move::kBuild) folded += static_cast<size_t>(c.moveArgument);
    if (c.move == Move::kTruncate) model_.resize(folded + static_cast<size_t>(c.moveArgument));
    // The first loose item: the model's first not folded, found from the
    // end of the file.
    const std::vector<uint8_t> bytes = testing::ReadFileBytes(path_);
    uint64_t looseBytes = 0;
    for (size_t i = folded; i < model_.size(); ++i) looseBytes += model_[i].size();
    const Record& first = model_[folded];
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(buffer.id, bytes.size() - looseBytes);
    EXPECT_GT(buffer.id, folded == 0 ? 0 : dataStart) << "after a build the first item follows the snapshot";
    EXPECT_TRUE(buffer.available >= first.size() && std::equal(first.begin(), first.end(), buffer.record))
        << "the first item is the model's";
    EXPECT_EQ(g_midRead.sharedLocks.load() > 0, c.move != Move::kNothing);
    std::free(buffer.record);
  }
}

}  // namespace
}  // namespace zv::trans
