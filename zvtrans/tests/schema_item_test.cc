// Schema items (kind 26): written only inside the caller's exclusive lock
// and only at the end offset the caller observed, decoded by hand, chained
// to the previous schema item with and without an interlock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/path_names.h"
#include "support/schema_files.h"
#include "support/ts_fixture.h"
#include "support/ts_listing.h"
#include "support/ts_records.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

using testing::Close;
using testing::DefaultOptions;
using testing::ListItems;
using testing::Listing;
using testing::LoggedFailures;
using testing::OpenWithSchemas;
using testing::ReadFileBytes;
using testing::ScopedTransCache;
using testing::Slice;
using testing::TempDir;
using testing::U16At;
using testing::U32At;
using testing::U64At;

// Section 3 offsets of a header with the usual section lengths.
constexpr uint64_t kLooseItemCountAt = 112;
constexpr uint64_t kLastItemOffsetAt = 124;
constexpr uint64_t kLastSchemaItemOffsetAt = 164;

SchemaItemDef ItemFor(int32_t id, const char* name, const std::vector<uint8_t>& data, uint64_t expected) {
  return SchemaItemDef{id, name, data.data(), static_cast<uint16_t>(data.size()), expected};
}

uint64_t FreeOffset(TsHandle* handle) {
  uint64_t offset = 0;
  EXPECT_EQ(zvTsGetFreeSlotOffset(handle, 0, &offset), 0u);
  return offset;
}

// Writes one schema item inside the lock, at the current end.
uint32_t WriteLocked(TsHandle* handle, int32_t id, const char* name, const std::vector<uint8_t>& data) {
  if (const uint32_t rc = zvTsLockFile(handle); rc != 0) return rc;
  const SchemaItemDef def = ItemFor(id, name, data, FreeOffset(handle));
  const uint32_t rc = zvTsAddSchemaItem(handle, &def);
  zvTsUnlockFile(handle);
  return rc;
}

class SchemaItemTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Close(other_);
    Close(handle_);
  }

  TempDir dir_;
  ScopedTransCache cache_;  // gives the file an interlock, so type 3 items get id numbers
  std::string path_ = dir_.Path("items.log");
  TsHandle* handle_ = OpenWithSchemas(path_, {});
  TsHandle* other_ = nullptr;
};

TEST_F(SchemaItemTest, IsWrittenOnlyInsideTheCallersExclusiveLock) {
  const std::vector<uint8_t> data = {1, 2, 3};
  const uint64_t end = FreeOffset(handle_);
  const SchemaItemDef def = ItemFor(4, "orders", data, end);
  EXPECT_EQ(zvTsAddSchemaItem(handle_, &def), ZVTS_NOT_LOCKED);
  other_ = OpenWithSchemas(path_, {});
  ASSERT_EQ(zvTsLockFile(other_), 0u);
  EXPECT_EQ(zvTsAddSchemaItem(handle_, &def), ZVTS_NOT_LOCKED) << "another handle's lock is not the caller's";
  ASSERT_EQ(zvTsUnlockFile(other_), 0u);
  EXPECT_EQ(ReadFileBytes(path_).size(), end) << "nothing appended";
  const std::vector<testing::LoggedFailure> failures = LoggedFailures(FailureLogPath(path_));
  // The same failure twice in a row: one record that counts both.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].message, "2 times");
  EXPECT_EQ(failures[0].event, 10);
  EXPECT_EQ(failures[0].code, ZVTS_NOT_LOCKED);
  // Desc(handle), then the name and the schema data as counted strings.
  const std::vector<uint8_t>& logged = failures[0].data;
  const std::vector<uint8_t> tail = {6, 'o', 'r', 'd', 'e', 'r', 's', 3, 1, 2, 3};
  ASSERT_GE(logged.size(), tail.size());
  EXPECT_EQ(std::vector<uint8_t>(logged.end() - static_cast<long>(tail.size()), logged.end()), tail);

  ASSERT_EQ(zvTsLockFile(handle_), 0u);
  EXPECT_EQ(zvTsAddSchemaItem(handle_, &def), 0u);
  EXPECT_EQ(zvTsUnlockFile(handle_), 0u);
}

TEST_F(SchemaItemTest, RecordHoldsTheSchemaAndFollowsThePreviousSchemaItem) {
  const std::vector<uint8_t> data = {9, 8, 7, 6, 5};
  const uint64_t first = FreeOffset(handle_);
  ASSERT_EQ(WriteLocked(handle_, 4, "orders", data), 0u);
  const uint64_t second = FreeOffset(handle_);
  ASSERT_EQ(WriteLocked(handle_, 5, "lines", {1}), 0u);
  const std::vector<uint8_t> bytes = ReadFileBytes(path_);

  // head 6; fieldCount, flags, id number; ticks, schema id, previous
  // offset; "orders" counted; the data counted; the trailer.
  const uint32_t payload = 2 + 8 + 8 + 4 + 8 + 7 + 6;
  EXPECT_EQ(U32At(bytes, first), payload);
  EXPECT_EQ(bytes[first + 4], 3) << "entirety type 3 in a file of mode 3";
  EXPECT_EQ(bytes[first + 5], 26);
  const uint64_t p = first + 6;
  EXPECT_EQ(bytes[p], 8) << "field count: 3 with the id number, 5 fixed fields";
  EXPECT_EQ(bytes[p + 1], 0) << "flags";
  EXPECT_EQ(U64At(bytes, p + 2), 1u) << "the file's first item id number";
  EXPECT_NE(U64At(bytes, p + 10), 0u) << "ticks";
  EXPECT_EQ(U32At(bytes, p + 18), 4u) << "schema id";
  EXPECT_EQ(U64At(bytes, p + 22), 0u) << "no schema item before";
  EXPECT_EQ(bytes[p + 30], 6);
  EXPECT_EQ(Slice(bytes, p + 31, 6), (std::vector<uint8_t>{'o', 'r', 'd', 'e', 'r', 's'}));
  EXPECT_EQ(bytes[p + 37], 5);
  EXPECT_EQ(Slice(bytes, p + 38, 5), data);
  EXPECT_EQ(Slice(bytes, first, 6), Slice(bytes, p + payload, 6)) << "the trailer repeats the head";
  EXPECT_EQ(second, first + 6 + payload + 6);
  EXPECT_EQ(U64At(bytes, second + 6 + 22), first) << "the second item names the first";
  EXPECT_EQ(U64At(bytes, kLastSchemaItemOffsetAt), second);
  EXPECT_EQ(U64At(bytes, kLastItemOffsetAt), second);
  EXPECT_EQ(U32At(bytes, kLooseItemCountAt), 2u);
}

TEST_F(SchemaItemTest, AnOffsetOtherThanTheEndOrAnIncompleteDefinitionIsRefused) {
  const std::vector<uint8_t> data = {1};
  const std::string longName(256, 'n');
  ASSERT_EQ(zvTsLockFile(handle_), 0u);
  const uint64_t end = FreeOffset(handle_);
  const SchemaItemDef cases[] = {
      ItemFor(4, "x", data, end - 1),
      ItemFor(4, "x", data, end + 1),
      ItemFor(0, "x", data, end),
      ItemFor(4, nullptr, data, end),
      ItemFor(4, "", data, end),
      ItemFor(4, longName.c_str(), data, end),
      SchemaItemDef{4, "x", nullptr, 1, end},
      SchemaItemDef{4, "x", data.data(), 0, end},
      ItemFor(4, "x", data, 0),
  };
  for (const SchemaItemDef& def : cases) EXPECT_EQ(zvTsAddSchemaItem(handle_, &def), ZVTS_INVALID_ARGUMENT);
  EXPECT_EQ(zvTsAddSchemaItem(handle_, nullptr), ZVTS_INVALID_ARGUMENT);
  const SchemaItemDef valid = ItemFor(4, "x", data, end);
  EXPECT_EQ(zvTsAddSchemaItem(nullptr, &valid), ZVTS_NO_HANDLE);
  ASSERT_EQ(zvTsUnlockFile(handle_), 0u);
  EXPECT_EQ(ReadFileBytes(path_).size(), end);
}

// Without an interlock the previous schema item is found in section 3.
TEST(SchemaItemWithoutInterlock, FollowsThePreviousSchemaItemFromTheStatistics) {
  TempDir dir;
  TsGlobalCfg options = DefaultOptions();
  options.entiretyMode = 1;  // trailers, no id numbers
  TsHandle* handle = OpenWithSchemas(dir.Path("plain.log"), {}, options);
  const uint64_t first = FreeOffset(handle);
  ASSERT_EQ(WriteLocked(handle, 1, "a", {1}), 0u);
  const uint64_t second = FreeOffset(handle);
  ASSERT_EQ(WriteLocked(handle, 2, "b", {2}), 0u);
  Close(handle);
  const std::vector<uint8_t> bytes = ReadFileBytes(dir.Path("plain.log"));
  EXPECT_EQ(bytes[second + 4], 1) << "type 1";
  EXPECT_EQ(U64At(bytes, second + 6 + 2 + 12), first) << "previous schema item of the second";
  EXPECT_EQ(U64At(bytes, kLastSchemaItemOffsetAt), second);
  EXPECT_EQ(U16At(bytes, 76), 110);
}


// Folding items into a snapshot moves the loose items and truncation drops
// some: the statistics then name the last schema item still loose (at its
// new offset), or none, never an offset that now holds another item.
TEST(SchemaItemAfterARewrite, TheStatisticsNameTheLastLooseSchemaItem) {
  enum class Op { kTruncate, kSnapshot };
  struct Case {
    Op op;
    int at;  // truncation: the index of the first item dropped; snapshot: items folded (-1 all)
    bool schemaItemLeft;
  };
  // Items: row, schema item, row, schema item, row.
  const Case cases[] = {
      {Op::kTruncate, 4, true}, {Op::kTruncate, 3, true},  {Op::kTruncate, 1, false},
      {Op::kSnapshot, 2, true}, {Op::kSnapshot, 4, false}, {Op::kSnapshot, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.op == Op::kTruncate ? "truncate at " : "snapshot of ") + std::to_string(c.at));
    TempDir dir;
    ScopedTransCache cache;
    const std::string path = dir.Path("items.log");
    TsHandle* handle = OpenWithSchemas(path, {});
    TableOptions options = testing::RowOnlyOptions(0x21);
    TableHandle* table = nullptr;
    ASSERT_EQ(zvTsOpenTable(handle, &options, &table), 0u);
    std::vector<uint64_t> offsets;
    for (uint32_t i = 0; i < 5; ++i) {
      offsets.push_back(FreeOffset(handle));
      if (i % 2 == 0) {
        ASSERT_EQ(testing::WriteRow(table, 1, {1, 2, 3}), 0u);
      } else {
        ASSERT_EQ(WriteLocked(handle, static_cast<int32_t>(i), "s", {static_cast<uint8_t>(i)}), 0u);
      }
    }
    if (c.op == Op::kTruncate) {
      uint32_t removed = 0;
      ASSERT_EQ(zvTsTruncate(handle, offsets[static_cast<size_t>(c.at)], &removed), 0u);
    } else {
      ::SnapshotHeader header{};
      ASSERT_EQ(zvTsBuildSnapshot(handle, nullptr, 0, c.at, &header), 0u);
    }
    ASSERT_EQ(zvTsCloseTable(&table), 0u);
    Close(handle);
    Listing listing;
    ASSERT_EQ(ListItems(path, DefaultOptions(), &listing), "");
    EXPECT_EQ(listing.lastLooseSchemaItem != 0, c.schemaItemLeft);
    EXPECT_EQ(listing.lastSchemaItemOffset, listing.lastLooseSchemaItem);
  }
}

}  // namespace
}  // namespace zv::trans
