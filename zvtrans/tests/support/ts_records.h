// Reading back what the writers left in a Ts file, independently of the
// writer's own code: the records of the item area, and section 3 as it
// stands on disk.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "format/byte_codec.h"
#include "format/format.h"
#include "ts_fixture.h"
#include "zvtrans.h"

namespace zv::trans::testing {

struct FileRecord {
  uint64_t offset = 0;
  ItemHead head;
  bool trailerMatches = false;  // types 1 and 3: the trailer repeats the head
  std::vector<uint8_t> payload;
};

// The records from the data start to the end of the file; false when the
// walk finds a partial record. With `tornTail`, a partial record at the end
// is a torn tail instead: the whole records before it are kept and
// *tornTail tells whether there was one.
inline bool WalkRecords(const std::vector<uint8_t>& bytes, std::vector<FileRecord>* out, bool* tornTail = nullptr) {
  if (tornTail != nullptr) *tornTail = false;
  const auto torn = [&] {
    if (tornTail == nullptr) return false;
    *tornTail = true;
    return true;
  };
  TsHeaderImage image;
  if (ParseHeader(std::span<const uint8_t>(bytes.data(), std::min<size_t>(bytes.size(), kHeaderReadSize)),
                  bytes.size(), &image) != 0 ||
      image.empty()) {
    return false;
  }
  uint64_t at = image.DataStart();
  while (at < bytes.size()) {
    if (bytes.size() - at < ItemHead::kSize) return torn();
    FileRecord record;
    record.offset = at;
    record.head = ItemHead{GetU32(&bytes[at]), bytes[at + 4], bytes[at + 5]};
    const uint64_t length = RecordLength(record.head);
    if (length > bytes.size() - at) return torn();
    record.payload.assign(bytes.begin() + static_cast<long>(at + 6),
                          bytes.begin() + static_cast<long>(at + 6 + record.head.payloadLength));
    if (HasTrailer(record.head.entiretyType)) {
      record.trailerMatches = std::memcmp(&bytes[at], &bytes[at + length - 6], 6) == 0;
    }
    out->push_back(std::move(record));
    at += length;
  }
  return true;
}

// Section 3 of the file as it is on disk (the image's offsets).
inline StatisticsBody DiskStatistics(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  TsHeaderImage image;
  EXPECT_EQ(ParseHeader(std::span<const uint8_t>(bytes.data(), std::min<size_t>(bytes.size(), kHeaderReadSize)),
                        bytes.size(), &image),
            0u);
  return image.statistics.body;
}

// Compares section 3 on disk with the records of the file, walked
// independently: the loose and update counts, the last item, its kind and
// the last update id must be those of the records (nothing snapshotted), the
// id numbers must rise, and no id may lie above the last one issued. Empty
// when they agree, else what differs.
inline std::string StatisticsDisagreement(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  std::vector<FileRecord> records;
  bool torn = false;
  if (!WalkRecords(bytes, &records, &torn)) return "the records cannot be walked";
  if (torn) return "the file ends in a partial record";
  const StatisticsBody stats = DiskStatistics(path);
  uint32_t updates = 0;
  uint64_t lastUpdateId = 0;
  uint64_t lastId = 0;
  for (const FileRecord& r : records) {
    if (HasTrailer(r.head.entiretyType) && !r.trailerMatches) return "trailer differs at " + std::to_string(r.offset);
    const uint32_t kind = r.head.kind & 0x7F;
    const uint64_t id = HasIdNumber(r.head.entiretyType) ? GetU64(r.payload.data() + 2) : 0;
    if (id != 0) {
      if (id <= lastId) return "id " + std::to_string(id) + " does not rise at " + std::to_string(r.offset);
      lastId = id;
    }
    if (zvIsUpdateItem(static_cast<int32_t>(kind)) != 0) {
      ++updates;
      lastUpdateId = id;
    }
  }
  std::string wrong;
  const auto expect = [&](const char* name, uint64_t got, uint64_t want) {
    if (got != want) wrong += std::string(name) + " " + std::to_string(got) + " (records: " + std::to_string(want) + ") ";
  };
  expect("looseItemCount", stats.looseItemCount, records.size());
  expect("updateItemCount", stats.updateItemCount, updates);
  expect("lastItemOffset", stats.lastItemOffset, records.empty() ? 0 : records.back().offset);
  expect("lastItemKind", stats.lastItemKind, records.empty() ? 0 : records.back().head.kind & 0x7Fu);
  expect("lastUpdateItemId", stats.lastUpdateItemId, lastUpdateId);
  if (stats.lastItemId < lastId) wrong += "lastItemId " + std::to_string(stats.lastItemId) + " below a record's id";
  return wrong;
}

// Table options that log rows only, with flags for the row events.
inline TableOptions RowOnlyOptions(uint8_t rowFlags, const char* tablePath = "/data/orders.dat") {
  TableOptions options{};
  options.openTableLogMode = 0;
  options.rowEventFlags = rowFlags;
  options.tablePath = tablePath;
  options.classId = 1;
  return options;
}

// Builds and appends one row item of `kind` whose data are `data`.
inline uint32_t WriteRow(TableHandle* table, uint32_t kind, const std::vector<uint8_t>& data, Item* written = nullptr) {
  uint32_t at = 0;
  const uint32_t size = zvTsGetItemSize(table, 2, kind, nullptr, static_cast<uint32_t>(data.size()), &at);
  if (size == 0) return 0xDEAD;
  std::vector<uint8_t> buffer(size);
  Item item{};
  if (const uint32_t rc = zvTsSetItem(table, 2, kind, nullptr, 0, 0, static_cast<uint32_t>(data.size()),
                                      buffer.data(), size, &item);
      rc != 0) {
    return rc;
  }
  std::memcpy(buffer.data() + at, data.data(), data.size());
  const uint32_t rc = zvTsWrite(table, &item);
  if (written != nullptr) *written = item;
  return rc;
}

}  // namespace zv::trans::testing
