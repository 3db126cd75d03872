// The failure log of each directory: naming, records, and what a failing
// write leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "format/byte_codec.h"
#include "format/format.h"
#include "format/path_names.h"
#include "log/failure_log.h"
#include "support/ts_fixture.h"
#include "zv/platform/file.h"
#include "zv/platform/sync.h"

namespace zv::trans {
namespace {

using testing::ReadFileBytes;
using testing::ScopedTransCache;
using testing::TempDir;

// Decodes the header, then records until the bytes run out. wellFormed becomes true only when the
// whole log was consumed, so callers must check it as well as the count: a failed decode still
// returns the records before it. An empty log has no header and is not well formed.
std::vector<FailureRecord> ParseLog(const std::vector<uint8_t>& log, bool* wellFormed) {
  *wellFormed = false;
  std::vector<FailureRecord> records;
  FailureLogHeader header;
  // The size test comes first because first(kSize) needs that many bytes. The length field leaves
  // out its own four bytes: 48 - 44 = 4.
  if (log.size() < FailureLogHeader::kSize || !Decode(std::span(log).first(FailureLogHeader::kSize), &header) ||
      header.length != 44 || header.magic != kTsMagic) {
    return records;
  }
  ByteReader reader{std::span<const uint8_t>(log).subspan(FailureLogHeader::kSize)};
  while (reader.remaining() > 0) {
    FailureRecord record;
    if (!DecodeFailureRecord(reader, &record)) return records;
    records.push_back(record);
  }
  *wellFormed = true;
  return records;
}

TEST(FailureLogPath, NamesAsATable) {
  struct Case {
    const char* concerned;
    const char* log;
  } cases[] = {
      {"/data/db1/orders.log", "/data/db1/db1.err"},
      {"C:\\data\\db1\\orders.log", "C:\\data\\db1\\db1.err"},
      {"/data\\db1/orders.log", "/data\\db1/db1.err"},
      {"orders.log", ".err"},
      {"/orders.log", "/.err"},
      {"db1/orders.log", "db1/.err"},
      {"/data/db1/", "/data/db1/db1.err"},
  };
  // The log is named after the directory between the last two separators, and either slash counts
  // as one. With fewer than two separators there is no such name, so "db1/orders.log" gives just
  // "db1/.err". A path ending in a separator has an empty file name and still names its directory.
  for (const Case& c : cases) EXPECT_EQ(FailureLogPath(c.concerned), c.log) << c.concerned;
}

// The handle's own path wins, then the path argument, then the database directory of the cache,
// and last the empty string.
TEST(FailureLogPath, ConcernedPathOrder) {
  TsHandle handle;
  handle.path = "/h/x/file.log";
  EXPECT_EQ(ConcernedPath(&handle, "/arg/y.log"), "/h/x/file.log");
  TsHandle pathless;
  EXPECT_EQ(ConcernedPath(&pathless, "/arg/y.log"), "/arg/y.log");
  EXPECT_EQ(ConcernedPath(nullptr, nullptr), "");
  // The database directory names its own failure log, given with or without
  // its trailing separator.
  for (const char* db : {"/data/db", "/data/db/"}) {
    // Scoped to one pass of the loop, so each spelling of the directory is tried with a cache of
    // its own.
    ScopedTransCache named(db);
    EXPECT_EQ(ConcernedPath(nullptr, nullptr), "/data/db/") << db;
    EXPECT_EQ(FailureLogPath(ConcernedPath(nullptr, nullptr)), "/data/db/db.err") << db;
  }
  ScopedTransCache cache("/data/db");
  cache->config.logShareMode = 1;
  EXPECT_EQ(ConcernedPath(nullptr, nullptr), "") << "only a cache of share mode 0 names one";
}

TEST(FailureLogEvent, FieldsAreEncodedInOrder) {
  TsHandle handle;
  handle.path = "/p/q.log";
  FailureEvent event(kEventOpenTable);
  // The 300 byte string is there to pass what a single length byte can hold; the short path covers
  // the other form.
  event.Desc(nullptr).Desc(&handle).String(nullptr).String(std::string(300, 's')).U8(9).U32(7).U64(8);
  const std::span<const uint8_t> data = event.data();
  std::vector<uint8_t> expected = {0, 0, 0, 0, 0};  // Desc(null): u32 0, empty string
  expected.insert(expected.end(), {0, 0, 0, 0, 8});  // a handle that is not open, then its path
  expected.insert(expected.end(), {'/', 'p', '/', 'q', '.', 'l', 'o', 'g'});
  expected.push_back(0);  // a null string
  // A long string has the marker 0xFF and then a little-endian u16 length: 0x012C is 300. The
  // eight byte path above needs only the one byte 8.
  expected.insert(expected.end(), {0xFF, 0x2C, 0x01});
  expected.insert(expected.end(), 300, 's');
  expected.insert(expected.end(), {9, 7, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.end()), expected);
  EXPECT_EQ(event.event(), kEventOpenTable);
}

class FailureLogTest : public ::testing::Test {
 protected:
  // The directory has to exist before anything is recorded, since recording does not create
  // missing directories.
  void SetUp() override {
    ASSERT_EQ(mkdir(dir_.Path("db1").c_str(), 0755), 0);
    concerned_ = dir_.Path("db1/orders.log");
    log_ = dir_.Path("db1/db1.err");
  }
  // The tag is the whole event data, so a new record takes 6 + 23 + 8 = 37 bytes. Code and tag
  // together tell failures apart: calling twice in a row with the same pair adds to the last
  // record instead of appending one.
  bool Record(uint32_t code, uint64_t tag) {
    FailureEvent event(kEventRead);
    event.U64(tag);
    return RecordFailure(event, code, concerned_);
  }
  TempDir dir_;
  std::string concerned_;
  std::string log_;
};

TEST_F(FailureLogTest, TwoFailuresAppendTwoRecordsAfterOneHeader) {
  ASSERT_TRUE(Record(171, 1));
  ASSERT_TRUE(Record(218, 2));
  const std::vector<uint8_t> log = ReadFileBytes(log_);
  bool wellFormed = false;
  const std::vector<FailureRecord> records = ParseLog(log, &wellFormed);
  ASSERT_TRUE(wellFormed);
  ASSERT_EQ(records.size(), 2u);
  // A 48 byte header and two records of 37 bytes make 122. A second header, or a message in either
  // record, would change the sum.
  EXPECT_EQ(log.size(), 48u + 2 * (6 + 23 + 8));
  FailureLogHeader header;
  ASSERT_TRUE(Decode(std::span(log).first(48), &header));
  EXPECT_EQ(NameOf(header.name), "db1.err");
  EXPECT_GT(header.created, 0u);
  EXPECT_EQ(records[0].head.entiretyType, 0);
  EXPECT_EQ(records[0].head.kind, kEventRead);
  EXPECT_EQ(records[0].fixed.errorCode, 171u);
  EXPECT_EQ(records[1].fixed.errorCode, 218u);
  EXPECT_EQ(records[0].fixed.processId, platform::CurrentProcessId());
  EXPECT_EQ(records[0].fixed.threadId, platform::CurrentThreadId());
  // Not a strict comparison, as both records may fall within the same tick.
  EXPECT_LE(records[0].fixed.ticks, records[1].fixed.ticks);
  EXPECT_EQ(GetU64(records[1].eventData.data()), 2u);
}

TEST_F(FailureLogTest, TouchCreatesTheLogWithItsHeaderOnce) {
  ASSERT_TRUE(TouchFailureLog(concerned_));
  EXPECT_EQ(ReadFileBytes(log_).size(), 48u);
  ASSERT_TRUE(TouchFailureLog(concerned_));
  EXPECT_EQ(ReadFileBytes(log_).size(), 48u);
}

TEST_F(FailureLogTest, NothingIsRecordedWithoutAPathOrADirectory) {
  FailureEvent event(kEventOpen);
  EXPECT_FALSE(RecordFailure(event, 3, ""));
  EXPECT_FALSE(RecordFailure(event, 3, dir_.Path("missing/dir/file.log")));
  EXPECT_FALSE(platform::PathExists(dir_.Path("missing")));
}

TEST_F(FailureLogTest, ATornHeaderIsReplaced) {
  {
    platform::File file;
    ASSERT_EQ(platform::File::Open(log_, platform::OpenDisposition::kOpenOrCreate,
                                   platform::ShareMode::kShareReadWrite, &file),
              0u);
    // The length is passed explicitly because the literal contains zero bytes. These six bytes
    // begin with a valid length of 44 but stop far short of the 48 byte header.
    ASSERT_EQ(file.WriteAt(0, "\x2c\0\0\0\x01\0", 6, nullptr), 0u);
  }
  ASSERT_TRUE(Record(5, 1));
  bool wellFormed = false;
  EXPECT_EQ(ParseLog(ReadFileBytes(log_), &wellFormed).size(), 1u);
  EXPECT_TRUE(wellFormed);
}

// Writes at most five bytes per call, so a record gets to the file only if its writer carries on
// after short writes.
ssize_t FiveBytePwrite(int fd, const void* buffer, size_t n, off_t offset) {
  return platform::SystemFileCalls().pwrite(fd, buffer, n < 5 ? n : 5, offset);
}

TEST_F(FailureLogTest, AWriteFailingPartWayLeavesEarlierRecordsReadable) {
  ASSERT_TRUE(Record(1, 1));
  ASSERT_TRUE(Record(2, 2));
  const uint64_t before = ReadFileBytes(log_).size();
  {
    platform::FileSystemCalls trickle = platform::SystemFileCalls();
    trickle.pwrite = FiveBytePwrite;
    platform::ScopedFileCalls scoped(trickle);
    platform::ScopedFileFault fault(platform::FileCall::kWrite, ENOSPC);
    fault.schedule().FailNth(3);  // two pieces of the record reach the file, then the disk is full
    EXPECT_FALSE(Record(3, 3));
    // A 37 byte record would need eight writes of five bytes. Exactly three calls show that the
    // writer gives up at the error and does not try again.
    EXPECT_EQ(fault.schedule().Calls(), 3u);
  }
  EXPECT_EQ(ReadFileBytes(log_).size(), before) << "the partial record is cut off";
  ASSERT_TRUE(Record(4, 4));
  bool wellFormed = false;
  const std::vector<FailureRecord> records = ParseLog(ReadFileBytes(log_), &wellFormed);
  ASSERT_TRUE(wellFormed);
  ASSERT_EQ(records.size(), 3u);
  // The record with code 4 directly follows the second one, with nothing of the failed record in
  // between.
  EXPECT_EQ(records[2].fixed.errorCode, 4u);
}

TEST_F(FailureLogTest, FailingSystemCallsDropTheRecordSilently) {
  ASSERT_TRUE(Record(1, 1));
  const std::vector<uint8_t> before = ReadFileBytes(log_);
  for (platform::FileCall kind : {platform::FileCall::kOpen, platform::FileCall::kLock, platform::FileCall::kStat,
                                  platform::FileCall::kRead, platform::FileCall::kWrite}) {
    // Lives for one pass, so a single kind of call fails at a time and the others work.
    platform::ScopedFileFault fault(kind, EIO);
    fault.schedule().FailNth(1);
    EXPECT_FALSE(Record(9, 9)) << static_cast<int>(kind);
  }
  EXPECT_EQ(ReadFileBytes(log_), before);
}

// The same failure again (event, code, the offset it names) is counted in
// the last record; another one, or one after a record of another failure,
// is a record of its own.
TEST_F(FailureLogTest, RepeatsOfOneFailureAreCountedInOneRecord) {
  // The first call creates the record and the other 49 are counted in it, so its message includes
  // the first: "50 times".
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(Record(218, 7));
  ASSERT_TRUE(Record(218, 8));
  ASSERT_TRUE(Record(218, 8));
  ASSERT_TRUE(Record(171, 8));
  // Same code and tag as the first record, but only the last record is compared, and that one now
  // holds code 171.
  ASSERT_TRUE(Record(218, 7));
  bool wellFormed = false;
  const std::vector<uint8_t> log = ReadFileBytes(log_);  // the records point into it
  const std::vector<FailureRecord> records = ParseLog(log, &wellFormed);
  ASSERT_TRUE(wellFormed);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].message, "50 times");
  EXPECT_EQ(GetU64(records[0].eventData.data()), 7u);
  EXPECT_EQ(records[1].message, "2 times");
  EXPECT_EQ(records[2].message, "");
  EXPECT_EQ(records[2].fixed.errorCode, 171u);
  EXPECT_EQ(records[3].message, "") << "a repeat after another failure starts a record of its own";
}

// The log stops growing at its limit: records that would pass it are
// dropped, those before it stay whole.
TEST_F(FailureLogTest, TheLogStaysUnderItsLimit) {
  SetFailureLogLimit(4096);
  int written = 0;
  // Each tag is new, so no call is folded into an earlier record, and written equals the number of
  // records in the file.
  for (uint64_t tag = 0; tag < 1000; ++tag) written += Record(218, tag) ? 1 : 0;
  // Zero brings back the default. The limit is not part of the fixture, so without this it would
  // still hold for tests that run later.
  SetFailureLogLimit(0);
  EXPECT_EQ(FailureLogLimit(), kDefaultFailureLogLimit);
  const std::vector<uint8_t> log = ReadFileBytes(log_);
  EXPECT_LE(log.size(), 4096u);
  bool wellFormed = false;
  EXPECT_EQ(ParseLog(log, &wellFormed).size(), static_cast<size_t>(written));
  EXPECT_TRUE(wellFormed);
  // 4048 / 37 rounds down to 109 records, which end at byte 4081; one more would reach 4118.
  EXPECT_EQ(written, (4096 - 48) / (6 + 23 + 8));
}

// A relative path names its log after the directory it lies in, as the
// absolute path gives it.
TEST_F(FailureLogTest, ARelativePathNamesTheLogAfterItsDirectory) {
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  ASSERT_EQ(chdir(dir_.Path("db1").c_str()), 0);
  FailureEvent event(kEventRead);
  // The result is kept and checked only after the working directory is restored, so a failure here
  // cannot leave later tests in the wrong directory.
  const bool recorded = RecordFailure(event, 218, "orders.log");
  ASSERT_EQ(chdir(before), 0);
  EXPECT_TRUE(recorded);
  EXPECT_TRUE(platform::PathExists(log_));
  EXPECT_FALSE(platform::PathExists(dir_.Path("db1/.err")));
}

}  // namespace
}  // namespace zv::trans
