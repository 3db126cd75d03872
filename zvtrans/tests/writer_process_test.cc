// Several real processes appending to one Ts file, with and without the
// transaction cache, and a handle whose picture of the statistics has gone
// stale while another process changed them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "file/ts_handle.h"
#include "interlock/identifiers.h"
#include "support/processes.h"
#include "support/row_writer.h"
#include "support/ts_fixture.h"
#include "support/ts_records.h"
#include "zv/platform/file.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

using testing::CacheConfig;
using testing::CreateTsFile;
using testing::DefaultOptions;
using testing::DiskStatistics;
using testing::ReadFileBytes;
using testing::RowData;
using testing::RunInChildren;
using testing::TempDir;

constexpr int kWriters = 4;
constexpr uint32_t kItemsEach = 1000;
constexpr uint8_t kRowFlags = 0x21;  // table position only

// One writer process: optionally its own transaction cache, then M rows.
int WriteRows(const std::string& dir, const std::string& path, uint32_t writer, bool withCache, uint16_t mode) {
  if (withCache) {
    const TsConfig config = CacheConfig(dir, mode);
    if (zvAllocTransCacheEx(&config) != 0) return 10;
  }
  TsGlobalCfg options = DefaultOptions();
  options.entiretyMode = mode;
  options.readWithoutLock = 1;
  uint32_t error = 0;
  TsHandle* handle = zvTsOpenExisting(path.c_str(), &options, &error);
  if (handle == nullptr) return 11;
  if ((handle->interlock != 0) != withCache) return 12;
  TableOptions tableOptions = testing::RowOnlyOptions(kRowFlags);
  TableHandle* table = nullptr;
  if (zvTsOpenTable(handle, &tableOptions, &table) != 0) return 13;
  uint64_t lastId = 0;
  for (uint32_t i = 0; i < kItemsEach; ++i) {
    table->tablePosition = i;
    if (testing::WriteRow(table, 1, RowData(writer, i)) != 0) return 14;
    if (withCache) {
      if (table->lastItemIdNumber <= lastId) return 15;  // each writer sees its ids rise
      lastId = table->lastItemIdNumber;
    }
  }
  if (zvTsCloseTable(&table) != 0 || zvTsClose(&handle, &error) != 0) return 16;
  if (withCache && zvFreeTransCache() != 0) return 17;
  return 0;
}


// A handle on an existing file in entirety mode 1 and a row table on it.
// The table refers to its options, which therefore live beside it.
struct RowTable {
  TableOptions options = testing::RowOnlyOptions(kRowFlags);
  TsHandle* handle = nullptr;
  TableHandle* table = nullptr;
};

void OpenRowTable(const std::string& path, bool defer, RowTable* row_table) {
  TsGlobalCfg options = DefaultOptions();
  options.entiretyMode = 1;
  options.deferHeaderUpdate = defer ? 1 : 0;
  uint32_t error = 0;
  row_table->handle = zvTsOpenExisting(path.c_str(), &options, &error);
  ASSERT_NE(row_table->handle, nullptr);
  ASSERT_EQ(zvTsOpenTable(row_table->handle, &row_table->options, &row_table->table), 0u);
}

// What the other process does to the file: `rows` update items of its own
// (kind 2), a history value when `history` is not 0, and a close. 0, or
// the step that failed.
int WriteRowsAndClose(const std::string& path, uint32_t rows, int32_t history) {
  TsGlobalCfg options = DefaultOptions();
  options.entiretyMode = 1;
  uint32_t error = 0;
  TsHandle* handle = zvTsOpenExisting(path.c_str(), &options, &error);
  if (handle == nullptr) return 1;
  TableOptions tableOptions = testing::RowOnlyOptions(kRowFlags);
  TableHandle* table = nullptr;
  if (zvTsOpenTable(handle, &tableOptions, &table) != 0) return 2;
  for (uint32_t i = 0; i < rows; ++i) {
    if (testing::WriteRow(table, 2, RowData(1, i)) != 0) return 3;
  }
  if (history != 0 && zvTsSetHistory(handle, 1, history) != 0) return 4;
  zvTsCloseTable(&table);
  return zvTsClose(&handle, &error) == 0 ? 0 : 5;
}

class ProcessWriters : public ::testing::TestWithParam<bool> {};

TEST_P(ProcessWriters, EveryRecordIntactOrderKeptAndCountsExact) {
  const bool withCache = GetParam();
  // With the cache the interlock issues id numbers (mode 3); alone, type 2
  // and 3 items cannot be written, so the file keeps trailers only (mode 1).
  const uint16_t mode = withCache ? 3 : 1;
  TempDir dir;
  const std::string path = dir.Path("shared.log");
  CreateTsFile(path, mode);
  const std::vector<std::string> failures =
      RunInChildren(kWriters, [&](int i) { return WriteRows(dir.path(), path, static_cast<uint32_t>(i), withCache, mode); });
  ASSERT_TRUE(failures.empty()) << failures.front();

  std::vector<testing::FileRecord> records;
  ASSERT_TRUE(testing::WalkRecords(ReadFileBytes(path), &records)) << "no partial record anywhere";
  ASSERT_EQ(records.size(), size_t{kWriters} * kItemsEach);
  const size_t dataAt = withCache ? 18 : 10;  // flags 0x21: [id number,] table position
  std::map<uint32_t, uint32_t> nextSequence;
  std::set<uint64_t> ids;
  uint64_t lastId = 0;
  for (const testing::FileRecord& r : records) {
    ASSERT_EQ(r.head.entiretyType, mode);
    ASSERT_TRUE(r.trailerMatches) << "head equals trailer at " << r.offset;
    ASSERT_EQ(r.payload.size(), dataAt + 24);
    const uint32_t writer = GetU32(&r.payload[dataAt]);
    const uint32_t sequence = GetU32(&r.payload[dataAt + 4]);
    ASSERT_LT(writer, uint32_t{kWriters});
    ASSERT_EQ(std::vector<uint8_t>(r.payload.begin() + static_cast<long>(dataAt), r.payload.end()),
              RowData(writer, sequence))
        << "checksum and fill of writer " << writer << " item " << sequence;
    ASSERT_EQ(sequence, nextSequence[writer]++) << "writer " << writer << " keeps its order";
    ASSERT_EQ(GetU64(&r.payload[dataAt - 8]), sequence) << "table position";
    if (withCache) {
      const uint64_t id = GetU64(&r.payload[2]);
      ASSERT_GT(id, lastId) << "id numbers rise in file order";
      ASSERT_TRUE(ids.insert(id).second);
      lastId = id;
    }
  }
  const StatisticsBody stats = DiskStatistics(path);
  EXPECT_EQ(stats.looseItemCount, uint32_t{kWriters} * kItemsEach);
  EXPECT_EQ(stats.updateItemCount, uint32_t{kWriters} * kItemsEach);
  EXPECT_EQ(stats.lastItemOffset, records.back().offset) << "slot 6 points at the last record";
  EXPECT_EQ(stats.lastItemKind, 1u);
  if (withCache) {
    EXPECT_EQ(stats.lastItemId, uint64_t{kWriters} * kItemsEach);
    EXPECT_EQ(stats.lastUpdateItemId, lastId);
  }
}

INSTANTIATE_TEST_SUITE_P(TransactionCache, ProcessWriters, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                           return param_info.param ? std::string("WithCache") : std::string("WithoutCache");
                         });

// Another process changes the statistics while this one holds a handle;
// this handle's next rewrite must merge into what is on disk, not write back
// its own old picture.
TEST(StaleStatistics, AnotherProcessesChangesSurviveThisHandlesNextWrite) {
  for (const bool defer : {false, true}) {
    TempDir dir;
    const std::string path = dir.Path("stale.log");
    CreateTsFile(path, 1);
    RowTable own;
    ASSERT_NO_FATAL_FAILURE(OpenRowTable(path, defer, &own));
    ASSERT_EQ(testing::WriteRow(own.table, 1, RowData(0, 0)), 0u);

    // Process B: five items of its own, a history value, and an update
    // item id of its own making (kind 4 is no update item: the last update
    // item stays B's).
    const std::vector<std::string> failures =
        RunInChildren(1, [&](int) { return WriteRowsAndClose(path, 5, 42); });
    ASSERT_TRUE(failures.empty()) << failures.front();
    // B counted its own five items and, taking the lock after this handle
    // appended, the item this handle may still defer.
    const StatisticsBody byB = DiskStatistics(path);
    ASSERT_EQ(byB.looseItemCount, 6u);

    Item item{};
    ASSERT_EQ(testing::WriteRow(own.table, 4, RowData(0, 1), &item), 0u);
    zvTsCloseTable(&own.table);
    uint32_t error = 0;
    ASSERT_EQ(zvTsClose(&own.handle, &error), 0u);

    const StatisticsBody stats = DiskStatistics(path);
    EXPECT_EQ(stats.looseItemCount, 7u) << "defer " << defer;
    EXPECT_EQ(stats.updateItemCount, 6u) << "defer " << defer;
    EXPECT_EQ(stats.history1, 42u) << "B's history value stays";
    EXPECT_EQ(stats.lastItemOffset, item.offset);
    EXPECT_EQ(stats.lastItemKind, 4u);
    std::vector<testing::FileRecord> records;
    ASSERT_TRUE(testing::WalkRecords(ReadFileBytes(path), &records));
    EXPECT_EQ(records.size(), 7u);
  }
}

// A handle that defers its statistics writes them at close, after another
// process appended: the counts add up and the last item stays the other
// process's, the last record of the file.
TEST(StaleStatistics, ADeferredCloseDoesNotMoveTheLastItemBack) {
  TempDir dir;
  const std::string path = dir.Path("late.log");
  CreateTsFile(path, 1);
  RowTable own;
  ASSERT_NO_FATAL_FAILURE(OpenRowTable(path, /*defer=*/true, &own));
  ASSERT_EQ(testing::WriteRow(own.table, 1, RowData(0, 0)), 0u);

  const std::vector<std::string> failures = RunInChildren(1, [&](int) { return WriteRowsAndClose(path, 2, 0); });
  ASSERT_TRUE(failures.empty()) << failures.front();
  zvTsCloseTable(&own.table);
  uint32_t error = 0;
  ASSERT_EQ(zvTsClose(&own.handle, &error), 0u);

  std::vector<testing::FileRecord> records;
  ASSERT_TRUE(testing::WalkRecords(ReadFileBytes(path), &records));
  ASSERT_EQ(records.size(), 3u);
  const StatisticsBody stats = DiskStatistics(path);
  EXPECT_EQ(stats.looseItemCount, 3u);
  EXPECT_EQ(stats.lastItemOffset, records.back().offset) << "slot 6 points at the last record";
  EXPECT_EQ(stats.lastItemKind, 2u);
}


// Processes with the transaction cache draw table and item ids from the
// interlock without the file lock, while processes without it append and
// write section 3 back under the lock: no id may be handed out twice.
constexpr uint32_t kIdsPerRow = 10;

int DrawIdsAndWriteRows(const std::string& dir, const std::string& path, int child, uint32_t rounds) {
  testing::RowWriter w(dir, path, true, 3);
  if (!w.ok()) return 2;
  std::FILE* out = std::fopen((dir + "/ids" + std::to_string(child)).c_str(), "wb");
  if (out == nullptr) return 3;
  TableOptions logged = testing::RowOnlyOptions(kRowFlags);
  logged.openTableLogMode = 1;  // a table id, no events
  for (uint32_t i = 0; i < rounds; ++i) {
    TableHandle* table = nullptr;
    if (zvTsOpenTable(w.handle(), &logged, &table) != 0) return 4;
    uint64_t drawn[2] = {table->tableId, 0};
    zvTsCloseTable(&table);
    // Ids are drawn far more often than rows are written.
    if (i % kIdsPerRow == 0) {
      if (w.Write(static_cast<uint32_t>(child), i) != 0) return 5;
      drawn[1] = w.table()->lastItemIdNumber;
    } else if (NextItemIdNumber(w.handle(), &drawn[1]) != 0) {
      return 6;
    }
    std::fwrite(drawn, sizeof drawn, 1, out);
  }
  std::fclose(out);
  return w.Close() == 0 ? 0 : 7;
}

int AppendPreparedAndSetHistory(const std::string& path, int child, uint32_t rounds) {
  TsGlobalCfg options = DefaultOptions();
  uint32_t error = 0;
  TsHandle* handle = zvTsOpenExisting(path.c_str(), &options, &error);
  if (handle == nullptr || handle->interlock != 0) return 2;
  std::vector<uint8_t> record = testing::PreparedRecord(static_cast<uint32_t>(child));
  for (uint32_t i = 0; i < rounds; ++i) {
    if (i % kIdsPerRow == 0 && testing::AppendPrepared(handle, &record) != 0) return 3;
    if (zvTsSetHistory(handle, 1, static_cast<int32_t>(i + 1)) != 0) return 4;
  }
  return zvTsClose(&handle, &error) == 0 ? 0 : 5;
}

TEST(MixedWriters, IdsDrawnOutsideTheFileLockAreNeverWrittenOver) {
  TempDir dir;
  const std::string path = dir.Path("mixed.log");
  CreateTsFile(path, 3);
  constexpr uint32_t kRounds = 10000;
  const std::vector<std::string> failures = RunInChildren(4, [&](int child) {
    return child < 2 ? DrawIdsAndWriteRows(dir.path(), path, child, kRounds)
                     : AppendPreparedAndSetHistory(path, child, kRounds);
  });
  ASSERT_TRUE(failures.empty()) << failures.front();

  std::set<uint64_t> tableIds;
  std::set<uint64_t> itemIds;
  for (int child = 0; child < 2; ++child) {
    const std::vector<uint8_t> ids = ReadFileBytes(dir.Path("ids" + std::to_string(child)));
    ASSERT_EQ(ids.size(), kRounds * 16u);
    for (uint32_t i = 0; i < kRounds; ++i) {
      EXPECT_TRUE(tableIds.insert(GetU64(&ids[i * 16])).second) << "table id issued twice";
      EXPECT_TRUE(itemIds.insert(GetU64(&ids[i * 16 + 8])).second) << "item id issued twice";
    }
  }
  EXPECT_EQ(*tableIds.rbegin(), 2u * kRounds);
  EXPECT_EQ(*itemIds.rbegin(), 2u * kRounds);
  const StatisticsBody stats = DiskStatistics(path);
  EXPECT_EQ(stats.tableIdCounter, 2u * kRounds);
  EXPECT_EQ(stats.lastItemId, 2u * kRounds);
  EXPECT_EQ(testing::StatisticsDisagreement(path), "");
  std::vector<testing::FileRecord> records;
  ASSERT_TRUE(testing::WalkRecords(ReadFileBytes(path), &records));
  EXPECT_EQ(records.size(), 4u * kRounds / kIdsPerRow);
}

// Preads of the file layer, counted.
std::atomic<int> g_reads{0};
const platform::FileSystemCalls& ReadCountingCalls() {
  static const platform::FileSystemCalls table = [] {
    platform::FileSystemCalls t = platform::SystemFileCalls();
    t.pread = [](int fd, void* b, size_t n, off_t o) {
      ++g_reads;
      return platform::SystemFileCalls().pread(fd, b, n, o);
    };
    return t;
  }();
  return table;
}

// Two processes take turns: whatever the other appended, this process's
// next append knows where the counted records end without reading the
// other's record, from the last item's length its commit left; and when
// the other appends without the interlock (which leaves no length), the
// next append reads and counts its record.
TEST(AlternatingWriters, AnAppendAfterAnotherProcesssReadsNothingUnlessItMust) {
  TempDir dir;
  const std::string path = dir.Path("turns.log");
  CreateTsFile(path, 3);
  constexpr uint32_t kTurns = 50;
  int toChild[2];
  int toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  // The child: with the cache, then (after kTurns) a record without it.
  const pid_t child = testing::StartChild([&] {
    char token = 0;
    {
      testing::RowWriter rows(dir.path(), path, true, 3);
      for (uint32_t i = 0; i < kTurns; ++i) {
        if (read(toChild[0], &token, 1) != 1 || !rows.ok() || rows.Write(2, i) != 0) return 1;
        if (write(toParent[1], &token, 1) != 1) return 2;
      }
    }
    testing::RowWriter plain(dir.path(), path, false, 1);
    std::vector<uint8_t> record = testing::PreparedRecord(3);
    if (read(toChild[0], &token, 1) != 1 || testing::AppendPrepared(plain.handle(), &record) != 0) return 3;
    return write(toParent[1], &token, 1) == 1 ? 0 : 4;
  });
  testing::RowWriter rows(dir.path(), path, true, 3);
  ASSERT_TRUE(rows.ok());
  char token = 0;
  int reads = 0;
  for (uint32_t i = 0; i <= kTurns; ++i) {
    if (i > 0) {
      platform::ScopedFileCalls counting(ReadCountingCalls());
      g_reads = 0;
      ASSERT_EQ(rows.Write(1, i), 0u);
      reads += g_reads;
    }
    ASSERT_EQ(write(toChild[1], &token, 1), 1);
    ASSERT_EQ(read(toParent[0], &token, 1), 1);
  }
  EXPECT_EQ(reads, 0) << "an append after another process's read its record";
  // The child's last record came without the interlock: the next append
  // reads it, counts it, and appends after it.
  {
    platform::ScopedFileCalls counting(ReadCountingCalls());
    g_reads = 0;
    ASSERT_EQ(rows.Write(1, kTurns + 1), 0u);
    EXPECT_GT(g_reads.load(), 0);
  }
  ASSERT_EQ(rows.Close(), 0u);
  EXPECT_TRUE(testing::ExitedWith0(testing::WaitStatus(child)));
  EXPECT_EQ(testing::StatisticsDisagreement(path), "");
  std::vector<testing::FileRecord> records;
  ASSERT_TRUE(testing::WalkRecords(ReadFileBytes(path), &records));
  EXPECT_EQ(records.size(), 2 * kTurns + 2);
  close(toChild[0]);
  close(toChild[1]);
  close(toParent[0]);
  close(toParent[1]);
}

}  // namespace
}  // namespace zv::trans
