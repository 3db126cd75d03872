// Opening, closing and locking Ts files: the header a new file receives,
// byte for byte, re-opening it, files left empty, the automatic log, and
// the calls around the handle.
#include <gtest/gtest.h>
#include <sys/stat.h>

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
using testing::ReadFileBytes;
using testing::ScopedTransCache;
using testing::TempDir;

// Little-endian bytes built by hand, independently of the encoders.
struct Bytes {
  std::vector<uint8_t> v;
  Bytes& u8(uint8_t x) {
    v.push_back(x);
    return *this;
  }
  // Low byte first; the wider writers are built on this one, so they inherit the order.
  Bytes& u16(uint16_t x) { return u8(x & 0xFF).u8(x >> 8); }
  Bytes& u32(uint32_t x) { return u16(x & 0xFFFF).u16(x >> 16); }
  Bytes& u64(uint64_t x) { return u32(static_cast<uint32_t>(x)).u32(static_cast<uint32_t>(x >> 32)); }
  // Characters alone, with no length and no terminator; callers add a length byte or padding where
  // the format has one.
  Bytes& text(const std::string& s) {
    v.insert(v.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& zeros(size_t n) {
    v.insert(v.end(), n, 0);
    return *this;
  }
};

// A list of schemas over caller-owned records.
struct Schemas {
  // The strings and bytes live here, the definitions point into them, the nodes point at the
  // definitions and the list points at the nodes. The object must therefore outlive each open that
  // uses its list, and must not be copied.
  std::vector<std::string> names;
  std::vector<std::vector<uint8_t>> definitions;
  std::vector<SchemaDef> defs;
  std::vector<SchemaNode> nodes;
  SchemaList list{};

  Schemas(std::vector<std::string> n, std::vector<std::vector<uint8_t>> d) : names(std::move(n)), definitions(std::move(d)) {
    // Both vectors get their final size before any address is taken, since growing them later
    // would leave the links dangling.
    defs.resize(names.size());
    nodes.resize(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      defs[i].name = names[i].data();
      defs[i].definition = definitions[i].data();
      defs[i].definitionLength = static_cast<uint16_t>(definitions[i].size());
      nodes[i].schema = &defs[i];
      // The nodes are chained in the order given, which is the order in which ids are handed out;
      // the last one ends the chain with null.
      nodes[i].next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
    }
    // With no names the list has count 0 and null ends, but it is still a list. That differs from
    // passing a null list, which leaves a new file without a header.
    list.count = static_cast<uint32_t>(nodes.size());
    list.first = nodes.empty() ? nullptr : &nodes.front();
    list.last = nodes.empty() ? nullptr : &nodes.back();
  }
};

// Sections 1 to 4 and the head of section 5 of a header made with the
// default options, with `created` taken from the file.
Bytes HeaderStart(const std::string& name, uint32_t headerLength, uint64_t created, uint32_t lastSchemaId,
                  uint32_t section5Length) {
  Bytes b;
  // The header length leaves out its own four bytes, so it is the file size less 4 for a file
  // without records. The name is padded to 32 bytes and must not be longer, or the unsigned
  // subtraction wraps. The creation time lands at 4 + 4 + 32 = 40.
  b.u32(headerLength).u32(0x00410001).text(name).zeros(32 - name.size()).u64(created).u32(0).u32(0);
  // The later sections start with a length that also excludes its own field: 18 here for 20 bytes,
  // then 110 for 112, then 24 for 28. That puts section 5 at 56 + 20 + 112 + 28 = 216.
  b.u16(18).u16(0).u16(0).u16(0).u16(0).u16(0).u16(1).u16(3).u32(0);
  // The last schema id is stored twice in this section, as 32 bits near its start and as 64 bits
  // after the zeros.
  b.u16(110).u32(lastSchemaId).u16(0).zeros(72).u64(lastSchemaId).zeros(24);
  b.u32(24).u32(1).zeros(20);
  b.u32(section5Length).u32(0);
  return b;
}

void Descriptor(Bytes& b, uint16_t kind, uint16_t used, uint32_t slots, uint32_t names, uint32_t definitionFree,
                uint64_t slotTable, uint64_t next) {
  // A descriptor takes 48 bytes, of which its length field counts 46. The first starts at 224,
  // after the two words of section 5, so the second starts at 272 and the tables at 320.
  b.u16(46).u16(0).u16(kind).u16(used).u32(slots).u32(names).u32(definitionFree).u32(0);
  // The names begin right behind the slots, which take 16 bytes apiece: 20 slots at 320 put the
  // names at 640.
  b.u64(slotTable).u64(slotTable + 16ull * slots).u64(next);
}

const TsGlobalCfg kOptions = DefaultOptions();

// Reads the time at offset 40. A file too short to hold it gives 0, so the comparison fails
// instead of reading past the end.
uint64_t CreatedOf(const std::vector<uint8_t>& bytes) { return bytes.size() >= 48 ? GetU64(&bytes[40]) : 0; }

TsHandle* Open(const std::string& path, const SchemaList* list, uint32_t* error,
               const TsGlobalCfg& options = DefaultOptions()) {
  return zvTsOpen(path.c_str(), list, &options, error);
}

// Takes the pointer by reference because closing sets it to null. A failed assertion here leaves
// this helper, not the test that called it.
void Close(TsHandle*& handle) {
  uint32_t error = 0;
  ASSERT_EQ(zvTsClose(&handle, &error), 0u);
  ASSERT_EQ(handle, nullptr);
}

TEST(TsOpen, EmptySchemaListGivesTheDefaultHeaderByteForByte) {
  TempDir dir;
  const std::string path = dir.Path("orders.log");
  Schemas none({}, {});
  // Starts nonzero so that the 0 expected below must come from the call.
  uint32_t error = 1;
  const uint64_t before = zvTsGetCurrentTime();
  TsHandle* handle = Open(path, &none.list, &error);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(error, 0u);
  Close(handle);

  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  ASSERT_EQ(bytes.size(), 11520u) << "the data area starts at 11520";
  const uint64_t created = CreatedOf(bytes);
  // The lower bound is rounded down to a multiple of 10000 ticks, so a creation time kept at that
  // coarser step still passes: a start of 123456 allows 120000.
  EXPECT_GE(created, before - before % 10000);
  // 11300 is 100 bytes of section 5 after its length field, plus 20 × 16 slot bytes, 640 name
  // bytes and 10240 definition bytes. With the 220 bytes up to that point the file comes to 11520.
  Bytes expected = HeaderStart("orders.log", 216 + 11300, created, 0, 11300);
  // Block A has no slots and takes no room, so its table offset and block B's are both 320. It
  // links to the second descriptor at 272, whose own link is 0.
  Descriptor(expected, 1, 0, 0, 0, 0, 320, 272);
  Descriptor(expected, 2, 0, 20, 640, 10240, 320, 0);
  expected.zeros(11520 - 320);
  EXPECT_EQ(bytes, expected.v);
}

TEST(TsOpen, SchemaListGivesIdsOneToNWithNamesAndDefinitionsInOrder) {
  TempDir dir;
  const std::string path = dir.Path("orders.log");
  Schemas two({"alpha", "be"}, {{1, 2, 3}, {9}});
  uint32_t error = 1;
  TsHandle* handle = Open(path, &two.list, &error);
  ASSERT_NE(handle, nullptr);
  Close(handle);

  // Block A: 2 slots (32 bytes) at 320, names (6 + 3) at 352, definitions
  // (5 + 3) at 361; block B's slot table follows at 369.
  const uint32_t section5 = 100 + 49 + 20 * 16 + 640 + 10240;
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  ASSERT_EQ(bytes.size(), 220u + section5);
  Bytes expected = HeaderStart("orders.log", 216 + section5, CreatedOf(bytes), 2, section5);
  Descriptor(expected, 1, 2, 2, 9, 0, 320, 272);
  Descriptor(expected, 2, 0, 20, 640, 10240, 369, 0);
  // A slot holds the id, the name's offset within the names and the definition's offset in the
  // file. "alpha" with its length byte takes 6, so "be" starts at 6; the first definition takes 2
  // + 3 bytes, so the second is at 366.
  expected.u32(1).u32(0).u64(361).u32(2).u32(6).u64(366);
  expected.u8(5).text("alpha").u8(2).text("be");
  expected.u16(3).u8(1).u8(2).u8(3).u16(1).u8(9);
  // The bytes written so far end at 369, so this fills the 11200 bytes of block B, which is still
  // unused.
  expected.zeros(section5 + 220 - expected.v.size());
  EXPECT_EQ(bytes, expected.v);

  // Re-opened, the header parses to the same layout, and block A loads.
  TsHandle* again = zvTsOpenExisting(path.c_str(), &kOptions, &error);
  ASSERT_NE(again, nullptr) << error;
  EXPECT_EQ(again->header->section1.headerLength, 216 + section5);
  EXPECT_EQ(again->header->DataStart(), bytes.size());
  EXPECT_EQ(again->header->statistics.body.schemaIdCounter, 2u);
  EXPECT_EQ(again->header->blockB.body.slotTableOffset, 369u);
  ASSERT_TRUE(again->header->blockALoaded);
  ASSERT_EQ(again->header->blockASlots.size(), 2u);
  EXPECT_EQ(again->header->blockASlots[1].definitionOffset, 366u);
  Close(again);
}

TEST(TsOpen, WithoutAListTheFileStaysEmptyUntilAnOpenWithOne) {
  TempDir dir;
  const std::string path = dir.Path("later.log");
  uint32_t error = 1;
  TsHandle* handle = Open(path, nullptr, &error);
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(handle->header->empty());
  Close(handle);
  // Closing adds no header either; the file exists with no bytes at all.
  EXPECT_EQ(ReadFileBytes(path).size(), 0u);

  TsHandle* existing = zvTsOpenExisting(path.c_str(), &kOptions, &error);
  ASSERT_NE(existing, nullptr) << "an empty file opens with headerLength 0";
  EXPECT_EQ(existing->header->section1.headerLength, 0u);
  Close(existing);

  Schemas none({}, {});
  // A list, even an empty one, makes the open write the header into the file that was left empty.
  handle = Open(path, &none.list, &error);
  ASSERT_NE(handle, nullptr);
  Close(handle);
  EXPECT_EQ(ReadFileBytes(path).size(), 11520u);
}

TEST(TsOpen, AutomaticLogInAnyCaseGetsNoInterlockNorAutoLogLink) {
  TempDir dir;
  // The cache directory must be in place before the first open, as the ordinary file below is
  // expected to get an interlock.
  ScopedTransCache cache(dir.path().c_str());
  Schemas none({}, {});
  uint32_t error = 0;
  TsHandle* normal = Open(dir.Path("db.log"), &none.list, &error);
  ASSERT_NE(normal, nullptr);
  EXPECT_NE(normal->interlock, 0u);
  ASSERT_EQ(zvAddAutoLog(0, normal), 0u);
  // The third name has characters before "auto.log", so the match is on the end of the name and
  // ignores case.
  for (const char* name : {"auto.log", "AUTO.LOG", "MyAuto.Log"}) {
    TsHandle* log = Open(dir.Path(name), &none.list, &error);
    ASSERT_NE(log, nullptr) << name;
    EXPECT_EQ(log->interlock, 0u) << name;
    EXPECT_EQ(log->autoLog, nullptr) << name;
    Close(log);
  }
  TsHandle* other = Open(dir.Path("other.log"), &none.list, &error);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->autoLog, normal) << "every other file is linked to the automatic log";
  // This handle points at the automatic log's handle, so it is closed first.
  Close(other);
  Close(normal);
}

TEST(TsOpen, FailuresGiveTheirCodesAndOnlyRealFailuresAreRecorded) {
  TempDir dir;
  const std::string junk = dir.Path("junk.log");
  {
    platform::File file;
    ASSERT_EQ(platform::File::Open(junk, platform::OpenDisposition::kOpenOrCreate,
                                   platform::ShareMode::kShareReadWrite, &file),
              0u);
    const std::vector<uint8_t> zeros(100, 7);
    ASSERT_EQ(file.WriteAt(0, zeros.data(), zeros.size(), nullptr), 0u);
  }
  uint32_t error = 0;
  EXPECT_EQ(Open(junk, nullptr, &error), nullptr);
  EXPECT_EQ(error, 171u);
  // Opening an existing file does not create it: a missing file gives 2, whereas a missing
  // directory gives 3 below.
  EXPECT_EQ(zvTsOpenExisting(dir.Path("absent.log").c_str(), &kOptions, &error), nullptr);
  EXPECT_EQ(error, 2u);
  EXPECT_EQ(Open(dir.Path("nodir/x.log"), nullptr, &error), nullptr);
  EXPECT_EQ(error, 3u);
  EXPECT_EQ(zvTsOpen(dir.Path("x.log").c_str(), nullptr, &kOptions, nullptr), nullptr)
      << "no error pointer: nothing opened";
  EXPECT_FALSE(platform::PathExists(dir.Path("x.log")));

  // The malformed header is recorded (event 1); the missing file is not.
  const std::vector<uint8_t> log = ReadFileBytes(FailureLogPath(junk));
  ASSERT_GT(log.size(), 48u);
  // The records in the failure log start after its first 48 bytes.
  ByteReader reader(std::span<const uint8_t>(log).subspan(48));
  FailureRecord record;
  ASSERT_TRUE(DecodeFailureRecord(reader, &record));
  EXPECT_EQ(record.head.kind, 1);
  EXPECT_EQ(record.fixed.errorCode, 171u);
  // Nothing is left over, so this log holds exactly one record.
  EXPECT_EQ(reader.remaining(), 0u);
}

TEST(TsOpen, CloseArgumentsAndAFailingCloseThatARetryFinishes) {
  TempDir dir;
  uint32_t error = 0;
  TsHandle* handle = Open(dir.Path("a.log"), nullptr, &error);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(zvTsClose(&handle, nullptr), 102u);
  EXPECT_NE(handle, nullptr) << "without an error pointer nothing is closed";
  TsHandle* none = nullptr;
  // A null handle is reported both as the result and through the error pointer.
  EXPECT_EQ(zvTsClose(&none, &error), 101u);
  EXPECT_EQ(error, 101u);

  TsHandle* other = Open(dir.Path("b.log"), nullptr, &error);
  ASSERT_NE(other, nullptr);
  {
    // The fault hits the first close call and ends with this scope, so the retry below meets a
    // working close.
    platform::ScopedFileFault fault(platform::FileCall::kClose, EIO);
    fault.schedule().FailNth(1);
    EXPECT_EQ(zvTsClose(&handle, &error), platform::win_error::FromErrno(EIO));
    EXPECT_EQ(error, platform::win_error::FromErrno(EIO));
    ASSERT_NE(handle, nullptr) << "the handle stays for a retry";
  }
  // The retry succeeds and closes nothing else: the other handle's file
  // (which may have been given the same descriptor number) still works.
  EXPECT_EQ(zvTsClose(&handle, &error), 0u);
  EXPECT_EQ(handle, nullptr);
  // Starts at 1 so that the 0 must come from the call; the file is empty because it was opened
  // without a list.
  uint64_t size = 1;
  EXPECT_EQ(zvTsFileSize(other, &size), 0u);
  EXPECT_EQ(size, 0u);
  Close(other);
}

TEST(TsOpen, LockFlushSizeAndFreeSlotCalls) {
  TempDir dir;
  Schemas none({}, {});
  uint32_t error = 0;
  TsHandle* handle = Open(dir.Path("calls.log"), &none.list, &error);
  ASSERT_NE(handle, nullptr);
  uint64_t size = 0;
  EXPECT_EQ(zvTsFileSize(handle, nullptr), 102u);
  EXPECT_EQ(zvTsFileSize(nullptr, &size), 101u);
  // A failed size call sets the size to the largest value, so a caller cannot take a stale number
  // for a result.
  EXPECT_EQ(size, UINT64_MAX);
  EXPECT_EQ(zvTsFileSize(handle, &size), 0u);
  EXPECT_EQ(size, 11520u);
  uint64_t offset = 0;
  EXPECT_EQ(zvTsGetFreeSlotOffset(handle, 0, &offset), 0u);
  // With no records yet, the free slot is where the data area starts, which is also the file size.
  EXPECT_EQ(offset, 11520u);
  EXPECT_EQ(zvTsGetFreeSlotOffset(handle, 0, nullptr), 102u);

  EXPECT_EQ(zvTsUnlockFile(handle), 134u) << "nothing held";
  EXPECT_EQ(zvTsLockFile(handle), 0u);
  EXPECT_EQ(zvTsGetFreeSlotOffset(handle, 0, &offset), 0u) << "takes no lock of its own";
  EXPECT_EQ(zvTsUnlockFile(handle), 0u);
  EXPECT_EQ(zvTsLockFile(nullptr), 101u);

  EXPECT_EQ(zvTsFlush(handle), 0u);
  {
    platform::ScopedFileFault fault(platform::FileCall::kSync, EIO);
    fault.schedule().FailNth(1);
    // The flush reports a general failure code, unlike the close, which passes on the code derived
    // from errno.
    EXPECT_EQ(zvTsFlush(handle), ZVTS_OTHER_FAILURE);
  }
  {
    // Failing the lock makes the size call fail, which shows that it takes the file lock itself.
    platform::ScopedFileFault fault(platform::FileCall::kLock, EIO);
    fault.schedule().FailNth(1);
    EXPECT_EQ(zvTsFileSize(handle, &size), ZVTS_OTHER_FAILURE);
    EXPECT_EQ(size, UINT64_MAX);
  }
  Close(handle);

  // The free-slot call without an out pointer (40), the failing unlock (39)
  // and flush (4) were recorded, in that order;
  // the null handle names no directory, so it has no log to go to.
  const std::vector<uint8_t> log = ReadFileBytes(FailureLogPath(dir.Path("calls.log")));
  ASSERT_GT(log.size(), 48u);
  ByteReader reader(std::span<const uint8_t>(log).subspan(48));
  std::vector<std::pair<uint8_t, uint32_t>> seen;
  FailureRecord record;
  // Kind and error code are gathered in file order, so the comparison checks the sequence as well
  // as the contents. The failed size calls do not appear in it.
  while (reader.remaining() > 0 && DecodeFailureRecord(reader, &record)) {
    seen.emplace_back(record.head.kind, record.fixed.errorCode);
  }
  const std::vector<std::pair<uint8_t, uint32_t>> expected = {
      {40, 102}, {39, 134}, {4, ZVTS_OTHER_FAILURE}};
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace zv::trans
