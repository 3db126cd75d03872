// The schema chain read from hand-built bytes: a file with one initial
// schema whose block B is filled in by hand, then damaged field by field;
// and header streams whose schemas carry over to a new file.
//
// Offsets, worked out from the layout: one initial schema "a" with a 3-byte
// definition puts block A's slot table at 320, its names at 336 and its
// definition at 338; block B's descriptor is at 272, its slot table at 343,
// its names at 663 and its definitions from 1303; the header ends at 11543.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <cerrno>

#include "file/schema_chain.h"
#include "format/path_names.h"
#include "support/schema_files.h"
#include "support/ts_fixture.h"
#include "support/ts_records.h"
#include "zv/platform/file.h"
#include "zv/platform/win_error.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

using testing::AddNamed;
using testing::Close;
using testing::DefaultOptions;
using testing::DefinitionFor;
using testing::LoggedFailures;
using testing::NamedSchema;
using testing::OpenWithSchemas;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::U32At;
using testing::U64At;

// Each constant follows from the one before: a descriptor takes 48 bytes (224 + 48 = 272), block
// B's 20 slots of 16 bytes take 320 (343 + 320 = 663), its names area 640 (663 + 640 = 1303) and
// its definitions area 10240 (1303 + 10240 = 11543).
constexpr uint64_t kBlockA = 224;
constexpr uint64_t kBlockB = 272;
constexpr uint64_t kSlotsB = 343;
constexpr uint64_t kNamesB = 663;
constexpr uint64_t kDefinitionsB = 1303;
constexpr uint64_t kHeaderEnd = 11543;

// One field to overwrite: `value` goes to offset `at` in `width` bytes, low byte first.
struct Patch {
  uint64_t at;
  int width;  // 1, 2, 4 or 8
  uint64_t value;
};

// Changes the caller's bytes in place. Width 4 and value 0x06070809 store 9 8 7 6, which is how
// the definition of "b1" gets its order. An offset past the end throws through at() instead of
// growing the vector.
void Apply(std::vector<uint8_t>& bytes, const Patch& patch) {
  for (int i = 0; i < patch.width; ++i) bytes.at(patch.at + i) = static_cast<uint8_t>(patch.value >> (8 * i));
}

// Writes into the existing file from offset 0, so a handle already open on it meets the new bytes.
// A longer vector extends the file, but a shorter one would not cut it. A failed ASSERT leaves
// only this function; the caller runs on.
void Overwrite(const std::string& path, const std::vector<uint8_t>& bytes) {
  platform::File file;
  ASSERT_EQ(platform::File::Open(path, platform::OpenDisposition::kOpenExisting, platform::ShareMode::kShareReadWrite,
                                 &file),
            0u);
  ASSERT_EQ(file.WriteAt(0, bytes.data(), bytes.size(), nullptr), 0u);
}

// Block B holding schema 2, "b1", definition 9 8 7 6, written by hand.
const std::vector<Patch> kSchemaInBlockB = {
    {kSlotsB, 4, 2},        {kSlotsB + 4, 4, 0},       {kSlotsB + 8, 8, kDefinitionsB},
    {kNamesB, 1, 2},        {kNamesB + 1, 1, 'b'},     {kNamesB + 2, 1, '1'},
    {kDefinitionsB, 2, 4},  {kDefinitionsB + 2, 4, 0x06070809},
    {kBlockB + 6, 2, 1},    {kBlockB + 16, 4, 10240 - 6},
};

// The tests share one file name and one handle slot. A test that builds the file again must close
// the handle first, as the loop over the damage cases does.
class SchemaChainTest : public ::testing::Test {
 protected:
  // The file with block B filled by hand.
  std::string Build() {
    const std::string path = dir_.Path("chain.log");
    testing::WriteTsFile(path, {NewSchema{"a", definitionA_}});
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    // Guards the offsets worked out by hand: if the layout or the initial schema changes, this
    // fails before the patches are put in the wrong places.
    EXPECT_EQ(bytes.size(), kHeaderEnd);
    // The patches must agree with each other: slot 0 names id 2, name offset 0 and the
    // definition's file offset, the used count becomes 1, and the free definition bytes drop by 6,
    // two for the length and four for the data.
    for (const Patch& patch : kSchemaInBlockB) Apply(bytes, patch);
    Overwrite(path, bytes);
    return path;
  }
  // Damages the file under an open handle.
  static void Damage(const std::string& path, const std::vector<Patch>& damage) {
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    for (const Patch& patch : damage) Apply(bytes, patch);
    Overwrite(path, bytes);
  }
  // Keeps the handle in handle_ so that TearDown can close it. EXPECT_NE does not stop the test,
  // so the result may still be null.
  TsHandle* OpenExisting(const std::string& path) {
    const TsGlobalCfg options = DefaultOptions();
    uint32_t error = 0;
    handle_ = zvTsOpenExisting(path.c_str(), &options, &error);
    EXPECT_NE(handle_, nullptr) << error;
    return handle_;
  }
  // Runs even when an ASSERT ended the test early, and before dir_ is destroyed, so the handle is
  // closed while its directory still exists.
  void TearDown() override { Close(handle_); }

  TempDir dir_;
  // Its three bytes fix where block B's areas begin; another length would move every offset from
  // kSlotsB on.
  const std::vector<uint8_t> definitionA_ = {1, 2, 3};
  TsHandle* handle_ = nullptr;
};

TEST_F(SchemaChainTest, AHandBuiltBlockIsReadAndAddedTo) {
  TsHandle* handle = OpenExisting(Build());
  SchemaDef found{};
  ASSERT_EQ(zvTsGetSchemaById(handle, 2, ZVTS_SCHEMA_WITH_DEFINITION, &found), 0u);
  EXPECT_STREQ(found.name, "b1");
  EXPECT_EQ(std::vector<uint8_t>(found.definition, found.definition + found.definitionLength),
            (std::vector<uint8_t>{9, 8, 7, 6}));
  zvTsFreeSchema(&found);
  uint32_t id = 0;
  ASSERT_EQ(AddNamed(handle, "c", {5}, &id), 0u);
  EXPECT_EQ(id, 3u);
  const std::vector<uint8_t> bytes = ReadFileBytes(dir_.Path("chain.log"));
  // Slots are 16 bytes apart, so the second one starts at kSlotsB + 16: the id comes first, the
  // name offset at +4 and the definition offset at +8.
  EXPECT_EQ(U32At(bytes, kSlotsB + 16), 3u);
  EXPECT_EQ(U32At(bytes, kSlotsB + 20), 3u) << "name after \"b1\"'s three bytes";
  // Name offsets count from the start of the names area, but definition offsets count from the
  // start of the file.
  EXPECT_EQ(U64At(bytes, kSlotsB + 24), kDefinitionsB + 6) << "definition after b1's six bytes";
  EXPECT_EQ(bytes[kNamesB + 3], 1);
  EXPECT_EQ(bytes[kNamesB + 4], 'c');
}

TEST_F(SchemaChainTest, DamageUnderAnOpenHandleIsMalformedForEveryCallAndNothingIsWritten) {
  struct Case {
    const char* what;
    std::vector<Patch> damage;
  };
  // Several cases sit right at a limit: 21 used slots against a capacity of 20, name offset 640 in
  // a 640-byte area, and a definition at kHeaderEnd - 1, where its two-byte length no longer fits.
  // Offset 639 is still inside the names area, but a name of length 5 starting there runs out of
  // it.
  const Case cases[] = {
      {"next block back at block A", {{kBlockB + 40, 8, kBlockA}}},
      {"next block at itself", {{kBlockB + 40, 8, kBlockB}}},
      {"next block inside the descriptor before it", {{kBlockB + 40, 8, kBlockB + 20}}},
      {"next block past the end of the file", {{kBlockB + 40, 8, kHeaderEnd + 100}}},
      {"descriptor length 47", {{kBlockB, 2, 47}}},
      {"more used slots than the capacity", {{kBlockB + 6, 2, 21}}},
      {"slot table past the end of the file", {{kBlockB + 24, 8, 1ull << 40}}},
      {"names area over the slot table", {{kBlockB + 32, 8, kSlotsB + 16}}},
      {"name offset outside the names area", {{kSlotsB + 4, 4, 640}}},
      {"name running past the names area", {{kSlotsB + 4, 4, 639}, {kNamesB + 639, 1, 5}}},
      {"definition inside the names area", {{kSlotsB + 8, 8, kNamesB + 10}}},
      {"definition record past the header", {{kSlotsB + 8, 8, kHeaderEnd - 1}}},
      {"definition running past the block", {{kDefinitionsB, 2, 0xFFFF}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Build();
    TsHandle* handle = OpenExisting(path);
    ASSERT_NE(handle, nullptr);
    // The damage comes after the open, so the calls below have to check the chain as they read it
    // and cannot rely on what the open found.
    Damage(path, c.damage);
    // Taken after the damage, so the comparison below shows whether the failing calls wrote
    // anything.
    const std::vector<uint8_t> before = ReadFileBytes(path);
    SchemaList list{};
    EXPECT_EQ(zvTsReadAllSchemas(handle, ZVTS_SCHEMAS_ADDED_LATER, 0, &list), ZVTS_MALFORMED);
    EXPECT_EQ(list.count, 0u);
    SchemaDef found{};
    EXPECT_EQ(zvTsGetSchemaById(handle, 2, ZVTS_SCHEMA_WITH_DEFINITION, &found), ZVTS_MALFORMED);
    EXPECT_EQ(AddNamed(handle, "c", {5}), ZVTS_MALFORMED);
    EXPECT_EQ(ReadFileBytes(path), before);
    // Schema 1 is found in block A, so damage further down the chain must not keep it from being
    // read.
    ASSERT_EQ(zvTsGetSchemaById(handle, 1, 0, &found), 0u) << "block A is whole";
    zvTsFreeSchema(&found);
    // The next case builds the same path again, so this case's handle has to go first.
    Close(handle_);
  }
  const std::vector<testing::LoggedFailure> failures = LoggedFailures(FailureLogPath(dir_.Path("chain.log")));
  // Every case makes its three calls fail again, so the log may hold many more entries; only the
  // first three are compared.
  ASSERT_GE(failures.size(), 3u);
  EXPECT_EQ(failures[0].event, 21);
  EXPECT_EQ(failures[1].event, 23);
  EXPECT_EQ(failures[2].event, 10);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(failures[i].code, ZVTS_MALFORMED);
}

TEST_F(SchemaChainTest, BlockAChangedUnderAnOpenHandleIsMalformed) {
  const std::string path = Build();
  TsHandle* handle = OpenExisting(path);
  // Block A has room for one slot, from 320 to 336. A capacity of 2 would take its slot table to
  // 352, over the names at 336, so even the untouched schema 1 is refused.
  Damage(path, {{kBlockA + 8, 4, 2}});  // slot capacity
  SchemaDef found{};
  EXPECT_EQ(zvTsGetSchemaById(handle, 1, 0, &found), ZVTS_MALFORMED);
}

TEST_F(SchemaChainTest, AChainOfBlockAAloneGetsABlockLinkedFromIt) {
  const std::string path = Build();
  // Done before the open, unlike the damage above. Block B's bytes stay in the file, but nothing
  // links to them, so its schema 2 no longer counts and the next id is 2 again.
  Damage(path, {{kBlockA + 40, 8, 0}});  // no block B in the chain
  TsHandle* handle = OpenExisting(path);
  uint32_t id = 0;
  ASSERT_EQ(AddNamed(handle, "c", {5}, &id), 0u);
  EXPECT_EQ(id, 2u) << "after block A's last schema";
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  EXPECT_EQ(U64At(bytes, kBlockA + 40), kHeaderEnd) << "block A links the new block; its schemas stay as they were";
  // The new block begins with its 48-byte descriptor; the slot table follows, and the first field
  // of a slot is the id.
  EXPECT_EQ(U32At(bytes, kHeaderEnd + 48), 2u);
  // The reserved length is the size of one full block: 48 for the descriptor, 320 for 20 slots,
  // 640 for names and 10240 for definitions make 11248.
  EXPECT_EQ(U32At(bytes, 48), 11248u);
}

// A block appended by a writer that leaves the reserved area as it is: at
// the end of the file before any item, linked from block B, one slot used
// by schema 3 "xy" (definition 7 7), 100 definition bytes still free.
constexpr uint64_t kOtherBlock = kHeaderEnd;
// Descriptor, one slot, names area, definition record (two length bytes and two data bytes) and
// free bytes: 176 in all.
constexpr uint64_t kOtherBlockSize = 48 + 16 + 8 + 4 + 100;

// The patches are placed relative to the block, but the slot table, names and definition offsets
// they store are file offsets, so the block is valid only at kOtherBlock. The zero fill supplies
// the free definition bytes.
std::vector<uint8_t> OtherWritersBlock() {
  std::vector<uint8_t> block(kOtherBlockSize, 0);
  const std::vector<Patch> fields = {
      {0, 2, 46},  {4, 2, 2},   {6, 2, 1},   {8, 4, 1},   {12, 4, 8},
      {16, 4, 100}, {24, 8, kOtherBlock + 48}, {32, 8, kOtherBlock + 64}, {40, 8, 0},
      {48, 4, 3},  {52, 4, 0},  {56, 8, kOtherBlock + 72},
      {64, 1, 2},  {65, 1, 'x'}, {66, 1, 'y'}, {72, 2, 2}, {74, 2, 0x0707},
  };
  for (const Patch& field : fields) Apply(block, field);
  return block;
}

TEST_F(SchemaChainTest, ABlockAnotherWriterLeftAtTheDataStartIsSteppedOverAndTakenIntoTheReservedArea) {
  testing::ScopedTransCache cache;  // id numbers for the row written last
  const std::string path = Build();
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  // Block B's link and the appended bytes belong together: the file ends at kHeaderEnd, so the
  // insert below puts the block exactly where the link points. The reserved length is left alone,
  // so the header does not account for the block.
  Apply(bytes, {kBlockB + 40, 8, kOtherBlock});
  const std::vector<uint8_t> other = OtherWritersBlock();
  bytes.insert(bytes.end(), other.begin(), other.end());
  Overwrite(path, bytes);
  TsHandle* handle = OpenExisting(path);
  ASSERT_EQ(RefreshDataStart(*handle), 0u);
  // 11543 + 176 = 11719; without following the chain, the data start would fall on the block's
  // descriptor.
  EXPECT_EQ(handle->header->DataStart(), kOtherBlock + kOtherBlockSize) << "the data start steps over the block";
  SchemaDef found{};
  ASSERT_EQ(zvTsGetSchemaById(handle, 3, ZVTS_SCHEMA_WITH_DEFINITION, &found), 0u);
  EXPECT_STREQ(found.name, "xy");
  EXPECT_EQ(std::vector<uint8_t>(found.definition, found.definition + found.definitionLength),
            (std::vector<uint8_t>{7, 7}));
  zvTsFreeSchema(&found);

  // Its one slot is used: a new block follows it. A failing link puts the
  // reserveLength on disk back as it was.
  {
    // The third write of the addition fails, after two have gone through, so there is something to
    // undo. The inner scope ends the fault before the same addition is tried again.
    platform::ScopedFileFault fault(platform::FileCall::kWrite, ENOSPC);
    fault.schedule().FailNth(3);
    EXPECT_EQ(AddNamed(handle, "c", {5}), platform::win_error::kDiskFull);
  }
  EXPECT_EQ(ReadFileBytes(path), bytes) << "nothing of the failed addition is left";
  uint32_t id = 0;
  ASSERT_EQ(AddNamed(handle, "c", {5}, &id), 0u);
  // The failed attempt used up no id: 4 follows directly on schema 3.
  EXPECT_EQ(id, 4u);
  const uint64_t added = kOtherBlock + kOtherBlockSize;
  constexpr uint64_t kAddedBlockSize = 11248;
  const std::vector<uint8_t> after = ReadFileBytes(path);
  ASSERT_EQ(after.size(), added + kAddedBlockSize);
  // The comparison stops at 40 bytes because the next-block link starts there, the one descriptor
  // field the addition has to change.
  EXPECT_EQ(std::vector<uint8_t>(after.begin() + kOtherBlock, after.begin() + kOtherBlock + 40),
            std::vector<uint8_t>(other.begin(), other.begin() + 40)) << "the other block is left as it was";
  EXPECT_EQ(U64At(after, kOtherBlock + 40), added) << "and links the new block";
  EXPECT_EQ(U32At(after, added + 48), 4u);
  // 176 + 11248 = 11424, counted from the end of the header.
  EXPECT_EQ(U32At(after, 48), added + kAddedBlockSize - kHeaderEnd) << "the reserved area covers both blocks";

  TableOptions options = testing::RowOnlyOptions(0x21);
  TableHandle* table = nullptr;
  ASSERT_EQ(zvTsOpenTable(handle, &options, &table), 0u);
  ASSERT_EQ(testing::WriteRow(table, 1, std::vector<uint8_t>(20, 7)), 0u);
  zvTsCloseTable(&table);
  std::vector<testing::FileRecord> records;
  ASSERT_TRUE(testing::WalkRecords(ReadFileBytes(path), &records));
  ASSERT_EQ(records.size(), 1u) << "a walk from the data start meets the row only";
  // The row lands at 11719 + 11248 = 22967, behind both blocks; a data start that missed either of
  // them would make the walk read schema bytes as records.
  EXPECT_EQ(records[0].offset, added + kAddedBlockSize);
}

// A header stream is the file's first headerLength + 4 + reserveLength bytes.
std::vector<uint8_t> HeaderStreamOf(const std::string& path) {
  // The resize drops any items behind the header and its reserved area.
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  bytes.resize(U32At(bytes, 0) + 4 + U32At(bytes, 48));
  return bytes;
}

TEST(SchemaHeaderStream, SchemasOfEveryBlockCarryOverAndIdsGoOnAfterThem) {
  TempDir dir;
  const std::vector<NamedSchema> initial = {{"a", {1, 2, 3}}, {"b", {4, 5}}};
  TsHandle* source = OpenWithSchemas(dir.Path("source.log"), initial);
  // Two initial schemas and these 22 make 24. Block B has only 20 slots, for ids 3 to 22, so ids
  // 23 and 24 need an appended block.
  for (uint32_t n = 0; n < 22; ++n) {
    std::string name = "s";  // appended: gcc 12 misreads "s" + std::string at -O3 (-Wrestrict)
    name += std::to_string(n);
    ASSERT_EQ(AddNamed(source, name, DefinitionFor(n)), 0u);
  }
  std::vector<uint8_t> stream = HeaderStreamOf(dir.Path("source.log"));
  ASSERT_GT(U32At(stream, 48), 0u) << "the stream carries the appended block";

  const TsGlobalCfg options = DefaultOptions();
  uint32_t error = 0;
  TsHandle* copy = zvTsOpen(dir.Path("copy.log").c_str(), nullptr, &options, &error);
  ASSERT_NE(copy, nullptr);
  const auto length = static_cast<uint32_t>(stream.size());
  // The structure points into the vector, so `stream` must stay alive and unchanged until the
  // write returns.
  const TsHeaderStream header{stream.data(), length, length};
  ASSERT_EQ(zvTsWriteHeaderStream(copy, 0, &header), 0u);
  const std::vector<uint8_t> bytes = ReadFileBytes(dir.Path("copy.log"));
  EXPECT_EQ(U32At(bytes, 78), 24u) << "lastSchemaId";
  EXPECT_EQ(U64At(bytes, 156), 24u) << "schemaIdCounter";
  EXPECT_EQ(U64At(bytes, 100), 0u) << "the other statistics start again";
  SchemaList original{};
  SchemaList copied{};
  ASSERT_EQ(zvTsReadAllSchemas(source, ZVTS_SCHEMAS_ADDED_LATER, ZVTS_SCHEMA_WITH_DEFINITION, &original), 0u);
  ASSERT_EQ(zvTsReadAllSchemas(copy, ZVTS_SCHEMAS_ADDED_LATER, ZVTS_SCHEMA_WITH_DEFINITION, &copied), 0u);
  // Has to be an ASSERT: the loop below tests only `a`, and with fewer copied schemas `b` would
  // run out first.
  ASSERT_EQ(copied.count, original.count);
  for (const SchemaNode *a = original.first, *b = copied.first; a != nullptr; a = a->next, b = b->next) {
    EXPECT_EQ(a->schema->id, b->schema->id);
    EXPECT_STREQ(a->schema->name, b->schema->name);
    EXPECT_EQ(std::vector<uint8_t>(a->schema->definition, a->schema->definition + a->schema->definitionLength),
              std::vector<uint8_t>(b->schema->definition, b->schema->definition + b->schema->definitionLength));
  }
  zvTsFreeSchemas(&original);
  zvTsFreeSchemas(&copied);
  uint32_t id = 0;
  ASSERT_EQ(AddNamed(copy, "next", {7}, &id), 0u);
  // The carried counter stands at 24, so the copy goes on with 25 and does not reuse an id from
  // the stream.
  EXPECT_EQ(id, 25u);
  Close(copy);

  // Without the reserved area the stream's chain leads out of it.
  stream.resize(U32At(stream, 0) + 4);
  // Sets the reserved length to 0 to match the shortened stream, so that the lengths agree and
  // what remains wrong is the chain's link to a block past the end.
  Apply(stream, {48, 4, 0});
  TsHandle* cut = zvTsOpen(dir.Path("cut.log").c_str(), nullptr, &options, &error);
  ASSERT_NE(cut, nullptr);
  const auto shortLength = static_cast<uint32_t>(stream.size());
  const TsHeaderStream shorter{stream.data(), shortLength, shortLength};
  EXPECT_EQ(zvTsWriteHeaderStream(cut, 0, &shorter), ZVTS_MALFORMED);
  EXPECT_TRUE(ReadFileBytes(dir.Path("cut.log")).empty()) << "the file is left empty";
  Close(cut);
  Close(source);
}

}  // namespace
}  // namespace zv::trans
