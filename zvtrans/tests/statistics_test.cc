// What one appended item changes in section 3, wherever the statistics are
// kept: written straight to the file (no interlock), held in the header
// image and the pending changes of a handle that defers them, and in the
// interlock's shared slots. Every case starts from a section 3 whose fields
// all hold recognisable values, appends one item and compares the whole
// section with what the item must have changed, field by field.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/result_names.h"
#include "file/ts_handle.h"
#include "support/ts_fixture.h"
#include "support/ts_records.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

using testing::DiskStatistics;
using testing::ReadFileBytes;
using testing::ScopedTransCache;
using testing::TempDir;

// Where the statistics of the handle under test are kept.
enum class Keeping {
  kWrittenThrough,  // no interlock: section 3 is rewritten after every append
  kDeferred,        // no interlock, deferHeaderUpdate: the image and the pending changes, written at close
  kInterlock,       // the shared slots of the file's interlock
};

const char* NameOf(Keeping keeping) {
  switch (keeping) {
    case Keeping::kWrittenThrough:
      return "written through";
    case Keeping::kDeferred:
      return "deferred";
    case Keeping::kInterlock:
      return "interlock";
  }
  return "?";
}

constexpr Keeping kAllKeepings[] = {Keeping::kWrittenThrough, Keeping::kDeferred, Keeping::kInterlock};

// Every field its own value, none of them one an append would produce.
StatisticsBody Recognisable() {
  StatisticsBody body;
  body.lastSchemaId = 3;
  body.tableIdCounter = 0x11;
  body.lastItemId = 0x22;
  body.looseItemCount = 40;
  body.lastModified = 0x33;
  body.lastItemOffset = 100;  // below every item: a later item replaces it
  body.lastItemKind = 0;
  body.updateItemCount = 30;
  body.lastUpdateItemId = 0x5555;
  body.lastProcessStartId = 0x6666;
  body.schemaIdCounter = 3;
  body.lastSchemaItemOffset = 0x7777;
  body.history1 = 0x44;
  return body;
}

// The fields compared (lastModified aside: it is the time of the rewrite).
std::string Describe(const StatisticsBody& body) {
  std::ostringstream out;
  out << std::hex << "lastSchemaId " << body.lastSchemaId << ", tableIdCounter " << body.tableIdCounter
      << ", lastItemId " << body.lastItemId << ", snapshotCount " << body.snapshotCount << ", looseItemCount "
      << body.looseItemCount << ", lastItemOffset " << body.lastItemOffset << ", lastItemKind " << body.lastItemKind
      << ", updateItemCount " << body.updateItemCount << ", lastUpdateItemId " << body.lastUpdateItemId
      << ", lastProcessStartId " << body.lastProcessStartId << ", schemaIdCounter " << body.schemaIdCounter
      << ", lastSchemaItemOffset " << body.lastSchemaItemOffset << ", history1 " << body.history1;
  return out.str();
}

// A Ts file (entirety mode 1: trailers, no id numbers, so that every kind
// can be written with or without an interlock) whose section 3 holds
// `stats`, opened as `keeping` says, with a table that logs nothing of its
// own.
class StatisticsFile {
 public:
  StatisticsFile(Keeping keeping, const StatisticsBody& stats) : path_(dir_.Path("db.log")) {
    if (keeping == Keeping::kInterlock) cache_ = std::make_unique<ScopedTransCache>(dir_.path().c_str());
    TsGlobalCfg options = testing::DefaultOptions();
    options.entiretyMode = 1;
    uint32_t error = 0;
    {
      SchemaList none{};
      TsHandle* creator = zvTsOpen(path_.c_str(), &none, &options, &error);
      EXPECT_NE(creator, nullptr) << DescribeResult(error);
      EXPECT_EQ(zvTsClose(&creator, &error), 0u);
    }
    // Section 3 rewritten with the given values before the handle under
    // test opens the file (and, with the cache, maps it).
    platform::File file;
    EXPECT_EQ(platform::File::Open(path_, platform::OpenDisposition::kOpenExisting,
                                   platform::ShareMode::kShareReadWrite, &file),
              0u);
    StatisticsSection section;
    section.body = stats;
    const std::vector<uint8_t> bytes = Encode(section);
    EXPECT_EQ(file.WriteAt(76, bytes.data(), bytes.size(), nullptr), 0u);
    file.Close();

    options.deferHeaderUpdate = keeping == Keeping::kDeferred ? 1 : 0;
    handle_ = zvTsOpen(path_.c_str(), nullptr, &options, &error);
    EXPECT_NE(handle_, nullptr) << DescribeResult(error);
    EXPECT_EQ(handle_->interlock != 0, keeping == Keeping::kInterlock);
    tableOptions_ = testing::RowOnlyOptions(0x00);
    EXPECT_EQ(zvTsOpenTable(handle_, &tableOptions_, &table_), 0u);
  }
  ~StatisticsFile() { Close(); }

  // Appends one item of `kind` without row data; its offset.
  uint64_t Append(uint32_t kind) {
    uint64_t end = 0;
    EXPECT_EQ(zvTsGetFreeSlotOffset(handle_, 0, &end), 0u);
    EXPECT_EQ(zvTsWriteEx(table_, kind, nullptr), 0u) << "kind " << kind;
    return end;
  }
  void Close() {
    if (table_ != nullptr) zvTsCloseTable(&table_);
    uint32_t error = 0;
    if (handle_ != nullptr) {
      EXPECT_EQ(zvTsClose(&handle_, &error), 0u);
    }
  }

  const StatisticsBody& Image() const { return handle_->header->statistics.body; }
  StatisticsBody OnDisk() const { return DiskStatistics(path_); }

 private:
  TempDir dir_;
  std::string path_;
  std::unique_ptr<ScopedTransCache> cache_;
  TsHandle* handle_ = nullptr;
  TableOptions tableOptions_{};
  TableHandle* table_ = nullptr;
};

// Appends one item to a file whose section 3 holds `before` and checks
// section 3 afterwards against `after` (whose lastItemOffset the test sets
// to the item's offset): on disk, and, for a deferring handle, in its image
// before the close and on disk after it.
void ExpectAppendChanges(Keeping keeping, const StatisticsBody& before, uint32_t kind, StatisticsBody after,
                         const std::string& label) {
  SCOPED_TRACE(label + ", " + NameOf(keeping));
  const uint32_t items = zvTsDebugGet(1);
  const uint32_t updates = zvTsDebugGet(2);
  StatisticsFile file(keeping, before);
  after.lastItemOffset = file.Append(kind);
  after.lastItemKind = kind;
  EXPECT_EQ(zvTsDebugGet(1), items + 1) << "the process counts every item";
  EXPECT_EQ(zvTsDebugGet(2), updates + (zvIsUpdateItem(static_cast<int32_t>(kind)) != 0 ? 1 : 0))
      << "and its update items";
  if (keeping == Keeping::kDeferred) {
    EXPECT_EQ(Describe(file.Image()), Describe(after)) << "the image before the close";
    EXPECT_EQ(Describe(file.OnDisk()), Describe(before)) << "nothing written yet";
    file.Close();
  }
  EXPECT_EQ(Describe(file.OnDisk()), Describe(after)) << "on disk";
}

TEST(StatisticsRule, WhatEachKindChanges) {
  struct Case {
    uint32_t kind;
    const char* label;
    bool update;        // updateItemCount + 1, lastUpdateItemId := the id number (0 here)
    bool processStart;  // lastProcessStartId := 0
    bool schemaItem;    // lastSchemaItemOffset := 0 (a schema item written as an item has no offset of its own)
  } cases[] = {
      {21, "process start", false, true, false},
      {26, "schema item", false, false, true},
      {2, "row update", true, false, false},
      {12, "table event 12", true, false, false},
      {4, "table open", false, false, false},
      {22, "process statistics", false, false, false},
  };
  for (const Keeping keeping : kAllKeepings) {
    for (const Case& c : cases) {
      const StatisticsBody before = Recognisable();
      StatisticsBody after = before;
      after.looseItemCount = before.looseItemCount + 1;
      if (c.update) {
        after.updateItemCount = before.updateItemCount + 1;
        after.lastUpdateItemId = 0;
      }
      if (c.processStart) after.lastProcessStartId = 0;
      if (c.schemaItem) after.lastSchemaItemOffset = 0;
      ExpectAppendChanges(keeping, before, c.kind, after, c.label);
    }
  }
}

// The loose and update counts saturate below 0x7FFFFFFF: one below the
// highest count they still rise, at it they stay, and a count already past
// the ceiling (a file written elsewhere) is left as it is.
TEST(StatisticsRule, CountsStopBelowTheCeiling) {
  struct Case {
    uint32_t before;
    uint32_t after;
  } cases[] = {
      {0x7FFFFFFD, 0x7FFFFFFE},
      {0x7FFFFFFE, 0x7FFFFFFE},
      {0x7FFFFFFF, 0x7FFFFFFF},
      {0xFFFFFFFF, 0xFFFFFFFF},
  };
  for (const Keeping keeping : kAllKeepings) {
    for (const Case& c : cases) {
      StatisticsBody before = Recognisable();
      before.looseItemCount = c.before;
      before.updateItemCount = c.before;
      StatisticsBody after = before;
      after.looseItemCount = c.after;
      after.updateItemCount = c.after;
      after.lastUpdateItemId = 0;
      std::ostringstream label;
      label << "counts at 0x" << std::hex << c.before;
      ExpectAppendChanges(keeping, before, 2, after, label.str());
    }
  }
}

}  // namespace
}  // namespace zv::trans
