// Every item of a Ts file through the public readers: the items of each
// snapshot through its cursor, then the loose items through the steps, as
// record bytes; and the counts the header gives for them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zvtrans.h"

namespace zv::trans::testing {

// The record bytes of an item a reader returned.
inline std::vector<uint8_t> RecordOf(const ItemBuffer& b) {
  const size_t n = 6 + size_t{b.payloadLength} + ((b.entiretyType & 1) != 0 ? 6 : 0);
  return std::vector<uint8_t>(b.record, b.record + std::min<size_t>(n, b.available));
}

struct Listing {
  std::vector<std::vector<uint8_t>> items;  // the snapshots' items, then the loose items
  uint32_t snapshots = 0;
  uint32_t loose = 0;
  uint32_t looseItemCount = 0, snapshotCount = 0;  // from the header
  uint64_t lastItemOffset = 0, lastLoose = 0;
  uint64_t lastSchemaItemOffset = 0;  // from the header
  uint64_t lastLooseSchemaItem = 0;   // the last loose item of kind 26, or 0
};

// Every item of the file through the public readers; empty when one fails.
inline std::string ListItems(const std::string& path, const TsGlobalCfg& options, Listing* out) {
  uint32_t error = 0;
  TsHandle* handle = zvTsOpenExisting(path.c_str(), &options, &error);
  if (handle == nullptr) return "the file does not open: " + std::to_string(error);
  std::string wrong;
  ::SnapshotPosition position{};
  uint32_t rc = zvTsReadFirstSnapshot(handle, &position);
  while (rc == ZVTS_OK && wrong.empty()) {
    ::SnapshotCursor* cursor = zvSnapshotAllocCursor(handle, &position, nullptr);
    if (cursor == nullptr) {
      wrong = "no snapshot cursor";
      break;
    }
    ItemBuffer item{};
    uint32_t read = zvSnapshotReadFirst(cursor, &item);
    while (read == ZVTS_OK) {
      out->items.push_back(RecordOf(item));
      read = zvSnapshotReadNext(cursor, &item);
    }
    zvSnapshotFreeCursor(&cursor);
    if (read != ZVTS_NOT_FOUND && read != ZVTS_END_OF_DATA) wrong = "snapshot items: " + std::to_string(read);
    ++out->snapshots;
    rc = zvTsReadNextSnapshot(handle, &position);
  }
  if (wrong.empty() && rc != ZVTS_NOT_FOUND) wrong = "snapshot records: " + std::to_string(rc);
  ItemBuffer b{};
  b.record = static_cast<uint8_t*>(std::malloc(64));
  b.available = b.record != nullptr ? 64 : 0;
  b.length = 6;
  StepPosition step{};
  rc = wrong.empty() ? zvTsStepFirst(handle, &step, &b) : ZVTS_NOT_FOUND;
  while (rc == ZVTS_OK) {
    out->items.push_back(RecordOf(b));
    out->lastLoose = b.id;
    if ((b.kind & 0x7F) == 26) out->lastLooseSchemaItem = b.id;
    ++out->loose;
    rc = zvTsStepNext(handle, &step, &b);
  }
  std::free(b.record);
  if (wrong.empty() && rc != ZVTS_NOT_FOUND) wrong = "loose items: " + std::to_string(rc);
  TsFileHeader header{};
  if (wrong.empty() && zvTsReadHeader(handle, &header) != ZVTS_OK) wrong = "the header does not read";
  // The statistics section as exchanged, from file offset 78.
  std::memcpy(&out->snapshotCount, header.statistics + 30, 4);
  std::memcpy(&out->looseItemCount, header.statistics + 34, 4);
  std::memcpy(&out->lastItemOffset, header.statistics + 46, 8);
  std::memcpy(&out->lastSchemaItemOffset, header.statistics + 86, 8);
  zvTsClose(&handle, &error);
  return wrong;
}

}  // namespace zv::trans::testing
