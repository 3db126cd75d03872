// Key descriptor sets from key definition blocks (hand-built bytes and
// random models), from row schemas and from counts; index sets and the
// table header.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <stdexcept>
#include <string>

#include "Zentrova/Zvfh/ZvIsam/Header.h"
#include "Zentrova/Zvfh/ZvIsam/KeyDef.h"
#include "support/key_block.h"
#include "support/record_builder.h"
#include "zv/managed/exceptions.h"

namespace Zentrova::Zvfh::ZvIsam {
namespace {

namespace m = zv::managed;
using zv_tests::ComponentModel;
using zv_tests::KeyModel;
using zv_tests::SerializeKeyBlock;

// The message of the fatal error a call raises, or "" when it succeeds.
template <typename F>
std::string FatalOf(F&& f) {
  // Only std::runtime_error counts as fatal. std::out_of_range derives from std::logic_error, so a
  // bounds failure passes through and fails the test instead of looking like a fatal message.
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return {};
}

// Builds a key with one component per length, all of type code 0x01. Offsets run 0, 1, 2 and so
// on, so the parts overlap; that keeps every offset far below the 32,767 limit and leaves the
// lengths as the only thing under test.
KeyModel KeyOfLengths(std::vector<uint32_t> lengths, uint8_t code = 0) {
  KeyModel key{code, {}};
  uint32_t offset = 0;
  for (uint32_t length : lengths) {
    key.components.push_back({0x01, offset, length});
    offset += 1;
  }
  return key;
}

TEST(KeyDef, HandBuiltBlock) {
  // Block length 0x4C = 76: header 14, two definitions, three components.
  const std::vector<uint8_t> block = {
      0x00, 0x4C, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      // key 0: 2 components at 0x2E, code 7
      0x00, 0x02, 0x00, 0x2E, 0xFF, 0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      // key 1: 1 component at 0x42, code 3
      0x00, 0x01, 0x00, 0x42, 0xFF, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      // components of key 0: Comp5 at 258 length 4; Char (0x80) at 0 length 10
      0xFF, 0xE3, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x04,
      0xFF, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A,
      // component of key 1: UComp3 at 7 length 1016
      0xFF, 0xA1, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x03, 0xF8};
  // 14 + 2 * 16 + 3 * 10 = 76. The components therefore start at 14 + 32 = 46 (0x2E), and those of
  // key 1 at 46 + 20 = 66 (0x42).
  ASSERT_EQ(block.size(), 0x4Cu);
  EXPECT_EQ(KeyDefSet::GetKeyDefBlockLength(block.data()), 76);
  EXPECT_EQ(KeyDefSet::GetKeyCount(block.data()), 2);
  // Offset 14 is the definition of key 0 and offset 30 that of key 1. Component positions count
  // from the start of the block, not from the definition.
  EXPECT_EQ(KeyDef::GetFirstColumnDefOffset(block.data() + 14), 0x2E);
  EXPECT_EQ(KeyDef::GetKeyColumnCount(block.data() + 14), 2);
  // The stored code is translated, not copied: 7 becomes flags 12, while 3 becomes 0.
  EXPECT_EQ(KeyDef::GetCompressedFlag(block.data() + 14), 12);
  EXPECT_EQ(KeyDef::GetCompressedFlag(block.data() + 30), 0);
  // Numbers are stored high byte first: 00 00 01 02 is 258. Read in the other order it would be
  // far outside the allowed range.
  EXPECT_EQ(KeyDef::GetColumnOffset(block.data() + 0x2E), 258u);
  EXPECT_EQ(KeyDef::GetColumnLength(block.data() + 0x2E), 4u);
  EXPECT_EQ(KeyDef::GetColumnType(block.data() + 0x2E), static_cast<int16_t>(IsamDataType::Comp5));
  EXPECT_EQ(KeyDef::GetColumnType(block.data() + 0x38), static_cast<int16_t>(IsamDataType::Char));

  // The pointer form and the span form must build the same descriptors, so both go through the
  // same checks.
  for (bool bounded : {false, true}) {
    KeyDefSet keys = bounded ? KeyDefSet(std::span<const uint8_t>(block)) : KeyDefSet(block.data());
    const keydescset* set = keys.Set();
    ASSERT_EQ(set->keyCount, 2);
    const keydesc& k0 = *set->keys[0];
    EXPECT_EQ(k0.flags, 12);
    EXPECT_EQ(k0.partCount, 2);
    EXPECT_EQ(k0.parts[0].start, 258);
    EXPECT_EQ(k0.parts[0].length, 4);
    EXPECT_EQ(k0.parts[0].type, 12);
    EXPECT_EQ(k0.parts[1].type, 0);
    // The key length is the sum of its parts, 4 + 10.
    EXPECT_EQ(k0.keyLength, 14);
    EXPECT_EQ(k0.engineRootNode, 0);
    const keydesc& k1 = *set->keys[1];
    EXPECT_EQ(k1.flags, 0);
    EXPECT_EQ(k1.parts[0].type, 14);
    // Exactly at the limit: 1016 is accepted, 1017 is not.
    EXPECT_EQ(k1.keyLength, 1016);
  }
}

// Each limit is tried on both sides. The rows near 65,536 catch narrowing: 32767 + 32767 + 3 =
// 65,537 would become 1 in a 16-bit sum and pass, and so would a single length of 65,537. Parts
// and totals have to be compared at full width before they are stored as 16-bit fields.
TEST(KeyDef, LimitTable) {
  const std::string none;
  struct Case {
    const char* what;
    std::vector<KeyModel> keys;
    std::string fatal;
  } cases[] = {
      {"no keys", {}, none},
      {"32 keys", std::vector<KeyModel>(32, KeyOfLengths({4})), none},
      {"33 keys", std::vector<KeyModel>(33, KeyOfLengths({4})), kKeyCountFatal},
      {"17 parts", {KeyOfLengths(std::vector<uint32_t>(17, 2))}, none},
      {"18 parts", {KeyOfLengths(std::vector<uint32_t>(18, 2))}, kKeyColumnCountFatal},
      {"1000 + 16 bytes", {KeyOfLengths({1000, 16})}, none},
      {"1000 + 17 bytes", {KeyOfLengths({1000, 17})}, kTotalKeyLengthFatal},
      {"total 65,537 (1 modulo 65,536)", {KeyOfLengths({32767, 32767, 3})}, kTotalKeyLengthFatal},
      {"total 65,536 + 16", {KeyOfLengths({32767, 32767, 2, 16})}, kTotalKeyLengthFatal},
      {"a length of 65,537 (low 16 bits 1)", {KeyOfLengths({65537})}, kKeyPartFatal},
      {"a length of 32,768", {KeyOfLengths({32768})}, kKeyPartFatal},
      {"an offset of 65,536 (low 16 bits 0)", {KeyModel{0, {{0x01, 65536, 4}}}}, kKeyPartFatal},
      {"an offset of 32,767", {KeyModel{0, {{0x01, 32767, 4}}}}, none},
      {"the second key over", {KeyOfLengths({8}), KeyOfLengths({1017})}, kTotalKeyLengthFatal},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> block = SerializeKeyBlock(c.keys);
    // A block within the limits gives an empty string, which equals none.
    EXPECT_EQ(FatalOf([&] { KeyDefSet keys{std::span<const uint8_t>(block)}; }), c.fatal) << c.what;
    EXPECT_EQ(FatalOf([&] { KeyDefSet keys{block.data()}; }), c.fatal) << c.what << " (pointer form)";
  }
}

// What the engine should get for a model: the fatal message, or nothing.
std::optional<std::string> ExpectedFatal(const std::vector<KeyModel>& keys) {
  // The order of these checks is part of the expectation, because only the first failure is
  // reported. Keys are taken one after the other: if key 0 totals 1017 bytes and key 1 has 18
  // parts, the total length message wins.
  if (keys.size() > 32) return kKeyCountFatal;
  for (const KeyModel& k : keys) {
    if (k.components.size() > 17) return kKeyColumnCountFatal;
    int64_t total = 0;
    for (const ComponentModel& c : k.components) {
      if (c.offset > 32767 || c.length > 32767) return kKeyPartFatal;
      total += c.length;
    }
    // Each part is at most 32,767 by now, so 17 of them reach at most 557,039, which the sum holds
    // without wrapping.
    if (total > 1016) return kTotalKeyLengthFatal;
  }
  return std::nullopt;
}

// Compares a parsed set with its model. The ASSERT macros return from this function only, so a
// caller's loop goes on after a failure; trace tells which round it was. Call it only for models
// within the limits, since the casts to int16_t rely on that.
void ExpectDescriptors(const keydescset& set, const std::vector<KeyModel>& keys, const std::string& trace) {
  ASSERT_EQ(set.keyCount, static_cast<int16_t>(keys.size())) << trace;
  for (size_t k = 0; k < keys.size(); ++k) {
    const keydesc& d = *set.keys[k];
    EXPECT_EQ(d.flags, zv_tests::ExpectedFlags(keys[k].compressionCode)) << trace << " key " << k;
    ASSERT_EQ(d.partCount, static_cast<int16_t>(keys[k].components.size())) << trace << " key " << k;
    int total = 0;
    for (size_t p = 0; p < keys[k].components.size(); ++p) {
      const ComponentModel& c = keys[k].components[p];
      EXPECT_EQ(d.parts[p].start, static_cast<int16_t>(c.offset)) << trace;
      EXPECT_EQ(d.parts[p].length, static_cast<int16_t>(c.length)) << trace;
      EXPECT_EQ(d.parts[p].type, zv_tests::ExpectedType(c.typeCode)) << trace;
      total += static_cast<int>(c.length);
    }
    // The descriptor has room for 17 parts, and the unused ones must be zero rather than left over
    // from memory.
    for (size_t p = keys[k].components.size(); p < 17; ++p) EXPECT_EQ(d.parts[p].length, 0) << trace;
    EXPECT_EQ(d.keyLength, total) << trace;
  }
}

TEST(KeyDef, RandomModelsRoundTrip) {
  // A fixed seed makes a failing round repeatable. The distributions are implementation-defined,
  // so another standard library may draw other models from it.
  std::mt19937 rng(20261224);
  const uint8_t typeCodes[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x80, 0xE0, 0xE1, 0xE2, 0xE3, 0xA0, 0xA1, 0xA2, 0xA3};
  // Draws from 0 to n - 1. n must not be 0, because n - 1 would wrap to the largest unsigned
  // value.
  auto pick = [&](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); };
  int fatal = 0;
  for (int round = 0; round < 400; ++round) {
    // About 3 rounds in 100 get 33 keys, one over the limit; the others get 0 to 8, so the empty
    // set occurs too.
    std::vector<KeyModel> keys(pick(100) < 3 ? 33 : pick(9));
    for (KeyModel& key : keys) {
      key.compressionCode = static_cast<uint8_t>(pick(9));
      const size_t parts = pick(100) < 3 ? 18 : pick(18);
      for (size_t p = 0; p < parts; ++p) {
        ComponentModel c;
        c.typeCode = typeCodes[pick(sizeof typeCodes)];
        c.offset = pick(100) < 2 ? 32768 + pick(100000) : pick(32768);
        // The range shrinks with the number of parts so that totals fall on both sides of 1016.
        // With 17 parts it is 1017 / 17 + 12 = 71, so lengths run from 0 to 70 and the total can
        // reach 1190. About 2 in 100 lengths are over the limit for a single part.
        c.length = pick(100) < 2 ? 32768 + pick(100000) : pick(1017 / (parts ? parts : 1) + 12);
        key.components.push_back(c);
      }
    }
    // The last two arguments vary the serialized form, while the expectation comes from keys
    // alone, so parsing must not depend on them.
    const std::vector<uint8_t> block = SerializeKeyBlock(keys, static_cast<uint8_t>(pick(256)), pick(2) == 1);
    const std::string trace = "round " + std::to_string(round);
    const std::optional<std::string> expected = ExpectedFatal(keys);
    for (bool bounded : {false, true}) {
      if (expected) {
        // Counted once for each form, so a fatal model adds 2 and the maximum is 800.
        ++fatal;
        EXPECT_EQ(FatalOf([&] {
                    if (bounded) KeyDefSet keys2{std::span<const uint8_t>(block)};
                    else KeyDefSet keys2{block.data()};
                  }),
                  *expected)
            << trace;
        continue;
      }
      KeyDefSet parsed = bounded ? KeyDefSet(std::span<const uint8_t>(block)) : KeyDefSet(block.data());
      ExpectDescriptors(*parsed.Set(), keys, trace);
    }
  }
  EXPECT_GT(fatal, 40);  // the models reach every limit
  // Keeps enough valid models as well: below 600 of 800 means that more than 100 rounds were
  // compared field by field.
  EXPECT_LT(fatal, 600);
}

TEST(KeyDef, SpanFormReadsOnlyInsideTheBlock) {
  const std::vector<uint8_t> block = SerializeKeyBlock({KeyOfLengths({4, 8}), KeyOfLengths({2})});
  // Every cut of the buffer is shorter than the block length says.
  for (size_t n = 0; n < block.size(); ++n) {
    // The cut is copied into a vector of its own size, so a read past n leaves its storage instead
    // of landing in the rest of the block. At n = 0 not even the block length can be read.
    const std::vector<uint8_t> cut(block.begin(), block.begin() + static_cast<ptrdiff_t>(n));
    EXPECT_THROW(KeyDefSet{std::span<const uint8_t>(cut)}, std::out_of_range) << n;
  }
  // A block length that leaves the last component outside.
  std::vector<uint8_t> shorter = block;
  // The buffer keeps its full size and only the stored length drops by one, so the reads must be
  // held to the smaller of the two.
  zv_tests::PutU16(shorter, 0, static_cast<uint32_t>(block.size() - 1));
  EXPECT_THROW(KeyDefSet{std::span<const uint8_t>(shorter)}, std::out_of_range);
  // A component position past the block.
  std::vector<uint8_t> astray = block;
  // Bytes 2 and 3 of a definition hold the position of its first component. 0xFFF0 is 65,520, far
  // past the end.
  zv_tests::PutU16(astray, 14 + 2, 0xFFF0);
  EXPECT_THROW(KeyDefSet{std::span<const uint8_t>(astray)}, std::out_of_range);
  EXPECT_THROW(KeyDef::Parse(std::span<const uint8_t>(astray), 14), std::out_of_range);
  // A larger buffer is fine: the block length bounds the reads.
  std::vector<uint8_t> roomy = block;
  roomy.resize(block.size() + 100, 0xAA);
  EXPECT_EQ(KeyDefSet(std::span<const uint8_t>(roomy)).Set()->keyCount, 2);
  // The second argument is where the definition starts; 30 is key 1, whose single part is 2 bytes
  // long.
  EXPECT_EQ(KeyDef::Parse(std::span<const uint8_t>(block), 30)->keyLength, 2);
}

TEST(KeyDefSet, IsWhatTheEngineReadsByAddress) {
  // The engine takes the address of this object as a pointer to its set pointer. That holds only
  // while the pointer is the sole data member and there is no virtual function, hence standard
  // layout and the size of one pointer.
  static_assert(std::is_standard_layout_v<KeyDefSet> && sizeof(KeyDefSet) == sizeof(void*));
  static_assert(!std::is_copy_constructible_v<KeyDefSet> && !std::is_move_constructible_v<KeyDefSet>);
  KeyDefSet keys(uint16_t{3});
  // Reads the first word as the engine would. Standard layout is what makes the object's address
  // that of its first member.
  const keydescset* first_word = *reinterpret_cast<keydescset* const*>(&keys);
  EXPECT_EQ(first_word, keys.Set());
  EXPECT_EQ(first_word->keyCount, 3);
}

TEST(KeyDefSet, CountsAndSetters) {
  EXPECT_EQ(FatalOf([] { KeyDefSet keys(uint16_t{33}); }), kKeyCountFatal);
  KeyDefSet keys(uint16_t{2});
  keys.SetCompressedFlag(1, 8);
  keys.SetKeyColumnCount(1, 17);
  // Index 16 is the last of the 17 parts, so the setters are tried at the upper edge.
  keys.SetColumnOffset(1, 16, 100);
  keys.SetColumnLength(1, 16, 20);
  keys.SetColumnType(1, 16, 7);
  keys.SetMaxKeyLength(1, 1016);
  // A reference into the set, not a copy, so the checks after the refused calls below see the
  // current values.
  const keydesc& k = *keys.Set()->keys[1];
  EXPECT_EQ(k.flags, 8);
  EXPECT_EQ(k.partCount, 17);
  EXPECT_EQ(k.parts[16].start, 100);
  EXPECT_EQ(k.parts[16].length, 20);
  EXPECT_EQ(k.parts[16].type, 7);
  EXPECT_EQ(k.keyLength, 1016);

  EXPECT_EQ(FatalOf([&] { keys.SetMaxKeyLength(1, 1017); }), kMaxKeyLengthFatal);
  EXPECT_EQ(FatalOf([&] { keys.SetKeyColumnCount(1, 18); }), kKeyColumnCountFatal);
  // A negative count is a range error, while one above 17 is a fatal error with its own message.
  EXPECT_THROW(keys.SetKeyColumnCount(1, -1), std::out_of_range);
  // Refused values are not stored: the length and the count set earlier are still there.
  EXPECT_EQ(k.keyLength, 1016);
  EXPECT_EQ(k.partCount, 17);
  EXPECT_THROW(keys.SetCompressedFlag(2, 1), std::out_of_range);
  EXPECT_THROW(keys.SetColumnOffset(0, 17, 1), std::out_of_range);
  EXPECT_THROW(keys.SetMaxKeyLength(9, 1), std::out_of_range);
  EXPECT_EQ(keys.Set()->keys[0]->flags, 0);
}

// Owns a record of four adjoining columns (0 + 8, 8 + 5, 13 + 600, 613 + 500) and up to two keys.
// Key 0 uses columns 1 and 0 and is valid; key 1 uses columns 2 and 3 and is too long at 1100
// bytes. The default of one key therefore gives a good schema, and two keys give a failing one.
struct SchemaFixture {
  rb_column columns[4] = {{0, 8, 0, 8, "a", 0}, {11, 4, 8, 5, "b", 0}, {1, 2, 13, 600, "c", 0}, {2, 4, 613, 500, "d", 0}};
  uint8_t key0[2] = {1, 0};
  uint8_t key1[2] = {2, 3};
  const uint8_t* keyColumns[2] = {key0, key1};
  uint8_t parts[2] = {2, 2};
  DATROWSCHEMA* record;
  explicit SchemaFixture(uint8_t keyCount = 1) { record = rb_schema(columns, 4, keyColumns, parts, keyCount, nullptr); }
  // record can be null here, since SampleHeader clears it after handing the schema to a header.
  ~SchemaFixture() { rb_free_schema(record); }
};

TEST(KeyDefSet, FromARowSchema) {
  SchemaFixture schema;
  KeyDefSet keys(schema.record, 4);
  const keydesc& k = *keys.Set()->keys[0];
  EXPECT_EQ(k.flags, 4);
  EXPECT_EQ(k.partCount, 2);
  // Parts follow the order of the key's column list, not of the row: column 1 comes first, then
  // column 0, which gives 5 + 8 = 13 bytes.
  EXPECT_EQ(k.parts[0].type, 11);
  EXPECT_EQ(k.parts[0].start, 8);
  EXPECT_EQ(k.parts[0].length, 5);
  EXPECT_EQ(k.parts[1].start, 0);
  EXPECT_EQ(k.keyLength, 13);

  SchemaFixture over(2);  // key 1: 600 + 500 bytes
  EXPECT_EQ(FatalOf([&] { KeyDefSet k2(over.record, 0); }), kTotalKeyLengthFatal);
  over.record->keys[1]->columns[1] = 9;  // no such column
  EXPECT_THROW(KeyDefSet(over.record, 0), std::out_of_range);
  // Each altered field is put back before the next one is changed, so each failure has a single
  // cause.
  over.record->keys[1]->columns[1] = 3;
  over.record->keys[1]->columnCount = 18;
  EXPECT_EQ(FatalOf([&] { KeyDefSet k2(over.record, 0); }), kKeyColumnCountFatal);
  over.record->keys[1]->columnCount = 2;
  // The record has only two keys, so the count must be refused before the keys are visited.
  over.record->keyCount = 33;
  EXPECT_EQ(FatalOf([&] { KeyDefSet k2(over.record, 0); }), kKeyCountFatal);
  // The true count has to be back before the fixture frees the record.
  over.record->keyCount = 2;
}

TEST(IndexSet, ForwardsAndDisposes) {
  IndexSet set(uint16_t{1});
  set.SetKeyCompressedFlag(0, IsamKeyCompressedFlag::LeadingCompress | IsamKeyCompressedFlag::TrailingCompress);
  set.SetKeyColumnCount(0, 1);
  set.SetColumnType(0, 0, IsamDataType::Period);
  set.SetColumnOffset(0, 0, 3);
  set.SetColumnLength(0, 0, 6);
  set.SetMaxKeyLength(0, 6);
  const keydesc& k = *set.KeyDefSetPtr()->Set()->keys[0];
  // LeadingCompress and TrailingCompress combine to 12, which is stored unchanged.
  EXPECT_EQ(k.flags, 12);
  EXPECT_EQ(k.parts[0].type, 9);
  EXPECT_EQ(k.keyLength, 6);
  EXPECT_EQ(FatalOf([&] { set.SetMaxKeyLength(0, 1017); }), kMaxKeyLengthFatal);
  set.Dispose();
  // After Dispose the pointer accessor gives null, while the setters throw.
  EXPECT_EQ(set.KeyDefSetPtr(), nullptr);
  EXPECT_THROW(set.SetMaxKeyLength(0, 1), m::NullReferenceException);

  const std::vector<uint8_t> block = SerializeKeyBlock({KeyOfLengths({4})});
  // The temporary IndexSet lives until the end of the full expression, so its pointers are still
  // valid when the count is read.
  EXPECT_EQ(IndexSet(block.data()).KeyDefSetPtr()->Set()->keyCount, 1);
  EXPECT_EQ(IndexSet(std::span<const uint8_t>(block)).KeyDefSetPtr()->Set()->keys[0]->keyLength, 4);
  SchemaFixture schema;
  EXPECT_EQ(IndexSet(schema.record, 2).KeyDefSetPtr()->Set()->keys[0]->flags, 2);
}

// An empty header answers null for its two pointers and throws for everything that has to read a
// record.
TEST(Header, WithoutRecords) {
  Header h;
  EXPECT_EQ(h.TableInfoPtr(), nullptr);
  EXPECT_EQ(h.KeyDefSetPtr(), nullptr);
  EXPECT_THROW(h.MaxRowLength(), m::NullReferenceException);
  EXPECT_THROW(h.IsWriteTrans(), m::NullReferenceException);
  EXPECT_THROW(h.IEncryptInfo(), m::NullReferenceException);
  EXPECT_THROW(h.ISchema(), m::NullReferenceException);
  EXPECT_THROW(h.IUserDefinedFieldCollection(), m::NullReferenceException);
}

// Builds a full header record around the fixture's schema. The schema then belongs to the header,
// so the fixture's pointer is cleared to prevent a second free. The caller releases the result
// with rb_free_header.
DATHDR* SampleHeader(SchemaFixture& schema) {
  const char* names[] = {"Owner"};
  const char* data[] = {"me"};
  DATHDR* header = rb_header(0x11, 1005, schema.record, rb_encrypt(1, 0x20, nullptr, 0, nullptr, 0, nullptr, 0),
                             rb_fields(names, data, 1));
  schema.record = nullptr;
  return header;
}

TEST(Header, SetDetailsAndTheInterfaces) {
  SchemaFixture schema;
  DATHDR* src = SampleHeader(schema);
  Header h;
  h.SetDetails(src, 8);
  EXPECT_EQ(h.MaxRowLength(), 200);
  EXPECT_FALSE(h.IsWriteTrans());
  // The header works on its own copy, which is why the source can be freed below while h stays in
  // use.
  EXPECT_NE(h.TableInfoPtr(), src);
  EXPECT_EQ(h.TableInfoPtr()->formatNumber, 1005);
  EXPECT_EQ(h.KeyDefSetPtr()->Set()->keys[0]->flags, 8);
  EXPECT_EQ(h.ISchema().ColumnCount(), 4);
  EXPECT_EQ(h.IEncryptInfo().Method(), AlgorithmID::AES);
  EXPECT_EQ(h.IUserDefinedFieldCollection().Get("Owner")->Name(), "Owner");
  rb_free_header(src);

  // Its own record as the source: the new copy is made before the old goes.
  h.SetDetails(h.TableInfoPtr(), 2);
  EXPECT_EQ(h.KeyDefSetPtr()->Set()->keys[0]->flags, 2);
  EXPECT_EQ(h.ISchema().GetColumnName(1), "b");

  // A failing call keeps what the header holds.
  DATHDR* before = h.TableInfoPtr();
  SchemaFixture over(2);
  DATHDR* bad = SampleHeader(over);
  // Key 1 of this schema is 600 + 500 = 1100 bytes, so building the key descriptors fails.
  EXPECT_THROW(h.SetDetails(bad, 0), std::runtime_error);
  EXPECT_EQ(h.TableInfoPtr(), before);
  // Still the one key of the first schema, not the two of the refused one.
  EXPECT_EQ(h.ISchema().IndexCount(), 1);
  // A source record stays with the caller, after a failed call as after a successful one.
  rb_free_header(bad);
  EXPECT_THROW(h.SetDetails(nullptr, 0), m::ArgumentNullException);

  h.Dispose();
  EXPECT_EQ(h.TableInfoPtr(), nullptr);
  EXPECT_EQ(h.KeyDefSetPtr(), nullptr);
}

TEST(Header, AdoptsItsParts) {
  auto info = std::make_unique<TableInfo>(std::make_unique<RowSchema>(), std::make_unique<Encrypt>(),
                                          std::make_unique<UserDefinedFieldSet>());
  info->RowDef().SetMaxRowLength(321);
  auto dat = std::make_unique<DatHeader>(false, std::move(info));
  // The raw pointers are taken before the moves, because dat and index are null afterwards.
  // Finding the same addresses in h shows that the parts were taken over and not copied.
  DATHDR* record = dat->Pointer();
  auto index = std::make_unique<IndexSet>(uint16_t{0});
  KeyDefSet* keys = index->KeyDefSetPtr();
  Header h(std::move(index), std::move(dat));
  EXPECT_EQ(h.TableInfoPtr(), record);
  EXPECT_EQ(h.KeyDefSetPtr(), keys);
  EXPECT_EQ(h.MaxRowLength(), 321);
  EXPECT_TRUE(h.IsWriteTrans());
}

}  // namespace
}  // namespace Zentrova::Zvfh::ZvIsam
