// Snapshots and truncation against a model: the items of a file, read
// through the snapshot cursors and then by walking the loose records by
// hand, must equal the records written, byte for byte, after any build,
// any truncation, any failed file call and any killed rewrite.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "file/ts_handle.h"
#include "format/byte_codec.h"
#include "lock/rewrite_journal.h"
#include "rewrite/snapshot_build.h"
#include "support/ts_fixture.h"
#include "zv/platform/file.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

using testing::DefaultOptions;
using testing::ReadFileBytes;
using testing::TempDir;
using Record = std::vector<uint8_t>;

// A record of kind 1 with a trailer (entirety type 1), its payload `n`
// bytes, compressible or not.
Record MakeRecord(std::mt19937& random, uint32_t n, bool compressible) {
  // Six header bytes, the payload and six trailer bytes, so even an empty payload gives a 12-byte
  // record; n = 40 gives 52.
  Record r(6 + n + 6);
  PutU32(r.data(), n);
  r[4] = 1;
  r[5] = 1;
  // The compressible payload is made of runs of 64 equal bytes: n = 300 holds the values 0 to 4,
  // the last run being shorter. The other payload takes one random byte per position.
  for (uint32_t i = 0; i < n; ++i) r[6 + i] = compressible ? static_cast<uint8_t>(i / 64) : static_cast<uint8_t>(random());
  // The trailer repeats the header, length included, so it must be copied after the length, kind
  // and entirety bytes are set.
  std::memcpy(&r[6 + n], r.data(), 6);
  return r;
}

// The same seed gives the same records within one build. The two random() draws are arguments of
// one call, and C++ leaves their order open, so tests compare with the returned vector and not
// with fixed bytes.
std::vector<Record> RandomRecords(uint32_t seed, size_t count) {
  std::mt19937 random(seed);
  std::vector<Record> records;
  constexpr uint32_t kSizes[] = {0, 1, 40, 300, 2000, 5000, 9000};
  for (size_t i = 0; i < count; ++i) {
    records.push_back(MakeRecord(random, kSizes[random() % std::size(kSizes)], random() % 2 == 0));
  }
  return records;
}

// Owns one open handle for the length of a scope. Tests use that scope to decide when the file is
// closed, for example before its bytes are taken as a fixture or before a fork.
class File {
 public:
  explicit File(const std::string& path) {
    TsGlobalCfg options = DefaultOptions();
    // Must agree with MakeRecord, which writes entirety type 1 and a six-byte trailer; the readers
    // below count on that trailer when they step from record to record.
    options.entiretyMode = 1;
    SchemaList none{};
    uint32_t error = 0;
    // The error code is dropped here; a failed open shows only as a null get().
    handle_ = zvTsOpen(path.c_str(), &none, &options, &error);
  }
  ~File() {
    uint32_t error = 0;
    if (handle_ != nullptr) zvTsClose(&handle_, &error);
  }
  TsHandle* get() const { return handle_; }

  void Append(const std::vector<Record>& records) {
    // Each record is copied, so the write gets a mutable buffer of its own and the model that is
    // compared later cannot change.
    for (Record r : records) {
      Item item{};
      item.buffer = r.data();
      item.bufferSize = static_cast<uint32_t>(r.size());
      item.length = static_cast<uint32_t>(r.size());
      // A failed ASSERT returns from Append only, not from the calling test, which carries on with
      // the records written so far.
      ASSERT_EQ(zvTsWriteEx2(handle_, &item), 0u);
    }
  }

 private:
  TsHandle* handle_ = nullptr;
};

// Every item of the file: the cursor items of each snapshot, then the loose
// records walked by hand over the file's bytes. *firstLoose is where they
// begin.
std::vector<Record> ReadAllItems(TsHandle* handle, const std::string& path, uint32_t* snapshots,
                                 uint64_t* firstLoose) {
  std::vector<Record> items;
  SnapshotPosition position{};
  // With no snapshot in the file the loose records start right at the data start; each snapshot
  // found moves this past its own end.
  uint64_t loose = handle->header->DataStart();
  *snapshots = 0;
  // Any nonzero code ends the walk, not just the end of the snapshots. An early error therefore
  // shows up as a difference from the model rather than here.
  for (uint32_t rc = zvTsReadFirstSnapshot(handle, &position); rc == 0; rc = zvTsReadNextSnapshot(handle, &position)) {
    ++*snapshots;
    SnapshotCursor* cursor = zvSnapshotAllocCursor(handle, &position, nullptr);
    EXPECT_NE(cursor, nullptr);
    ItemBuffer buffer{};
    uint32_t inSnapshot = 0;
    for (uint32_t read = zvSnapshotReadFirst(cursor, &buffer); read == 0; read = zvSnapshotReadNext(cursor, &buffer)) {
      // Widened to 64 bits before the additions, so a huge payload length cannot wrap to a small
      // record.
      const uint64_t length = 6 + uint64_t{buffer.payloadLength} + 6;
      // The bytes are copied out before the cursor moves on and is freed.
      items.emplace_back(buffer.record, buffer.record + length);
      ++inSnapshot;
    }
    EXPECT_EQ(inSnapshot, position.header.itemCount);
    zvSnapshotFreeCursor(&cursor);
    EXPECT_EQ(cursor, nullptr);
    // A snapshot takes a 64-byte header and then its payload: at offset 1000 with a payload of
    // 500, the next item begins at 1564.
    loose = position.offset + 64 + position.header.payloadLength;
  }
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  *firstLoose = loose;
  for (uint64_t at = loose; at < bytes.size();) {
    const uint64_t length = 6 + uint64_t{GetU32(&bytes[at])} + 6;
    EXPECT_LE(at + length, bytes.size());
    // EXPECT_LE records the failure but does not stop, so this break is what keeps the copy below
    // from running past the end of the bytes.
    if (at + length > bytes.size()) break;
    items.emplace_back(bytes.begin() + static_cast<ptrdiff_t>(at), bytes.begin() + static_cast<ptrdiff_t>(at + length));
    at += length;
  }
  return items;
}

// Offsets of the records from `from` to the end of the file, found by their length fields alone. A
// record at 1000 with a payload of 40 puts the next at 1052. `from` must be a record boundary,
// such as firstLoose from ReadAllItems.
std::vector<uint64_t> LooseOffsets(const std::string& path, uint64_t from) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  std::vector<uint64_t> offsets;
  for (uint64_t at = from; at + 6 <= bytes.size(); at += 6 + uint64_t{GetU32(&bytes[at])} + 6) offsets.push_back(at);
  return offsets;
}

struct DiskStatistics {
  uint32_t snapshotCount, looseItemCount, lastItemKind;
  uint64_t lastItemOffset;
};

// Reads the header fields from the file itself, so the tests see what reached the disk and not
// what a handle holds in memory. The initialisers follow the order of the struct, not of the file,
// where the offset at 124 comes before the kind at 132.
DiskStatistics StatisticsOf(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  return DiskStatistics{GetU32(&bytes[108]), GetU32(&bytes[112]), GetU32(&bytes[132]), GetU64(&bytes[124])};
}

// path_ is built from dir_, so dir_ has to stay declared first.
class SnapshotTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string path_ = dir_.Path("items.log");
};

// ---- Builds against the model ----------------------------------------------

TEST_F(SnapshotTest, EveryCountAndPageShapeKeepsEveryItemInOrder) {
  const std::vector<Record> model = RandomRecords(7, 12);
  const int32_t n = static_cast<int32_t>(model.size());
  for (const bool compress : {true, false}) {
    // With n = 12 these are everything (-1), one, two, all but one, exactly all, and 17, which is
    // more than there is.
    for (const int32_t count : {-1, 1, 2, n - 1, n, n + 5}) {
      SCOPED_TRACE(::testing::Message() << "count " << count << (compress ? " compressed" : " raw"));
      // The File of the previous round is already closed here, so each round starts from a new,
      // empty file.
      std::remove(path_.c_str());
      File file(path_);
      ASSERT_NE(file.get(), nullptr);
      file.Append(model);
      const SnapshotOptions options{0, compress ? 1u : 0u, 4096, "first"};
      ::SnapshotHeader header{};
      ASSERT_EQ(zvTsBuildSnapshot(file.get(), &options, 0, count, &header), 0u);
      // The model of the count rule: -1 and 17 both take all 12 items, while 11 takes 11 and
      // leaves one loose.
      const uint32_t taken = count < 0 || count > n ? static_cast<uint32_t>(n) : static_cast<uint32_t>(count);
      EXPECT_EQ(header.itemCount, taken);
      EXPECT_EQ(header.sequenceNumber, 1u);
      EXPECT_STREQ(static_cast<const char*>(header.name), "first");
      uint32_t snapshots = 0;
      uint64_t firstLoose = 0;
      EXPECT_EQ(ReadAllItems(file.get(), path_, &snapshots, &firstLoose), model);
      EXPECT_EQ(snapshots, 1u);
      const DiskStatistics stats = StatisticsOf(path_);
      EXPECT_EQ(stats.snapshotCount, 1u);
      // The subtraction is unsigned; it cannot wrap because taken is at most n.
      EXPECT_EQ(stats.looseItemCount, n - taken);
      const std::vector<uint64_t> loose = LooseOffsets(path_, firstLoose);
      EXPECT_EQ(loose.size(), n - taken);
      EXPECT_EQ(stats.lastItemOffset, loose.empty() ? 0 : loose.back());
      // The file must end exactly after the loose records, so bytes left behind by the rewrite
      // would fail here even if the items read back correctly.
      uint64_t expectedSize = firstLoose;
      for (size_t i = taken; i < model.size(); ++i) expectedSize += model[i].size();
      EXPECT_EQ(ReadFileBytes(path_).size(), expectedSize);
      // The first page holds exactly the first item; a count-1 build only it.
      if (count == 1) {
        EXPECT_EQ(header.pageCount, 1u);
      }
      if (count == -1) {
        EXPECT_GE(header.pageCount, 3u);
      }
    }
  }
}

// The records a build leaves loose are counted from their bytes as they
// are moved, one 1 MiB chunk at a time: a head cut by a chunk's end, one
// starting just at a chunk, a record ending just at one and a schema item
// are all counted as a walk over the file counts them.
TEST_F(SnapshotTest, ARestOfSeveralChunksIsCountedAsTheFileHoldsIt) {
  constexpr uint64_t kChunk = 1 << 20;
  std::mt19937 random(3);
  std::vector<Record> model;
  model.push_back(MakeRecord(random, 100, true));  // folded by a count-1 build
  const auto sized = [&](uint64_t length) { return MakeRecord(random, static_cast<uint32_t>(length - 12), false); };
  model.push_back(sized(kChunk - 3));  // the next head is cut by the first chunk's end
  model.push_back(sized(300));
  model.push_back(sized(kChunk - 300 + 3));  // the next one starts just at the third chunk
  Record schemaItem = sized(200);
  schemaItem[5] = schemaItem[200 - 1] = 26;
  model.push_back(schemaItem);
  model.push_back(sized(kChunk - 200));  // ends just at the fourth chunk
  model.push_back(sized(50));
  File file(path_);
  ASSERT_NE(file.get(), nullptr);
  file.Append(model);
  const SnapshotOptions options{0, 0, 4096, "chunks"};
  ::SnapshotHeader header{};
  ASSERT_EQ(zvTsBuildSnapshot(file.get(), &options, 0, 1, &header), 0u);
  uint32_t snapshots = 0;
  uint64_t firstLoose = 0;
  EXPECT_EQ(ReadAllItems(file.get(), path_, &snapshots, &firstLoose), model);
  const std::vector<uint64_t> loose = LooseOffsets(path_, firstLoose);
  ASSERT_EQ(loose.size(), model.size() - 1);
  const DiskStatistics stats = StatisticsOf(path_);
  EXPECT_EQ(stats.looseItemCount, model.size() - 1);
  EXPECT_EQ(stats.lastItemOffset, loose.back());
  EXPECT_EQ(stats.lastItemKind, 1u);
  const std::vector<uint8_t> bytes = ReadFileBytes(path_);
  EXPECT_EQ(GetU64(&bytes[164]), loose[3]) << "the last schema item";
}

TEST_F(SnapshotTest, RepeatedBuildsAppendSnapshotsInSequence) {
  // Four of the first six records are folded and two stay loose. The second build then takes those
  // two and the five new ones, so its snapshot begins with records older than the second append.
  const std::vector<Record> first = RandomRecords(11, 6);
  const std::vector<Record> second = RandomRecords(12, 5);
  File file(path_);
  file.Append(first);
  ::SnapshotHeader header{};
  ASSERT_EQ(zvTsBuildSnapshot(file.get(), nullptr, 0, 4, &header), 0u);
  file.Append(second);
  ASSERT_EQ(zvTsBuildSnapshot(file.get(), nullptr, 0, -1, &header), 0u);
  EXPECT_EQ(header.sequenceNumber, 2u);
  EXPECT_EQ(zvTsBuildSnapshot(file.get(), nullptr, 0, -1, &header), ZVTS_NOT_FOUND) << "nothing left to fold";
  std::vector<Record> model = first;
  model.insert(model.end(), second.begin(), second.end());
  uint32_t snapshots = 0;
  uint64_t firstLoose = 0;
  EXPECT_EQ(ReadAllItems(file.get(), path_, &snapshots, &firstLoose), model);
  EXPECT_EQ(snapshots, 2u);
  SnapshotPosition position{};
  ASSERT_EQ(zvTsReadSnapshotBySeqNo(file.get(), 2, &position), 0u);
  EXPECT_EQ(position.header.sequenceNumber, 2u);
  // The checks below keep using position after this miss, so the failed lookup must leave it on
  // the second snapshot.
  EXPECT_EQ(zvTsReadSnapshotBySeqNo(file.get(), 3, &position), ZVTS_NOT_FOUND);
  ItemContent content{};
  ASSERT_EQ(zvTsGetSnapshotContent(&position, &content), 0u);
  EXPECT_EQ(content.id, position.offset);
  EXPECT_EQ(content.counter1, position.header.itemCount);
  EXPECT_EQ(content.fieldCount, position.header.pageCount);
  EXPECT_EQ(content.directoryName, nullptr) << "no name, no copy";
  zvTsFreeItemContent(&content);
  // The last record of the snapshot through ReadLast.
  SnapshotCursor* cursor = zvSnapshotAllocCursor(file.get(), &position, nullptr);
  ItemBuffer buffer{};
  // ReadLast is the first read on this cursor, so it must find the last record without a walk from
  // the front; the ReadNext after it finds nothing more.
  ASSERT_EQ(zvSnapshotReadLast(cursor, &buffer), 0u);
  EXPECT_EQ(Record(buffer.record, buffer.record + buffer.payloadLength + 12), second.back());
  EXPECT_EQ(zvSnapshotReadNext(cursor, &buffer), ZVTS_NOT_FOUND);
  zvSnapshotFreeCursor(&cursor);
}

TEST_F(SnapshotTest, ArgumentsAreChecked) {
  File file(path_);
  ::SnapshotHeader header{};
  EXPECT_EQ(zvTsBuildSnapshot(file.get(), nullptr, 0, 0, &header), ZVTS_INVALID_ARGUMENT);
  // The file is still empty, yet the answer is an argument error and not ZVTS_NOT_FOUND: arguments
  // are checked before items are looked for.
  EXPECT_EQ(zvTsBuildSnapshot(file.get(), nullptr, 5, 1, &header), ZVTS_INVALID_ARGUMENT);
  EXPECT_EQ(zvTsBuildSnapshot(file.get(), nullptr, 0, 1, nullptr), ZVTS_INVALID_ARGUMENT);
  EXPECT_EQ(zvTsBuildSnapshot(nullptr, nullptr, 0, 1, &header), ZVTS_NO_HANDLE);
  EXPECT_EQ(zvTsBuildSnapshot(file.get(), nullptr, 0, 1, &header), ZVTS_NOT_FOUND) << "no items";
  SnapshotPosition position{};
  EXPECT_EQ(zvTsReadFirstSnapshot(file.get(), &position), ZVTS_NOT_FOUND);
  // Starts at 7 so that the 0 expected below proves the call set it even though it found nothing.
  uint32_t removed = 7;
  EXPECT_EQ(zvTsTruncate(file.get(), 0, &removed), ZVTS_NOT_FOUND);
  EXPECT_EQ(removed, 0u);
  EXPECT_EQ(zvTsTruncate(file.get(), 0, nullptr), ZVTS_INVALID_ARGUMENT);
}

// ---- Damaged pages ---------------------------------------------------------

TEST_F(SnapshotTest, DamagedPagesAreRefusedWithTheirCodes) {
  const std::vector<Record> model = RandomRecords(21, 5);
  File file(path_);
  file.Append(model);
  ::SnapshotHeader header{};
  const SnapshotOptions options{0, 1, 4096, nullptr};
  ASSERT_EQ(zvTsBuildSnapshot(file.get(), &options, 0, -1, &header), 0u);
  SnapshotPosition position{};
  ASSERT_EQ(zvTsReadFirstSnapshot(file.get(), &position), 0u);
  const uint64_t firstPage = position.offset + 64;
  // A page is a 16-byte header, whose first four bytes are the stored length, and then the stored
  // bytes. A first page storing 52 bytes puts the second 68 bytes further on.
  const uint64_t secondPage = firstPage + 16 + GetU32(&ReadFileBytes(path_)[firstPage]);
  const std::vector<uint8_t> original = ReadFileBytes(path_);
  ASSERT_EQ(GetU32(&original[secondPage + 8]) & 1, 1u) << "the middle page is compressed";
  // One case overwrites four bytes at `at` with `value`. In the first, the whole snapshot's
  // payload length is given to the second page alone, which starts after the first and so must run
  // past the end.
  struct Case {
    const char* label;
    uint64_t at;
    uint32_t value;
    uint32_t expected;
  } cases[] = {
      {"stored length past the snapshot", secondPage, header.payloadLength, ZVTS_TRUNCATED_RECORD},
      {"raw length beyond any expansion", secondPage + 16 + 8, 0x7FFFFFFF, ZVTS_DECOMPRESSION_FAILED},
      {"raw length one byte short", secondPage + 16 + 8, GetU32(&original[secondPage + 16 + 8]) - 1,
       ZVTS_DECOMPRESSION_FAILED},
      {"compressed bytes damaged", secondPage + 16 + 16, 0xFFFFFFFF, ZVTS_DECOMPRESSION_FAILED},
  };
  // A second, shared opening of the file, because the handle under test stays open while its bytes
  // are changed.
  platform::File raw;
  ASSERT_EQ(platform::File::Open(path_, platform::OpenDisposition::kOpenExisting, platform::ShareMode::kShareReadWrite,
                                 &raw),
            0u);
  for (const Case& c : cases) {
    uint8_t value[4];
    PutU32(value, c.value);
    ASSERT_EQ(raw.WriteAt(c.at, value, sizeof value, nullptr), 0u);
    // A new cursor per case, so no page read in an earlier case can hide the damage.
    SnapshotCursor* cursor = zvSnapshotAllocCursor(file.get(), &position, nullptr);
    ItemBuffer buffer{};
    // The first page is intact and holds just the first item. The first read therefore succeeds,
    // and the next one has to load the damaged page.
    ASSERT_EQ(zvSnapshotReadFirst(cursor, &buffer), 0u) << c.label;
    EXPECT_EQ(zvSnapshotReadNext(cursor, &buffer), c.expected) << c.label;
    zvSnapshotFreeCursor(&cursor);
    // Puts the whole file back, so each case has only its own damage. The length never changed, so
    // no truncation is needed.
    ASSERT_EQ(raw.WriteAt(0, original.data(), original.size(), nullptr), 0u);
  }
}

// ---- Truncation -------------------------------------------------------------

TEST_F(SnapshotTest, TruncationAtEachLooseItem) {
  const std::vector<Record> model = RandomRecords(31, 8);
  {
    File file(path_);
    file.Append(model);
    ::SnapshotHeader header{};
    ASSERT_EQ(zvTsBuildSnapshot(file.get(), nullptr, 0, 2, &header), 0u);
  }
  // Taken after the handle is closed, so every round below can start from the same finished file:
  // two items in a snapshot and six loose.
  const std::vector<uint8_t> fixture = ReadFileBytes(path_);
  uint32_t snapshots = 0;
  uint64_t firstLoose = 0;
  std::vector<uint64_t> loose;
  {
    File file(path_);
    ReadAllItems(file.get(), path_, &snapshots, &firstLoose);
    loose = LooseOffsets(path_, firstLoose);
    SnapshotPosition position{};
    ASSERT_EQ(zvTsReadFirstSnapshot(file.get(), &position), 0u);
    uint32_t removed = 0;
    EXPECT_EQ(zvTsTruncate(file.get(), position.offset + 64, &removed), ZVTS_INVALID_ARGUMENT) << "inside a snapshot";
    EXPECT_EQ(zvTsTruncate(file.get(), loose[1] + 3, &removed), ZVTS_INVALID_ARGUMENT) << "inside an item";
  }
  ASSERT_EQ(loose.size(), 6u);
  // One round more than there are loose items; the extra one passes id 0.
  for (size_t i = 0; i <= loose.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "cut at loose item " << i);
    {
      platform::File raw;
      ASSERT_EQ(platform::File::Open(path_, platform::OpenDisposition::kOpenOrCreate,
                                     platform::ShareMode::kShareReadWrite, &raw),
                0u);
      // Emptied first, so the file is the fixture exactly, whatever length the last round left.
      ASSERT_EQ(raw.Truncate(0), 0u);
      ASSERT_EQ(raw.WriteAt(0, fixture.data(), fixture.size(), nullptr), 0u);
    }
    File file(path_);
    uint32_t removed = 0;
    const uint64_t id = i == loose.size() ? 0 : loose[i];
    if (i == loose.size()) {
      ASSERT_EQ(zvTsTruncate(file.get(), id, &removed), 0u) << "0 is the first loose item";
      EXPECT_EQ(removed, loose.size());
      EXPECT_EQ(ReadFileBytes(path_).size(), loose[0]);
      continue;
    }
    ASSERT_EQ(zvTsTruncate(file.get(), id, &removed), 0u);
    // A cut removes the named item and all after it: at i = 2 four of the six go, two stay, and
    // the last item is loose[1].
    EXPECT_EQ(removed, loose.size() - i);
    const DiskStatistics stats = StatisticsOf(path_);
    EXPECT_EQ(stats.looseItemCount, i);
    EXPECT_EQ(stats.lastItemKind, 256u);
    EXPECT_EQ(stats.snapshotCount, 1u);
    EXPECT_EQ(stats.lastItemOffset, i == 0 ? 0 : loose[i - 1]);
    EXPECT_EQ(ReadFileBytes(path_).size(), loose[i]);
    // The two items in the snapshot are out of the truncation's reach, so they head the expected
    // list at every cut.
    const std::vector<Record> expected(model.begin(), model.begin() + static_cast<ptrdiff_t>(2 + i));
    EXPECT_EQ(ReadAllItems(file.get(), path_, &snapshots, &firstLoose), expected);
  }
}

// ---- Failures and kills in the middle of a rewrite -------------------------

// A failure injected at each file call of a build or a truncation:
// whatever the call reports, the items read afterwards (through a fresh
// handle, whose lock repairs what the call left) are the model's (for a
// truncation: all of them, or the kept ones, and the kept ones when it
// succeeded), and no journal is left.
TEST_F(SnapshotTest, AFailureAtEachFileCallOfARewriteLosesNothing) {
  const std::vector<Record> model = RandomRecords(41, 7);
  const std::vector<Record> kept(model.begin(), model.begin() + 2);
  const std::string journal = path_ + ".jrn";
  for (const bool truncate : {false, true}) {
    int failures = 0;
    for (uint64_t nth = 1; nth < 400; ++nth) {
      SCOPED_TRACE(::testing::Message() << (truncate ? "truncation" : "build") << ", failure at call " << nth);
      std::remove(path_.c_str());
      uint32_t rc = 0;
      {
        File file(path_);
        file.Append(model);
        const uint64_t cut = file.get()->header->DataStart() + model[0].size() + model[1].size();
        ::SnapshotHeader header{};
        uint32_t removed = 0;
        uint64_t calls = 0;
        {
          platform::ScopedFileFault fault(platform::FileCall::kAny, EIO);
          fault.schedule().FailNth(nth);
          rc = truncate ? zvTsTruncate(file.get(), cut, &removed) : zvTsBuildSnapshot(file.get(), nullptr, 0, -1, &header);
          calls = fault.schedule().Calls();
        }
        if (rc == 0 && calls < nth) break;  // every call of the rewrite was tried
        failures += rc != 0;
      }
      File file(path_);
      uint32_t snapshots = 0;
      uint64_t firstLoose = 0;
      const std::vector<Record> items = ReadAllItems(file.get(), path_, &snapshots, &firstLoose);
      if (!truncate) {
        EXPECT_EQ(items, model);
      } else if (rc == 0) {
        EXPECT_EQ(items, kept);
      } else {
        EXPECT_TRUE(items == model || items == kept);
      }
      // No journal waits to be applied: it was removed, or, where its removal
      // failed, marked finished ("DONE" at byte 12 of its head).
      const std::vector<uint8_t> left = ReadFileBytes(journal);
      EXPECT_TRUE(left.empty() || (left.size() >= 16 && std::string(left.begin() + 12, left.begin() + 16) == "DONE"));
      EXPECT_EQ(StatisticsOf(path_).looseItemCount, LooseOffsets(path_, firstLoose).size());
    }
    EXPECT_GT(failures, 5);
  }
}

// Runs at the steps of a rewrite and kills the process at the one named in the environment.
// SIGKILL cannot be caught, so no destructor or cleanup runs.
void KillAtStep(int step) {
  if (const char* at = std::getenv("ZV_TEST_KILL_STEP"); at != nullptr && std::atoi(at) == step) raise(SIGKILL);
}

// A build or a truncation SIGKILLed at each of its steps; then another
// process appends (its lock repairs the file first) and every item is there
// exactly once.
TEST_F(SnapshotTest, ARewriteKilledAtEachStepIsRepairedByTheNextLockTaker) {
  const std::vector<Record> model = RandomRecords(51, 6);
  const std::vector<Record> later = RandomRecords(52, 2);
  constexpr int kSteps[] = {0, 1, 2, 3, 4, 1000, 1001};
  for (const bool truncate : {false, true}) {
    for (const int step : kSteps) {
      SCOPED_TRACE(::testing::Message() << (truncate ? "truncation" : "build") << " killed at step " << step);
      std::remove(path_.c_str());
      {
        File file(path_);
        file.Append(model);
      }
      // The parent's handle is closed by now, so the child inherits no open one. The variable and
      // the hook are set in the child alone and do not affect the parent's own rewrites.
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        setenv("ZV_TEST_KILL_STEP", std::to_string(step).c_str(), 1);
        SetRewriteStepHook(KillAtStep);
        File file(path_);
        ::SnapshotHeader header{};
        uint32_t removed = 0;
        const uint64_t first = file.get()->header->DataStart();
        // The truncation starts at the second record, so a finished one leaves just model[0].
        const uint32_t rc = truncate ? zvTsTruncate(file.get(), first + model[0].size(), &removed)
                                     : zvTsBuildSnapshot(file.get(), nullptr, 0, -1, &header);
        // _exit skips destructors and the test framework's own shutdown, which belong to the
        // parent.
        _exit(rc == 0 ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      // A step that this kind of rewrite does not reach leaves the child to finish normally, and
      // then the full result is expected.
      const bool killed = WIFSIGNALED(status);
      File file(path_);
      file.Append(later);
      std::vector<Record> expected = model;
      // A truncation killed once its journal was complete is finished.
      if (truncate && (step >= 1 || !killed)) expected.resize(1);
      expected.insert(expected.end(), later.begin(), later.end());
      uint32_t snapshots = 0;
      uint64_t firstLoose = 0;
      EXPECT_EQ(ReadAllItems(file.get(), path_, &snapshots, &firstLoose), expected);
      // A journal whose rewrite never began stays until the next rewrite
      // replaces it; it is never applied.
      if (step != 0) {
        EXPECT_FALSE(platform::PathExists(path_ + ".jrn"));
      }
      const DiskStatistics stats = StatisticsOf(path_);
      // The count in the header must match the records actually found, so a repair that restored
      // the items but not the statistics would fail here.
      EXPECT_EQ(stats.looseItemCount, LooseOffsets(path_, firstLoose).size());
    }
  }
}

// A build SIGKILLed after its first page: the file half rewritten, the
// generation word odd, the journal complete. Returns the file's bytes as
// the build found them.
std::vector<uint8_t> KillABuildAfterItsFirstPage(const std::string& path, const std::vector<Record>& model) {
  std::remove(path.c_str());
  {
    File file(path);
    file.Append(model);
  }
  const std::vector<uint8_t> before = ReadFileBytes(path);
  const pid_t child = fork();
  if (child == 0) {
    setenv("ZV_TEST_KILL_STEP", "3", 1);
    SetRewriteStepHook(KillAtStep);
    File file(path);
    ::SnapshotHeader header{};
    zvTsBuildSnapshot(file.get(), nullptr, 0, -1, &header);
    _exit(1);
  }
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  return before;
}

// The generation word of a file with the usual section lengths.
constexpr uint64_t kGenerationAt = 172;

uint64_t GenerationOf(const std::string& path) { return GetU64(&ReadFileBytes(path)[kGenerationAt]); }

void SetGeneration(const std::string& path, uint64_t generation) {
  platform::File file;
  ASSERT_EQ(platform::File::Open(path, platform::OpenDisposition::kOpenExisting, platform::ShareMode::kShareReadWrite,
                                 &file),
            0u);
  uint8_t bytes[8];
  PutU64(bytes, generation);
  ASSERT_EQ(file.WriteAt(kGenerationAt, bytes, sizeof bytes, nullptr), 0u);
}

void FlipByte(const std::string& path, uint64_t at) {
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  platform::File file;
  ASSERT_EQ(platform::File::Open(path, platform::OpenDisposition::kOpenExisting, platform::ShareMode::kShareReadWrite,
                                 &file),
            0u);
  const uint8_t flipped = bytes[at] ^ 0x5A;
  ASSERT_EQ(file.WriteAt(at, &flipped, 1, nullptr), 0u);
}

// A journal whose checksum fails is reported, never applied: every
// lock-taker fails with 171 and the file keeps its bytes; mended, the
// journal rolls the build back.
TEST_F(SnapshotTest, AJournalWhoseChecksumFailsIsNeverApplied) {
  const std::vector<Record> model = RandomRecords(61, 6);
  const std::vector<uint8_t> before = KillABuildAfterItsFirstPage(path_, model);
  const std::string journal = path_ + ".jrn";
  ASSERT_TRUE(platform::PathExists(journal));
  const std::vector<uint8_t> halfRewritten = ReadFileBytes(path_);
  ASSERT_NE(halfRewritten, before);
  // One byte of the saved region (after the 104-byte head).
  FlipByte(journal, 104 + 10);
  for (int reader = 0; reader < 2; ++reader) {
    File file(path_);
    ASSERT_NE(file.get(), nullptr);
    uint64_t size = 0;
    EXPECT_EQ(zvTsFileSize(file.get(), &size), static_cast<uint32_t>(ZVTS_MALFORMED)) << "the lock's repair fails";
    ItemBuffer buffer{};
    std::vector<uint8_t> bytes(64);
    buffer.record = bytes.data();
    buffer.available = 64;
    buffer.length = 6;
    EXPECT_EQ(zvTsRead(file.get(), 0, nullptr, &buffer), static_cast<uint32_t>(ZVTS_MALFORMED));
  }
  EXPECT_EQ(ReadFileBytes(path_), halfRewritten) << "nothing was applied";
  EXPECT_TRUE(platform::PathExists(journal));
  FlipByte(journal, 104 + 10);
  File file(path_);
  ASSERT_NE(file.get(), nullptr);
  uint32_t snapshots = 0;
  uint64_t firstLoose = 0;
  EXPECT_EQ(ReadAllItems(file.get(), path_, &snapshots, &firstLoose), model);
  EXPECT_EQ(snapshots, 0u);
  EXPECT_FALSE(platform::PathExists(journal));
}

// A journal that cannot be removed is marked finished once it was applied:
// the word goes even, and no later lock-taker applies it again (which would
// roll back what was appended since).
TEST_F(SnapshotTest, AJournalThatCannotBeRemovedIsAppliedOnce) {
  const std::vector<Record> model = RandomRecords(62, 5);
  const std::vector<Record> later = RandomRecords(63, 3);
  const std::vector<uint8_t> before = KillABuildAfterItsFirstPage(path_, model);
  ASSERT_TRUE(GenerationOf(path_) % 2 == 1);
  {
    platform::ScopedFileFault unremovable(platform::FileCall::kRemove, EACCES);
    unremovable.schedule().FailFrom(1);
    File file(path_);
    ASSERT_NE(file.get(), nullptr);
    uint64_t size = 0;
    ASSERT_EQ(zvTsFileSize(file.get(), &size), 0u) << "the repair: applied, not removed, marked finished";
    const std::vector<uint8_t> after = ReadFileBytes(path_);
    EXPECT_EQ(std::vector<uint8_t>(after.begin() + 11520, after.end()),
              std::vector<uint8_t>(before.begin() + 11520, before.end()))
        << "the build rolled back";
    EXPECT_EQ(GenerationOf(path_) % 2, 0u);
    const std::vector<uint8_t> left = ReadFileBytes(path_ + ".jrn");
    ASSERT_GE(left.size(), 16u);
    EXPECT_EQ(std::string(left.begin() + 12, left.begin() + 16), "DONE");
    file.Append({later[0]});
  }
  // Even with the word made odd again by hand, the finished journal of its
  // generation is not applied.
  SetGeneration(path_, GenerationOf(path_) - 1);
  File file(path_);
  file.Append({later[1], later[2]});
  std::vector<Record> expected = model;
  expected.insert(expected.end(), later.begin(), later.end());
  uint32_t snapshots = 0;
  uint64_t firstLoose = 0;
  EXPECT_EQ(ReadAllItems(file.get(), path_, &snapshots, &firstLoose), expected);
}

// A journal of another generation (a leftover) is never applied.
TEST_F(SnapshotTest, ALeftoverJournalOfAnotherGenerationIsNeverApplied) {
  const std::vector<Record> model = RandomRecords(64, 5);
  KillABuildAfterItsFirstPage(path_, model);
  const std::vector<uint8_t> leftover = ReadFileBytes(path_ + ".jrn");
  {
    File file(path_);  // rolls the build back
    ::SnapshotHeader header{};
    ASSERT_EQ(zvTsBuildSnapshot(file.get(), nullptr, 0, 2, &header), 0u);
  }
  // The old journal back beside the file and the word odd, as a rewrite of
  // a later generation that left nothing would leave them.
  {
    platform::File j;
    ASSERT_EQ(platform::File::Open(path_ + ".jrn", platform::OpenDisposition::kOpenOrCreate,
                                   platform::ShareMode::kShareReadWrite, &j),
              0u);
    ASSERT_EQ(j.WriteAt(0, leftover.data(), leftover.size(), nullptr), 0u);
  }
  SetGeneration(path_, GenerationOf(path_) + 1);
  File file(path_);
  ASSERT_NE(file.get(), nullptr);
  uint32_t snapshots = 0;
  uint64_t firstLoose = 0;
  EXPECT_EQ(ReadAllItems(file.get(), path_, &snapshots, &firstLoose), model);
  EXPECT_EQ(snapshots, 1u) << "the later build stands";
  EXPECT_EQ(GenerationOf(path_) % 2, 0u);
}

// On a full disk a truncation still frees its space: its journal lies in
// the header. A build, which needs a journal file, says that it needs a
// block (112) and changes nothing.
TEST_F(SnapshotTest, OnAFullDiskATruncationCutsAndABuildAsksForABlock) {
  const std::vector<Record> model = RandomRecords(65, 6);
  std::remove(path_.c_str());
  File file(path_);
  file.Append(model);
  const std::vector<uint8_t> before = ReadFileBytes(path_);
  {
    // No new file and no byte beyond the end of an existing one.
    platform::ScopedFileFault noNewFile(platform::FileCall::kOpen, ENOSPC);
    noNewFile.schedule().FailFrom(1);
    ::SnapshotHeader header{};
    EXPECT_EQ(zvTsBuildSnapshot(file.get(), nullptr, 0, -1, &header), 112u);
    uint32_t removed = 0;
    const uint64_t cut = file.get()->header->DataStart() + model[0].size() + model[1].size();
    EXPECT_EQ(zvTsTruncate(file.get(), cut, &removed), 0u);
    EXPECT_EQ(removed, 4u);
  }
  const std::vector<uint8_t> cut = ReadFileBytes(path_);
  EXPECT_EQ(std::vector<uint8_t>(cut.begin() + 220, cut.end()),
            std::vector<uint8_t>(before.begin() + 220, before.begin() + static_cast<ptrdiff_t>(cut.size())))
      << "the build changed nothing after section 3";
  EXPECT_EQ(ReadFileBytes(path_).size(), file.get()->header->DataStart() + model[0].size() + model[1].size());
  EXPECT_FALSE(platform::PathExists(path_ + ".jrn"));
  uint32_t snapshots = 0;
  uint64_t firstLoose = 0;
  EXPECT_EQ(ReadAllItems(file.get(), path_, &snapshots, &firstLoose),
            std::vector<Record>(model.begin(), model.begin() + 2));
  // Section 4's reserved bytes are zero again.
  const std::vector<uint8_t> bytes = ReadFileBytes(path_);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 196, bytes.begin() + 216), std::vector<uint8_t>(20, 0));
}

// A snapshot ends before a page that would take its payload length past
// what the field holds (the limit lowered here); the records after it stay
// loose, and nothing is lost or repeated.
TEST_F(SnapshotTest, ABuildEndsTheSnapshotBeforeItsPayloadLengthOverflows) {
  const std::vector<Record> model = RandomRecords(71, 9);
  std::remove(path_.c_str());
  File file(path_);
  file.Append(model);
  // Room for the first record's page and part of the next.
  const uint32_t limit = static_cast<uint32_t>(16 + model[0].size() + 16 + model[1].size() / 2 + 16);
  SetSnapshotPayloadLimit(limit);
  const SnapshotOptions raw{0, 0, 1 << 20, "bounded"};
  ::SnapshotHeader header{};
  const uint32_t rc = zvTsBuildSnapshot(file.get(), &raw, 0, -1, &header);
  SetSnapshotPayloadLimit(UINT32_MAX);
  ASSERT_EQ(rc, 0u);
  EXPECT_LE(header.payloadLength, limit);
  EXPECT_EQ(header.itemCount, 1u) << "the second page has no room";
  uint32_t snapshots = 0;
  uint64_t firstLoose = 0;
  EXPECT_EQ(ReadAllItems(file.get(), path_, &snapshots, &firstLoose), model);
  EXPECT_EQ(snapshots, 1u);
  EXPECT_EQ(StatisticsOf(path_).looseItemCount, model.size() - 1);
  EXPECT_EQ(LooseOffsets(path_, firstLoose).size(), model.size() - 1);
  // Not even one record fits: nothing is folded.
  SetSnapshotPayloadLimit(8);
  EXPECT_EQ(zvTsBuildSnapshot(file.get(), &raw, 0, -1, &header), 111u);
  SetSnapshotPayloadLimit(UINT32_MAX);
  EXPECT_EQ(ReadAllItems(file.get(), path_, &snapshots, &firstLoose), model);
  EXPECT_EQ(snapshots, 1u);
}

}  // namespace
}  // namespace zv::trans
