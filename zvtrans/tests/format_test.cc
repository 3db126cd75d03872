// Byte-exact tests of the Ts record formats. Every expected image is built
// from the layout tables (offset, width, value) and compared with what the
// codecs write; decoding the image and encoding it again must give the same
// bytes, and an image cut short must not decode.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "format/crc32c.h"
#include "format/counted_string.h"
#include "format/format.h"
#include "support/ts_fixture.h"

namespace zv::trans {
namespace {

// One row of an expected image. A number is given by `width` and `value`; text has width 0, so the
// number loop does nothing and the characters are copied instead.
struct Field {
  size_t offset;
  unsigned width;  // 0 for text
  uint64_t value;
  std::string_view text = {};
};

// `size` bytes of zero with each field placed at (offset - base).
std::vector<uint8_t> Place(size_t base, size_t size, std::initializer_list<Field> fields) {
  // Bytes that no field covers stay zero. Comparing a whole image therefore also checks that
  // reserved words and the unused end of a name are written as zero.
  std::vector<uint8_t> bytes(size, 0);
  for (const Field& field : fields) {
    // `base` lets a section be described with its offsets in the file: with base 56, the field at
    // 58 lands on byte 2. A field's offset must not be below `base`, since the subtraction is
    // unsigned.
    const size_t at = field.offset - base;
    // Writes the low byte first whatever the host's byte order, so 0x0102 in two bytes becomes 02
    // 01. `at` throws when a row runs past `size`, so a mistyped table stops the test.
    for (unsigned i = 0; i < field.width; ++i) bytes.at(at + i) = static_cast<uint8_t>(field.value >> (8 * i));
    for (size_t i = 0; i < field.text.size(); ++i) bytes.at(at + i) = static_cast<uint8_t>(field.text[i]);
  }
  return bytes;
}

// The two functions hide the record's type, so records of different types can sit in one vector
// and go through the same checks.
struct RecordCase {
  std::string name;
  std::vector<uint8_t> expected;
  std::function<std::vector<uint8_t>()> encode;
  // Decodes the bytes and encodes the result again; empty when decoding fails.
  std::function<std::vector<uint8_t>(std::span<const uint8_t>)> roundTrip;
};

template <class Record>
RecordCase Case(std::string name, const Record& record, std::vector<uint8_t> expected) {
  // The record is captured by copy because the locals of RecordCases are gone by the time the test
  // calls `encode`.
  return RecordCase{std::move(name), std::move(expected), [record] { return Encode(record); },
                    [](std::span<const uint8_t> bytes) {
                      Record decoded{};
                      // An empty vector can serve as the failure signal because none of the
                      // records encodes to zero bytes.
                      if (!Decode(bytes, &decoded)) return std::vector<uint8_t>();
                      return Encode(decoded);
                    }};
}

// Most values have bytes that differ from each other or from their neighbours', so a swapped byte
// order, a shifted field or two exchanged fields changes the image. Fields that a case leaves
// unset are expected with their default values.
std::vector<RecordCase> RecordCases() {
  std::vector<RecordCase> cases;

  // The magic is not set here, yet the image expects 0x00410001 at offset 4, so the default is
  // checked as well. The other numbers are arbitrary: decoding this section alone must not test
  // `headerLength` against a file size.
  FileSection1 s1;
  s1.headerLength = 0x11121314;
  SetName(s1.fileName, "orders.log");
  s1.created = 0x2122232425262728;
  s1.reserveLength = 0x31323334;
  s1.writersWaiting = 0x41424344;
  cases.push_back(Case("section 1", s1,
                       Place(0, 56, {{0, 4, 0x11121314}, {4, 4, 0x00410001}, {8, 0, 0, "orders.log"},
                                     {40, 8, 0x2122232425262728}, {48, 4, 0x31323334}, {52, 4, 0x41424344}})));

  // The name fills bytes 8 to 39 and `created` follows at 40. A codec that added a terminator
  // would overwrite the first byte of `created` or lose the last character.
  FileSection1 full = s1;
  SetName(full.fileName, "abcdefghijklmnopqrstuvwxyz012345");  // exactly 32: no terminator
  cases.push_back(Case("section 1 with a 32-character name", full,
                       Place(0, 56, {{0, 4, 0x11121314}, {4, 4, 0x00410001},
                                     {8, 0, 0, "abcdefghijklmnopqrstuvwxyz012345"}, {40, 8, 0x2122232425262728},
                                     {48, 4, 0x31323334}, {52, 4, 0x41424344}})));

  // The default length of 18 counts the body without its own two bytes, so the section takes 20
  // bytes, 56 to 75. The offsets in the table are those in the file.
  SettingsSection s2;
  s2.body = SettingsBody{0x0101, 0x0202, 2, 0x0303, 0x0404, 1, 3, 0x05060708};
  cases.push_back(Case("section 2", s2,
                       Place(56, 20, {{56, 2, 18}, {58, 2, 0x0101}, {60, 2, 0x0202}, {62, 2, 2}, {64, 2, 0x0303},
                                      {66, 2, 0x0404}, {68, 2, 1}, {70, 2, 3}, {72, 4, 0x05060708}})));

  // Each field repeats a byte of its own, so a mismatch in the output shows which field went
  // astray. The widths add up to 110, the stored length, and with the length word the section
  // takes 112 bytes.
  StatisticsSection s3;
  StatisticsBody& st = s3.body;
  st.lastSchemaId = 0x01010101;
  st.reserved = 0x0202;
  st.tableIdCounter = 0x0303030303030303;
  st.slot1 = 0x0404040404040404;
  st.lastItemId = 0x0505050505050505;
  st.snapshotCount = 0x06060606;
  st.looseItemCount = 0x07070707;
  st.lastModified = 0x0808080808080808;
  st.lastItemOffset = 0x0909090909090909;
  st.lastItemKind = 0x0A0A0A0A;
  st.updateItemCount = 0x0B0B0B0B;
  st.lastUpdateItemId = 0x0C0C0C0C0C0C0C0C;
  st.lastProcessStartId = 0x0D0D0D0D0D0D0D0D;
  st.schemaIdCounter = 0x0E0E0E0E0E0E0E0E;
  st.lastSchemaItemOffset = 0x0F0F0F0F0F0F0F0F;
  st.slot13 = 0x1010101010101010;
  st.history1 = 0x1111111111111111;
  cases.push_back(Case("section 3", s3,
                       Place(76, 112,
                             {{76, 2, 110},
                              {78, 4, 0x01010101},
                              {82, 2, 0x0202},
                              {84, 8, 0x0303030303030303},
                              {92, 8, 0x0404040404040404},
                              {100, 8, 0x0505050505050505},
                              {108, 4, 0x06060606},
                              {112, 4, 0x07070707},
                              {116, 8, 0x0808080808080808},
                              {124, 8, 0x0909090909090909},
                              {132, 4, 0x0A0A0A0A},
                              {136, 4, 0x0B0B0B0B},
                              {140, 8, 0x0C0C0C0C0C0C0C0C},
                              {148, 8, 0x0D0D0D0D0D0D0D0D},
                              {156, 8, 0x0E0E0E0E0E0E0E0E},
                              {164, 8, 0x0F0F0F0F0F0F0F0F},
                              {172, 8, 0x1010101010101010},
                              {180, 8, 0x1111111111111111}})));

  // Pins a default section 4: length 24, value 1 and the remaining 20 bytes zero. The length word
  // is four bytes wide, so the section takes 28.
  Section4 s4;
  cases.push_back(Case("section 4", s4, Place(188, 28, {{188, 4, 24}, {192, 4, 1}})));

  // The stored length of 46 leaves out its own two bytes, which makes the descriptor 48 bytes
  // long.
  SchemaBlockDescriptor d;
  d.body = DescriptorBody{0x0102, 2, 7, 20, 640, 10240, 0x03040506, 0x1122334455667788, 0x2233445566778899, 272};
  cases.push_back(Case("schema block descriptor", d,
                       Place(0, 48,
                             {{0, 2, 46},
                              {2, 2, 0x0102},
                              {4, 2, 2},
                              {6, 2, 7},
                              {8, 4, 20},
                              {12, 4, 640},
                              {16, 4, 10240},
                              {20, 4, 0x03040506},
                              {24, 8, 0x1122334455667788},
                              {32, 8, 0x2233445566778899},
                              {40, 8, 272}})));

  cases.push_back(Case("schema slot", SchemaSlot{0x01020304, 0x05060708, 0x1112131415161718},
                       Place(0, 16, {{0, 4, 0x01020304}, {4, 4, 0x05060708}, {8, 8, 0x1112131415161718}})));

  // The record is packed into 6 bytes, 4 + 1 + 1, whatever padding the compiler gives the struct
  // in memory.
  cases.push_back(Case("item head", ItemHead{0x01020304, 3, 0x81},
                       Place(0, 6, {{0, 4, 0x01020304}, {4, 1, 3}, {5, 1, 0x81}})));

  // The two reserved words are left unset and have no row in the table, so bytes 4 to 11 must come
  // out as zero.
  SnapshotHeader snapshot;
  snapshot.payloadLength = 0x01020304;
  snapshot.sequenceNumber = 7;
  SetName(snapshot.name, "nightly");
  snapshot.created = 0x1112131415161718;
  snapshot.pageCount = 3;
  snapshot.itemCount = 0x2122;
  cases.push_back(Case("snapshot header", snapshot,
                       Place(0, 64, {{0, 4, 0x01020304}, {12, 4, 7}, {16, 0, 0, "nightly"},
                                     {48, 8, 0x1112131415161718}, {56, 4, 3}, {60, 4, 0x2122}})));

  cases.push_back(Case("page header", PageHeader{0x01020304, 0, PageHeader::kCompressed, 0x0506},
                       Place(0, 16, {{0, 4, 0x01020304}, {8, 4, 1}, {12, 4, 0x0506}})));

  CompressedBlockHeader compressed;
  compressed.compressedLength = 0x01020304;
  compressed.rawLength = 0x05060708;
  cases.push_back(Case("compressed block header", compressed,
                       Place(0, 16, {{0, 1, 1}, {4, 4, 0x01020304}, {8, 4, 0x05060708}})));

  // The default length is 44: the 48 bytes of the header less the four of the length itself.
  FailureLogHeader log;
  SetName(log.name, "db1.err");
  log.created = 0x0102030405060708;
  cases.push_back(Case("failure log header", log,
                       Place(0, 48, {{0, 4, 44}, {4, 4, 0x00410001}, {8, 0, 0, "db1.err"}, {40, 8, 0x0102030405060708}})));

  // The markers 9 and 1 come from the defaults. `ticks` starts at offset 10, so the eight-byte
  // field is not aligned and has to be written byte by byte or copied.
  FailureFixed fixed;
  fixed.threadId = 0x01020304;
  fixed.processId = 0x05060708;
  fixed.ticks = 0x1112131415161718;
  fixed.errorCode = 0x21222324;
  cases.push_back(Case("failure record fixed part", fixed,
                       Place(0, 22, {{0, 1, 9}, {1, 1, 1}, {2, 4, 0x01020304}, {6, 4, 0x05060708},
                                     {10, 8, 0x1112131415161718}, {18, 4, 0x21222324}})));
  return cases;
}

TEST(TsFormat, EveryRecordMatchesItsLayoutTable) {
  for (const RecordCase& c : RecordCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.encode(), c.expected);
    // Decoding starts from the hand-built image, not from the encoder's output, so a mistake
    // shared by encoder and decoder can't cancel itself out.
    EXPECT_EQ(c.roundTrip(c.expected), c.expected);
    // One byte less is the hardest shortage to notice: the fields before the last are still
    // complete, so a decoder that checks its bounds too loosely would get through.
    const std::vector<uint8_t> cut(c.expected.begin(), c.expected.end() - 1);
    EXPECT_TRUE(c.roundTrip(cut).empty()) << "a record cut short must not decode";
  }
}

TEST(TsFormat, LengthPrefixedSectionsHonourTheirLength) {
  // Hides the Case template inside this test. `decodes` is the expected outcome, so accepted and
  // refused lengths share one loop.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool decodes;
  } cases[] = {
      {"section 2 of 19 bytes", Place(0, 21, {{0, 2, 19}}), false},
      {"section 2 of 18 bytes", Place(0, 20, {{0, 2, 18}}), true},
      {"section 2 of 8 bytes", Place(0, 10, {{0, 2, 8}, {6, 2, 2}}), true},
      {"section 2 running past the bytes", Place(0, 12, {{0, 2, 18}}), false},
      {"section 3 of 111 bytes", Place(0, 113, {{0, 2, 111}}), false},
  };
  for (const Case& c : cases) {
    SettingsSection settings;
    // Two bounds are tried. Length 19 is above the maximum of 18 and is refused although all 21
    // bytes are there. Length 18 in a 12-byte image is refused because just 10 bytes follow the
    // length word. A length of 8 is accepted.
    EXPECT_EQ(Decode(c.bytes, &settings), c.decodes) << c.name;
  }
  // A shorter section keeps its length and writes only those bytes.
  SettingsSection shorter;
  // Eight body bytes reach through the first four words. `logShareMode` is at body offset 4, byte
  // 6 of the image, and is read; `fixedWordB` at body offset 10 is beyond the end.
  ASSERT_TRUE(Decode(Place(0, 10, {{0, 2, 8}, {6, 2, 2}}), &shorter));
  EXPECT_EQ(shorter.length, 8);
  EXPECT_EQ(shorter.body.logShareMode, 2);
  EXPECT_EQ(shorter.body.fixedWordB, 0) << "beyond the length reads as zero";
  // Encoding must keep the short form. Growing the section to its full length would move the
  // sections that follow it in a header.
  EXPECT_EQ(Encode(shorter), Place(0, 10, {{0, 2, 8}, {6, 2, 2}}));
  Section4 longer;
  // All 25 bytes that the length announces are present, so the refusal comes from the limit of 24,
  // not from missing input. The descriptor below is refused in the same way.
  EXPECT_FALSE(Decode(Place(0, 29, {{0, 4, 25}}), &longer));
  SchemaBlockDescriptor descriptor;
  EXPECT_FALSE(Decode(Place(0, 49, {{0, 2, 47}}), &descriptor)) << "a descriptor above 46 is refused";
}

TEST(TsFormat, CountedStringPrefixes) {
  struct Case {
    size_t length;
    // Lengths up to 254 take one byte. From 255 on, FF is followed by a u16, and from 32768 on by
    // two: the upper part with its top bit set, then the low 16 bits. 70000 is 0x11170, so the
    // upper part 1 becomes 01 80 and the lower part 0x1170 becomes 70 11.
    std::vector<uint8_t> prefix;
  } cases[] = {
      {0, {0x00}},
      {254, {0xFE}},
      {255, {0xFF, 0xFF, 0x00}},
      {32767, {0xFF, 0xFF, 0x7F}},
      {32768, {0xFF, 0x00, 0x80, 0x00, 0x80}},
      {70000, {0xFF, 0x01, 0x80, 0x70, 0x11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string text(c.length, 'x');
    // A different last character reveals text that is shifted or ends early. The guard is needed
    // because `back` on an empty string is undefined.
    if (c.length > 0) text.back() = 'y';
    std::vector<uint8_t> bytes;
    ByteWriter writer(bytes);
    ASSERT_TRUE(WriteCountedString(writer, text));
    // The size functions must agree with what the writer produced, since a caller that reserves
    // room by them would otherwise be off.
    EXPECT_EQ(CountedPrefixSize(c.length), c.prefix.size());
    EXPECT_EQ(CountedStringSize(c.length), bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + c.prefix.size()), c.prefix);
    ByteReader reader(bytes);
    std::string_view back;
    ASSERT_TRUE(ReadCountedString(reader, &back));
    EXPECT_EQ(back, text);
    EXPECT_EQ(reader.remaining(), 0u);
    // For the empty string this removes the prefix itself; for the others the prefix is whole but
    // promises one byte more than is left. Both must fail.
    bytes.pop_back();
    ByteReader cut(bytes);
    EXPECT_FALSE(ReadCountedString(cut, &back)) << "a length running past the bytes";
  }
}

// ---- Whole headers ---------------------------------------------------------------

// A worked example, every number computed by hand from the layout: with no
// initial schemas block A has no areas, so block B's slot table starts where
// the fixed part of the header ends, at 320 (sections 1 to 4 take 56 + 20 +
// 112 + 28 = 216 bytes, then section 5's length and reserved word, 8, and the
// two 48-byte descriptors, 96). Block B has 20 slots of 16 bytes (320 bytes,
// so its names start at 640), 20 names of 32 bytes (640) and the default
// fixedSize of 10240 definition bytes. Section 5's length counts its reserved
// word and both descriptors (100) and block B's areas: 100 + 320 + 640 +
// 10240 = 11300. headerLength is the header less its first 4 bytes: 216 +
// 11300 = 11516, and the data start at 11516 + 4 = 11520.
TEST(TsFormat, NewHeaderWithoutSchemasIsAWorkedExample) {
  TsHeaderImage image;
  std::vector<uint8_t> bytes;
  ASSERT_EQ(LayOutNewHeader({}, testing::DefaultOptions(), "empty.log", 99, &image, &bytes), 0u);
  EXPECT_EQ(image.section5Length, 11300u);
  EXPECT_EQ(image.section1.headerLength, 11516u);
  EXPECT_EQ(image.DataStart(), 11520u);
  EXPECT_EQ(bytes.size(), 11520u);
  TsHeaderImage parsed;
  // The parser gets the first bytes and, separately, the size of the whole file. It needs that
  // size to judge `headerLength`, because the header may be longer than the part that was read.
  ASSERT_EQ(ParseHeader(std::span(bytes).first(kHeaderReadSize), bytes.size(), &parsed), 0u);
  EXPECT_EQ(parsed.blockB.body.slotTableOffset, 320u);
  EXPECT_EQ(parsed.blockB.body.namesOffset, 640u);
  EXPECT_EQ(parsed.blockB.body.definitionFree, 10240u);
  EXPECT_EQ(parsed.DataStart(), bytes.size()) << "a file with header but no items: data start is its end";
}

TEST(TsFormat, NewHeaderLaysOutTheInitialSchemasInOrder) {
  const std::vector<uint8_t> d1 = {1, 2, 3};
  const std::vector<uint8_t> d2 = {9};
  const std::vector<NewSchema> schemas = {{"Customer", d1}, {"Order", d2}};
  // The two modes differ from each other, so the prefix below shows that each lands in its own
  // word: 1 at offset 62 and 2 at offset 70.
  TsGlobalCfg options = testing::DefaultOptions();
  options.logShareMode = 1;
  options.entiretyMode = 2;
  TsHeaderImage image;
  std::vector<uint8_t> bytes;
  ASSERT_EQ(LayOutNewHeader(schemas, options, "t.log", 0x0102030405060708, &image, &bytes), 0u);
  // A worked example computed by hand from the layout. Block A: two slots of
  // 16 bytes at 320, so the names start at 352; "Customer" and "Order" take
  // 1 + 8 and 1 + 5 bytes (15), so the definitions start at 367: u16 3 and
  // three bytes, then at 372 u16 1 and one byte.
  const uint64_t areaA = 2 * 16 + 15 + (2 + 3) + (2 + 1);
  // 100 + 55 + 11200 = 11355: the fixed part, block A's areas and block B's areas.
  const uint64_t section5 = 100 + areaA + 320 + 640 + 10240;
  // Offsets without a row must be zero. The schema counters at 78 and 156 both hold 2, the last id
  // given out. Block A is exactly full, with 2 of 2 slots used, 15 name bytes and no definition
  // space free, and its `nextBlock` is 272, where block B's descriptor starts. Block B ends the
  // chain with 0.
  const std::vector<uint8_t> prefix = Place(
      0, 320,
      {{0, 4, 216 + section5},   {4, 4, kTsMagic},  {8, 0, 0, "t.log"},     {40, 8, 0x0102030405060708},
       {56, 2, 18},              {62, 2, 1},        {64, 2, 0},             {68, 2, 1},
       {70, 2, 2},               {76, 2, 110},      {78, 4, 2},             {156, 8, 2},
       {188, 4, 24},             {192, 4, 1},       {216, 4, section5},     {224, 2, 46},
       {228, 2, 1},              {230, 2, 2},       {232, 4, 2},            {236, 4, 15},
       {240, 4, 0},              {248, 8, 320},     {256, 8, 352},          {264, 8, 272},
       {272, 2, 46},             {276, 2, 2},       {278, 2, 0},            {280, 4, 20},
       {284, 4, 640},            {288, 4, 10240},   {296, 8, 320 + areaA},  {304, 8, 320 + areaA + 320},
       {312, 8, 0}});
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 320), prefix);
  // A slot's name offset counts from the start of the names area, so "Order" is at 9, after the 1
  // + 8 bytes of "Customer". A definition offset counts from the start of the file: 367 and 372.
  const std::vector<uint8_t> areas =
      Place(320, areaA,
            {{320, 4, 1}, {324, 4, 0}, {328, 8, 367}, {336, 4, 2}, {340, 4, 9}, {344, 8, 372},
             {352, 1, 8}, {353, 0, 0, "Customer"}, {361, 1, 5}, {362, 0, 0, "Order"},
             {367, 2, 3}, {369, 1, 1}, {370, 1, 2}, {371, 1, 3}, {372, 2, 1}, {374, 1, 9}});
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 320, bytes.begin() + 320 + areaA), areas);
  // Section 5 starts at 216 and its length leaves out its own four bytes, so the header ends at
  // 220 + 11355 = 11575. The `headerLength` of 11571 plus its 4 bytes gives the same end.
  EXPECT_EQ(bytes.size(), 220 + section5);
  ASSERT_EQ(image.blockASlots.size(), 2u);
  // Ids are given out from 1 in the order of the input, so the second schema has id 2.
  EXPECT_EQ(image.blockASlots[1].schemaId, 2u);

  TsGlobalCfg noSchemas = options;
  noSchemas.logShareMode = 2;
  noSchemas.fixedSize = 0;
  // The same `image` and `bytes` are passed again, so the call must replace what the earlier
  // layout left in them.
  ASSERT_EQ(LayOutNewHeader({}, noSchemas, "s.log", 0, &image, &bytes), 0u);
  EXPECT_EQ(image.blockB.body.slotCapacity, 0u) << "share mode 2 keeps no schemas of its own";
  // With no slots, no names and a `fixedSize` of 0, block B has no areas. What remains is the
  // reserved word and the two descriptors: 4 + 96 = 100.
  EXPECT_EQ(image.section5Length, 100u);
}

TEST(TsFormat, NewHeaderRefusesWhatItsLengthFieldsCannotHold) {
  // Block A stores one length byte before each name, which can hold at most 255, so 256 is the
  // first length that can't be represented.
  const std::string longName(256, 'n');
  const std::vector<NewSchema> schemas = {{longName, {}}};
  TsHeaderImage image;
  std::vector<uint8_t> bytes;
  EXPECT_EQ(LayOutNewHeader(schemas, testing::DefaultOptions(), "x", 0, &image, &bytes), ZVTS_INVALID_ARGUMENT);
  // A definition's length is a u16. 65536 is one more than it can hold and would be stored as 0 if
  // it were not refused.
  const std::vector<uint8_t> huge(65536, 0);
  const std::vector<NewSchema> big = {{"big", huge}};
  EXPECT_EQ(LayOutNewHeader(big, testing::DefaultOptions(), "x", 0, &image, &bytes), ZVTS_INVALID_ARGUMENT);
}

// Gives a well-formed header with full-length sections, so the tests can damage it at fixed
// offsets: 56, 76, 188 and 216 for sections 2 to 5, and 224 and 272 for the descriptors.
std::vector<uint8_t> StandardHeader() {
  TsHeaderImage image;
  std::vector<uint8_t> bytes;
  LayOutNewHeader({}, testing::DefaultOptions(), "h.log", 1, &image, &bytes);
  return bytes;
}

TEST(TsFormat, MalformedHeadersAreRefused) {
  const std::vector<uint8_t> good = StandardHeader();
  struct Case {
    const char* name;
    // Edits the bytes in place and may shorten them. Each case makes one change to a header that
    // parses, so a refusal can be put down to that change; the "well-formed" case confirms the
    // starting point.
    std::function<void(std::vector<uint8_t>&)> damage;
    uint32_t expected;
  } cases[] = {
      {"well-formed", [](std::vector<uint8_t>&) {}, ZVTS_OK},
      {"section 2 length 19", [](std::vector<uint8_t>& b) { PutU16(&b[56], 19); }, ZVTS_MALFORMED},
      {"section 3 length 111", [](std::vector<uint8_t>& b) { PutU16(&b[76], 111); }, ZVTS_MALFORMED},
      {"section 4 length 25", [](std::vector<uint8_t>& b) { PutU32(&b[188], 25); }, ZVTS_MALFORMED},
      {"descriptor A length 47", [](std::vector<uint8_t>& b) { PutU16(&b[224], 47); }, ZVTS_MALFORMED},
      {"descriptor B length 47", [](std::vector<uint8_t>& b) { PutU16(&b[272], 47); }, ZVTS_MALFORMED},
      {"wrong magic", [](std::vector<uint8_t>& b) { PutU32(&b[4], 0x00410002); }, ZVTS_MALFORMED},
      {"header length 0", [](std::vector<uint8_t>& b) { PutU32(&b[0], 0); }, ZVTS_MALFORMED},
      {"header past the file", [](std::vector<uint8_t>& b) { PutU32(&b[0], 20000); }, ZVTS_MALFORMED},
      {"section 5 shorter than its descriptors", [](std::vector<uint8_t>& b) { PutU32(&b[216], 50); },
       ZVTS_MALFORMED},
      {"only 55 bytes", [](std::vector<uint8_t>& b) { b.resize(55); }, ZVTS_MALFORMED},
      {"all zero bytes", [](std::vector<uint8_t>& b) { std::fill(b.begin(), b.end(), 0); }, ZVTS_MALFORMED},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps the damage of one from reaching the next.
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    TsHeaderImage image;
    // `first` must not be asked for more bytes than the span holds, and the case of 55 bytes is
    // shorter than the usual read.
    const std::span<const uint8_t> first = std::span(bytes).first(std::min(bytes.size(), kHeaderReadSize));
    EXPECT_EQ(ParseHeader(first, bytes.size(), &image), c.expected) << c.name;
  }
  // Starts from defaults, so the checks below can show that parsing an empty file leaves the
  // settings alone.
  TsHeaderImage image = DefaultHeaderImage(testing::DefaultOptions());
  EXPECT_EQ(ParseHeader({}, 0, &image), ZVTS_OK);
  EXPECT_TRUE(image.empty()) << "a file is new only when it is empty";
  EXPECT_EQ(image.settings.body.entiretyMode, 3) << "the defaults stay";
  // The file size decides whether a file is new, not the number of bytes passed in: no bytes with
  // a size of 10 is an incomplete header.
  EXPECT_EQ(ParseHeader({}, 10, &image), ZVTS_MALFORMED);
}

TEST(TsFormat, ShorterSectionsMoveWhatFollows) {
  TsHeaderImage image = DefaultHeaderImage(testing::DefaultOptions());
  // Two bytes less than the full 18, so sections 3 to 5 all start two bytes earlier: 74 instead of
  // 76, 214 instead of 216, and block B at 270 instead of 272.
  image.settings.length = 16;
  image.statistics.body.tableIdCounter = 0x55;
  image.section5Length = 100;
  image.blockB.body.blockKind = 2;
  // The first encoding serves to learn the size and the second carries the right `headerLength`.
  // Setting it can't change the size, because the field has a fixed width.
  std::vector<uint8_t> bytes = EncodeHeaderPrefix(image);
  image.section1.headerLength = static_cast<uint32_t>(bytes.size() - 4);
  bytes = EncodeHeaderPrefix(image);
  // The fixed part of a full header is 320 bytes, less the two that the settings gave up. A
  // `section5Length` of 100 means that no areas follow.
  EXPECT_EQ(bytes.size(), 318u);
  TsHeaderImage parsed;
  ASSERT_EQ(ParseHeader(bytes, bytes.size(), &parsed), 0u);
  EXPECT_EQ(parsed.at.statistics, 74u);
  EXPECT_EQ(parsed.at.section5, 214u);
  EXPECT_EQ(parsed.at.blockB, 270u);
  EXPECT_EQ(parsed.statistics.body.tableIdCounter, 0x55u);
  // Section 3 is at 74, its body two bytes later, and the counter six bytes into the body: 82.
  // Code that addressed this slot at the full header's offset of 84 would miss it.
  EXPECT_EQ(GetU64(&bytes[82]), 0x55u) << "slot 0 at L2 + 66";
  EXPECT_EQ(parsed.blockB.body.blockKind, 2);
  EXPECT_EQ(EncodeHeaderPrefix(parsed), bytes);
  // EncodeStatistics gives section 3 with its length word, 2 + 110 = 112 bytes, so its result can
  // replace that part of the header in place.
  EXPECT_EQ(EncodeStatistics(parsed), std::vector<uint8_t>(bytes.begin() + 74, bytes.begin() + 74 + 112));
}

// What the public format header tells readers agrees with where the header
// reader finds each section, whatever lengths the sections carry.
TEST(TsFormat, PublicOffsetsFollowTheSectionLengths) {
  // A length of 0 leaves a section that is just its length word. With 0, 62 and 0, section 3
  // starts at 58, section 4 at 122 and section 5 at 126.
  for (const uint16_t settings : {0, 16, 18}) {
    // 62 bytes of body end right after `updateItemCount`, so the shorter form cuts between fields
    // and not through one.
    for (const uint16_t statistics : {62, 110}) {
      for (const uint32_t section4 : {0u, 24u}) {
        SCOPED_TRACE(std::to_string(settings) + " " + std::to_string(statistics) + " " + std::to_string(section4));
        TsHeaderImage image = DefaultHeaderImage(testing::DefaultOptions());
        image.settings.length = settings;
        image.statistics.length = statistics;
        image.section4.length = section4;
        image.section5Length = kSection5FixedSize;
        image.section1.reserveLength = 5;
        // Encoded once for the size and again below with the length filled in. Lengths and reserve
        // have to be set before this point, since the section lengths determine the size.
        image.section1.headerLength = static_cast<uint32_t>(EncodeHeaderPrefix(image).size() - 4);
        std::vector<uint8_t> bytes = EncodeHeaderPrefix(image);
        // The reserve lies between the header and the data and is not counted in `headerLength`.
        // The five bytes are added so that the file is long enough; the data then start exactly at
        // its end, at `headerLength` + 4 + 5.
        bytes.resize(bytes.size() + 5);
        TsHeaderImage parsed;
        ASSERT_EQ(ParseHeader(bytes, bytes.size(), &parsed), 0u);
        EXPECT_EQ(zvTsStatisticsAt(settings), parsed.at.statistics);
        EXPECT_EQ(zvTsSchemaDirectoryAt(settings, statistics, section4), parsed.at.section5);
        EXPECT_EQ(zvTsDataStart(parsed.section1.headerLength, parsed.section1.reserveLength), bytes.size());
      }
    }
  }
}

// ---- Items ----------------------------------------------------------------------------

TEST(TsFormat, EntiretyTypeTable) {
  // Rows are requests, columns are modes. The low bit of the result is the mode's low bit
  // throughout. The upper bit is clear for requests 0 and 1, follows the mode for request 2 and is
  // set for request 3; so request 2 under mode 2 gives 2, and request 3 under mode 1 gives 3.
  const uint8_t expected[4][4] = {{0, 1, 0, 1}, {0, 1, 0, 1}, {0, 1, 2, 3}, {2, 3, 2, 3}};
  for (uint32_t requested = 0; requested < 4; ++requested) {
    for (uint16_t mode = 0; mode < 4; ++mode) {
      EXPECT_EQ(EntiretyTypeFor(requested, mode), expected[requested][mode]) << requested << "/" << mode;
    }
  }
  EXPECT_EQ(EntiretyTypeFor(7, 2), 7) << "types above 3 stay as they are";
  // The record is the 6-byte head plus the payload of 100. The odd types, 1 and 3, carry 6 bytes
  // more, which makes 112 instead of 106.
  EXPECT_EQ(RecordLength(ItemHead{100, 3, 1}), 112u);
  EXPECT_EQ(RecordLength(ItemHead{100, 2, 1}), 106u);
  EXPECT_EQ(RecordLength(ItemHead{100, 1, 1}), 112u);
  EXPECT_EQ(RecordLength(ItemHead{100, 0, 1}), 106u);
}

TEST(TsFormat, PayloadPrefixCarriesTheIdOnlyForTypes2And3) {
  for (uint8_t type = 0; type < 4; ++type) {
    std::vector<uint8_t> bytes;
    ByteWriter writer(bytes);
    // The id is passed for every type, so for types 0 and 1 the test shows that the encoder leaves
    // it out and not that there was none to write.
    EncodePayloadPrefix(writer, PayloadPrefix{5, 0x21, 0x0102030405060708}, type);
    const bool withId = type >= 2;
    EXPECT_EQ(bytes.size(), PayloadPrefixSize(type));
    EXPECT_EQ(bytes, withId ? Place(0, 10, {{0, 1, 5}, {1, 1, 0x21}, {2, 8, 0x0102030405060708}})
                            : Place(0, 2, {{0, 1, 5}, {1, 1, 0x21}}));
    ByteReader reader(bytes);
    PayloadPrefix back;
    ASSERT_TRUE(DecodePayloadPrefix(reader, type, &back));
    // For types 0 and 1 decoding must succeed with an id of 0, so a caller can't tell a missing id
    // from a stored 0 without looking at the type.
    EXPECT_EQ(back.itemIdNumber, withId ? 0x0102030405060708u : 0u);
    // For types 0 and 1 this takes away the flags byte, for types 2 and 3 the last byte of the id.
    ByteReader cut{std::span<const uint8_t>(bytes).first(bytes.size() - 1)};
    EXPECT_FALSE(DecodePayloadPrefix(cut, type, &back));
    if (withId) {
      // The head's content doesn't matter here, just its length: 6 bytes of head plus the two
      // one-byte fields put the id at byte 8.
      std::vector<uint8_t> record(ItemHead::kSize, 0);
      record.insert(record.end(), bytes.begin(), bytes.end());
      EXPECT_EQ(zvTsRecordIdNumber(record.data()), 0x0102030405060708u) << "read little-endian from record byte 8";
    }
  }
}

TEST(TsFormat, FailureRecordsRoundTrip) {
  FailureFixed fixed;
  fixed.threadId = 11;
  fixed.processId = 22;
  fixed.ticks = 33;
  fixed.errorCode = 171;
  const std::vector<uint8_t> data = {0xAA, 0xBB, 0xCC};
  const std::vector<uint8_t> bytes = EncodeFailureRecord(12, fixed, data);
  // The payload length is 26: 22 bytes of fixed part, one byte for the empty message's prefix and
  // 3 bytes of event data. With the 6-byte head that makes 32.
  EXPECT_EQ(bytes, Place(0, 32,
                         {{0, 4, 26}, {4, 1, 0}, {5, 1, 12}, {6, 1, 9}, {7, 1, 1}, {8, 4, 11}, {12, 4, 22},
                          {16, 8, 33}, {24, 4, 171}, {28, 1, 0}, {29, 1, 0xAA}, {30, 1, 0xBB}, {31, 1, 0xCC}}));
  ByteReader reader(bytes);
  FailureRecord record;
  ASSERT_TRUE(DecodeFailureRecord(reader, &record));
  EXPECT_EQ(record.head.kind, 12);
  EXPECT_EQ(record.fixed.errorCode, 171u);
  EXPECT_TRUE(record.message.empty());
  // The event data have no length of their own; they are what remains of the payload after the
  // message. A wrong payload length would therefore change the data.
  EXPECT_EQ(std::vector<uint8_t>(record.eventData.begin(), record.eventData.end()), data);
  // The head still announces 26 payload bytes but 25 are left, so decoding must fail instead of
  // returning shorter event data.
  ByteReader cut{std::span<const uint8_t>(bytes).first(bytes.size() - 1)};
  EXPECT_FALSE(DecodeFailureRecord(cut, &record));
}

// CRC-32C against the check values of RFC 3720 (B.4) and the usual
// "123456789" check, computed whole and in pieces.
TEST(TsFormat, Crc32cMatchesTheKnownCheckValues) {
  struct Vector {
    std::vector<uint8_t> bytes;
    uint32_t crc;
  };
  std::vector<uint8_t> ascending(32);
  std::vector<uint8_t> descending(32);
  for (uint8_t i = 0; i < 32; ++i) {
    ascending[i] = i;
    descending[i] = static_cast<uint8_t>(31 - i);
  }
  const std::string check = "123456789";
  const Vector vectors[] = {
      {std::vector<uint8_t>(32, 0x00), 0x8A9136AA},
      {std::vector<uint8_t>(32, 0xFF), 0x62A8AB43},
      {ascending, 0x46DD794E},
      {descending, 0x113FDB5C},
      {std::vector<uint8_t>(check.begin(), check.end()), 0xE3069283},
      {{}, 0x00000000},
  };
  for (const Vector& v : vectors) {
    // Both routines are held to the published values, because comparing them with each other would
    // miss a mistake they share.
    EXPECT_EQ(Crc32c(v.bytes), v.crc);
    EXPECT_EQ(Crc32cByTable(v.bytes), v.crc);
    // Leaves out the empty input, for which taking the first five bytes would be out of range. The
    // other inputs have at least 9 bytes.
    if (v.bytes.size() < 2) continue;
    const std::span<const uint8_t> all(v.bytes);
    // The sum of the first piece is passed on as it was returned, with no adjustment by the
    // caller, and the end result must equal the sum over the whole.
    EXPECT_EQ(Crc32c(all.subspan(5), Crc32c(all.first(5))), v.crc) << "continued from a first piece";
  }
}

// The instruction's sums and the table's agree on every length and start
// (the instruction takes eight bytes at a time, then the rest).
TEST(TsFormat, Crc32cByInstructionAndByTableAgree) {
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(26);
  // Large enough for the furthest piece: start 8 plus 4090 bytes ends at 4098.
  std::vector<uint8_t> bytes(4099);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  const std::span<const uint8_t> all(bytes);
  // Nine starts cover each position within an eight-byte word and come back to the first one.
  for (size_t start = 0; start < 9; ++start) {
    // The lengths lie around the eight-byte step: none, less than one step, exactly one, one and a
    // rest. 63 is seven steps and 7 bytes, and 4090 is a long run with 2 bytes left over.
    for (const size_t n : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{63}, size_t{4090}}) {
      const auto piece = all.subspan(start, n);
      EXPECT_EQ(Crc32c(piece), Crc32cByTable(piece)) << start << " + " << n;
      // A starting value other than 0 checks that both routines treat a continued sum alike, even
      // for a piece of length 0.
      EXPECT_EQ(Crc32c(piece, 0x12345678), Crc32cByTable(piece, 0x12345678)) << start << " + " << n;
    }
  }
}

}  // namespace
}  // namespace zv::trans
