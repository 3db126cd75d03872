// zvts salvage: a new Ts file with a damaged file's settings and schemas
// and every whole item before the first damage, through the public
// readers and writers: the header stream of the old file starts the new one,
// and each whole record is appended unchanged (zvTsWriteEx2), so the items
// keep their bytes and their id numbers. A whole snapshot's items are
// appended the same way and folded into a snapshot of the new file again,
// under the same name (the new pages may cut the items differently).
#include "salvage.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "messages.h"
#include "printable.h"
#include "tool_config.h"
#include "ts_reader.h"
#include "zvtrans.h"
#include "zvtrans_format.h"

namespace zvts {
namespace {


// The new file, with the transaction cache when its items carry id
// numbers: the cache's interlock is the new file's (it is the first file
// this process opens with the cache), and its id counters are raised to
// every id a copied record holds, so that ids drawn later come above them.
class Output {
 public:
  ~Output() {
    uint32_t error = 0;
    if (handle_ != nullptr) zvTsClose(&handle_, &error);
    if (cache_) zvFreeTransCache();
  }

  uint32_t Create(const std::string& path, const TsHeaderStream& stream, uint16_t entiretyMode) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && info.st_size != 0) return ZVTS_EXISTS;
    if (zvTsHasIdNumber(static_cast<uint8_t>(entiretyMode))) {
      const TsConfig config = CacheConfig(DirectoryOf(path), entiretyMode);
      if (const uint32_t rc = zvAllocTransCacheEx(&config); rc != 0) return rc;
      cache_ = true;
    }
    const TsGlobalCfg options = OpenOptions(entiretyMode);
    uint32_t error = 0;
    handle_ = zvTsOpen(path.c_str(), nullptr, &options, &error);  // no schema list: left empty
    if (handle_ == nullptr) return error;
    return zvTsWriteHeaderStream(handle_, 0, &stream);
  }

  // Table ids go on above those the copied items name.
  uint32_t SkipTableIds(uint64_t last) { return RaiseCounter(kTableIdSlot, last); }

  uint32_t Append(const ItemBuffer& record, uint32_t length) {
    if (zvTsHasIdNumber(record.entiretyType) && length >= ZVTS_ITEM_ID_NUMBER_AT + sizeof(uint64_t)) {
      if (const uint32_t rc = RaiseCounter(kItemIdSlot, zvTsRecordIdNumber(record.record)); rc != ZVTS_OK) return rc;
    }
    Item item{};
    item.buffer = record.record;
    item.bufferSize = length;
    item.length = length;
    return zvTsWriteEx2(handle_, &item);
  }

  // Folds the last `count` items appended into a snapshot named `name`.
  uint32_t Fold(int32_t count, const char* name) {
    SnapshotOptions options{};
    options.compress = 1;
    options.pageSize = 10u << 20;
    options.name = name;
    SnapshotHeader header{};
    return zvTsBuildSnapshot(handle_, &options, 0, count, &header);
  }

  uint32_t Close() {
    uint32_t error = 0;
    const uint32_t rc = zvTsClose(&handle_, &error);
    return rc;
  }

 private:
  // The interlock slots of the table id and item id counters.
  static constexpr int32_t kTableIdSlot = 0;
  static constexpr int32_t kItemIdSlot = 2;

  // Sets the counter to value when it is lower: one set, however far apart
  // the ids are (a damaged id number may be near 2^64).
  uint32_t RaiseCounter(int32_t slot, uint64_t value) {
    if (!cache_) return ZVTS_OK;
    auto* interlock = reinterpret_cast<InterlockFile*>(static_cast<uintptr_t>(zvGetInterlockFile()));
    if (interlock == nullptr) return ZVTS_NO_HANDLE;
    uint64_t current = 0;
    if (const uint32_t rc = zvSlotGet(interlock, slot, &current); rc != ZVTS_OK) return rc;
    return current >= value ? ZVTS_OK : zvSlotSet(interlock, slot, &value);
  }

  TsHandle* handle_ = nullptr;
  bool cache_ = false;
};

// Copies every whole snapshot, in order, as its items folded again into a
// snapshot of the new file. false when a snapshot is damaged: it and all
// after it are dropped (*report says where).
bool CopySnapshots(TsHandle* source, const HeaderView& view, uint64_t size, Output* target, SalvageReport* report,
                   uint32_t* failed) {
  SnapshotWalk walk(source, view);
  SnapshotPosition position{};
  uint64_t damagedAt = 0;
  uint32_t rc;
  while ((rc = walk.Next(&position)) == ZVTS_OK) {
    std::vector<std::vector<uint8_t>> items;
    if (const uint32_t read = SnapshotItems(source, position, &items); read != ZVTS_OK) {
      rc = read;
      damagedAt = position.offset;
      break;
    }
    for (std::vector<uint8_t>& record : items) {
      ItemBuffer buffer{};
      buffer.record = record.data();
      buffer.entiretyType = record[ZVTS_ITEM_TYPE_AT];
      if ((*failed = target->Append(buffer, static_cast<uint32_t>(record.size()))) != ZVTS_OK) return false;
    }
    char name[sizeof position.header.name + 1] = {};
    std::memcpy(name, position.header.name, sizeof position.header.name);
    if (!items.empty() && (*failed = target->Fold(static_cast<int32_t>(items.size()), name)) != ZVTS_OK) return false;
    report->kept += items.size();
    ++report->snapshots;
  }
  if (rc == ZVTS_NOT_FOUND) return true;
  if (damagedAt == 0) damagedAt = walk.offset();
  report->damaged = true;
  report->offset = damagedAt;
  report->dropped = size > damagedAt ? size - damagedAt : 0;
  report->why = rc;
  return false;
}

}  // namespace

uint32_t Salvage(const std::string& in, const std::string& out, SalvageReport* report) {
  *report = SalvageReport{};
  ReadHandle source;
  if (const uint32_t rc = source.Open(in); rc != 0) return rc;
  TsFileHeader header{};
  if (const uint32_t rc = zvTsReadHeader(source.get(), &header); rc != 0) return rc;
  const HeaderView view = ViewOf(header);
  if (view.empty()) return ZVTS_MALFORMED;
  // The stream's buffer comes from the C allocator: the reader may replace it.
  TsHeaderStream stream{};
  struct Freed {
    TsHeaderStream& s;
    ~Freed() { std::free(s.data); }
  } freed{stream};
  stream.data = static_cast<uint8_t*>(std::malloc(4096));
  stream.capacity = stream.data != nullptr ? 4096 : 0;
  if (const uint32_t rc = zvTsReadHeaderStream(source.get(), 0, &stream); rc != 0) return rc;
  uint64_t size = 0;
  if (const uint32_t rc = zvTsFileSize(source.get(), &size); rc != 0) return rc;

  Output target;
  if (const uint32_t rc = target.Create(out, stream, view.entiretyMode); rc != 0) return rc;
  if (const uint32_t rc = target.SkipTableIds(view.tableIdCounter); rc != 0) return rc;
  uint32_t copyFailed = ZVTS_OK;
  if (!CopySnapshots(source.get(), view, size, &target, report, &copyFailed)) {
    if (copyFailed != ZVTS_OK) return copyFailed;
    return target.Close();
  }
  ItemWalk walk(source.get(), 0, view);
  uint32_t failed = ZVTS_OK;
  uint32_t rc;
  while ((rc = walk.Batch([&](const WalkedItem& w) {
            failed = target.Append(w.buffer, w.recordLength);
            if (failed != ZVTS_OK) return false;
            ++report->kept;
            return true;
          })) == ZVTS_OK &&
         failed == ZVTS_OK && !walk.stopped()) {
  }
  if (failed != ZVTS_OK) return failed;
  if (const uint32_t closed = target.Close(); closed != 0) return closed;
  if (rc != ZVTS_END_OF_DATA) {
    report->damaged = true;
    report->offset = walk.offset();
    report->dropped = size > walk.offset() ? size - walk.offset() : 0;
    report->why = rc;
  }
  return ZVTS_OK;
}

int SalvageCommand(const std::string& in, const std::string& out) {
  SalvageReport report;
  if (const uint32_t rc = Salvage(in, out, &report); rc != 0) {
    return Fail("cannot salvage " + in + " into " + out, Result(rc));
  }
  if (report.damaged) {
    std::printf("salvaged %llu items (%llu snapshots) into %s; dropped %llu bytes from offset %llu: %s\n",
                static_cast<unsigned long long>(report.kept), static_cast<unsigned long long>(report.snapshots),
                zv::tools::Printable(out).c_str(), static_cast<unsigned long long>(report.dropped),
                static_cast<unsigned long long>(report.offset),
                Result(report.why).c_str());
  } else {
    std::printf("salvaged %llu items (%llu snapshots) into %s; nothing dropped\n",
                static_cast<unsigned long long>(report.kept), static_cast<unsigned long long>(report.snapshots),
                zv::tools::Printable(out).c_str());
  }
  return 0;
}

}  // namespace zvts
