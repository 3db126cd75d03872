// Table handles (class resolution, table ids, the process-start, open and
// close events) and the allocation and release of the transaction cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "file/ts_handle.h"
#include "format/path_names.h"
#include "interlock/interlock_registry.h"
#include "support/ts_fixture.h"
#include "support/ts_records.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

using testing::DefaultOptions;
using testing::ReadFileBytes;
using testing::TempDir;

// The braces zero the struct and strncpy copies at most the field size minus one, so the path
// keeps a terminating zero. A longer path would be cut without notice, which is why the too-long
// case below fills the field itself.
TsConfig Config(const std::string& comDbPath) {
  TsConfig config{};
  std::strncpy(config.comDbPath, comDbPath.c_str(), sizeof config.comDbPath - 1);
  config.fixedWordB = 1;
  config.entiretyMode = 3;
  config.fixedSize = 10240;
  return config;
}

TEST(TransCacheAlloc, AllocationRulesAndReleaseOfEveryInterlock) {
  // This needs a process that holds no cache at this point, so each test here releases its own
  // cache before it ends.
  EXPECT_EQ(zvFreeTransCache(), 101u) << "nothing to release";
  EXPECT_EQ(zvAllocTransCacheEx(nullptr), 102u);
  const TsConfig empty = Config("");
  EXPECT_EQ(zvAllocTransCacheEx(&empty), 102u) << "empty COM DB Path";
  TsConfig tooLong = Config("");
  // No terminating zero remains in the field, so the length check has to stop at the field's size.
  // The code differs from the one for an empty path: 116 against 102.
  std::memset(tooLong.comDbPath, 'x', sizeof tooLong.comDbPath);  // 260 characters, the whole field
  EXPECT_EQ(zvAllocTransCacheEx(&tooLong), 116u);
  // None of the three refused allocations may leave a cache behind.
  EXPECT_EQ(zvGetTransCache(), nullptr);

  TempDir dir;
  // The separator is added on purpose, so that the stored path can be compared with the one
  // without it.
  const TsConfig config = Config(dir.path() + "/");
  ASSERT_EQ(zvAllocTransCacheEx(&config), 0u);
  // A second allocation is refused and the first cache stays in place; the checks that follow read
  // it.
  EXPECT_EQ(zvAllocTransCacheEx(&config), 100u);
  TransCache* cache = zvGetTransCache();
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(std::string(cache->config.comDbPath), dir.path()) << "one trailing separator dropped";
  // The base name repeats the directory's own last component: a directory /tmp/abc gives
  // /tmp/abc/abc.log.
  const std::string base = dir.path() + "/" + std::string(LastComponent(dir.path())) + ".log";
  EXPECT_EQ(std::string(cache->logBasePath), base);
  EXPECT_NE(cache->schemaCache1, nullptr);
  EXPECT_NE(cache->schemaCache2, nullptr);

  // Two files, two interlocks; releasing the cache releases both.
  SchemaList none{};
  uint32_t error = 0;
  const TsGlobalCfg options = DefaultOptions();
  TsHandle* a = zvTsOpen(dir.Path("a.log").c_str(), &none, &options, &error);
  TsHandle* b = zvTsOpen(dir.Path("b.log").c_str(), &none, &options, &error);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a->interlock, b->interlock);
  EXPECT_EQ(InterlockCount(), 2u);
  // Both handles are closed before the cache goes, so the release below meets no open handle.
  ASSERT_EQ(zvTsClose(&a, &error), 0u);
  ASSERT_EQ(zvTsClose(&b, &error), 0u);
  EXPECT_EQ(zvFreeTransCache(), 0u);
  EXPECT_EQ(InterlockCount(), 0u);
  EXPECT_EQ(zvGetTransCache(), nullptr);

  // With share mode 2 the empty path that got 102 above is accepted. The cache then has no log
  // base path and no first schema cache.
  TsConfig shareMode2 = Config("");
  shareMode2.logShareMode = 2;
  ASSERT_EQ(zvAllocTransCacheEx(&shareMode2), 0u);
  EXPECT_EQ(zvGetTransCache()->logBasePath[0], '\0');
  EXPECT_EQ(zvGetTransCache()->schemaCache1, nullptr);
  // Without this release the next allocation in the process would return 100 instead of 0.
  EXPECT_EQ(zvFreeTransCache(), 0u);
}

TEST(TableHandles, EventsOfOpenAndCloseAndTheClassName) {
  TempDir dir;
  const TsConfig config = Config(dir.path());
  ASSERT_EQ(zvAllocTransCacheEx(&config), 0u);
  const std::string path = dir.Path("events.log");
  SchemaList none{};
  uint32_t error = 0;
  const TsGlobalCfg options = DefaultOptions();
  TsHandle* handle = zvTsOpen(path.c_str(), &none, &options, &error);
  ASSERT_NE(handle, nullptr);

  // Zeroed options carry a null table path. The refused open must leave the output pointer null.
  TableOptions bad{};
  TableHandle* table = nullptr;
  EXPECT_EQ(zvTsOpenTable(handle, &bad, &table), 102u) << "no table path";
  EXPECT_EQ(table, nullptr);
  // The options are still the bad ones, so 101 instead of 102 shows that the missing handle is
  // reported ahead of the missing path.
  EXPECT_EQ(zvTsOpenTable(nullptr, &bad, &table), 101u);

  // An unknown class travels by name; the open event carries the content.
  const uint8_t content[] = {'h', 'e', 'l', 'l', 'o'};
  TableOptions tableOptions{};
  tableOptions.openTableLogMode = 1;
  tableOptions.tablePath = "/d/orders.dat";
  tableOptions.className = "Orders";
  tableOptions.openContentFlag = 1;
  // The array is built from single characters and has no terminating zero, so the length is 5.
  tableOptions.openContentLength = sizeof content;
  tableOptions.openContent = content;
  // The process-start event comes first only when this process has written
  // no item yet (other tests in this process may have).
  const bool processStart = zvIsLogStartProcessEvent() != 0;
  // The process-start flag had to be read before this call, because the open itself writes an item
  // and so would change the answer.
  ASSERT_EQ(zvTsOpenTable(handle, &tableOptions, &table), 0u);
  // The open writes its result back into the caller's options: classId was 0 from the zeroed
  // struct and becomes -1 for the unknown name.
  EXPECT_EQ(tableOptions.classId, -1);
  EXPECT_EQ(tableOptions.tableEventFlags & 0x02, 0x02);
  EXPECT_EQ(table->tableId, 1u) << "the file's first table id";
  ASSERT_EQ(zvTsCloseTable(&table), 0u);
  EXPECT_EQ(table, nullptr);
  // The first close set the pointer to null, so a repeated close is answered with 101 and does not
  // touch a freed table.
  EXPECT_EQ(zvTsCloseTable(&table), 101u);
  ASSERT_EQ(zvTsClose(&handle, &error), 0u);
  ASSERT_EQ(zvFreeTransCache(), 0u);

  std::vector<testing::FileRecord> records;
  ASSERT_TRUE(testing::WalkRecords(ReadFileBytes(path), &records));
  if (processStart) {
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].head.kind, 21) << "the process's first event";
    // Dropping the process-start record leaves the same two records in both cases, so the checks
    // below need no branches.
    records.erase(records.begin());
  }
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].head.kind, 9);
  EXPECT_EQ(records[1].head.kind, 8);
  // Kind 9 ends with the counted open content, directly before the trailer.
  const std::vector<uint8_t>& open = records[0].payload;
  // The last six bytes are the count and the text: 5, then the five letters of hello.
  EXPECT_EQ(std::vector<uint8_t>(open.end() - 6, open.end()), (std::vector<uint8_t>{5, 'h', 'e', 'l', 'l', 'o'}));
  EXPECT_NE(std::search(open.begin(), open.end(), std::begin("Orders"), std::end("Orders") - 1), open.end())
      << "the class name is written";
}

}  // namespace
}  // namespace zv::trans
