// Reading items back: every shape field for field through every reader
// (by id, stepping both ways, page batches), the decoder against hand-built
// bytes, the worked examples of the readers' edge cases, and a file cut at
// every byte of its last record.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "format/failure_format.h"
#include "format/path_names.h"
#include "support/item_shapes.h"
#include "support/ts_fixture.h"
#include "zv/platform/file.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

using testing::OwnedCursor;
using testing::ReadFileBytes;
using testing::ScopedTransCache;
using testing::TempDir;
using testing::WrittenShape;

// An ItemBuffer over a malloc'd record, freed at the end.
struct OwnedBuffer {
  // The record comes from malloc because a reader may replace it with a larger one, and the
  // destructor frees whatever pointer is there by then. firstRead goes into length, which tells
  // the reader how much to read at first; 6 bytes are a record's head.
  explicit OwnedBuffer(uint32_t capacity, uint32_t firstRead = 6) {
    buffer.record = static_cast<uint8_t*>(std::malloc(capacity));
    buffer.available = capacity;
    buffer.length = firstRead;
  }
  ~OwnedBuffer() {
    // A borrowed record points into memory that someone else frees, such as a page cursor's
    // buffer.
    if (buffer.recordBorrowed == 0) std::free(buffer.record);
  }
  ItemBuffer buffer{};
};

// A failed open is reported here but null is still returned, since ASSERT can't be used in a
// function with a result. Callers assert on the handle themselves.
TsHandle* OpenForReading(const std::string& path, uint8_t readWithoutLock = 0) {
  TsGlobalCfg options = testing::DefaultOptions();
  options.readWithoutLock = readWithoutLock;
  uint32_t error = 0;
  TsHandle* handle = zvTsOpenExisting(path.c_str(), &options, &error);
  EXPECT_NE(handle, nullptr) << error;
  return handle;
}

void Close(TsHandle*& handle) {
  uint32_t error = 0;
  if (handle != nullptr) zvTsClose(&handle, &error);
}

// Writes bytes at `offset` of the file at path (created when missing); with
// `replace`, the file holds exactly these bytes afterwards.
void PutBytes(const std::string& path, uint64_t offset, const uint8_t* bytes, size_t n, bool replace = false) {
  platform::File file;
  ASSERT_EQ(platform::File::Open(path, platform::OpenDisposition::kOpenOrCreate, platform::ShareMode::kShareReadWrite,
                                 &file),
            0u);
  // Cutting the file to zero first drops the tail of longer earlier content, which a plain write
  // at the offset would leave behind.
  if (replace) {
    ASSERT_EQ(file.Truncate(0), 0u);
  }
  ASSERT_EQ(file.WriteAt(offset, bytes, n, nullptr), 0u);
}

// Gives a null pointer a visible text of its own, so that a missing name compares unequal to an
// empty one and never reaches std::string.
std::string Text(const char* text) { return text != nullptr ? text : "(null)"; }

// Items of kinds 21, 22 and 26 have no place for a note, so a note code given for them can't come
// back as one.
bool HasNoteField(uint32_t kind) { return kind != 21 && kind != 22 && kind != 26; }

// Checks a decoded item against what was written.
void ExpectShape(const WrittenShape& w, const ItemBuffer& buffer, uint16_t entiretyMode) {
  SCOPED_TRACE("kind " + std::to_string(w.kind));
  ItemContent c{};
  ASSERT_EQ(zvTsGetItemContent(&buffer, &c), 0u);
  EXPECT_EQ(c.kind, w.kind);
  EXPECT_EQ(c.id, w.offset);
  EXPECT_EQ(c.itemIdNumber, w.idNumber);
  // Modes 1 and 3 end each record with a 6-byte trailer, which repeats the 6-byte head. A 100-byte
  // record then has a payload of 88 bytes, against 94 in modes 0 and 2.
  const bool trailer = entiretyMode == 1 || entiretyMode == 3;
  EXPECT_EQ(c.entiretyType, uint32_t{entiretyMode == 0 ? 0u : entiretyMode == 2 ? 2u : entiretyMode});
  EXPECT_EQ(c.payloadLength, w.recordLength - 6 - (trailer ? 6 : 0));
  ASSERT_EQ(c.trailerLength, trailer ? 6u : 0u);
  if (trailer) {
    EXPECT_EQ(std::memcmp(c.trailer, buffer.record, 6), 0);
  }
  // A note comes back only when it was given, not suppressed, and the kind has a field for it.
  // Otherwise the text is null, and the code tells the cases apart: -1 when a code was given but
  // not stored, 0 when there was none.
  if (w.noteCode != 0 && w.noteSuppress == 0 && HasNoteField(w.kind)) {
    EXPECT_EQ(c.noteCode, static_cast<int16_t>(w.noteCode));
    EXPECT_EQ(Text(c.noteText), w.noteText);
  } else {
    EXPECT_EQ(c.noteCode, w.noteCode != 0 ? -1 : 0);
    EXPECT_EQ(c.noteText, nullptr);
  }
  const uint32_t kind = w.kind;
  const bool row = kind == 1 || kind == 2 || kind == 3 || kind == 11;
  const bool tableEvent = (kind >= 4 && kind <= 7) || kind == 9 || kind == 12;
  if (row || tableEvent || kind == 8) {
    EXPECT_EQ(c.tableId, testing::kShapeTableId);
    EXPECT_EQ(c.tablePosition, testing::kShapeTablePosition);
    // The shapes were written by this very thread and process, so the stored thread and process
    // ids can be compared with the current ones.
    EXPECT_EQ(c.threadId, static_cast<uint32_t>(gettid()));
  }
  if (kind != 21) {
    EXPECT_NE(c.ticks, 0u);
  }
  if (tableEvent || kind == 10) {
    EXPECT_EQ(Text(c.directoryName), "sales");
    EXPECT_EQ(Text(c.fileName), "orders.dat");
    EXPECT_EQ(Text(c.className), testing::kShapeClassName);
    EXPECT_EQ(c.classId, 7u);
    EXPECT_EQ(c.processId, static_cast<uint32_t>(getpid()));
  }
  if (kind == 8) {
    EXPECT_EQ(c.counter2, testing::kShapeTableCounter);
  }
  if (kind == 21) {
    EXPECT_EQ(Text(c.directoryName), testing::kShapeTablePath);
    EXPECT_EQ(c.processId, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(c.ticks, 0u);
  }
  if (kind == 22) {
    EXPECT_GT(c.counter1, 0u);
  }
  if (kind == 26) {
    EXPECT_EQ(Text(c.className), testing::kShapeClassName);
    EXPECT_EQ(c.classId, 7u);
    EXPECT_EQ(c.tablePosition, testing::kShapeTablePosition);
  }
  // Kinds 9 and 26 come back with data marked as owned by the content. For row kinds and kinds 5,
  // 6, 7 and 12 the data points into the record, so the record must outlive the content.
  EXPECT_EQ(c.dataOwned != 0, kind == 9 || kind == 26);
  ASSERT_EQ(c.dataLength, w.data.size());
  if (!w.data.empty()) {
    EXPECT_EQ(std::memcmp(c.data, w.data.data(), w.data.size()), 0);
  }
  if (!w.data.empty() && (row || kind == 5 || kind == 6 || kind == 7 || kind == 12)) {
    // Data is the last part of the payload, so its start is found from the end: in a 100-byte
    // record with trailer and 20 data bytes it lies at 100 - 6 - 20 = 74.
    EXPECT_EQ(c.data, buffer.record + (w.recordLength - (trailer ? 6 : 0) - w.data.size())) << "inside the record";
  }
  // Releasing also clears the pointers, so a freed content holds no dangling class name.
  EXPECT_EQ(zvTsFreeItemContent(&c), 0u);
  EXPECT_EQ(c.className, nullptr);
}

class ShapesByMode : public ::testing::TestWithParam<uint16_t> {};

// Writes one file of known shapes in the given mode, then runs the readers over it in turn and
// compares what they return with the same list. Offsets, lengths and id numbers come from the
// writer's own record of what it wrote.
TEST_P(ShapesByMode, EveryReaderGivesBackEveryShapeFieldForField) {
  const uint16_t mode = GetParam();
  TempDir dir;
  ScopedTransCache cache(dir.path().c_str());
  const std::string path = dir.Path("shapes.log");
  const std::vector<WrittenShape> shapes = testing::WriteShapesFile(path, mode);
  ASSERT_FALSE(shapes.empty());
  TsHandle* handle = OpenForReading(path);
  ASSERT_NE(handle, nullptr);

  // Forwards, one at a time, from a 6-byte first read in a 16-byte buffer.
  {
    // Far smaller than most records need, so the reader has to enlarge the buffer on the way and
    // keep using it for the following steps.
    OwnedBuffer b(16);
    StepPosition position{};
    for (size_t i = 0; i < shapes.size(); ++i) {
      const uint32_t rc =
          i == 0 ? zvTsStepFirst(handle, &position, &b.buffer) : zvTsStepNext(handle, &position, &b.buffer);
      ASSERT_EQ(rc, 0u) << i;
      EXPECT_EQ(position.id, shapes[i].offset);
      // position.next is the offset just after the record, trailer included, and thus the id of
      // the record that follows.
      EXPECT_EQ(position.next, shapes[i].offset + shapes[i].recordLength);
      ExpectShape(shapes[i], b.buffer, mode);
    }
    // Single steps report the end of the file as 111, whereas page batches report it as 110.
    EXPECT_EQ(zvTsStepNext(handle, &position, &b.buffer), 111u);
  }
  // By id, and through a stale position.
  {
    OwnedBuffer b(8);
    for (const WrittenShape& shape : shapes) {
      ASSERT_EQ(zvTsRead(handle, shape.offset, nullptr, &b.buffer), 0u);
      ExpectShape(shape, b.buffer, mode);
    }
    ASSERT_EQ(zvTsRead(handle, shapes[3].offset, nullptr, &b.buffer), 0u);
    // The position claims the first record while the buffer holds the fourth. The step goes on to
    // the fifth, so the item in the buffer decides where a step starts, not the position.
    StepPosition stale{shapes[0].offset, shapes[1].offset, 0};
    ASSERT_EQ(zvTsStepNext(handle, &stale, &b.buffer), 0u);
    EXPECT_EQ(b.buffer.id, shapes[4].offset);
  }
  // Page batches through a buffer smaller than the largest record.
  {
    // Two loops share the cursor: zvTsStepPage and zvTsStep load a batch, and zvTsGetNextEx hands
    // out its items until none is left.
    OwnedCursor page(200);
    std::vector<uint64_t> seen;
    uint32_t rc = zvTsStepPage(handle, 0, &page.cursor);
    while (rc == 0) {
      ItemBuffer item{};
      while (zvTsGetNextEx(&page.cursor, &item) == 0) {
        ASSERT_LT(seen.size(), shapes.size());
        // The item's record lies in the cursor's buffer, so it is checked before zvTsStep loads
        // the next batch over it.
        EXPECT_EQ(item.recordBorrowed, 1u);
        ExpectShape(shapes[seen.size()], item, mode);
        seen.push_back(item.id);
      }
      rc = zvTsStep(handle, 0, &page.cursor);
    }
    EXPECT_EQ(rc, 110u);
    EXPECT_EQ(seen.size(), shapes.size());
  }
  // Backwards, where the file keeps trailers.
  {
    OwnedBuffer b(16);
    StepPosition position{};
    const bool trailers = mode == 1 || mode == 3;
    uint32_t rc = zvTsStepLast(handle, &position, &b.buffer);
    if (!trailers) {
      // Going backwards finds the preceding record through its trailer, so files without trailers
      // refuse with 171 instead of saying that there is no more.
      EXPECT_EQ(rc, 171u);
      EXPECT_EQ(zvTsStepPrevious(handle, &position, &b.buffer), 171u);
    } else {
      // The condition tests i and then lowers it, so the body sees size - 1 down to 0 without the
      // unsigned index wrapping inside the loop.
      for (size_t i = shapes.size(); i-- > 0;) {
        ASSERT_EQ(rc, 0u) << i;
        EXPECT_EQ(b.buffer.id, shapes[i].offset);
        EXPECT_EQ(b.buffer.reserved[2], b.buffer.record[5]) << "the trailer's kind in the reserved words";
        ExpectShape(shapes[i], b.buffer, mode);
        rc = zvTsStepPrevious(handle, &position, &b.buffer);
      }
      EXPECT_EQ(rc, 111u);
    }
  }
  uint64_t count = 0;
  // The count comes back twice, as the return value and through the pointer; both are compared
  // because a failure returns -1 while the pointer still gets a count.
  EXPECT_EQ(zvTsGetItemsCount(handle, &count), static_cast<int64_t>(shapes.size()));
  EXPECT_EQ(count, shapes.size());
  for (size_t i = 0; i < shapes.size(); ++i) {
    // Preset to a value that is no record's offset, so a call that succeeds without storing an id
    // is noticed.
    uint64_t id = 1;
    // Sequence numbers start at 1, hence i + 1 for the record at index i.
    ASSERT_EQ(zvTsGetIdBySeqNo(handle, static_cast<int32_t>(i + 1), &id), 0u);
    EXPECT_EQ(id, shapes[i].offset);
    // Id numbers are kept in modes 2 and 3, so only there can a record be looked up by one.
    if (mode >= 2) {
      id = 0;
      ASSERT_EQ(zvTsGetIdByChecksum(handle, shapes[i].idNumber, &id), 0u) << i;
      EXPECT_EQ(id, shapes[i].offset);
    }
  }
  Close(handle);
}

// The four modes are the combinations of two features: 0 has neither, 1 has trailers, 2 has id
// numbers and 3 has both.
INSTANTIATE_TEST_SUITE_P(EntiretyModes, ShapesByMode, ::testing::Values(0, 1, 2, 3));

// Hand-built bytes: a kind-5 item of type 1 with flags 0x3E, every field
// present, then its data and trailer.
std::vector<uint8_t> HandBuiltTableEvent(const std::string& tablePath = "d1/d2\\t.dat") {
  // The payload opens with its field count, 9, and a flag byte in which each bit announces one
  // optional field: 0x02 + 0x04 + 0x08 + 0x10 + 0x20 = 0x3E. The fields must then follow in
  // exactly the order below.
  std::vector<uint8_t> p = {9, 0x3E};
  // These helpers append numbers lowest byte first, and strings as one length byte and the
  // characters without a terminator, so a string can have at most 255 bytes.
  auto u16 = [&](uint16_t v) { p.insert(p.end(), {uint8_t(v), uint8_t(v >> 8)}); };
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) p.push_back(uint8_t(v >> (8 * i))); };
  auto u64 = [&](uint64_t v) { for (int i = 0; i < 8; ++i) p.push_back(uint8_t(v >> (8 * i))); };
  auto str = [&](const std::string& s) { p.push_back(uint8_t(s.size())); p.insert(p.end(), s.begin(), s.end()); };
  u64(111);          // ticks
  u64(222);          // table id
  str(tablePath);    // table path
  u32(333);          // class id
  str("Cls");        // 0x02 class name
  u32(444);          // 0x04 thread
  u32(555);          // 0x08 process
  u16(0xFFFE);       // 0x10 note code -2
  str("n");
  u64(666);          // 0x20 position
  p.insert(p.end(), {0xAA, 0xBB});  // data
  // The head is the payload length in four bytes, the type, and the kind with the high bit set:
  // 0x85 & 0x7F = 5. Only the lowest length byte is filled in, so the payload must stay under 256
  // bytes; with the default path it has 60.
  std::vector<uint8_t> record = {uint8_t(p.size()), 0, 0, 0, 1, 0x85};
  record.insert(record.end(), p.begin(), p.end());
  record.insert(record.end(), record.begin(), record.begin() + 6);
  return record;
}

// A table event's path splits at its last separator: the file name after
// it, the directory the component before it, however many come before.
TEST(ItemContent, TablePathGivesTheDirectoryAndFileNames) {
  // Both slashes count as separators. An empty component before the last separator, as in a path
  // with a leading or a doubled one, gives no directory at all, while a path ending in a separator
  // gives an empty file name that isn't null.
  const struct {
    const char* path;
    const char* directory;  // "(null)": none
    const char* file;
  } cases[] = {
      {"C:\\db\\sales\\orders.dat", "sales", "orders.dat"},
      {"sales\\orders.dat", "sales", "orders.dat"},
      {"dir/f.DAT", "dir", "f.DAT"},
      {"/data/db1/orders.dat", "db1", "orders.dat"},
      {"orders.dat", "(null)", "orders.dat"},
      {"\\orders.dat", "(null)", "orders.dat"},
      {"a\\\\b.dat", "(null)", "b.dat"},
      {"sales\\", "sales", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<uint8_t> record = HandBuiltTableEvent(c.path);
    ItemBuffer buffer{};
    buffer.record = record.data();
    buffer.available = static_cast<uint32_t>(record.size());
    ItemContent content{};
    ASSERT_EQ(zvTsGetItemContent(&buffer, &content), 0u);
    EXPECT_EQ(Text(content.directoryName), c.directory);
    EXPECT_EQ(Text(content.fileName), c.file);
    zvTsFreeItemContent(&content);
  }
}

TEST(ItemContent, DecodesHandBuiltBytesAndBoundsEveryField) {
  std::vector<uint8_t> record = HandBuiltTableEvent();
  ItemBuffer buffer{};
  buffer.record = record.data();
  buffer.available = static_cast<uint32_t>(record.size());
  // The id isn't stored in the record; the decoder passes on the one found in the buffer.
  buffer.id = 4242;
  ItemContent c{};
  ASSERT_EQ(zvTsGetItemContent(&buffer, &c), 0u);
  EXPECT_EQ(c.kind, 5u);
  EXPECT_EQ(c.ticks, 111u);
  EXPECT_EQ(c.tableId, 222u);
  EXPECT_EQ(Text(c.directoryName), "d2");
  EXPECT_EQ(Text(c.fileName), "t.dat");
  EXPECT_EQ(c.classId, 333u);
  EXPECT_EQ(Text(c.className), "Cls");
  EXPECT_EQ(c.threadId, 444u);
  EXPECT_EQ(c.processId, 555u);
  EXPECT_EQ(c.noteCode, -2);
  EXPECT_EQ(Text(c.noteText), "n");
  EXPECT_EQ(c.tablePosition, 666u);
  ASSERT_EQ(c.dataLength, 2u);
  EXPECT_EQ(c.data[0], 0xAA);
  EXPECT_EQ(c.id, 4242u);
  EXPECT_EQ(c.fieldCount, 9u);
  EXPECT_EQ(c.trailerLength, 6u);
  zvTsFreeItemContent(&c);

  // Without its trailer in the buffer the item still decodes, without a copy.
  buffer.available = static_cast<uint32_t>(record.size() - 6);
  ASSERT_EQ(zvTsGetItemContent(&buffer, &c), 0u);
  EXPECT_EQ(c.trailerLength, 0u);
  EXPECT_EQ(c.trailer, nullptr);
  zvTsFreeItemContent(&c);

  // A payload running past the buffer, or a string past the payload: 171.
  buffer.available = static_cast<uint32_t>(record.size() - 8);
  // The whole record has 72 bytes, of which head and payload need 66. Taking away the 6 trailer
  // bytes was fine, but with 8 gone 64 are left, two short of the payload.
  EXPECT_EQ(zvTsGetItemContent(&buffer, &c), 171u);
  buffer.available = static_cast<uint32_t>(record.size());
  // The path's length byte comes after the 6-byte head, the count and flag bytes, and two 8-byte
  // numbers, at index 24. A claim of 200 bytes runs past the 60-byte payload even though the
  // buffer is complete again.
  record[2 + 6 + 16] = 200;  // the table path claims 200 bytes
  EXPECT_EQ(zvTsGetItemContent(&buffer, &c), 171u);
  // Fewer than 6 bytes: nothing filled, success.
  buffer.available = 5;
  EXPECT_EQ(zvTsGetItemContent(&buffer, &c), 0u);
  // A missing argument is 102, kept apart from 171, which stands for malformed bytes.
  EXPECT_EQ(zvTsGetItemContent(nullptr, &c), 102u);
}

TEST(ItemContent, TableFilterAndTableNames) {
  ItemContent c{};
  c.tableId = 9;
  const uint64_t nine = 9, eight = 8;
  struct Case {
    uint32_t mode;
    const uint64_t* id;
    uint32_t expected;
  };
  // Mode 0 accepts any item and needs no id. Modes 1 and 3 accept table 9 when asked for 9, mode 1
  // turns down another table with 111, and mode 2 turns down the table named. A mode that needs an
  // id but gets null is refused with 102.
  for (const Case& k : {Case{0, nullptr, 0}, Case{1, &nine, 0}, Case{3, &nine, 0}, Case{1, &eight, 111},
                        Case{2, &nine, 111}, Case{1, nullptr, 102}}) {
    const TableFilter filter{k.mode, k.id};
    EXPECT_EQ(zvTsEvaluteItemContent(&c, &filter), k.expected) << k.mode;
  }
  EXPECT_EQ(zvTsEvaluteItemContent(&c, nullptr), 0u);
  EXPECT_EQ(zvTsEvaluteItemContent(nullptr, nullptr), 102u);

  struct Name {
    const char* path;
    uint16_t mode;
    int32_t capacity;
    uint32_t rc;
    const char* name;
    uint32_t needed;
  };
  // Capacity and needed size count the terminating zero: orders needs 7, and a capacity of 6 gives
  // 104 while still reporting 7. Mode 0 keeps the last directory and drops a lower-case .dat,
  // whereas .DAT stays. Mode 2 yields the empty name, which needs 1.
  for (const Name& n : {Name{"orders.dat", 0, 7, 0, "orders", 7}, Name{"orders.dat", 0, 6, 104, "", 7},
                        Name{"C:\\db\\sales\\orders.dat", 0, 64, 0, "sales\\orders", 13},
                        Name{"/data/db/t.DAT", 0, 64, 0, "db/t.DAT", 9}, Name{"a\\b", 0, 64, 0, "a\\b", 4},
                        Name{"x\\y\\z.dat", 2, 1, 0, "", 1}, Name{"x", 0, 0, 102, "", 0}}) {
    char out[64] = "unchanged";
    uint32_t needed = 99;
    EXPECT_EQ(zvTsGetTableName(n.path, n.mode, out, n.capacity, &needed), n.rc) << n.path;
    // A refused call leaves the caller's variable alone, so the preset 99 must survive; the other
    // results, 104 included, store the size.
    EXPECT_EQ(needed, n.rc == 102 ? 99 : n.needed) << n.path;
    if (n.rc == 0) {
      EXPECT_STREQ(out, n.name);
    }
  }
}

// Covers the calls that hand back memory the library may enlarge, and compares the decoded header
// with the file's raw bytes.
TEST(TsRead, BuffersGrowToTheRecordAndHeadersComeBackAsStored) {
  TempDir dir;
  ScopedTransCache cache(dir.path().c_str());
  const std::string path = dir.Path("grow.log");
  const std::vector<WrittenShape> shapes = testing::WriteShapesFile(path, 3);
  TsHandle* handle = OpenForReading(path);
  ASSERT_NE(handle, nullptr);
  // A 16-byte buffer and a 300-byte row: replaced by one of exactly the record.
  OwnedBuffer b(16);
  StepPosition position{};
  ASSERT_EQ(zvTsRead(handle, shapes[1].offset, &position, &b.buffer), 0u);
  EXPECT_EQ(b.buffer.available, shapes[1].recordLength);
  // After a read, length is the payload's length: the record less 6 bytes of head and 6 of
  // trailer. available is the whole buffer instead.
  EXPECT_EQ(b.buffer.length, shapes[1].recordLength - 12);
  EXPECT_EQ(position.next, shapes[2].offset);
  // id 0 is the first loose item.
  ASSERT_EQ(zvTsRead(handle, 0, &position, &b.buffer), 0u);
  EXPECT_EQ(position.id, shapes[0].offset);
  // A borrowed buffer is never read into; an empty one is refused.
  ItemBuffer borrowed = b.buffer;
  // This copy shares its record pointer with b, which goes on owning and freeing it. Only the flag
  // differs, so the refusal can come from nothing else.
  borrowed.recordBorrowed = 1;
  EXPECT_EQ(zvTsRead(handle, 0, nullptr, &borrowed), 102u);
  ItemBuffer none{};
  EXPECT_EQ(zvTsRead(handle, 0, nullptr, &none), 102u);
  EXPECT_EQ(zvTsRead(nullptr, 0, nullptr, &b.buffer), 101u);
  // An offset past the end: 111; inside a record: whatever head is there
  // must still lie inside the file.
  uint64_t size = 0;
  ASSERT_EQ(zvTsFileSize(handle, &size), 0u);
  EXPECT_EQ(zvTsRead(handle, size, nullptr, &b.buffer), 111u);

  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  TsFileHeader header{};
  ASSERT_EQ(zvTsReadHeader(handle, &header), 0u);
  // The stored length leaves out its own four bytes, so it reads 11516 for a header of 11520.
  EXPECT_EQ(header.headerLength + 4, 11520u);
  EXPECT_EQ(std::memcmp(&header, bytes.data(), 56), 0) << "section 1 as stored";
  EXPECT_EQ(header.settingsLength, 18);
  // The sections follow one another with their lengths in between: 18 bytes from 58 end at 76, 110
  // from 78 end at 188, 24 from 192 end at 216, and 11300 from 220 end at 11520, where the items
  // start.
  EXPECT_EQ(std::memcmp(header.settings, &bytes[58], 18), 0);
  EXPECT_EQ(header.statisticsLength, 110);
  EXPECT_EQ(std::memcmp(header.statistics, &bytes[78], 110), 0);
  EXPECT_EQ(header.section4Length, 24u);
  EXPECT_EQ(std::memcmp(header.section4, &bytes[192], 24), 0);
  EXPECT_EQ(header.section5Length, 11300u);
  EXPECT_EQ(std::memcmp(header.blockA, &bytes[224], 48), 0);
  EXPECT_EQ(std::memcmp(header.blockB, &bytes[272], 48), 0);
  for (void* p : header.reservedPointers) EXPECT_EQ(p, nullptr);

  // The header stream: a 4-byte buffer grows to the whole header.
  TsHeaderStream stream{static_cast<uint8_t*>(std::malloc(4)), 4, 0};
  // The call may swap the 4-byte block for a larger one, so later code uses stream.data as it is
  // now and frees that pointer.
  ASSERT_EQ(zvTsReadHeaderStream(handle, 0, &stream), 0u);
  EXPECT_EQ(stream.length, 11520u);
  EXPECT_EQ(std::memcmp(stream.data, bytes.data(), stream.length), 0);
  // ... and makes a new file with the same settings and fresh statistics.
  uint32_t error = 0;
  SchemaList* noList = nullptr;
  TsGlobalCfg options = testing::DefaultOptions();
  TsHandle* copy = zvTsOpen(dir.Path("copy.log").c_str(), noList, &options, &error);
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(zvTsWriteHeaderStream(copy, 0, &stream), 0u);
  TsFileHeader copied{};
  ASSERT_EQ(zvTsReadHeader(copy, &copied), 0u);
  EXPECT_EQ(std::memcmp(copied.settings, header.settings, 18), 0);
  EXPECT_EQ(std::memcmp(copied.blockA, header.blockA, 48), 0);
  EXPECT_EQ(std::memcmp(copied.blockB, header.blockB, 48), 0);
  const uint8_t zeros[110] = {};
  // Makes sure the source's statistics aren't zero themselves; otherwise finding zeros in the copy
  // would prove nothing.
  EXPECT_NE(std::memcmp(header.statistics, zeros, 110), 0);
  // The comparison leaves out the first two statistics bytes and requires the remaining 108 to be
  // zero, although the stream carried the source's counters.
  EXPECT_EQ(std::memcmp(copied.statistics + 2, zeros + 2, 108), 0) << "fresh statistics";
  uint64_t n = 7;
  EXPECT_EQ(zvTsGetItemsCount(copy, &n), 0);
  EXPECT_EQ(n, 0u);
  Close(copy);
  std::free(stream.data);

  // History: 16 and 17 from the counters, 1 as set, 15 with nothing pending.
  uint64_t value = 0;
  EXPECT_EQ(zvTsGetHistory(handle, 16, &value), 0u);
  // Value 16 is the id number given to the newest item, so it must match the last shape written.
  EXPECT_EQ(value, shapes.back().idNumber);
  EXPECT_EQ(zvTsGetHistory(handle, 15, &value), 0u);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(zvTsGetHistory(handle, 2, &value), 102u);
  EXPECT_EQ(zvTsGetHistory(handle, 1, nullptr), 102u);
  EXPECT_EQ(zvTsGetHistory(nullptr, 1, &value), 101u);
  Close(handle);
}

// The schemas of a file, as names and definitions in list order.
std::vector<std::string> SchemasOf(TsHandle* h, uint32_t which) {
  SchemaList list{};
  EXPECT_EQ(zvTsReadAllSchemas(h, which, ZVTS_SCHEMA_WITH_DEFINITION, &list), 0u);
  std::vector<std::string> out;
  for (const SchemaNode* n = list.first; n != nullptr; n = n->next) {
    out.push_back(std::to_string(n->schema->id) + ":" + n->schema->name + "=" +
                  std::string(reinterpret_cast<const char*>(n->schema->definition), n->schema->definitionLength));
  }
  // The strings above are copies, so the list can be released before they are returned.
  zvTsFreeSchemas(&list);
  return out;
}

TEST(TsRead, AHeaderStreamCarriesSettingsAndSchemasToANewFile) {
  TempDir dir;
  const std::string path = dir.Path("source.log");
  // The ids are left at 0 here; the file numbers its schemas itself, which is why 1, 2 and 3 are
  // expected further down.
  SchemaDef a{0, const_cast<char*>("Orders"), const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>("o-def")), 5, {}};
  SchemaDef b{0, const_cast<char*>("Lines"), const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>("l")), 1, {}};
  SchemaNode second{&b, nullptr};
  SchemaNode first{&a, &second};
  // The list and its nodes live on the stack, so unlike a list filled by zvTsReadAllSchemas it
  // must not go to zvTsFreeSchemas.
  SchemaList list{2, &first, &second};
  TsGlobalCfg options = testing::DefaultOptions();
  options.entiretyMode = 1;
  uint32_t error = 0;
  TsHandle* source = zvTsOpen(path.c_str(), &list, &options, &error);
  ASSERT_NE(source, nullptr) << error;
  SchemaDef later{0, const_cast<char*>("Later"), const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>("xyz")), 3, {}};
  // A schema added after creation is kept apart from those given at opening, so the stream has to
  // carry two groups.
  ASSERT_EQ(zvTsAddSchema(source, &later), 0u);
  TsHeaderStream stream{static_cast<uint8_t*>(std::malloc(1)), 1, 0};
  ASSERT_EQ(zvTsReadHeaderStream(source, 0, &stream), 0u);
  // Opened without schemas, so any the copy shows afterwards must have come through the stream.
  TsHandle* copy = zvTsOpen(dir.Path("copy.log").c_str(), nullptr, &options, &error);
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(zvTsWriteHeaderStream(copy, 0, &stream), 0u);
  std::free(stream.data);
  EXPECT_EQ(SchemasOf(copy, ZVTS_SCHEMAS_OF_BLOCK_A), (std::vector<std::string>{"1:Orders=o-def", "2:Lines=l"}));
  EXPECT_EQ(SchemasOf(copy, ZVTS_SCHEMAS_ADDED_LATER), SchemasOf(source, ZVTS_SCHEMAS_ADDED_LATER));
  EXPECT_EQ(SchemasOf(copy, ZVTS_SCHEMAS_ADDED_LATER), (std::vector<std::string>{"3:Later=xyz"}));
  TsFileHeader from{}, to{};
  ASSERT_EQ(zvTsReadHeader(source, &from), 0u);
  ASSERT_EQ(zvTsReadHeader(copy, &to), 0u);
  EXPECT_EQ(std::memcmp(from.settings, to.settings, sizeof to.settings), 0);
  Close(copy);
  Close(source);
}

TEST(TsRead, HistoryOneComesFromTheInterlockSlot) {
  TempDir dir;
  ScopedTransCache cache(dir.path().c_str());
  const std::string path = dir.Path("h.log");
  testing::WriteShapesFile(path, 3);
  TsHandle* handle = OpenForReading(path);
  ASSERT_NE(handle, nullptr);
  // Without an interlock there would be no shared slot to write, and the pointer cast below would
  // yield null.
  ASSERT_NE(handle->interlock, 0u);
  // Another process's value reaches the shared slot (the mapped bytes).
  uint64_t seven = 7;
  // Slot 14 is the one behind history value 1. Writing it directly, without zvTsSetHistory, shows
  // that the getter looks at the slot and not at something remembered in the handle.
  ASSERT_EQ(zvSlotSet(reinterpret_cast<InterlockFile*>(handle->interlock), 14, &seven), 0u);
  uint64_t value = 0;
  EXPECT_EQ(zvTsGetHistory(handle, 1, &value), 0u);
  EXPECT_EQ(value, 7u);
  Close(handle);
}

// One reader's view of a file: the ids it returned in order, then its
// final result.
struct ReaderRun {
  std::vector<uint64_t> ids;
  uint32_t end = 0;
};

// The runners from here on share one shape: collect ids while the result is 0, then keep the first
// other result as end. That lets the cut test treat them alike.
ReaderRun ForwardSteps(TsHandle* h) {
  ReaderRun run;
  OwnedBuffer b(8);
  StepPosition p{};
  uint32_t rc = zvTsStepFirst(h, &p, &b.buffer);
  for (; rc == 0; rc = zvTsStepNext(h, &p, &b.buffer)) run.ids.push_back(b.buffer.id);
  run.end = rc;
  return run;
}

// Each id goes in at the front, so the list ends up in file order and can be compared directly
// with a forward run.
ReaderRun BackwardSteps(TsHandle* h) {
  ReaderRun run;
  OwnedBuffer b(8);
  StepPosition p{};
  uint32_t rc = zvTsStepLast(h, &p, &b.buffer);
  for (; rc == 0; rc = zvTsStepPrevious(h, &p, &b.buffer)) run.ids.insert(run.ids.begin(), b.buffer.id);
  run.end = rc;
  return run;
}

ReaderRun FilteredBackwards(TsHandle* h) {
  ReaderRun run;
  OwnedBuffer b(8);
  StepPosition p{};
  // Filter mode 0 needs no value and lets every item through, so this walk must visit the same
  // items as plain backward steps.
  const KindFilter all{0, nullptr};
  uint32_t rc;
  while ((rc = zvTsStepPrevWithFilter(h, &all, &p, &b.buffer)) == 0) run.ids.insert(run.ids.begin(), b.buffer.id);
  run.end = rc;
  return run;
}

// end is the result of loading a batch; a result of zvTsGetNextEx other than 0 merely ends the
// inner loop.
ReaderRun Pages(TsHandle* h) {
  ReaderRun run;
  OwnedCursor page(128);
  uint32_t rc = zvTsStepPage(h, 0, &page.cursor);
  for (; rc == 0; rc = zvTsStep(h, 0, &page.cursor)) {
    ItemBuffer item{};
    while (zvTsGetNextEx(&page.cursor, &item) == 0) run.ids.push_back(item.id);
  }
  run.end = rc;
  return run;
}

ReaderRun ReadsById(TsHandle* h) {
  ReaderRun run;
  OwnedBuffer b(8);
  StepPosition p{};
  uint32_t rc = zvTsRead(h, 0, &p, &b.buffer);
  // Each read leaves the following offset in p.next, which serves as the next id. The first call
  // passes 0, which stands for the first item.
  for (; rc == 0; rc = zvTsRead(h, p.next, &p, &b.buffer)) run.ids.push_back(p.id);
  run.end = rc;
  return run;
}

ReaderRun SequenceNumbers(TsHandle* h) {
  ReaderRun run;
  uint64_t id = 0;
  uint32_t rc;
  while ((rc = zvTsGetIdBySeqNo(h, static_cast<int32_t>(run.ids.size() + 1), &id)) == 0) run.ids.push_back(id);
  run.end = rc;
  return run;
}

TEST(CutPoints, EveryReaderReturnsTheIntactPrefixThenTruncatedOrNoMore) {
  TempDir dir;
  ScopedTransCache cache(dir.path().c_str());
  const std::string whole = dir.Path("whole.log");
  const std::vector<WrittenShape> shapes = testing::WriteShapesFile(whole, 3);
  const std::vector<uint8_t> bytes = ReadFileBytes(whole);
  const WrittenShape& last = shapes.back();
  // The last record must end exactly where the file does; only then do the cuts below touch that
  // record and no other.
  ASSERT_EQ(last.offset + last.recordLength, bytes.size());
  std::vector<uint64_t> prefix;
  for (size_t i = 0; i + 1 < shapes.size(); ++i) prefix.push_back(shapes[i].offset);

  struct Reader {
    const char* name;
    ReaderRun (*run)(TsHandle*);
    uint32_t atBoundary;  // the result when the cut falls between records
    bool fromTheEnd;      // a backward reader meets the cut record first
  };
  // The two backward readers are marked because they start at the damage. Pages differ in their
  // end result at a record boundary, 110 against 111.
  const Reader readers[] = {{"forward steps", ForwardSteps, 111, false},
                            {"backward steps", BackwardSteps, 111, true},
                            {"filtered backwards", FilteredBackwards, 111, true},
                            {"pages", Pages, 110, false},
                            {"reads by id", ReadsById, 111, false},
                            {"sequence numbers", SequenceNumbers, 111, false}};
  const std::string cut = dir.Path("cut.log");
  // The first length removes the last record whole and leaves a proper file. Each later one keeps
  // one byte more of it, up to all but its final byte.
  for (uint64_t length = last.offset; length < bytes.size(); ++length) {
    SCOPED_TRACE("cut at " + std::to_string(length));
    PutBytes(cut, 0, bytes.data(), length, true);
    TsHandle* h = OpenForReading(cut);
    ASSERT_NE(h, nullptr);
    const bool boundary = length == last.offset;
    for (const Reader& reader : readers) {
      const ReaderRun run = reader.run(h);
      // A forward reader returns the intact records before it meets the cut. A backward one meets
      // the cut first and so returns none, unless the cut falls on the boundary.
      EXPECT_EQ(run.ids, boundary || !reader.fromTheEnd ? prefix : std::vector<uint64_t>{}) << reader.name;
      // 218 means that a record was begun but isn't all there, even when a single byte of it
      // remains; it must not pass for a normal end.
      EXPECT_EQ(run.end, boundary ? reader.atBoundary : 218u) << reader.name;
    }
    uint64_t count = 0;
    // A cut record makes the call fail with -1, yet the intact records before it are still counted
    // through the pointer.
    EXPECT_EQ(zvTsGetItemsCount(h, &count), boundary ? static_cast<int64_t>(prefix.size()) : -1);
    EXPECT_EQ(count, prefix.size());
    uint64_t id = 0;
    // The last id number, searched backwards from the end; the first, forwards.
    EXPECT_EQ(zvTsGetIdByChecksum(h, last.idNumber, &id), boundary ? 111u : 218u);
    // Damage at the end must not hide records before it: both the first and the last intact record
    // are still found by their id numbers.
    EXPECT_EQ(zvTsGetIdByChecksum(h, shapes[0].idNumber, &id), 0u);
    EXPECT_EQ(id, shapes[0].offset);
    EXPECT_EQ(zvTsGetIdByChecksum(h, shapes[shapes.size() - 2].idNumber, &id), 0u);
    EXPECT_EQ(id, shapes[shapes.size() - 2].offset);
    Close(h);
  }
}

TEST(TsSteps, WorkedExamplesOfTheStepRules) {
  TempDir dir;
  ScopedTransCache cache(dir.path().c_str());
  // A file with entirety mode 2: ids, no trailers.
  const std::string two = dir.Path("two.log");
  const std::vector<WrittenShape> shapes = testing::WriteShapesFile(two, 2);
  TsHandle* h = OpenForReading(two);
  ASSERT_NE(h, nullptr);
  OwnedBuffer b(64);
  StepPosition p{};
  EXPECT_EQ(zvTsStepLast(h, &p, &b.buffer), 171u);
  // The filter's value pointer is null, yet the answer is 171 and not a complaint about the
  // argument: the missing trailers decide the result.
  const KindFilter byKind{2, nullptr};
  EXPECT_EQ(zvTsStepPrevWithFilter(h, &byKind, &p, &b.buffer), 171u);
  uint64_t id = 5;
  // Id number 0 is answered with success and id 0, and the preset 5 shows that the id really was
  // stored.
  EXPECT_EQ(zvTsGetIdByChecksum(h, 0, &id), 0u);
  EXPECT_EQ(id, 0u);
  // The newest id number: forwards only on a file without trailers.
  EXPECT_EQ(zvTsGetIdByChecksum(h, shapes.back().idNumber, &id), 0u);
  EXPECT_EQ(id, shapes.back().offset);
  EXPECT_EQ(zvTsGetIdByChecksum(h, 999999, &id), 111u);
  EXPECT_EQ(zvTsGetIdBySeqNo(h, static_cast<int32_t>(shapes.size() + 1), &id), 111u);
  // A number past the end also clears the id, so the value from the previous look-up can't be
  // taken for a match.
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(zvTsGetIdBySeqNo(h, 0, &id), 102u);
  Close(h);

  // Entirety mode 3: the kind filter and the id filter going backwards.
  const std::string three = dir.Path("three.log");
  const std::vector<WrittenShape> s3 = testing::WriteShapesFile(three, 3);
  h = OpenForReading(three);
  ASSERT_NE(h, nullptr);
  struct FilterCase {
    uint8_t kind;
    std::vector<uint32_t> kinds;  // matches from the end backwards
  };
  // A requested kind may match a whole group: 1 also finds kind 5, 4 finds the table events, and
  // 11 also finds 12. Kind 13 matches nothing and ends at once with 111. Results run from high to
  // low because the walk starts at the end of the file.
  for (const FilterCase& f : {FilterCase{1, {5, 1}}, FilterCase{4, {12, 9, 7, 6, 5, 4}}, FilterCase{11, {12, 11}},
                              FilterCase{26, {26}}, FilterCase{13, {}}}) {
    OwnedBuffer fb(8);
    StepPosition fp{};
    const KindFilter filter{2, &f.kind};
    std::vector<uint32_t> found;
    uint32_t rc;
    while ((rc = zvTsStepPrevWithFilter(h, &filter, &fp, &fb.buffer)) == 0) found.push_back(fb.buffer.record[5] & 0x7F);
    EXPECT_EQ(rc, 111u);
    EXPECT_EQ(found, f.kinds) << int(f.kind);
  }
  {
    OwnedBuffer fb(8);
    StepPosition fp{};
    const uint64_t wanted = s3[4].idNumber;
    // The filter's pointer is typed by its mode: mode 2 reads one kind byte through it, mode 4 a
    // 64-bit id number. The variable behind it must live as long as the filter is used.
    const KindFilter filter{4, &wanted};
    ASSERT_EQ(zvTsStepPrevWithFilter(h, &filter, &fp, &fb.buffer), 0u);
    EXPECT_EQ(fb.buffer.id, s3[4].offset);
    EXPECT_EQ(fp.id, s3[4].offset);
    EXPECT_EQ(fp.next, s3[5].offset);
    // Stepping back from the first loose item: no more.
    ASSERT_EQ(zvTsStepFirst(h, &fp, &fb.buffer), 0u);
    // Clearing first makes sure the 111 below can't rest on what zvTsStepFirst left there.
    fp.first = 0;
    EXPECT_EQ(zvTsStepPrevious(h, &fp, &fb.buffer), 111u);
  }
  // Page batches: a record larger than the buffer grows it to exactly that
  // record; zvTsStepNextPage starts after the given item; GetItems and GetNext.
  {
    OwnedCursor page(64);
    ASSERT_EQ(zvTsStepPage(h, s3[1].offset, &page.cursor), 0u);
    // The row doesn't fit into 64 bytes, so the buffer grows to its exact length, and the batch
    // then has room for this one item.
    EXPECT_EQ(page.cursor.bufferCapacity, s3[1].recordLength);
    EXPECT_EQ(page.cursor.entryCount, 1u);
    uint8_t* base = nullptr;
    uint64_t zero = 9, at = 0;
    uint32_t end = 0, count = 0, length = 0;
    ASSERT_EQ(zvTsGetItems(&page.cursor, &base, &zero, &end, &count), 0u);
    EXPECT_EQ(zero, 0u);
    EXPECT_EQ(end, s3[1].recordLength);
    EXPECT_EQ(count, 1u);
    // zvTsGetItems describes the whole batch without using it up, so the first item is still to be
    // had here, at offset 0 of the buffer.
    ASSERT_EQ(zvTsGetNext(&page.cursor, &base, &at, &length), 0u);
    EXPECT_EQ(at, 0u);
    EXPECT_EQ(length, s3[1].recordLength);
    EXPECT_EQ(zvTsGetNext(&page.cursor, &base, &at, &length), 111u);
    // The argument names the item before the page, not the page's first item, so the batch starts
    // at the third shape.
    ASSERT_EQ(zvTsStepNextPage(h, s3[1].offset, &page.cursor), 0u);
    EXPECT_EQ(page.cursor.filePosition, s3[2].offset);
    ASSERT_EQ(zvTsStepNextPage(h, s3.back().offset, &page.cursor), 110u);
    PageCursor empty{};
    EXPECT_EQ(zvTsStepPage(h, 0, &empty), 102u);
  }
  // A caller's cursor whose fields contradict its buffers is refused before
  // any byte of it is used.
  {
    struct Damage {
      const char* what;
      void (*apply)(PageCursor&);
    };
    // Each entry breaks one rule between the cursor's fields. The offset table is measured in
    // bytes with 8 per entry, so length / 8 + 1 is one entry too many, and an entry at filled - 2
    // leaves two bytes where a head needs six.
    const Damage damages[] = {
        {"filled past the buffer", [](PageCursor& c) { c.filled = c.bufferCapacity + 1; }},
        {"offset table past its capacity", [](PageCursor& c) { c.offsetTableLength = c.offsetTableCapacity + 8; }},
        {"entries the table does not hold", [](PageCursor& c) { c.entryCount = c.offsetTableLength / 8 + 1; }},
        {"last entry past the filled bytes", [](PageCursor& c) { c.lastEntryOffset = c.filled; }},
        {"an entry past the filled bytes", [](PageCursor& c) { c.offsetTable[0] = c.filled - 2; }},
    };
    for (const Damage& d : damages) {
      // Every case gets a fresh, properly loaded cursor, so the refusal comes from the one damaged
      // field. The buffer is large enough for at least two items, which the assertion below makes
      // sure of.
      OwnedCursor page(4096);
      ASSERT_EQ(zvTsStepPage(h, 0, &page.cursor), 0u);
      ASSERT_GE(page.cursor.entryCount, 2u);
      d.apply(page.cursor);
      uint8_t* base = nullptr;
      uint64_t zero = 0, at = 0;
      uint32_t end = 0, count = 0, length = 0;
      ItemBuffer item{};
      EXPECT_EQ(zvTsGetNext(&page.cursor, &base, &at, &length), 102u) << d.what;
      EXPECT_EQ(zvTsGetNextEx(&page.cursor, &item), 102u) << d.what;
      if (std::string(d.what) != "an entry past the filled bytes") {  // the batch calls never read one
        EXPECT_EQ(zvTsGetItems(&page.cursor, &base, &zero, &end, &count), 102u) << d.what;
        EXPECT_EQ(zvTsStep(h, 0, &page.cursor), 102u) << d.what;
      }
    }
  }
  Close(h);
}

// Records the writer never makes but a file may hold: payloads of length 0
// (the head is still read whole, never taken for the end), zero bytes where
// a head should be (kind 0: malformed), and a trailer that claims more than
// lies before it.
TEST(TsSteps, OddRecordsAreReadWholeOrRefused) {
  TempDir dir;
  const std::string path = dir.Path("odd.log");
  testing::WriteTsFile(path, {}, testing::DefaultOptions());
  // Each group of six is a complete head: a payload length of 0 in four bytes, type 0, then kind
  // 1, 2 or 3. Without trailers the records are just these heads.
  uint8_t empty[18] = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 3};  // three 6-byte records
  TsHandle* h = OpenForReading(path);
  ASSERT_NE(h, nullptr);
  Item item{};
  item.buffer = empty;
  item.bufferSize = item.length = sizeof empty;
  ASSERT_EQ(zvTsWriteEx2(h, &item), 0u);
  // Neither the first read's size nor the 4-byte buffer covers a head, so the reader has to fetch
  // the rest before it can judge the record.
  for (const uint32_t firstRead : {0u, 1u, 6u}) {
    OwnedBuffer b(4, firstRead);  // smaller than a head
    StepPosition p{};
    std::vector<uint32_t> kinds;
    uint32_t rc = zvTsStepFirst(h, &p, &b.buffer);
    for (; rc == 0; rc = zvTsStepNext(h, &p, &b.buffer)) kinds.push_back(b.buffer.kind);
    EXPECT_EQ(rc, 111u);
    EXPECT_EQ(kinds, (std::vector<uint32_t>{1, 2, 3})) << firstRead;
  }
  uint64_t count = 0;
  EXPECT_EQ(zvTsGetItemsCount(h, &count), 3);
  // Twelve zero bytes after them: a head of kind 0.
  const uint8_t zeros[12] = {};
  // The header takes 11520 bytes and the three records 18, so the zeros begin exactly where a
  // fourth head is expected.
  PutBytes(path, 11520 + 18, zeros, sizeof zeros);
  EXPECT_EQ(ForwardSteps(h).end, 171u);
  // The three good items are returned before the malformed head stops the walk.
  EXPECT_EQ(ForwardSteps(h).ids.size(), 3u);
  EXPECT_EQ(Pages(h).end, 171u);
  EXPECT_EQ(zvTsGetItemsCount(h, &count), -1);
  OwnedBuffer b(64);
  EXPECT_EQ(zvTsRead(h, 11520 + 18, nullptr, &b.buffer), 171u);
  Close(h);

  // Entirety mode 3: a last trailer that claims more bytes than lie before it.
  ScopedTransCache cache(dir.path().c_str());
  const std::string three = dir.Path("three.log");
  const std::vector<WrittenShape> shapes = testing::WriteShapesFile(three, 3);
  // As a length with the lowest byte first this reads 65535. It replaces the first four trailer
  // bytes, leaving type and kind as they were.
  const uint8_t huge[4] = {0xFF, 0xFF, 0, 0};
  PutBytes(three, shapes.back().offset + shapes.back().recordLength - 6, huge, sizeof huge);
  h = OpenForReading(three);
  ASSERT_NE(h, nullptr);
  StepPosition p{};
  EXPECT_EQ(zvTsStepLast(h, &p, &b.buffer), 171u);
  // Stepping back from the last record's id reads the trailer before it,
  // which is whole.
  p = StepPosition{};
  // With the position zeroed, buffer.id alone says where to start. The damaged trailer belongs to
  // the last record itself, and a step back from there doesn't need it.
  b.buffer.id = shapes.back().offset;
  ASSERT_EQ(zvTsStepPrevious(h, &p, &b.buffer), 0u);
  EXPECT_EQ(b.buffer.id, shapes[shapes.size() - 2].offset);
  Close(h);
}

// The failure records of the readers: which results are recorded, with
// which event and event data, and which are not (no more data, backward
// steps on a file without trailers, the id-number look-up).
TEST(ReaderFailures, RecordedWithTheirEventDataExceptNoMoreData) {
  TempDir dir;
  ScopedTransCache cache(dir.path().c_str());
  const std::string whole = dir.Path("whole.log");
  const std::vector<WrittenShape> shapes = testing::WriteShapesFile(whole, 2);
  std::vector<uint8_t> bytes = ReadFileBytes(whole);
  ASSERT_GT(bytes.size(), 3u);
  // Mode 2 has no trailers, so losing three bytes cuts into the last record's payload or head, and
  // reading it gives 218.
  bytes.erase(bytes.end() - 3, bytes.end());  // the last record cut short
  const std::string path = dir.Path("events.log");
  PutBytes(path, 0, bytes.data(), bytes.size(), true);
  const std::string logPath = FailureLogPath(path);
  // Removes any log already in place, so that the sizes compared below reflect the calls of this
  // test.
  std::remove(logPath.c_str());
  TsHandle* h = OpenForReading(path);
  ASSERT_NE(h, nullptr);
  // Builds the bytes that each record's event data must open with: the handle value in four bytes,
  // one byte of path length, and the path. A path must therefore stay under 256 bytes here.
  std::vector<uint8_t> desc(4);
  PutU32(desc.data(), h->file.handle_value());
  desc.push_back(static_cast<uint8_t>(path.size()));
  desc.insert(desc.end(), path.begin(), path.end());
  auto u64 = [](uint64_t v) {
    std::vector<uint8_t> b(8);
    PutU64(b.data(), v);
    return b;
  };

  OwnedBuffer b(64);
  OwnedCursor page(4096);
  const uint64_t last = shapes.back().offset;
  struct Case {
    const char* call;
    // The closures work on the same handle, buffer and cursor and run in table order. A case that
    // depends on the buffer's content sets it up itself.
    std::function<uint32_t()> run;
    uint32_t rc;
    uint8_t event;  // 0: nothing recorded
    std::vector<uint8_t> data;  // after Desc
  };
  uint64_t id = 0;
  std::vector<Case> cases;
  cases.push_back({"read past the end", [&] { return zvTsRead(h, bytes.size(), nullptr, &b.buffer); }, 111, 0, {}});
  cases.push_back({"read of the cut record", [&] { return zvTsRead(h, last, nullptr, &b.buffer); }, 218, 12, u64(last)});
  cases.push_back({"step last without trailers", [&] { StepPosition p{}; return zvTsStepLast(h, &p, &b.buffer); }, 171, 0, {}});
  cases.push_back({"step previous without trailers",
                   [&] { StepPosition p{}; b.buffer.id = last; return zvTsStepPrevious(h, &p, &b.buffer); }, 171, 0, {}});
  // The event names the record the step started from, not the cut one it ran into, so the id
  // expected is that of the last but one shape.
  cases.push_back({"step next onto the cut record",
                   [&] {
                     StepPosition p{};
                     const uint32_t rc = zvTsRead(h, shapes[shapes.size() - 2].offset, &p, &b.buffer);
                     return rc != 0 ? rc : zvTsStepNext(h, &p, &b.buffer);
                   },
                   218, 14,
                   u64(shapes[shapes.size() - 2].offset)});
  cases.push_back({"page at the end", [&] { return zvTsStepPage(h, bytes.size(), &page.cursor); }, 110, 0, {}});
  cases.push_back({"page at the cut record", [&] { return zvTsStepPage(h, last, &page.cursor); }, 218, 32, u64(last)});
  // A count has no error code of its own to return, so -1 is turned into 218 here to match the
  // code expected in the failure record.
  cases.push_back({"count", [&] { uint64_t n = 0; return zvTsGetItemsCount(h, &n) == -1 ? 218u : 0u; }, 218, 20, {}});
  cases.push_back({"sequence number 0", [&] { return zvTsGetIdBySeqNo(h, 0, &id); }, 102, 18, {0, 0, 0, 0}});
  // The file has fewer than 99 items, but the scan meets the cut record before the end and so
  // reports 218, not 111. The number asked for is logged in four bytes.
  cases.push_back({"sequence number past the end", [&] { return zvTsGetIdBySeqNo(h, 99, &id); }, 218, 18, {99, 0, 0, 0}});
  cases.push_back({"id number of the cut record", [&] { return zvTsGetIdByChecksum(h, shapes.back().idNumber, &id); }, 218, 0, {}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    const size_t before = ReadFileBytes(logPath).size();
    EXPECT_EQ(c.run(), c.rc);
    const std::vector<uint8_t> log = ReadFileBytes(logPath);
    if (c.event == 0) {
      EXPECT_EQ(log.size(), before) << "nothing recorded";
      continue;
    }
    // When the log is empty or missing before the call, the first record also brings the log's
    // header, which has to be skipped. Otherwise the new record starts at the old size.
    const size_t at = std::max<size_t>(before, FailureLogHeader::kSize);
    ASSERT_GT(log.size(), at);
    ByteReader reader{std::span<const uint8_t>(log).subspan(at)};
    FailureRecord record;
    ASSERT_TRUE(DecodeFailureRecord(reader, &record));
    // Nothing may follow the decoded record, which shows that one failing call adds exactly one
    // record.
    EXPECT_EQ(reader.remaining(), 0u);
    EXPECT_EQ(record.head.kind, c.event);
    EXPECT_EQ(record.fixed.errorCode, c.rc);
    std::vector<uint8_t> expected = desc;
    expected.insert(expected.end(), c.data.begin(), c.data.end());
    EXPECT_EQ(std::vector<uint8_t>(record.eventData.begin(), record.eventData.end()), expected);
  }
  Close(h);
}

}  // namespace
}  // namespace zv::trans
