// Schemas shared between handles, threads and processes: additions and
// listings redirected to the automatic log under that file's lock alone,
// and schema items refused when another process appended first.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "file/ts_handle.h"
#include "platform/tests/support/lock_probe.h"
#include "platform/tests/support/lock_waits.h"
#include "support/processes.h"
#include "support/schema_files.h"
#include "support/ts_fixture.h"
#include "support/ts_records.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

using platform::testing::LockedElsewhere;
using testing::AddNamed;
using testing::Close;
using testing::DefaultOptions;
using testing::NamedSchema;
using testing::OpenWithSchemas;
using testing::ReadFileBytes;
using testing::ScopedTransCache;
using testing::TempDir;
using testing::U16At;

// Checks from the outside which file and which lock a schema call uses. The AutomaticLogSchemaTest
// fixture opens an automatic log with schemas 1 and 2, registers it and only then opens the
// caller's file, so additions through the caller land in the other file with ids from 3 on. A
// helper holds the automatic log's lock through a second handle while the call runs on a thread.
// The SchemaItemProcesses tests do without an automatic log: a child process appends a row before
// or during the caller's locked section, and a walk over the records shows which came first.
constexpr uint64_t kBlockBUsedSlotsAt = 272 + 6;

// Runs `call` on a thread while `blocker` holds the exclusive lock of the
// automatic log: the call must wait for it, the caller's own file must stay
// unlocked meanwhile, and the call completes once the lock is released.
template <class Call>
void ExpectWaitsForTheAutomaticLogAlone(TsHandle* blocker, const std::string& callerPath, Call&& call) {
  // Taken before the worker starts, so the call cannot slip through before there is anything to
  // wait for.
  ASSERT_EQ(zvTsLockFile(blocker), 0u);
  std::atomic<bool> done{false};
  uint32_t result = 0xDEAD;
  platform::testing::LockWaitSignal lockWaits;
  std::thread worker([&] {
    result = call();
    done = true;
  });
  EXPECT_TRUE(lockWaits.AwaitWaiter()) << "the call waits for the automatic log's lock";
  EXPECT_FALSE(done);
  // Looked at while the worker is still blocked: a call that took the caller's lock first and then
  // queued for the automatic log would be caught here.
  EXPECT_FALSE(LockedElsewhere(callerPath, 0, 1)) << "and holds no lock of the caller's file meanwhile";
  // The release has to come before the join, as the worker cannot finish while the lock is held.
  // After the join `result` can be read without being atomic.
  ASSERT_EQ(zvTsUnlockFile(blocker), 0u);
  worker.join();
  EXPECT_EQ(result, 0u);
}

// Both files have a schema with id 1: auto0 in the automatic log and a in the caller's file. The
// next id in the automatic log is 3, while the caller's file alone would go on with 2.
class AutomaticLogSchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    autoLog_ = OpenWithSchemas(dir_.Path("process.auto.log"), {{"auto0", {1}}, {"auto1", {2}}});
    // Registration comes before the caller's open, since the caller's handle is expected to point
    // to the automatic log as soon as it is open.
    ASSERT_EQ(zvAddAutoLog(0, autoLog_), 0u);
    caller_ = OpenWithSchemas(callerPath_, {{"a", {3}}});
    ASSERT_EQ(caller_->autoLog, autoLog_);
  }
  void TearDown() override {
    Close(blocker_);
    Close(caller_);
    Close(autoLog_);
  }

  TempDir dir_;
  ScopedTransCache cache_{"/data/db", true, true};
  std::string callerPath_ = dir_.Path("t.log");
  TsHandle* autoLog_ = nullptr;
  TsHandle* caller_ = nullptr;
  TsHandle* blocker_ = nullptr;
};

TEST_F(AutomaticLogSchemaTest, AdditionsGoToItsLaterBlocksAndBlockAStaysTheFilesOwn) {
  uint32_t id = 0;
  ASSERT_EQ(AddNamed(caller_, "orders", {7, 7}, &id), 0u);
  EXPECT_EQ(id, 3u) << "after the automatic log's block A";
  // Both reads look at offset 278, the u16 used-slot count in block B's descriptor: 0 in the
  // caller's file, 1 in the automatic log.
  EXPECT_EQ(U16At(ReadFileBytes(callerPath_), kBlockBUsedSlotsAt), 0) << "the caller's block B is untouched";
  EXPECT_EQ(U16At(ReadFileBytes(dir_.Path("process.auto.log")), kBlockBUsedSlotsAt), 1);

  SchemaCacheEntry* entry = nullptr;
  EXPECT_EQ(zvSearchSchema(callerPath_.c_str(), "orders", &entry), 0u) << "cached under the caller's path";
  SchemaDef found{};
  ASSERT_EQ(zvTsGetSchemaById(caller_, 3, ZVTS_SCHEMA_WITH_DEFINITION, &found), 0u);
  EXPECT_STREQ(found.name, "orders");
  zvTsFreeSchema(&found);
  // Id 1 also exists in the automatic log, as auto0, so the name shows which file answered.
  ASSERT_EQ(zvTsGetSchemaById(caller_, 1, 0, &found), 0u);
  EXPECT_STREQ(found.name, "a") << "id 1 is the caller's block A";
  zvTsFreeSchema(&found);
  ASSERT_EQ(zvTsGetSchemaByName(caller_, "orders", ZVTS_SCHEMA_WITH_DEFINITION, &found), 0u);
  EXPECT_EQ(found.id, 3u);
  zvTsFreeSchema(&found);

  SchemaList list{};
  ASSERT_EQ(zvTsReadAllSchemas(caller_, ZVTS_SCHEMAS_OF_BLOCK_A, 0, &list), 0u);
  ASSERT_EQ(list.count, 1u);
  EXPECT_STREQ(list.first->schema->name, "a");
  // The list is not freed in between, so this call adds to the one entry already there: a, then
  // orders. The automatic log's own auto0 and auto1 are left out, or the count would be 4.
  ASSERT_EQ(zvTsReadAllSchemas(caller_, ZVTS_SCHEMAS_ADDED_LATER, 0, &list), 0u);
  ASSERT_EQ(list.count, 2u);
  EXPECT_STREQ(list.last->schema->name, "orders");
  zvTsFreeSchemas(&list);
}

TEST_F(AutomaticLogSchemaTest, ListingTakesTheAutomaticLogsLockAndNotTheCallers) {
  ASSERT_EQ(AddNamed(caller_, "orders", {7}), 0u);
  // A second handle on the same file, because the lock has to be held by someone other than the
  // handle the caller is redirected to.
  blocker_ = OpenWithSchemas(dir_.Path("process.auto.log"), {});
  SchemaList list{};
  ExpectWaitsForTheAutomaticLogAlone(blocker_, callerPath_, [&] {
    return zvTsReadAllSchemas(caller_, ZVTS_SCHEMAS_ADDED_LATER, 0, &list);
  });
  EXPECT_EQ(list.count, 1u);
  zvTsFreeSchemas(&list);
  SchemaDef found{};
  ExpectWaitsForTheAutomaticLogAlone(blocker_, callerPath_, [&] { return zvTsGetSchemaById(caller_, 3, 0, &found); });
  zvTsFreeSchema(&found);
}

TEST_F(AutomaticLogSchemaTest, AddingTakesTheAutomaticLogsLockAndNotTheCallers) {
  blocker_ = OpenWithSchemas(dir_.Path("process.auto.log"), {});
  ExpectWaitsForTheAutomaticLogAlone(blocker_, callerPath_, [&] { return AddNamed(caller_, "orders", {7}); });
  // The caller's own lock held elsewhere does not stand in the way.
  TsHandle* callerBlocker = OpenWithSchemas(callerPath_, {});
  // The reverse case runs on this thread: an addition that needed the lock of the caller's file
  // would have to wait for callerBlocker.
  ASSERT_EQ(zvTsLockFile(callerBlocker), 0u);
  EXPECT_EQ(AddNamed(caller_, "lines", {8}), 0u);
  EXPECT_EQ(zvTsUnlockFile(callerBlocker), 0u);
  Close(callerBlocker);
}

// Another process appends between the caller's look at the end of the file
// and its schema item: the item is refused and nothing is written over the
// other process's record.
TEST(SchemaItemProcesses, AnotherWriterAppendingFirstMakesTheItemFail) {
  TempDir dir;
  const std::string path = dir.Path("shared.log");
  TsGlobalCfg options = DefaultOptions();
  options.entiretyMode = 1;  // no id numbers, so no interlock is needed
  TsHandle* handle = OpenWithSchemas(path, {}, options);
  uint64_t seen = 0;
  ASSERT_EQ(zvTsGetFreeSlotOffset(handle, 0, &seen), 0u);
  const std::vector<std::string> failures = testing::RunInChildren(1, [&](int) {
    uint32_t error = 0;
    // The child works through a handle of its own, and each return value from 1 to 4 tells which
    // step failed.
    TsHandle* mine = zvTsOpenExisting(path.c_str(), &options, &error);
    if (mine == nullptr) return 1;
    TableOptions tableOptions = testing::RowOnlyOptions(0x21);
    TableHandle* table = nullptr;
    if (zvTsOpenTable(mine, &tableOptions, &table) != 0) return 2;
    if (testing::WriteRow(table, 1, std::vector<uint8_t>(16, 5)) != 0) return 3;
    zvTsCloseTable(&table);
    return zvTsClose(&mine, &error) == 0 ? 0 : 4;
  });
  ASSERT_TRUE(failures.empty()) << failures.front();
  const std::vector<uint8_t> afterOther = ReadFileBytes(path);
  ASSERT_GT(afterOther.size(), seen);

  const std::vector<uint8_t> data = {1, 2};
  ASSERT_EQ(zvTsLockFile(handle), 0u);
  // The lock is held, so the refusal is down to the offset: `seen` is now where the other
  // process's row starts.
  const SchemaItemDef stale{3, "orders", data.data(), 2, seen};
  EXPECT_EQ(zvTsAddSchemaItem(handle, &stale), ZVTS_INVALID_ARGUMENT);
  EXPECT_EQ(ReadFileBytes(path), afterOther) << "the other process's record is intact and nothing follows it";
  uint64_t end = 0;
  // Asked again under the lock, which keeps the end from moving before the item is written.
  ASSERT_EQ(zvTsGetFreeSlotOffset(handle, 0, &end), 0u);
  const SchemaItemDef fresh{3, "orders", data.data(), 2, end};
  EXPECT_EQ(zvTsAddSchemaItem(handle, &fresh), 0u);
  ASSERT_EQ(zvTsUnlockFile(handle), 0u);
  std::vector<testing::FileRecord> records;
  ASSERT_TRUE(testing::WalkRecords(ReadFileBytes(path), &records));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].head.kind, 1);
  EXPECT_EQ(records[1].head.kind, 26);
  EXPECT_EQ(records[1].offset, end);
  Close(handle);
}

// While the caller holds the lock from its look at the end to its schema
// item, another process's append waits and lands after the item.
TEST(SchemaItemProcesses, TheCallersLockKeepsOtherWritersOutUntilTheItemIsWritten) {
  TempDir dir;
  const std::string path = dir.Path("held.log");
  TsGlobalCfg options = DefaultOptions();
  options.entiretyMode = 1;
  TsHandle* handle = OpenWithSchemas(path, {}, options);
  ASSERT_EQ(zvTsLockFile(handle), 0u);
  uint64_t end = 0;
  ASSERT_EQ(zvTsGetFreeSlotOffset(handle, 0, &end), 0u);
  platform::testing::LockWaitSignal lockWaits;
  const pid_t child = fork();
  if (child == 0) {
    uint32_t error = 0;
    TsHandle* mine = zvTsOpenExisting(path.c_str(), &options, &error);
    TableOptions tableOptions = testing::RowOnlyOptions(0x21);
    TableHandle* table = nullptr;
    if (mine == nullptr || zvTsOpenTable(mine, &tableOptions, &table) != 0) _exit(1);
    // _exit leaves without running the destructors and exit handlers copied from the parent.
    // Status 1 means that opening the file or the table failed, 2 that the write did.
    _exit(testing::WriteRow(table, 1, std::vector<uint8_t>(16, 5)) == 0 ? 0 : 2);
  }
  ASSERT_GT(child, 0);
  EXPECT_TRUE(lockWaits.AwaitWaiter()) << "the other writer waits for the lock";
  EXPECT_EQ(ReadFileBytes(path).size(), end);
  const std::vector<uint8_t> data = {1};
  const SchemaItemDef def{3, "orders", data.data(), 1, end};
  EXPECT_EQ(zvTsAddSchemaItem(handle, &def), 0u);
  ASSERT_EQ(zvTsUnlockFile(handle), 0u);
  int status = 0;
  // Waiting for the child before the unlock would hang, as the child is itself waiting for the
  // lock.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<testing::FileRecord> records;
  ASSERT_TRUE(testing::WalkRecords(ReadFileBytes(path), &records));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].head.kind, 26);
  EXPECT_EQ(records[0].offset, end);
  EXPECT_EQ(records[1].head.kind, 1);
  Close(handle);
}

}  // namespace
}  // namespace zv::trans
