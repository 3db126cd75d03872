// Item layouts: the sizes zvTsGetItemSize reports and the payload prefix
// zvTsSetItem writes for every kind and flag combination, against bytes
// computed by hand; notes and suppressed notes; and which records carry a
// trailer once appended.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "file/ts_handle.h"
#include "support/ts_fixture.h"
#include "support/ts_records.h"
#include "zv/platform/sync.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

using testing::DefaultOptions;
using testing::ReadFileBytes;
using testing::ScopedTransCache;
using testing::TempDir;

// The expected prefix: fixed bytes, and the fields whose values are taken
// when the item is built (checked for plausibility, not by value).
class Expected {
 public:
  // Values that change from run to run, so they cannot be written into the expected bytes by hand.
  enum class Live { kTicks, kThread, kProcess };

  Expected& u8(uint8_t x) { return Put(&x, 1); }
  Expected& u16(uint16_t x) {
    uint8_t b[2] = {static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8)};
    return Put(b, 2);
  }
  // Least significant byte first: 0x0000ABCD becomes CD AB 00 00. Spelling the order out with
  // shifts keeps the expectation independent of the host's byte order.
  Expected& u32(uint32_t x) {
    for (int i = 0; i < 4; ++i) u8(static_cast<uint8_t>(x >> (8 * i)));
    return *this;
  }
  Expected& u64(uint64_t x) { return u32(static_cast<uint32_t>(x)).u32(static_cast<uint32_t>(x >> 32)); }
  // One length byte, then the characters with no terminator, so "hi" gives 02 68 69. The length is
  // cut to a byte, which limits the strings used here to 255 characters.
  Expected& counted(const std::string& s) {
    u8(static_cast<uint8_t>(s.size()));
    return Put(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
  Expected& ticks() { return Mark(Live::kTicks, 8); }
  Expected& thread() { return Mark(Live::kThread, 4); }
  Expected& process() { return Mark(Live::kProcess, 4); }

  size_t size() const { return bytes_.size(); }

  // Compares `actual` (the prefix bytes) with the expectation.
  void Check(const uint8_t* actual, size_t n, uint64_t ticksFrom, uint64_t ticksTo, const std::string& label) const {
    // A length mismatch must end the check at once, because the loop below reads at offsets taken
    // from the expected layout. The assertion returns from Check alone, so the calling test
    // carries on.
    ASSERT_EQ(n, bytes_.size()) << label;
    std::vector<uint8_t> masked(actual, actual + n);
    for (const Mark_& mark : marks_) {
      const uint8_t* p = actual + mark.at;
      switch (mark.what) {
        case Live::kTicks: {
          // The caller reads the clock just before and just after building the item, so both ends
          // of the range are allowed.
          const uint64_t t = GetU64(p);
          EXPECT_TRUE(t >= ticksFrom && t <= ticksTo) << label << ": ticks " << t;
          break;
        }
        case Live::kThread:
          // Holds because the item is built on the same thread that runs the check.
          EXPECT_EQ(GetU32(p), platform::CurrentThreadId()) << label;
          break;
        case Live::kProcess:
          EXPECT_EQ(GetU32(p), static_cast<uint32_t>(getpid())) << label;
          break;
      }
      // Mark stored zeros for this field, so zeroing the copy too lets one comparison cover all
      // the remaining bytes, while the live value has already been judged above.
      std::memset(masked.data() + mark.at, 0, mark.width);
    }
    EXPECT_EQ(masked, bytes_) << label;
  }

 private:
  struct Mark_ {
    Live what;
    size_t at;
    size_t width;
  };
  Expected& Put(const uint8_t* p, size_t n) {
    bytes_.insert(bytes_.end(), p, p + n);
    return *this;
  }
  // The offset is the current size, so it has to be recorded before the placeholder zeros are
  // appended.
  Expected& Mark(Live what, size_t width) {
    marks_.push_back(Mark_{what, bytes_.size(), width});
    bytes_.insert(bytes_.end(), width, 0);
    return *this;
  }
  std::vector<uint8_t> bytes_;
  std::vector<Mark_> marks_;
};

// A table over a handle whose file has the given entirety mode, built
// directly (no file access is needed to lay out an item).
struct LayoutTable {
  // The table points at the handle and options beside it in this same struct, so a LayoutTable has
  // to stay where it was built; a copy would still point into the original.
  TsHandle handle;
  TableOptions options{};
  TableHandle table{};

  explicit LayoutTable(uint16_t entiretyMode) {
    TsGlobalCfg cfg = DefaultOptions();
    cfg.entiretyMode = entiretyMode;
    handle.options = cfg;
    // The header is built from the same configuration as the handle's options, so both carry the
    // entirety mode under test.
    handle.header = std::make_unique<TsHeaderImage>(DefaultHeaderImage(cfg));
    options.tablePath = "t.dat";
    options.classId = 7;
    options.className = "Orders";
    table.file = &handle;
    table.options = &options;
    // Eight different bytes, so a swapped or shifted byte in the written id shows up in the
    // comparison.
    table.tableId = 0x1122334455667788ull;
    table.tableCounter = 3;
    table.tablePosition = 0xABCD;
  }
};

TEST(ItemLayout, SizesOfTheRowEventExamples) {
  struct Case {
    uint16_t mode;
    uint32_t size;
    // With flags 0x21 the prefix is 2 bytes plus the 8-byte position, and modes 2 and 3 add an
    // 8-byte id. After the 6-byte head that makes 16 or 24. Adding 100 data bytes, and 6 trailer
    // bytes in modes 1 and 3, gives for mode 3: 24 + 100 + 6 = 130.
    uint32_t headAndPrefix;
  } cases[] = {{3, 130, 24}, {2, 124, 24}, {1, 122, 16}, {0, 116, 16}};
  for (const Case& c : cases) {
    LayoutTable t(c.mode);
    t.options.rowEventFlags = 0x21;
    uint32_t at = 0;
    EXPECT_EQ(zvTsGetItemSize(&t.table, 2, 1, nullptr, 100, &at), c.size) << c.mode;
    EXPECT_EQ(at, c.headAndPrefix) << c.mode;
  }
  LayoutTable t(3);
  uint32_t at = 0;
  EXPECT_EQ(zvTsGetItemSize(nullptr, 2, 1, nullptr, 100, &at), 0u);
  EXPECT_EQ(zvTsGetItemSize(&t.table, 2, 1, nullptr, 100, nullptr), 0u);
  // Kinds that have no layout here: the size call answers 0 and the build call answers 102, even
  // though the 64-byte buffer is offered in full.
  for (uint32_t kind : {13u, 20u, 23u, 25u, 27u}) {
    EXPECT_EQ(zvTsGetItemSize(&t.table, 2, kind, nullptr, 0, &at), 0u) << kind;
    std::vector<uint8_t> buffer(64);
    Item item{};
    EXPECT_EQ(zvTsSetItem(&t.table, 2, kind, nullptr, 0, 0, 0, buffer.data(), 64, &item), 102u) << kind;
  }
}

TEST(ItemLayout, BufferOfExactlyTheRecordSizeFitsAndOneByteLessDoesNot) {
  LayoutTable t(3);
  t.options.rowEventFlags = 0x21;
  std::vector<uint8_t> buffer(130);
  Item item{};
  // The two numbers after the note are the low and high halves of the file offset, so 5 and 1
  // become 0x100000005. Type 2 is requested, but the table's mode 3 decides the type the item
  // gets.
  EXPECT_EQ(zvTsSetItem(&t.table, 2, 1, nullptr, 5, 1, 100, buffer.data(), 130, &item), 0u);
  EXPECT_EQ(item.payloadLength, 118u);
  EXPECT_EQ(item.entiretyType, 3);
  EXPECT_EQ(item.length, 118u);
  EXPECT_EQ(item.offset, 0x100000005ull);
  // Payload length 118 (18 prefix bytes and 100 data bytes) as a 32-bit value, then type 3 and
  // kind 1. Head 6, payload 118 and trailer 6 fill the 130 bytes exactly.
  const uint8_t trailer[6] = {118, 0, 0, 0, 3, 1};
  EXPECT_EQ(std::memcmp(item.trailer, trailer, 6), 0);
  // Two different refusals: 132 when the data alone would fit but the whole record does not, and
  // 102 when the data length already reaches the buffer length.
  EXPECT_EQ(zvTsSetItem(&t.table, 2, 1, nullptr, 0, 0, 100, buffer.data(), 129, &item), 132u);
  EXPECT_EQ(zvTsSetItem(&t.table, 2, 1, nullptr, 0, 0, 129, buffer.data(), 129, &item), 102u)
      << "data as long as the buffer";
  EXPECT_EQ(zvTsSetItem(&t.table, 2, 1, nullptr, 0, 0, 100, buffer.data(), 130, nullptr), 102u);
  // Kind 0: a raw item over records the caller holds.
  Item raw{};
  // No table is needed, and the item takes the buffer and the 40 bytes as they are, with no head
  // or trailer added to the length.
  EXPECT_EQ(zvTsSetItem(nullptr, 0, 0, nullptr, 9, 0, 40, buffer.data(), 130, &raw), 0u);
  EXPECT_EQ(raw.buffer, buffer.data());
  EXPECT_EQ(raw.length, 40u);
  EXPECT_EQ(raw.offset, 9u);
}

// One layout case: the table's flags, the item and the prefix by hand.
struct LayoutCase {
  std::string label;
  uint16_t mode;
  uint32_t kind;
  uint8_t flags;
  const ItemNote* note;
  // The kind as stored in the head: the requested kind, with 0x80 added when a note is passed, so
  // kind 2 becomes 0x82.
  uint8_t headKind;
  Expected prefix;
};

TEST(ItemLayout, PrefixOfEveryKindAndFlagCombination) {
  static const ItemNote note{5, "hi", 0};
  // The last member set to 1 suppresses the note.
  static const ItemNote suppressed{5, "hi", 1};
  const uint64_t tableId = 0x1122334455667788ull;
  std::vector<LayoutCase> cases;
  // The first byte is a field count. For row kinds it is one higher than the number of prefix
  // fields: here count, flags, id and position make four, and the byte is 5. The id is still zero
  // at this stage.
  cases.push_back({"row 0x21, type 3", 3, 1, 0x21, nullptr, 1, Expected().u8(5).u8(0x21).u64(0).u64(0xABCD)});
  cases.push_back({"row 0x21, type 0", 0, 1, 0x21, nullptr, 1, Expected().u8(4).u8(0x21).u64(0xABCD)});
  cases.push_back({"row all flags with note", 1, 2, 0x3F, &note, 0x82,
                   Expected().u8(9).u8(0x3F).u64(tableId).ticks().thread().u16(5).counted("hi").u64(0xABCD)});
  // Suppressing drops the note's number and text and clears 0x10 in the written flags, turning
  // 0x31 into 0x21, yet the head's kind keeps its 0x80 mark.
  cases.push_back({"row note suppressed", 3, 3, 0x31, &suppressed, 0x83, Expected().u8(5).u8(0x21).u64(0).u64(0xABCD)});
  // Passing a note sets 0x10 in the written flags even though the table's own flags are 0.
  cases.push_back({"row note given without the flag", 2, 11, 0x00, &note, 0x8B,
                   Expected().u8(6).u8(0x10).u64(0).u16(5).counted("hi")});
  cases.push_back({"table open 4, class name, thread, process", 1, 4, 0x0E, nullptr, 4,
                   Expected().u8(9).u8(0x0E).ticks().u64(tableId).counted("t.dat").u32(7).counted("Orders").thread().process()});
  cases.push_back({"table event 5, position", 0, 5, 0x20, nullptr, 5,
                   Expected().u8(8).u8(0x20).ticks().u64(tableId).counted("t.dat").u32(7).u64(0xABCD)});
  cases.push_back({"table event 12, note", 0, 12, 0x00, &note, 0x8C,
                   Expected().u8(8).u8(0x10).ticks().u64(tableId).counted("t.dat").u32(7).u16(5).counted("hi")});
  cases.push_back({"close 8, thread before counter", 0, 8, 0x06, nullptr, 8,
                   Expected().u8(6).u8(0x06).ticks().u64(tableId).thread().u32(3)});
  // For type 2 the id comes directly after the flags, ahead of the ticks.
  cases.push_back({"close 8, position, type 2", 2, 8, 0x20, nullptr, 8,
                   Expected().u8(6).u8(0x20).u64(0).ticks().u64(tableId).u64(0xABCD)});
  cases.push_back({"kind 10, class name", 0, 10, 0x02, nullptr, 10,
                   Expected().u8(6).u8(0x02).ticks().counted("t.dat").u32(7).counted("Orders")});
  // For the process kind, bit 0x02 adds the table path, where the table kinds above use it for the
  // class name. The 8-byte zero field is present here even in mode 0.
  cases.push_back({"process start 21 with path", 0, 21, 0x02, nullptr, 21,
                   Expected().u8(5).u8(0x02).u64(0).process().counted("t.dat")});
  cases.push_back({"process start 21, note bit but no note field", 0, 21, 0x00, &note, 0x95,
                   Expected().u8(4).u8(0x10).u64(0).process()});

  for (LayoutCase& c : cases) {
    LayoutTable t(c.mode);
    // All five flag sets get the same value, so the case holds whichever one the kind reads.
    t.options.tableEventFlags = c.flags;
    t.options.closeEventFlags = c.flags;
    t.options.kind10Flags = c.flags;
    t.options.rowEventFlags = c.flags;
    t.options.processEventFlags = c.flags;
    uint32_t at = 0;
    const uint32_t size = zvTsGetItemSize(&t.table, 2, c.kind, c.note, 0, &at);
    ASSERT_NE(size, 0u) << c.label;
    EXPECT_EQ(at, 6 + c.prefix.size()) << c.label;
    // The filler shows where writing stopped. The extra byte is needed in mode 0, where the size
    // ends right after the prefix and the check at the end of the loop reads one byte further.
    std::vector<uint8_t> buffer(size + 1, 0xEE);
    Item item{};
    const uint64_t before = zvTsGetCurrentTime();
    ASSERT_EQ(zvTsSetItem(&t.table, 2, c.kind, c.note, 0, 0, 0, buffer.data(), size + 1, &item), 0u) << c.label;
    const uint64_t after = zvTsGetCurrentTime();
    EXPECT_EQ(item.kind, c.headKind) << c.label;
    EXPECT_EQ(item.payloadLength, c.prefix.size()) << c.label;
    c.prefix.Check(buffer.data() + 6, item.payloadLength, before, after, c.label);
    EXPECT_EQ(buffer[6 + item.payloadLength], 0xEE) << c.label << ": the prefix stays in its place";
  }
}

TEST(ItemLayout, ProcessStatisticsCountThisItemInTheProcessCounter) {
  LayoutTable t(0);
  t.options.processEventFlags = 0x04;
  uint32_t at = 0;
  const uint32_t size = zvTsGetItemSize(&t.table, 2, 22, nullptr, 0, &at);
  // Head 6, count and flags 2, an 8-byte field, a reserved 4-byte field and two 4-byte counters:
  // 28 in all.
  ASSERT_EQ(size, 6u + 2 + 8 + 4 + 8);
  std::vector<uint8_t> buffer(size + 1);
  Item item{};
  // Both counters are read before the build, so the item must show the item count already raised
  // by one and the update count unchanged.
  const uint32_t items = zvTsDebugGet(1);
  const uint32_t updates = zvTsDebugGet(2);
  ASSERT_EQ(zvTsSetItem(&t.table, 2, 22, nullptr, 0, 0, 0, buffer.data(), size + 1, &item), 0u);
  EXPECT_EQ(buffer[6], 6) << "field count";
  EXPECT_EQ(GetU32(&buffer[6 + 2 + 8]), 0u) << "reserved";
  EXPECT_EQ(GetU32(&buffer[6 + 2 + 12]), items + 1);
  EXPECT_EQ(GetU32(&buffer[6 + 2 + 16]), updates);
}

// Appended, a record carries its trailer exactly for types 1 and 3, and an
// id number exactly for types 2 and 3.
TEST(ItemLayout, TrailersExactlyForTypesOneAndThree) {
  TempDir dir;
  ScopedTransCache cache(dir.path().c_str());  // an interlock issues id numbers
  for (uint16_t mode = 0; mode <= 3; ++mode) {
    const std::string path = dir.Path("mode" + std::to_string(mode) + ".log");
    TsGlobalCfg options = DefaultOptions();
    options.entiretyMode = mode;
    // An empty list rather than a null one, so that the new file gets its header.
    SchemaList none{};
    uint32_t error = 0;
    TsHandle* handle = zvTsOpen(path.c_str(), &none, &options, &error);
    ASSERT_NE(handle, nullptr) << error;
    TableOptions tableOptions = testing::RowOnlyOptions(0x20);
    TableHandle* table = nullptr;
    ASSERT_EQ(zvTsOpenTable(handle, &tableOptions, &table), 0u);
    const std::vector<uint8_t> data = {1, 2, 3, 4};
    ASSERT_EQ(testing::WriteRow(table, 1, data), 0u) << mode;
    ASSERT_EQ(zvTsCloseTable(&table), 0u);
    ASSERT_EQ(zvTsClose(&handle, &error), 0u);

    std::vector<testing::FileRecord> records;
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    ASSERT_TRUE(testing::WalkRecords(bytes, &records));
    // The row is the sole record: opening and closing the table with these options adds none.
    ASSERT_EQ(records.size(), 1u);
    const testing::FileRecord& r = records[0];
    EXPECT_EQ(r.head.entiretyType, mode) << "requested type 2 under mode " << mode;
    const bool trailer = mode == 1 || mode == 3;
    const bool id = mode >= 2;
    // Being the last record, it runs to the end of the file, so the distance from its offset is
    // its full size with any trailer.
    EXPECT_EQ(bytes.size() - r.offset, 6u + r.head.payloadLength + (trailer ? 6 : 0)) << mode;
    if (trailer) {
      EXPECT_TRUE(r.trailerMatches) << mode;
    }
    // Count and flags, the id if there is one, the position and four data bytes: 14 in modes 0 and
    // 1, 22 in modes 2 and 3.
    EXPECT_EQ(r.head.payloadLength, 2u + (id ? 8 : 0) + 8 + 4) << mode;
    if (id) {
      // The id follows the count and flags bytes. It is 1 in both modes because each mode writes
      // to a new file.
      EXPECT_EQ(GetU64(&r.payload[2]), 1u) << "the file's first id number";
    }
    EXPECT_EQ(std::vector<uint8_t>(r.payload.end() - 4, r.payload.end()), data);
  }
}

}  // namespace
}  // namespace zv::trans
