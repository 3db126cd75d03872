// The schema store: schemas added after creation into block B and into
// blocks appended while the file holds no items, look-ups by id across the
// blocks and by name through the caches, listings, header streams that
// carry schemas, and the failure records of these calls. Offsets in the
// expectations are worked out by hand from the file layout:
//
//   two initial schemas "a" (3-byte definition) and "b" (2 bytes):
//   block A: slot table 320, names 352 (4 bytes), definitions 356..364;
//   block B: slot table 365, names 685 (640 bytes), definitions from 1325,
//            10240 bytes of room; the header ends at 11565;
//   an appended block: 48 + 16 * 20 + 32 * 20 + 10240 = 11248 bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <cerrno>

#include "file/ts_handle.h"
#include "format/path_names.h"
#include "support/row_writer.h"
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
using testing::DefinitionFor;
using testing::LoggedFailures;
using testing::NamedSchema;
using testing::OpenWithSchemas;
using testing::ReadFileBytes;
using testing::ScopedTransCache;
using testing::TempDir;
using testing::U16At;
using testing::U32At;
using testing::U64At;

// Runs schema additions, look-ups and listings through the public calls and compares the outcome
// with raw bytes at computed offsets. A file opened with kInitial holds ids 1 and 2 in block A;
// additions then take ids 3 to 22 in block B's 20 slots, and id 23 needs an appended block, which
// is possible only until the first row is written. SchemaStoreTest runs without schema caches and
// CachedSchemaStoreTest with them, which decides whether a name outside block A can be found. The
// last test patches a file image instead of adding 65,535 schemas.
constexpr uint64_t kHeaderEnd = 11565;
// A descriptor takes 48 bytes, so block B's ends at 320, where block A's slot table starts.
constexpr uint64_t kBlockB = 272;
// Block A's two definitions each carry a 2-byte length: 356 + (2 + 3) + (2 + 2) = 365. Twenty
// slots of 16 bytes then lead to 685, twenty names at 32 bytes to 1325 and the 10240 definition
// bytes to 11565.
constexpr uint64_t kBlockBSlots = 365;
constexpr uint64_t kBlockBNames = 685;
constexpr uint64_t kBlockBDefinitions = 1325;
constexpr uint64_t kAppendedBlockSize = 11248;
// Fields of a descriptor, from its start.
constexpr uint64_t kUsedSlotsAt = 6;
// Counts the bytes still free in the block's definition area, so it goes down as schemas are
// added.
constexpr uint64_t kDefinitionFreeAt = 16;
constexpr uint64_t kNextBlockAt = 40;

// The position gives the id: index 0 is id 1 and index 1 is id 2, which the look-up test relies
// on.
const std::vector<NamedSchema> kInitial = {{"a", {1, 2, 3}}, {"b", {4, 5}}};

std::string Added(uint32_t n) { return "s" + std::to_string(n); }

class SchemaStoreTest : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT too, so a test may return early without leaving its handles open.
  void TearDown() override {
    for (TsHandle*& handle : handles_) Close(handle);
  }
  TsHandle* Open(const std::string& name, const std::vector<NamedSchema>& initial = kInitial) {
    handles_.push_back(OpenWithSchemas(dir_.Path(name), initial));
    return handles_.back();
  }
  // Adds schemas s<from> .. s<to - 1>, expecting ids firstId on.
  void AddRange(TsHandle* handle, uint32_t from, uint32_t to, uint32_t firstId) {
    for (uint32_t n = from; n < to; ++n) {
      uint32_t id = 0;
      // A failed ASSERT in here ends only this helper; the test that called it goes on. With from
      // 0 and firstId 3, s0 gets id 3 and s20 gets id 23.
      ASSERT_EQ(AddNamed(handle, Added(n), DefinitionFor(n), &id), 0u) << n;
      ASSERT_EQ(id, firstId + (n - from)) << n;
    }
  }
  // Turns an empty log into one that holds an item, after which no schema block can be appended.
  // The table is closed whether or not the write worked, and the write's code is what comes back.
  uint32_t WriteOneRow(TsHandle* handle) {
    TableOptions options = testing::RowOnlyOptions(0x21);
    TableHandle* table = nullptr;
    if (const uint32_t rc = zvTsOpenTable(handle, &options, &table); rc != 0) return rc;
    const uint32_t rc = testing::WriteRow(table, 1, std::vector<uint8_t>(20, 7));
    zvTsCloseTable(&table);
    return rc;
  }

  TempDir dir_;
  ScopedTransCache cache_;
  std::vector<TsHandle*> handles_;
};

TEST_F(SchemaStoreTest, TwentyFirstSchemaGoesIntoANewBlockWithTheNextIdAndMovesTheDataStart) {
  TsHandle* handle = Open("s.log");
  const std::string path = dir_.Path("s.log");
  AddRange(handle, 0, 20, 3);
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  ASSERT_EQ(bytes.size(), kHeaderEnd) << "block B's room was used, nothing appended";
  EXPECT_EQ(U16At(bytes, kBlockB + kUsedSlotsAt), 20);
  // A slot is 16 bytes: the u32 id, the u32 name offset within the names area and the u64 file
  // offset of the definition.
  EXPECT_EQ(U32At(bytes, kBlockBSlots), 3u) << "first slot of block B";
  EXPECT_EQ(U64At(bytes, kBlockBSlots + 8), kBlockBDefinitions);
  EXPECT_EQ(bytes[kBlockBNames], 2) << "name entry: length, then the bytes";
  EXPECT_EQ(U64At(bytes, kBlockB + kNextBlockAt), 0u);

  uint32_t id = 0;
  ASSERT_EQ(AddNamed(handle, "s20", DefinitionFor(20), &id), 0u);
  EXPECT_EQ(id, 23u) << "the id follows the 20th";
  bytes = ReadFileBytes(path);
  ASSERT_EQ(bytes.size(), kHeaderEnd + kAppendedBlockSize);
  EXPECT_EQ(U32At(bytes, 48), kAppendedBlockSize) << "the reserved area after the header covers the new block";
  EXPECT_EQ(U64At(bytes, kBlockB + kNextBlockAt), kHeaderEnd) << "block B links the new block";
  const uint64_t c = kHeaderEnd;
  EXPECT_EQ(U16At(bytes, c), 46);
  EXPECT_EQ(U16At(bytes, c + 4), 2) << "block kind";
  EXPECT_EQ(U16At(bytes, c + kUsedSlotsAt), 1);
  EXPECT_EQ(U32At(bytes, c + 8), 20u);
  EXPECT_EQ(U32At(bytes, c + 12), 640u);
  const std::vector<uint8_t> definition = DefinitionFor(20);
  // The definition is stored behind a 2-byte length, so both come off the 10240 bytes of room.
  EXPECT_EQ(U32At(bytes, c + kDefinitionFreeAt), 10240u - 2 - definition.size());
  EXPECT_EQ(U64At(bytes, c + 24), c + 48) << "slot table right after the descriptor";
  EXPECT_EQ(U64At(bytes, c + 32), c + 48 + 320);
  EXPECT_EQ(U64At(bytes, c + 40), 0u);
  EXPECT_EQ(U32At(bytes, c + 48), 23u);
  EXPECT_EQ(U32At(bytes, c + 52), 0u) << "name offset";
  const uint64_t definitionAt = c + 48 + 320 + 640;
  EXPECT_EQ(U64At(bytes, c + 56), definitionAt);
  // The names area starts at c + 48 + 320 = c + 368 with the length byte 3, so the text takes c +
  // 369 to c + 371.
  EXPECT_EQ(std::string(bytes.begin() + static_cast<long>(c + 369), bytes.begin() + static_cast<long>(c + 372)),
            "s20");
  EXPECT_EQ(bytes[c + 368], 3);
  EXPECT_EQ(U16At(bytes, definitionAt), definition.size());
  EXPECT_EQ(U32At(bytes, 78), 23u) << "lastSchemaId";

  // Items go after the block, and a scanner from the data start sees them only.
  ASSERT_EQ(WriteOneRow(handle), 0u);
  std::vector<testing::FileRecord> records;
  ASSERT_TRUE(testing::WalkRecords(ReadFileBytes(path), &records));
  ASSERT_EQ(records.size(), 1u);
  // 11565 + 11248 = 22813: the first record sits right behind the appended block.
  EXPECT_EQ(records[0].offset, kHeaderEnd + kAppendedBlockSize);
  EXPECT_EQ(records[0].head.kind, 1);
}

// The 21st schema takes eight writes: the new block, reserveLength, the
// link, then name, definition, slot, lastSchemaId and the descriptor. Any
// one failing leaves the chain as it was (the first three leave the file as
// it was), and a retry stores the schema once.
TEST_F(SchemaStoreTest, AWriteFailingWhileAddingLeavesTheChainAsItWas) {
  // Each round has a file of its own, so it starts from 20 schemas whatever the last one left
  // behind.
  for (uint64_t nth = 1; nth <= 8; ++nth) {
    SCOPED_TRACE(nth);
    const std::string name = "fault" + std::to_string(nth) + ".log";
    TsHandle* handle = Open(name);
    AddRange(handle, 0, 20, 3);
    const std::vector<uint8_t> before = ReadFileBytes(dir_.Path(name));
    {
      // The inner scope ends the injected error before the retry, which has to write normally.
      platform::ScopedFileFault fault(platform::FileCall::kWrite, ENOSPC);
      fault.schedule().FailNth(nth);
      EXPECT_EQ(AddNamed(handle, "s20", DefinitionFor(20)), platform::win_error::kDiskFull);
    }
    // From the fourth write on, the block is already linked and the file may differ, so only the
    // listing can show that nothing was added: the descriptor with its used-slot count is written
    // last.
    if (nth <= 3) {
      EXPECT_EQ(ReadFileBytes(dir_.Path(name)), before);
    }
    SchemaList list{};
    ASSERT_EQ(zvTsReadAllSchemas(handle, ZVTS_SCHEMAS_ADDED_LATER, 0, &list), 0u);
    EXPECT_EQ(list.count, 20u);
    zvTsFreeSchemas(&list);
    uint32_t id = 0;
    ASSERT_EQ(AddNamed(handle, "s20", DefinitionFor(20), &id), 0u);
    // In round 8 lastSchemaId is written before the descriptor's write fails, and the retry must
    // still give 23, not 24.
    EXPECT_EQ(id, 23u);
    ASSERT_EQ(zvTsReadAllSchemas(handle, ZVTS_SCHEMAS_ADDED_LATER, ZVTS_SCHEMA_WITH_DEFINITION, &list), 0u);
    ASSERT_EQ(list.count, 21u);
    EXPECT_STREQ(list.last->schema->name, "s20");
    EXPECT_EQ(list.last->schema->definitionLength, DefinitionFor(20).size());
    zvTsFreeSchemas(&list);
  }
}

// A handle opened before another handle appended a schema block still
// finds the items after the block, for reading and for counting its appends.
TEST_F(SchemaStoreTest, AHandleOpenedBeforeABlockWasAppendedFindsTheItemsAfterIt) {
  // At this point items would start at 11565. The 21 additions below move that to 22813, which
  // `early` has to learn from the file.
  TsHandle* early = Open("two.log");
  TsHandle* adder = Open("two.log");
  AddRange(adder, 0, 21, 3);
  ASSERT_EQ(WriteOneRow(adder), 0u);

  ItemBuffer buffer{};
  std::vector<uint8_t> record(256);
  buffer.record = record.data();
  buffer.available = static_cast<uint32_t>(record.size());
  buffer.length = 6;
  StepPosition position{};
  ASSERT_EQ(zvTsStepFirst(early, &position, &buffer), 0u);
  EXPECT_EQ(buffer.id, kHeaderEnd + kAppendedBlockSize) << "the first item, not the block";
  uint64_t count = 0;
  EXPECT_EQ(zvTsGetItemsCount(early, &count), 1);

  // Were `early` to append by the layout it saw at open, the row would land in the schema block
  // and the walk below would not find two records.
  ASSERT_EQ(WriteOneRow(early), 0u);
  std::vector<testing::FileRecord> records;
  ASSERT_TRUE(testing::WalkRecords(ReadFileBytes(dir_.Path("two.log")), &records));
  EXPECT_EQ(records.size(), 2u);
}

TEST_F(SchemaStoreTest, NoBlockIsAppendedOnceTheFileHoldsItems) {
  TsHandle* handle = Open("items.log");
  AddRange(handle, 0, 20, 3);
  // Block B is full and the row now sits at 11565, exactly where a new block would have to go.
  ASSERT_EQ(WriteOneRow(handle), 0u);
  const std::vector<uint8_t> before = ReadFileBytes(dir_.Path("items.log"));
  EXPECT_EQ(AddNamed(handle, "late", {9}), ZVTS_SCHEMA_BLOCK_FULL);
  EXPECT_EQ(ReadFileBytes(dir_.Path("items.log")), before) << "nothing written";
  const std::vector<testing::LoggedFailure> failures = LoggedFailures(FailureLogPath(dir_.Path("items.log")));
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].event, 10);
  EXPECT_EQ(failures[0].code, 131u);
}

// With block A empty there is no earlier id to follow, so numbering starts at 1 rather than 3.
TEST_F(SchemaStoreTest, AFileCreatedWithoutSchemasGivesTheFirstAddedId1) {
  TsHandle* handle = Open("empty.log", {});
  uint32_t id = 0;
  ASSERT_EQ(AddNamed(handle, "first", {1, 2}, &id), 0u);
  EXPECT_EQ(id, 1u);
  SchemaDef found{};
  ASSERT_EQ(zvTsGetSchemaById(handle, 1, ZVTS_SCHEMA_WITH_DEFINITION, &found), 0u);
  EXPECT_STREQ(found.name, "first");
  EXPECT_EQ(zvTsFreeSchema(&found), 0u);
}

TEST_F(SchemaStoreTest, LookUpsByIdReachEveryBlockWithDefinitions) {
  TsHandle* handle = Open("ids.log");
  AddRange(handle, 0, 25, 3);  // block B, then 5 in an appended block
  const std::string log = FailureLogPath(dir_.Path("ids.log"));
  for (uint32_t id = 1; id <= 27; ++id) {
    // Ids 3 to 22 lie in block B and 23 to 27 in the appended block; id 23, for instance, is s20.
    const NamedSchema expected = id <= 2 ? kInitial[id - 1] : NamedSchema{Added(id - 3), DefinitionFor(id - 3)};
    SchemaDef found{};
    ASSERT_EQ(zvTsGetSchemaById(handle, id, ZVTS_SCHEMA_WITH_DEFINITION, &found), 0u) << id;
    EXPECT_EQ(found.id, id);
    EXPECT_EQ(found.name, expected.name);
    ASSERT_EQ(found.definitionLength, expected.definition.size()) << id;
    EXPECT_EQ(std::vector<uint8_t>(found.definition, found.definition + found.definitionLength), expected.definition);
    zvTsFreeSchema(&found);
    ASSERT_EQ(zvTsGetSchemaById(handle, id, 0, &found), 0u);
    EXPECT_EQ(found.definition, nullptr) << "no definition without mode 3";
    EXPECT_EQ(found.definitionLength, 0);
    zvTsFreeSchema(&found);
  }
  SchemaDef none{};
  EXPECT_EQ(zvTsGetSchemaById(handle, 28, ZVTS_SCHEMA_WITH_DEFINITION, &none), ZVTS_NOT_FOUND);
  // Checked before the refused calls below, so a record left by them cannot be mistaken for one
  // left by the look-ups.
  EXPECT_TRUE(LoggedFailures(log).empty()) << "not found is an answer, not a failure";
  EXPECT_EQ(zvTsGetSchemaById(handle, 1, 3, nullptr), ZVTS_INVALID_ARGUMENT);
  EXPECT_EQ(zvTsGetSchemaById(nullptr, 1, 3, &none), ZVTS_NO_HANDLE);
}

TEST_F(SchemaStoreTest, DescriptorsAreReadFromTheFileNotFromTheCopyMadeAtOpen) {
  TsHandle* first = Open("two.log");
  TsHandle* second = OpenWithSchemas(dir_.Path("two.log"), {});
  handles_.push_back(second);
  uint32_t id = 0;
  ASSERT_EQ(AddNamed(second, "x", {1}, &id), 0u);
  EXPECT_EQ(id, 3u);
  SchemaDef found{};
  ASSERT_EQ(zvTsGetSchemaById(first, 3, 0, &found), 0u) << "the other handle's addition is seen";
  EXPECT_STREQ(found.name, "x");
  zvTsFreeSchema(&found);
  // The copy `first` made at open shows block B empty. Going by it, y would get id 3 and land on
  // x's slot.
  ASSERT_EQ(AddNamed(first, "y", {2}, &id), 0u);
  EXPECT_EQ(id, 4u) << "ids and slots go on after the other handle's";
  ASSERT_EQ(zvTsGetSchemaById(second, 3, 0, &found), 0u);
  EXPECT_STREQ(found.name, "x") << "its slot was not overwritten";
  zvTsFreeSchema(&found);
}

TEST_F(SchemaStoreTest, NamesOfOneTo255BytesAndWholeArgumentsAreRequired) {
  TsHandle* handle = Open("names.log");
  struct Case {
    std::string name;
    uint32_t expected;
  };
  // A name entry begins with a one-byte length, so 255 is the longest name that fits.
  const Case cases[] = {
      {std::string(255, 'n'), 0}, {std::string(256, 'n'), ZVTS_INVALID_ARGUMENT}, {"", ZVTS_INVALID_ARGUMENT}};
  for (const Case& c : cases) {
    EXPECT_EQ(AddNamed(handle, c.name, {1}), c.expected) << c.name.size();
    uint32_t id = 0;
    const uint32_t byName = zvTsGetSchemaByName(handle, c.name.c_str(), ZVTS_SCHEMA_ID_ONLY, &id);
    // The 255-byte name was stored, but in block B, where a look-up without caches does not find
    // it.
    EXPECT_EQ(byName, c.expected == 0 ? ZVTS_NOT_FOUND : ZVTS_INVALID_ARGUMENT) << c.name.size();
  }
  // Refusals are recorded (event 10 for the addition; event 22 with the name
  // and the mode for the look-up), the look-up's "not found" is not.
  const std::vector<testing::LoggedFailure> failures = LoggedFailures(FailureLogPath(dir_.Path("names.log")));
  ASSERT_EQ(failures.size(), 4u);
  const uint8_t events[] = {10, 22, 10, 22};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(failures[i].event, events[i]);
    EXPECT_EQ(failures[i].code, ZVTS_INVALID_ARGUMENT);
  }
  // The name as a counted string of length 0, then the mode as a little-endian u32 with the value
  // 1. The look-up of the empty name is the last call of the loop, hence failures[3].
  const std::vector<uint8_t> emptyNameAndMode = {0, 1, 0, 0, 0};
  ASSERT_GE(failures[3].data.size(), emptyNameAndMode.size());
  EXPECT_EQ(std::vector<uint8_t>(failures[3].data.end() - 5, failures[3].data.end()), emptyNameAndMode);
  // Filled in one field at a time below, so each call is refused for the next thing still absent:
  // the name, the definition, then its length.
  SchemaDef schema{};
  EXPECT_EQ(zvTsAddSchema(handle, nullptr), ZVTS_INVALID_ARGUMENT);
  schema.name = const_cast<char*>("x");
  EXPECT_EQ(zvTsAddSchema(handle, &schema), ZVTS_INVALID_ARGUMENT) << "no definition";
  uint8_t byte = 1;
  schema.definition = &byte;
  EXPECT_EQ(zvTsAddSchema(handle, &schema), ZVTS_INVALID_ARGUMENT) << "definition length 0";
  schema.definitionLength = 1;
  EXPECT_EQ(zvTsAddSchema(nullptr, &schema), ZVTS_NO_HANDLE);
  EXPECT_EQ(zvTsFreeSchema(nullptr), ZVTS_INVALID_ARGUMENT);
  EXPECT_EQ(zvTsFreeSchemas(nullptr), ZVTS_INVALID_ARGUMENT);
}

TEST_F(SchemaStoreTest, ListingsAppendBlockAOrTheLaterBlocks) {
  TsHandle* handle = Open("list.log");
  AddRange(handle, 0, 22, 3);
  SchemaList list{};
  ASSERT_EQ(zvTsReadAllSchemas(handle, ZVTS_SCHEMAS_OF_BLOCK_A, ZVTS_SCHEMA_WITH_DEFINITION, &list), 0u);
  ASSERT_EQ(list.count, 2u);
  EXPECT_STREQ(list.first->schema->name, "a");
  EXPECT_EQ(list.first->schema->definitionLength, 3);
  EXPECT_STREQ(list.last->schema->name, "b");
  ASSERT_EQ(zvTsReadAllSchemas(handle, ZVTS_SCHEMAS_ADDED_LATER, 0, &list), 0u);
  ASSERT_EQ(list.count, 24u) << "appended to what the list held";
  // One walk over ids 1 to 24 shows that the second listing was linked behind the first. Only ids
  // above 2 come from the call that asked for no definitions.
  uint32_t expected = 1;
  for (const SchemaNode* node = list.first; node != nullptr; node = node->next, ++expected) {
    EXPECT_EQ(node->schema->id, expected);
    if (expected > 2) {
      EXPECT_EQ(node->schema->name, Added(expected - 3));
      EXPECT_EQ(node->schema->definition, nullptr);
    }
  }
  EXPECT_EQ(list.last->schema->id, 24u);
  // 3 is neither of the two block choices. The refused call leaves the list in a state that can
  // still be freed.
  EXPECT_EQ(zvTsReadAllSchemas(handle, 3, 0, &list), ZVTS_INVALID_ARGUMENT);
  EXPECT_EQ(zvTsFreeSchemas(&list), 0u);
  EXPECT_EQ(list.count, 0u);
  EXPECT_EQ(list.first, nullptr);
}

// Without schema caches a name is found in block A only.
TEST_F(SchemaStoreTest, WithoutCachesNamesOfLaterBlocksAreNotFound) {
  TsHandle* handle = Open("nocache.log");
  ASSERT_EQ(AddNamed(handle, "later", {5}), 0u);
  uint32_t id = 0;
  EXPECT_EQ(zvTsGetSchemaByName(handle, "later", ZVTS_SCHEMA_ID_ONLY, &id), ZVTS_NOT_FOUND);
  ASSERT_EQ(zvTsGetSchemaByName(handle, "b", ZVTS_SCHEMA_ID_ONLY, &id), 0u);
  EXPECT_EQ(id, 2u);
  SchemaDef found{};
  ASSERT_EQ(zvTsGetSchemaByName(handle, "a", ZVTS_SCHEMA_WITH_DEFINITION, &found), 0u);
  EXPECT_EQ(found.id, 1u);
  EXPECT_EQ(std::vector<uint8_t>(found.definition, found.definition + found.definitionLength), kInitial[0].definition);
  zvTsFreeSchema(&found);
  // With a cache, mode 0 is answered differently: a hit there returns 0 and fills nothing.
  EXPECT_EQ(zvTsGetSchemaByName(handle, "a", 0, &found), ZVTS_NOT_FOUND) << "other modes find nothing in block A";
  EXPECT_TRUE(LoggedFailures(FailureLogPath(dir_.Path("nocache.log"))).empty());
}

// With the process's schema caches (shared, so keys carry the file's path).
class CachedSchemaStoreTest : public ::testing::Test {
 protected:
  void TearDown() override { Close(handle_); }

  TempDir dir_;
  ScopedTransCache cache_{"/data/db", true, true};
  // Members are initialised in order of declaration, so the caches exist before the file is opened
  // and can take in its block A names.
  TsHandle* handle_ = OpenWithSchemas(dir_.Path("c.log"), kInitial);
};

TEST_F(CachedSchemaStoreTest, ModeThreeOnACacheHitFillsTheIdAndTheDefinitionFromTheFile) {
  uint32_t id = 0;
  ASSERT_EQ(AddNamed(handle_, "later", {5, 6}, &id), 0u);
  SchemaDef found{};
  ASSERT_EQ(zvTsGetSchemaByName(handle_, "later", ZVTS_SCHEMA_WITH_DEFINITION, &found), 0u);
  EXPECT_EQ(found.id, id);
  EXPECT_STREQ(found.name, "later");
  EXPECT_EQ(std::vector<uint8_t>(found.definition, found.definition + found.definitionLength),
            (std::vector<uint8_t>{5, 6}));
  zvTsFreeSchema(&found);
  // "b" is a hit in the kind-1 cache, which holds no definitions.
  ASSERT_EQ(zvTsGetSchemaByName(handle_, "b", ZVTS_SCHEMA_WITH_DEFINITION, &found), 0u);
  EXPECT_EQ(found.id, 2u);
  EXPECT_EQ(std::vector<uint8_t>(found.definition, found.definition + found.definitionLength), kInitial[1].definition);
  zvTsFreeSchema(&found);
  uint32_t cachedId = 0;
  ASSERT_EQ(zvTsGetSchemaByName(handle_, "later", ZVTS_SCHEMA_ID_ONLY, &cachedId), 0u);
  EXPECT_EQ(cachedId, id);
  uint32_t untouched = 77;
  EXPECT_EQ(zvTsGetSchemaByName(handle_, "later", 0, &untouched), 0u);
  EXPECT_EQ(untouched, 77u) << "a hit in another mode fills nothing";
}

TEST_F(CachedSchemaStoreTest, AddingANameTheCacheHoldsSucceedsAndLookUpsFindTheFirst) {
  uint32_t first = 0;
  uint32_t second = 0;
  ASSERT_EQ(AddNamed(handle_, "dup", {1}, &first), 0u);
  EXPECT_EQ(AddNamed(handle_, "dup", {2}, &second), 0u) << "the schema reached the file: no failure";
  // Ids 3 and 4: names need not be unique in the file. The cache keeps the entry it had, so
  // look-ups by name give id 3 and the definition {1}.
  EXPECT_EQ(second, first + 1);
  uint32_t id = 0;
  ASSERT_EQ(zvTsGetSchemaByName(handle_, "dup", ZVTS_SCHEMA_ID_ONLY, &id), 0u);
  EXPECT_EQ(id, first);
  SchemaDef found{};
  ASSERT_EQ(zvTsGetSchemaByName(handle_, "dup", ZVTS_SCHEMA_WITH_DEFINITION, &found), 0u);
  EXPECT_EQ(found.id, first);
  ASSERT_EQ(found.definitionLength, 1);
  EXPECT_EQ(found.definition[0], 1);
  zvTsFreeSchema(&found);
  SchemaList list{};
  ASSERT_EQ(zvTsReadAllSchemas(handle_, ZVTS_SCHEMAS_ADDED_LATER, 0, &list), 0u);
  EXPECT_EQ(list.count, 2u) << "two copies, not three";
  zvTsFreeSchemas(&list);
}

// usedSlots is a u16: a block of more slots whose 65,535 are used is full
// (131), never wrapped to 0. Block B is laid out by hand with room for
// 70,000 slots, 65,535 of them used (each naming "a" and an empty
// definition).
TEST_F(SchemaStoreTest, ABlockWhoseUsedSlotsWouldWrapIsFull) {
  TsGlobalCfg options = testing::DefaultOptions();
  options.fixedSize = 1200000;  // block B's definition area: room for the big slot table
  const std::string path = dir_.Path("wide.log");
  TsHandle* created = OpenWithSchemas(path, {}, options);
  ASSERT_NE(created, nullptr);
  Close(created);
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  // More than a u16 can count, so 65,535 used slots are still below the capacity. A check against
  // the capacity alone would let one more in, and 65535 + 1 becomes 0 in a u16.
  constexpr uint32_t kCapacity = 70000;
  constexpr uint16_t kUsed = 65535;
  const uint64_t slotTable = U64At(bytes, kBlockB + 24);
  // The slot table stays where it was but now spans 16 * 70000 = 1,120,000 bytes, so the names and
  // definitions have to move behind it and the descriptor's names offset is rewritten below.
  const uint64_t names = slotTable + uint64_t{16} * kCapacity;
  const uint32_t namesCapacity = 64;
  const uint64_t definitions = names + namesCapacity;
  ASSERT_LT(definitions + 2, bytes.size()) << "block B's areas hold it all";
  PutU16(&bytes[kBlockB + 6], kUsed);
  PutU32(&bytes[kBlockB + 8], kCapacity);
  PutU32(&bytes[kBlockB + 12], namesCapacity);
  // With 1000 definition bytes free and 64 name bytes for two short names, only the slot count can
  // make the block full.
  PutU32(&bytes[kBlockB + 16], 1000);
  PutU64(&bytes[kBlockB + 32], names);
  // The slots get ids 1 to 65535 but share one name entry and one definition, so the small areas
  // are enough.
  for (uint32_t i = 0; i < kUsed; ++i) {
    uint8_t* slot = &bytes[slotTable + uint64_t{16} * i];
    PutU32(slot, i + 1);
    PutU32(slot + 4, 0);
    PutU64(slot + 8, definitions);
  }
  bytes[names] = 1;
  bytes[names + 1] = 'a';
  PutU16(&bytes[definitions], 0);
  {
    // The scope closes this file before the library opens it again.
    platform::File file;
    ASSERT_EQ(platform::File::Open(path, platform::OpenDisposition::kOpenExisting,
                                   platform::ShareMode::kShareReadWrite, &file),
              0u);
    ASSERT_EQ(file.WriteAt(0, bytes.data(), bytes.size(), nullptr), 0u);
  }
  TsHandle* handle = nullptr;
  {
    uint32_t error = 0;
    handle = zvTsOpenExisting(path.c_str(), &options, &error);
    ASSERT_NE(handle, nullptr) << error;
  }
  // The file holds no items, so a full block B would get a block after it:
  // give it items first, so that the full block is the answer.
  std::vector<uint8_t> record = testing::PreparedRecord(1);
  ASSERT_EQ(testing::AppendPrepared(handle, &record), 0u);
  EXPECT_EQ(AddNamed(handle, "b", {1}), static_cast<uint32_t>(ZVTS_SCHEMA_BLOCK_FULL));
  Close(handle);
  EXPECT_EQ(U16At(ReadFileBytes(path), kBlockB + 6), kUsed) << "usedSlots did not wrap";
}

}  // namespace
}  // namespace zv::trans
