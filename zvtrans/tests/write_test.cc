// Appending items and keeping the statistics: with and without an
// interlock, deferred, at the offsets of a header whose section 2 is not 18
// bytes, the buffer checks, prepared records, header streams, the history
// value, and failing system calls that must lose nothing written before.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "file/ts_handle.h"
#include "log/failure_log.h"
#include "support/ts_fixture.h"
#include "support/ts_records.h"
#include "zv/platform/file.h"
#include "zv/platform/win_error.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

using testing::DefaultOptions;
using testing::DiskStatistics;
using testing::ReadFileBytes;
using testing::ScopedTransCache;
using testing::TempDir;
using testing::WalkRecords;
using testing::WriteRow;

// One open file and one row table over it.
class Writer {
 public:
  Writer(const std::string& path, uint16_t entiretyMode, bool defer = false) : path_(path) {
    TsGlobalCfg options = DefaultOptions();
    options.entiretyMode = entiretyMode;
    options.deferHeaderUpdate = defer ? 1 : 0;
    SchemaList none{};
    uint32_t error = 0;
    handle_ = zvTsOpen(path.c_str(), &none, &options, &error);
    EXPECT_NE(handle_, nullptr) << error;
    options_ = testing::RowOnlyOptions(0x21);
    EXPECT_EQ(zvTsOpenTable(handle_, &options_, &table_), 0u);
  }
  ~Writer() { Close(); }

  uint32_t Row(uint32_t kind, uint8_t fill, Item* item = nullptr) {
    return WriteRow(table_, kind, std::vector<uint8_t>(20, fill), item);
  }
  uint32_t Close() {
    if (table_ != nullptr) zvTsCloseTable(&table_);
    uint32_t error = 0;
    return handle_ != nullptr ? zvTsClose(&handle_, &error) : 0;
  }
  TsHandle* handle() { return handle_; }
  TableHandle* table() { return table_; }
  std::vector<testing::FileRecord> Records() const {
    std::vector<testing::FileRecord> records;
    EXPECT_TRUE(WalkRecords(ReadFileBytes(path_), &records));
    return records;
  }

 private:
  std::string path_;
  TsHandle* handle_ = nullptr;
  TableOptions options_{};
  TableHandle* table_ = nullptr;
};

TEST(TsWrite, WithAnInterlockIdNumbersRiseAndTheSharedCountersFollow) {
  TempDir dir;
  ScopedTransCache cache(dir.path().c_str());
  const std::string path = dir.Path("db.log");
  Writer w(path, 3);
  ASSERT_NE(w.handle()->interlock, 0u);
  std::vector<uint64_t> offsets;
  for (uint32_t i = 0; i < 5; ++i) {
    Item item{};
    ASSERT_EQ(w.Row(i == 4 ? 4 : 1, static_cast<uint8_t>(i), &item), 0u);
    EXPECT_EQ(w.table()->lastItemIdNumber, i + 1);
    offsets.push_back(item.offset);
  }
  const std::vector<testing::FileRecord> records = w.Records();
  ASSERT_EQ(records.size(), 5u);
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].offset, offsets[i]);
    EXPECT_TRUE(records[i].trailerMatches);
    EXPECT_EQ(GetU64(&records[i].payload[2]), i + 1) << "id number at record byte 8";
  }
  // The mapping is the file's own bytes: the disk already holds the counters.
  const StatisticsBody stats = DiskStatistics(path);
  EXPECT_EQ(stats.looseItemCount, 5u);
  EXPECT_EQ(stats.lastItemId, 5u);
  EXPECT_EQ(stats.lastItemOffset, offsets.back());
  EXPECT_EQ(stats.lastItemKind, 4u);
  EXPECT_EQ(stats.updateItemCount, 4u) << "kind 4 is not an update item";
  EXPECT_EQ(stats.lastUpdateItemId, 4u);
  EXPECT_NE(stats.lastModified, 0u);
}

// A handle still open when the transaction cache goes loses its interlock
// with it, and goes on like a handle that never had one.
TEST(TsWrite, AHandleOpenAcrossTheCachesReleaseGoesOnWithoutItsInterlock) {
  TempDir dir;
  const std::string path = dir.Path("db.log");
  auto cache = std::make_unique<ScopedTransCache>(dir.path().c_str());
  Writer w(path, 3);
  ASSERT_NE(w.handle()->interlock, 0u);
  ASSERT_EQ(w.Row(1, 1), 0u);
  cache.reset();  // releases every interlock of the process
  EXPECT_EQ(w.handle()->interlock, 0u);
  EXPECT_EQ(w.Row(1, 2), 101u) << "no id number without the interlock";
  EXPECT_EQ(DiskStatistics(path).looseItemCount, 1u);
}

TEST(TsWrite, WithoutAnInterlockTypesTwoAndThreeGetNoIdNumber) {
  TempDir dir;
  const std::string path = dir.Path("solo.log");
  {
    Writer w(path, 3);
    ASSERT_EQ(w.handle()->interlock, 0u);
    EXPECT_EQ(w.Row(1, 1), 101u);
  }
  EXPECT_EQ(ReadFileBytes(path).size(), 11520u) << "nothing appended";
  const std::vector<uint8_t> log = ReadFileBytes(FailureLogPath(path));
  ByteReader reader(std::span<const uint8_t>(log).subspan(48));
  FailureRecord record;
  ASSERT_TRUE(DecodeFailureRecord(reader, &record));
  EXPECT_EQ(record.head.kind, 7);
  EXPECT_EQ(record.fixed.errorCode, 101u);

  // Entirety mode 1 (trailers, no id numbers) works alone, and section 3 is
  // up to date on disk after every append.
  const std::string other = dir.Path("mode1.log");
  Writer w(other, 1);
  Item item{};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(w.Row(2, 0, &item), 0u);
  const StatisticsBody stats = DiskStatistics(other);
  EXPECT_EQ(stats.looseItemCount, 3u);
  EXPECT_EQ(stats.updateItemCount, 3u);
  EXPECT_EQ(stats.lastItemOffset, item.offset);
  EXPECT_EQ(stats.lastItemKind, 2u);
}

TEST(TsWrite, DeferredStatisticsReachTheDiskAtClose) {
  TempDir dir;
  const std::string path = dir.Path("defer.log");
  Writer w(path, 1, /*defer=*/true);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(w.Row(1, 0), 0u);
  EXPECT_EQ(DiskStatistics(path).looseItemCount, 0u);
  ASSERT_EQ(w.Close(), 0u);
  EXPECT_EQ(DiskStatistics(path).looseItemCount, 4u);
}

// A close that cannot take the lock cannot write the deferred statistics:
// the file is closed all the same, but the close does not report success.
TEST(TsWrite, DeferredStatisticsThatCannotBeLockedAtCloseAreReported) {
  TempDir dir;
  const std::string path = dir.Path("defer-lock.log");
  Writer w(path, 1, /*defer=*/true);
  ASSERT_EQ(w.Row(1, 0), 0u);
  {
    platform::ScopedFileFault fault(platform::FileCall::kLock, EIO);
    fault.schedule().FailNth(1);
    EXPECT_EQ(w.Close(), ZVTS_OTHER_FAILURE);
  }
  EXPECT_EQ(w.handle(), nullptr) << "the file is closed";
  EXPECT_EQ(DiskStatistics(path).looseItemCount, 0u);
}

// When the rewrite and the close both fail, the close's error comes first;
// the retry, which only frees the handle, still reports the lost statistics.
TEST(TsWrite, ARetriedCloseStillReportsStatisticsThatWereNotWritten) {
  TempDir dir;
  const std::string path = dir.Path("defer-close.log");
  Writer w(path, 1, /*defer=*/true);
  ASSERT_EQ(w.Row(1, 0), 0u);
  {
    platform::ScopedFileFault lock_fault(platform::FileCall::kLock, EIO);
    lock_fault.schedule().FailNth(1);
    platform::ScopedFileFault close_fault(platform::FileCall::kClose, EIO);
    close_fault.schedule().FailNth(1);
    EXPECT_EQ(w.Close(), platform::win_error::kIoDevice);
  }
  ASSERT_NE(w.handle(), nullptr) << "kept for the retry";
  EXPECT_EQ(w.Close(), ZVTS_OTHER_FAILURE);
  EXPECT_EQ(w.handle(), nullptr);
}

// A header whose section 2 is 12 bytes long moves section 3 to offset 70:
// the statistics are written there, with exactly their 110 bytes, and the
// interlock's slots lie there too.
TEST(TsWrite, StatisticsFollowSectionThreeWhereverSectionTwoEnds) {
  for (const bool interlock : {false, true}) {
    TempDir dir;
    const std::string path = dir.Path("short.log");
    std::vector<uint8_t> bytes;
    {
      TsGlobalCfg options = DefaultOptions();
      options.entiretyMode = 1;
      TsHeaderImage image;
      ASSERT_EQ(LayOutNewHeader({}, options, "short.log", 1, &image, &bytes), 0u);
      bytes.erase(bytes.begin() + 58 + 12, bytes.begin() + 58 + 18);
      PutU16(&bytes[56], 12);
      PutU32(&bytes[0], GetU32(&bytes[0]) - 6);
      platform::File file;
      ASSERT_EQ(platform::File::Open(path, platform::OpenDisposition::kOpenOrCreate,
                                     platform::ShareMode::kShareReadWrite, &file),
                0u);
      ASSERT_EQ(file.WriteAt(0, bytes.data(), bytes.size(), nullptr), 0u);
    }
    std::unique_ptr<ScopedTransCache> cache;
    if (interlock) cache = std::make_unique<ScopedTransCache>(dir.path().c_str());
    Writer w(path, 1);
    ASSERT_EQ(w.handle()->header->at.statistics, 70u);
    ASSERT_EQ(w.handle()->interlock != 0, interlock);
    Item item{};
    ASSERT_EQ(w.Row(1, 0, &item), 0u);
    ASSERT_EQ(w.Row(1, 0, &item), 0u);
    const std::vector<uint8_t> after = ReadFileBytes(path);
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + 70, bytes.begin())) << "sections 1 and 2 untouched";
    EXPECT_EQ(GetU16(&after[70]), 110u);
    EXPECT_EQ(GetU32(&after[70 + 2 + 34]), 2u) << "looseItemCount at L2 + 94";
    EXPECT_EQ(GetU64(&after[70 + 2 + 46]), item.offset) << "lastItemOffset at L2 + 106";
    EXPECT_TRUE(std::equal(after.begin() + 182, after.begin() + 182 + 28, bytes.begin() + 182))
        << "section 4 untouched";
  }
}

TEST(TsWrite, RecordsMustFitTheBufferAndTheFailureRecordCopiesNoMore) {
  TempDir dir;
  const std::string path = dir.Path("fit.log");
  Writer w(path, 1);
  std::vector<uint8_t> buffer(64, 0x5A);
  Item item{};
  ASSERT_EQ(zvTsSetItem(w.table(), 2, 1, nullptr, 0, 0, 20, buffer.data(), 64, &item), 0u);
  item.payloadLength = 1000;  // claims more than the buffer holds
  item.length = 1000;
  EXPECT_EQ(zvTsWrite(w.table(), &item), 102u);
  Item none{};
  EXPECT_EQ(zvTsWrite(w.table(), &none), 102u);
  EXPECT_EQ(zvTsWrite(nullptr, &item), 101u);
  EXPECT_EQ(w.Records().size(), 0u);

  const std::vector<uint8_t> log = ReadFileBytes(FailureLogPath(path));
  ByteReader reader(std::span<const uint8_t>(log).subspan(48));
  FailureRecord record;
  ASSERT_TRUE(DecodeFailureRecord(reader, &record));
  EXPECT_EQ(record.head.kind, 7);
  // Desc, path, class name, class id, then the head values and the payload
  // bytes the buffer holds (64 - 6), not the 1000 claimed.
  const size_t tableDesc = 4 + 1 + path.size() + 1 + 16 + 1 + 4;
  EXPECT_EQ(record.eventData.size(), tableDesc + 6 + 58);
}

TEST(TsWrite, PreparedRecordsAreAppendedUnchangedAndCountedEach) {
  TempDir dir;
  const std::string source = dir.Path("source.log");
  Writer from(source, 1);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(from.Row(1 + i, static_cast<uint8_t>(i)), 0u);
  std::vector<uint8_t> bytes = ReadFileBytes(source);
  bytes.erase(bytes.begin(), bytes.begin() + 11520);

  const std::string path = dir.Path("copy.log");
  Writer to(path, 1);
  Item item{};
  ASSERT_EQ(zvTsSetItem(nullptr, 0, 0, nullptr, 0, 0, static_cast<uint32_t>(bytes.size()), bytes.data(),
                        static_cast<uint32_t>(bytes.size()), &item),
            0u);
  ASSERT_EQ(zvTsWriteEx2(to.handle(), &item), 0u);
  EXPECT_EQ(item.offset, 11520u);
  const std::vector<uint8_t> copy = ReadFileBytes(path);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), copy.begin() + 11520));
  const StatisticsBody stats = DiskStatistics(path);
  EXPECT_EQ(stats.looseItemCount, 3u);
  EXPECT_EQ(stats.lastItemKind, 3u);
  EXPECT_EQ(stats.lastItemOffset, 11520u + 2 * (bytes.size() / 3));

  Item broken = item;
  broken.length = static_cast<uint32_t>(bytes.size() - 1);  // the last record is cut
  EXPECT_EQ(zvTsWriteEx2(to.handle(), &broken), 102u);
  broken.length = static_cast<uint32_t>(bytes.size() + 1);  // past the buffer
  EXPECT_EQ(zvTsWriteEx2(to.handle(), &broken), 102u);
  EXPECT_EQ(zvTsWriteEx2(nullptr, &item), 101u);
  EXPECT_EQ(ReadFileBytes(path).size(), copy.size());
}

TEST(TsWrite, HeaderStreamInitialisesAnEmptyFileWithFreshStatistics) {
  TempDir dir;
  const std::string source = dir.Path("source.log");
  {
    Writer from(source, 1);
    ASSERT_EQ(from.Row(1, 0), 0u);
  }
  std::vector<uint8_t> header = ReadFileBytes(source);
  header.resize(11520);
  TsHeaderStream stream{header.data(), static_cast<uint32_t>(header.size()), static_cast<uint32_t>(header.size())};

  const std::string path = dir.Path("fresh.log");
  uint32_t error = 0;
  TsGlobalCfg options = DefaultOptions();
  TsHandle* handle = zvTsOpen(path.c_str(), nullptr, &options, &error);
  ASSERT_NE(handle, nullptr);
  TsHeaderStream shortStream = stream;
  shortStream.length = 400;
  EXPECT_EQ(zvTsWriteHeaderStream(handle, 0, &shortStream), 105u);
  std::vector<uint8_t> junk(200, 3);
  TsHeaderStream junkStream{junk.data(), 200, 200};
  EXPECT_EQ(zvTsWriteHeaderStream(handle, 0, &junkStream), 171u);
  EXPECT_EQ(ReadFileBytes(path).size(), 0u) << "a refused stream never reaches the file";
  ASSERT_EQ(zvTsWriteHeaderStream(handle, 0, &stream), 0u);
  EXPECT_EQ(zvTsWriteHeaderStream(handle, 0, &stream), 100u) << "the file is no longer empty";
  const StatisticsBody stats = DiskStatistics(path);
  EXPECT_EQ(stats.looseItemCount, 0u);
  EXPECT_EQ(stats.lastItemOffset, 0u);
  // The handle now works on the file like one that opened it with a header.
  TableOptions tableOptions = testing::RowOnlyOptions(0x01);
  TableHandle* table = nullptr;
  ASSERT_EQ(zvTsOpenTable(handle, &tableOptions, &table), 0u);
  ASSERT_EQ(WriteRow(table, 1, {1, 2}), 0u);
  EXPECT_EQ(DiskStatistics(path).looseItemCount, 1u);
  zvTsCloseTable(&table);
  ASSERT_EQ(zvTsClose(&handle, &error), 0u);

  // A file of one byte refuses a stream.
  const std::string one = dir.Path("one.log");
  handle = zvTsOpen(one.c_str(), nullptr, &options, &error);
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(handle->file.WriteAt(0, "x", 1), 1);
  EXPECT_EQ(zvTsWriteHeaderStream(handle, 0, &stream), 100u);
  ASSERT_EQ(zvTsClose(&handle, &error), 0u);
}

TEST(TsWrite, HistoryValueWithAndWithoutAnInterlock) {
  TempDir dir;
  {
    const std::string path = dir.Path("h1.log");
    Writer w(path, 1);
    EXPECT_EQ(zvTsSetHistory(w.handle(), 1, 0), 102u);
    EXPECT_EQ(zvTsSetHistory(w.handle(), 2, 5), 102u);
    EXPECT_EQ(zvTsSetHistory(nullptr, 1, 5), 101u);
    EXPECT_EQ(zvTsSetHistory(w.handle(), 1, -2), 0u);
    EXPECT_EQ(DiskStatistics(path).history1, 0xFFFFFFFFFFFFFFFEull) << "sign-extended";
  }
  ScopedTransCache cache(dir.path().c_str());
  const std::string path = dir.Path("h2.log");
  Writer w(path, 3);
  ASSERT_NE(w.handle()->interlock, 0u);
  EXPECT_EQ(zvTsSetHistory(w.handle(), 1, 77), 0u);
  EXPECT_EQ(DiskStatistics(path).history1, 77u) << "slot 14 over history1";
}

// A failing system call returns its code, and everything appended before
// it is still there and counted.
TEST(TsWrite, FailingSystemCallsReturnTheirCodeAndLoseNothingWrittenBefore) {
  struct Case {
    const char* label;
    platform::FileCall kind;
    int error;
    uint64_t nth;       // which call of that kind fails (the first read is the generation word's)
    uint32_t expected;  // zvTsWrite's result
    bool appended;      // the failing write still appended its item
  } cases[] = {
      {"append write, disk full", platform::FileCall::kWrite, ENOSPC, 1, 112, false},
      {"statistics write", platform::FileCall::kWrite, EIO, 2, platform::win_error::FromErrno(EIO), true},
      {"statistics read", platform::FileCall::kRead, EIO, 2, platform::win_error::FromErrno(EIO), true},
      {"lock", platform::FileCall::kLock, EIO, 1, ZVTS_OTHER_FAILURE, false},
      {"size before the append", platform::FileCall::kStat, EIO, 1, platform::win_error::FromErrno(EIO), false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.Path("fault.log");
    Writer w(path, 1);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(w.Row(1, static_cast<uint8_t>(i)), 0u);
    const std::vector<uint8_t> before = ReadFileBytes(path);
    {
      platform::ScopedFileFault fault(c.kind, c.error);
      fault.schedule().FailNth(c.nth);
      EXPECT_EQ(w.Row(1, 9), c.expected) << c.label;
    }
    const std::vector<uint8_t> after = ReadFileBytes(path);
    ASSERT_GE(after.size(), before.size()) << c.label;
    EXPECT_TRUE(std::equal(before.begin() + 11520, before.end(), after.begin() + 11520)) << c.label;
    EXPECT_EQ(w.Records().size(), c.appended ? 4u : 3u) << c.label;
    // The next append succeeds and the counts are exact: nothing pending
    // was dropped and nothing counted twice.
    Item item{};
    ASSERT_EQ(w.Row(1, 10, &item), 0u) << c.label;
    const StatisticsBody stats = DiskStatistics(path);
    EXPECT_EQ(stats.looseItemCount, c.appended ? 5u : 4u) << c.label;
    EXPECT_EQ(stats.lastItemOffset, item.offset) << c.label;
    EXPECT_EQ(w.Records().size(), c.appended ? 5u : 4u) << c.label;
  }
}

}  // namespace
}  // namespace zv::trans
