// Reading 1,000,000 items of 100-byte rows (entirety mode 3, with the
// transaction cache) beside the plainest reads of the same records:
//   zvTsStepNext, without lock and under the shared lock, against one
//   pread(2) per record at a known offset;
//   zvTsStepPage + zvTsGetNextEx with a 64 KiB and a 1 MiB buffer against
//   read(2) of 64 KiB / 1 MiB blocks walking the record heads;
//   zvTsStepFirst on a file of 1,000 snapshots against the same on a file
//   without snapshots (the handle knows its first loose item).
// The system calls per item of each reader are counted through the file
// layer's seam and printed under the ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../common/ratios.h"
#include "../common/scratch_dir.h"
#include "file_call_counter.h"
#include "zv/platform/file.h"
#include "zvtrans.h"

namespace {

constexpr int kItems = 1000000;
constexpr uint32_t kRowBytes = 100;
// Head, field count and flags, id number, row, trailer.
constexpr uint32_t kRecordBytes = 6 + 2 + 8 + kRowBytes + 6;
constexpr uint64_t kDataStart = 11520;  // a header with no schemas and 10240 bytes of room

// A scratch directory of this program's own name, removed at the end.
class ScratchDir : public zv::bench::ScratchDir {
 public:
  ScratchDir() : zv::bench::ScratchDir("zv_bench_read") {}
};

// The file every benchmark reads, written once through zvTsWriteEx2 in
// batches of prepared records; the transaction cache stays for the run
// (the lock-free readers need the interlock).
class RowsFile {
 public:
  RowsFile() : path_(dir_.path() + "/rows.log") {
    TsConfig config{};
    std::snprintf(config.comDbPath, sizeof config.comDbPath, "%s", dir_.path().c_str());
    config.fixedWordB = 1;
    config.entiretyMode = 3;
    config.fixedSize = 10240;
    config.readWithoutLock = 1;
    if (zvAllocTransCacheEx(&config) != 0) return;
    TsHandle* writer = Open(1);
    if (writer == nullptr) return;
    constexpr int kBatch = 8192;
    std::vector<uint8_t> batch(static_cast<size_t>(kBatch) * kRecordBytes);
    for (int done = 0; done < kItems; done += kBatch) {
      const int n = std::min(kBatch, kItems - done);
      for (int i = 0; i < n; ++i) {
        uint8_t* r = batch.data() + static_cast<size_t>(i) * kRecordBytes;
        const uint32_t payload = kRecordBytes - 12;
        const uint8_t head[6] = {static_cast<uint8_t>(payload), 0, 0, 0, 3, 1};
        std::memcpy(r, head, 6);
        r[6] = 3;
        r[7] = 0x01;
        const uint64_t id = static_cast<uint64_t>(done + i) + 1;
        std::memcpy(r + 8, &id, 8);
        for (uint32_t b = 0; b < kRowBytes; ++b) r[16 + b] = static_cast<uint8_t>(id * 31 + b);
        std::memcpy(r + kRecordBytes - 6, head, 6);
      }
      Item item{};
      item.buffer = batch.data();
      item.bufferSize = static_cast<uint32_t>(batch.size());
      item.length = static_cast<uint32_t>(n) * kRecordBytes;
      if (zvTsWriteEx2(writer, &item) != 0) return;
    }
    uint32_t error = 0;
    zvTsClose(&writer, &error);
    ok_ = true;
  }
  ~RowsFile() { zvFreeTransCache(); }

  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }
  // A handle that reads without lock (1) or under the shared lock (0).
  TsHandle* Open(uint8_t readWithoutLock) const;

 private:
  ScratchDir dir_;
  std::string path_;
  bool ok_ = false;
};

// A handle on the file at path that reads without lock (1) or under the
// shared lock (0).
TsHandle* OpenPath(const std::string& path, uint8_t readWithoutLock) {
  TsGlobalCfg options{};
  zvTsGetGlobalCfg(&options);
  options.readWithoutLock = readWithoutLock;
  SchemaList none{};
  uint32_t error = 0;
  return zvTsOpen(path.c_str(), &none, &options, &error);
}

TsHandle* RowsFile::Open(uint8_t readWithoutLock) const { return OpenPath(path_, readWithoutLock); }

RowsFile& File() {
  static RowsFile file;
  return file;
}

// Two small files beside it for zvTsStepFirst: 100 loose items, one of
// them behind 1,000 snapshots (folded one item each by zvTsBuildSnapshot).
class SnapshotFiles {
 public:
  static constexpr int kSnapshots = 1000;
  static constexpr int kLoose = 100;

  SnapshotFiles() {
    if (!File().ok()) return;  // the transaction cache of the run
    ok_ = Make(dir_.path() + "/none.log", 0) && Make(dir_.path() + "/snapshots.log", kSnapshots);
  }
  bool ok() const { return ok_; }
  std::string path(int snapshots) const { return dir_.path() + (snapshots == 0 ? "/none.log" : "/snapshots.log"); }

 private:
  static bool Append(TsHandle* handle, int n, uint64_t firstId) {
    std::vector<uint8_t> records(static_cast<size_t>(n) * kRecordBytes);
    for (int i = 0; i < n; ++i) {
      uint8_t* r = records.data() + static_cast<size_t>(i) * kRecordBytes;
      const uint32_t payload = kRecordBytes - 12;
      const uint8_t head[6] = {static_cast<uint8_t>(payload), 0, 0, 0, 3, 1};
      std::memcpy(r, head, 6);
      r[6] = 3;
      r[7] = 0x01;
      const uint64_t id = firstId + static_cast<uint64_t>(i);
      std::memcpy(r + 8, &id, 8);
      std::memset(r + 16, static_cast<int>(id), kRowBytes);
      std::memcpy(r + kRecordBytes - 6, head, 6);
    }
    Item item{};
    item.buffer = records.data();
    item.bufferSize = item.length = static_cast<uint32_t>(records.size());
    return zvTsWriteEx2(handle, &item) == 0;
  }
  static bool Make(const std::string& path, int snapshots) {
    TsGlobalCfg options{};
    zvTsGetGlobalCfg(&options);
    SchemaList none{};
    uint32_t error = 0;
    TsHandle* handle = zvTsOpen(path.c_str(), &none, &options, &error);
    bool ok = handle != nullptr;
    const SnapshotOptions raw{0, 0, 0, "one"};
    for (int i = 0; ok && i < snapshots; ++i) {
      ::SnapshotHeader header{};
      ok = Append(handle, 1, static_cast<uint64_t>(i) + 1) && zvTsBuildSnapshot(handle, &raw, 0, 1, &header) == 0;
    }
    ok = ok && Append(handle, kLoose, 1'000'000);
    if (handle != nullptr) zvTsClose(&handle, &error);
    return ok;
  }

  ScratchDir dir_;
  bool ok_ = false;
};

SnapshotFiles& Snapshots() {
  static SnapshotFiles files;
  return files;
}

void Close(TsHandle* handle) {
  uint32_t error = 0;
  zvTsClose(&handle, &error);
}

// ---- The readers, each over every item once --------------------------------

uint32_t LoadU32(const uint8_t* bytes) {
  uint32_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// zvTsStepNext from the first item to the last; false on any failure.
bool StepAll(TsHandle* handle, int items, uint64_t* checksum) {
  ItemBuffer buffer{};
  buffer.record = static_cast<uint8_t*>(std::malloc(4096));
  buffer.available = 4096;
  buffer.length = 6;
  StepPosition position{};
  bool ok = zvTsStepFirst(handle, &position, &buffer) == 0;
  for (int i = 1; ok && i < items; ++i) {
    *checksum += buffer.record[20];
    ok = zvTsStepNext(handle, &position, &buffer) == 0;
  }
  std::free(buffer.record);
  return ok;
}

// How a page reader takes the records of a batch: one zvTsGetNextEx each,
// or the whole batch at once (zvTsGetItems) walked by the reader itself.
enum class PageReader { kItemByItem, kWholeBatch };

bool PagesAll(TsHandle* handle, uint32_t pageBytes, int items, uint64_t* checksum,
              PageReader reader = PageReader::kItemByItem) {
  PageCursor cursor{};
  cursor.buffer = static_cast<uint8_t*>(std::malloc(pageBytes));
  cursor.bufferCapacity = pageBytes;
  cursor.offsetTable = static_cast<uint64_t*>(std::malloc(pageBytes / 8));
  cursor.offsetTableCapacity = pageBytes / 8;
  int seen = 0;
  uint32_t rc = zvTsStepPage(handle, 0, &cursor);
  while (rc == 0) {
    if (reader == PageReader::kItemByItem) {
      ItemBuffer item{};
      while (zvTsGetNextEx(&cursor, &item) == 0) {
        *checksum += item.record[20];
        ++seen;
      }
    } else {
      uint8_t* bytes = nullptr;
      uint64_t zero = 0;
      uint32_t end = 0;
      uint32_t count = 0;
      if (zvTsGetItems(&cursor, &bytes, &zero, &end, &count) == 0) {
        for (uint32_t at = 0; at < end; at += LoadU32(bytes + at) + 12) *checksum += bytes[at + 20];
        seen += static_cast<int>(count);
      }
    }
    rc = zvTsStep(handle, 0, &cursor);
  }
  std::free(cursor.buffer);
  std::free(cursor.offsetTable);
  return rc == ZVTS_END_OF_DATA && seen == items;
}

bool PreadAll(int fd, int items, uint64_t* checksum) {
  uint8_t record[kRecordBytes];
  uint64_t at = kDataStart;
  for (int i = 0; i < items; ++i, at += kRecordBytes) {
    if (::pread(fd, record, kRecordBytes, static_cast<off_t>(at)) != kRecordBytes) return false;
    *checksum += record[20];
  }
  return true;
}

// What the design of the page calls adds to a reader of plain blocks, done
// by hand at its least, for the limit lines: the shared lock taken and
// released around each block (a handle without "Read Without Lock"), and
// one call per record into a function compiled apart that steps an iterator
// the caller's cursor keeps in memory and fills an ItemBuffer from the
// record's head (zvTsGetNextEx's contract).
struct BlockCosts {
  bool lockEach = false;
  bool callEach = false;
};

// The state one record call steps: the offsets of a block's records.
struct CallCursor {
  const uint8_t* block = nullptr;
  const uint32_t* offsets = nullptr;
  uint64_t count = 0;
  uint64_t iterator = 0;
};

__attribute__((noinline)) bool NextRecord(CallCursor* cursor, ItemBuffer* item) {
  asm volatile("" : : "r"(cursor) : "memory");
  if (cursor->iterator >= cursor->count) return false;
  const uint32_t at = cursor->offsets[cursor->iterator++];
  const uint8_t* record = cursor->block + at;
  item->record = const_cast<uint8_t*>(record);
  item->payloadLength = LoadU32(record);
  item->entiretyType = record[4];
  item->kind = record[5];
  item->available = item->payloadLength + 12;
  item->id = at;
  item->length = item->payloadLength;
  return true;
}

bool LockShared(int fd, short type) {
  struct flock range{};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_len = 0x3FFFFFFFFFFFFFFF;
  return ::fcntl(fd, type == F_UNLCK ? F_OFD_SETLK : F_OFD_SETLKW, &range) == 0;
}

// read(2) of whole blocks, walking the record heads (records cut at a block
// end are completed from the next block).
bool BlocksAll(int fd, uint32_t blockBytes, int items, uint64_t* checksum, BlockCosts costs = {}) {
  std::vector<uint8_t> block(blockBytes + kRecordBytes);
  std::vector<uint32_t> offsets(blockBytes / 6 + 1);
  if (::lseek(fd, static_cast<off_t>(kDataStart), SEEK_SET) < 0) return false;
  size_t carried = 0;
  int seen = 0;
  for (;;) {
    if (costs.lockEach && !LockShared(fd, F_RDLCK)) return false;
    const ssize_t got = ::read(fd, block.data() + carried, blockBytes);
    if (costs.lockEach && !LockShared(fd, F_UNLCK)) return false;
    if (got <= 0) break;
    const size_t filled = carried + static_cast<size_t>(got);
    size_t at = 0;
    CallCursor cursor{block.data(), offsets.data(), 0, 0};
    while (filled - at >= 6) {
      uint32_t payload;
      std::memcpy(&payload, block.data() + at, 4);
      const size_t length = payload + 12;
      if (length > filled - at) break;
      if (costs.callEach) {
        offsets[cursor.count++] = static_cast<uint32_t>(at);
      } else {
        *checksum += block[at + 20];
        ++seen;
      }
      at += length;
    }
    ItemBuffer item{};
    while (costs.callEach && NextRecord(&cursor, &item)) {
      *checksum += item.record[20];
      ++seen;
    }
    carried = filled - at;
    std::memmove(block.data(), block.data() + at, carried);
  }
  return seen == items;
}

// ---- Benchmarks: one iteration reads every item -----------------------------

template <class Body>
void ReadEveryItem(benchmark::State& state, Body&& body) {
  if (!File().ok()) {
    state.SkipWithError("cannot write the file");
    return;
  }
  uint64_t checksum = 0;
  for (auto _ : state) {
    if (!body(&checksum)) {
      state.SkipWithError("a read failed");
      return;
    }
  }
  benchmark::DoNotOptimize(checksum);
  state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_StepNextWithoutLock(benchmark::State& state) {
  TsHandle* handle = File().Open(1);
  ReadEveryItem(state, [&](uint64_t* sum) { return StepAll(handle, kItems, sum); });
  Close(handle);
}

void BM_StepNextSharedLock(benchmark::State& state) {
  TsHandle* handle = File().Open(0);
  ReadEveryItem(state, [&](uint64_t* sum) { return StepAll(handle, kItems, sum); });
  Close(handle);
}

void BM_PreadPerRecord(benchmark::State& state) {
  const int fd = ::open(File().path().c_str(), O_RDONLY | O_CLOEXEC);
  ReadEveryItem(state, [&](uint64_t* sum) { return PreadAll(fd, kItems, sum); });
  ::close(fd);
}

void BM_StepPage(benchmark::State& state) {
  TsHandle* handle = File().Open(0);
  const auto bytes = static_cast<uint32_t>(state.range(0));
  ReadEveryItem(state, [&](uint64_t* sum) { return PagesAll(handle, bytes, kItems, sum); });
  Close(handle);
}

void BM_StepPageWithoutLock(benchmark::State& state) {
  TsHandle* handle = File().Open(1);
  const auto bytes = static_cast<uint32_t>(state.range(0));
  ReadEveryItem(state, [&](uint64_t* sum) { return PagesAll(handle, bytes, kItems, sum); });
  Close(handle);
}

void BM_StepPageWholeBatch(benchmark::State& state) {
  TsHandle* handle = File().Open(0);
  const auto bytes = static_cast<uint32_t>(state.range(0));
  ReadEveryItem(state, [&](uint64_t* sum) { return PagesAll(handle, bytes, kItems, sum, PageReader::kWholeBatch); });
  Close(handle);
}

void ReadBlocks(benchmark::State& state, BlockCosts costs) {
  const int fd = ::open(File().path().c_str(), O_RDONLY | O_CLOEXEC);
  const auto bytes = static_cast<uint32_t>(state.range(0));
  ReadEveryItem(state, [&](uint64_t* sum) { return BlocksAll(fd, bytes, kItems, sum, costs); });
  ::close(fd);
}

void BM_ReadBlocks(benchmark::State& state) { ReadBlocks(state, {}); }
void BM_ReadBlocksCallEach(benchmark::State& state) { ReadBlocks(state, {false, true}); }
void BM_ReadBlocksLockedCallEach(benchmark::State& state) { ReadBlocks(state, {true, true}); }

// zvTsStepFirst again and again (the handle knows the first loose item
// after the first call), under the shared lock.
void BM_StepFirst(benchmark::State& state) {
  if (!Snapshots().ok()) {
    state.SkipWithError("cannot write the snapshot files");
    return;
  }
  TsHandle* handle = OpenPath(Snapshots().path(static_cast<int>(state.range(0))), 0);
  ItemBuffer buffer{};
  buffer.record = static_cast<uint8_t*>(std::malloc(4096));
  buffer.available = 4096;
  buffer.length = 6;
  uint64_t checksum = 0;
  for (auto _ : state) {
    StepPosition position{};
    if (zvTsStepFirst(handle, &position, &buffer) != 0) {
      state.SkipWithError("zvTsStepFirst failed");
      break;
    }
    checksum += buffer.record[20];
  }
  benchmark::DoNotOptimize(checksum);
  std::free(buffer.record);
  Close(handle);
}

BENCHMARK(BM_StepFirst)->ArgName("snapshots")->Arg(0)->Arg(SnapshotFiles::kSnapshots)->Iterations(200000);
BENCHMARK(BM_StepNextWithoutLock)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepNextSharedLock)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreadPerRecord)->Iterations(3)->Unit(benchmark::kMillisecond);
// A batch of 1,000,000 items takes about 10 ms: 20 of each, interleaved
// (the machine's load moves less between neighbours).
#define ZV_PAGE_BENCH(name) BENCHMARK(name)->Arg(64 << 10)->Arg(1 << 20)->Iterations(20)->Unit(benchmark::kMillisecond)
ZV_PAGE_BENCH(BM_ReadBlocks);
ZV_PAGE_BENCH(BM_StepPage);
ZV_PAGE_BENCH(BM_ReadBlocksLockedCallEach);
ZV_PAGE_BENCH(BM_StepPageWithoutLock);
ZV_PAGE_BENCH(BM_ReadBlocksCallEach);
ZV_PAGE_BENCH(BM_StepPageWholeBatch);
#undef ZV_PAGE_BENCH

// ---- System calls per item, counted through the file layer's seam -----------

void CountCalls(const char* what, const std::function<void()>& read, int items, const char* peer) {
  using zv::bench::kLockCalls, zv::bench::kSizeCalls, zv::bench::kReadCalls;
  zv::bench::ResetFileCalls();
  {
    zv::platform::ScopedFileCalls counting(zv::bench::CountingFileCalls());
    read();
  }
  const auto per = [&](zv::bench::FileCallKind k) { return zv::bench::FileCallsPer(k, items); };
  char line[256];
  std::snprintf(line, sizeof line, "system calls per item: %s %.4f (lock/unlock %.4f, file size %.4f, pread %.4f); %s",
                what, per(kLockCalls) + per(kSizeCalls) + per(kReadCalls), per(kLockCalls), per(kSizeCalls),
                per(kReadCalls), peer);
  zv::bench::AddNote(line);
}

void CountSystemCalls() {
  if (!File().ok()) return;
  constexpr int kCounted = 100000;
  uint64_t sum = 0;
  TsHandle* free = File().Open(1);
  TsHandle* shared = File().Open(0);
  CountCalls("zvTsStepNext without lock", [&] { StepAll(free, kCounted, &sum); }, kCounted, "pread(2) 1.0000");
  CountCalls("zvTsStepNext shared lock", [&] { StepAll(shared, kCounted, &sum); }, kCounted, "pread(2) 1.0000");
  for (const uint32_t bytes : {64u << 10, 1u << 20}) {
    const std::string what = "zvTsStepPage " + std::to_string(bytes >> 10) + " KiB";
    const std::string peer = "read(2) " + std::to_string(static_cast<double>(kRecordBytes) / bytes).substr(0, 6);
    CountCalls(what.c_str(), [&] { PagesAll(shared, bytes, kItems, &sum); }, kItems, peer.c_str());
  }
  Close(free);
  Close(shared);
  if (!Snapshots().ok()) return;
  for (const int snapshots : {0, SnapshotFiles::kSnapshots}) {
    TsHandle* handle = OpenPath(Snapshots().path(snapshots), 0);
    const auto stepFirst = [&] {
      ItemBuffer buffer{};
      buffer.record = static_cast<uint8_t*>(std::malloc(4096));
      buffer.available = 4096;
      buffer.length = 6;
      for (int i = 0; i < 1000; ++i) {
        StepPosition position{};
        zvTsStepFirst(handle, &position, &buffer);
      }
      std::free(buffer.record);
    };
    stepFirst();  // the first call finds the first loose item
    const std::string what = "zvTsStepFirst, " + std::to_string(snapshots) + " snapshots";
    CountCalls(what.c_str(), stepFirst, 1000, "(per call; equal for both files)");
    Close(handle);
  }
}

}  // namespace

int main(int argc, char** argv) {
  CountSystemCalls();
  const std::string n = "/iterations:3";
  const std::string p = "/iterations:20";
  // Rates as fractions of the peer's: time ratio at most 1 / fraction.
  zv::bench::RatioTarget targets[] = {
      {"zvTsStepFirst, 1,000 snapshots / none", "BM_StepFirst/snapshots:1000/iterations:200000",
       "BM_StepFirst/snapshots:0/iterations:200000", 1.1},
      {"zvTsStepNext without lock / pread(2) per record", "BM_StepNextWithoutLock" + n, "BM_PreadPerRecord" + n,
       1.0 / 0.4},
      {"zvTsStepNext shared lock / pread(2) per record", "BM_StepNextSharedLock" + n, "BM_PreadPerRecord" + n,
       1.0 / 0.2},
      // Page batches, under the shared lock unless said otherwise. The limit
      // lines: the same blocks read by hand with what the design adds at its
      // least (the lock per batch, a call per record).
      {"page batches 64 KiB, GetNextEx each / read(2) blocks", "BM_StepPage/65536" + p, "BM_ReadBlocks/65536" + p,
       1.25},
      {"  limit: read(2) + lock per block + call per record", "BM_ReadBlocksLockedCallEach/65536" + p,
       "BM_ReadBlocks/65536" + p, 0},
      {"  without lock / read(2) blocks", "BM_StepPageWithoutLock/65536" + p, "BM_ReadBlocks/65536" + p, 1.25},
      {"  limit: read(2) + call per record", "BM_ReadBlocksCallEach/65536" + p, "BM_ReadBlocks/65536" + p, 0},
      {"  whole batches (zvTsGetItems) / read(2) blocks", "BM_StepPageWholeBatch/65536" + p, "BM_ReadBlocks/65536" + p,
       1.25},
      {"page batches 1 MiB, GetNextEx each / read(2) blocks", "BM_StepPage/1048576" + p, "BM_ReadBlocks/1048576" + p,
       1.1},
      {"  limit: read(2) + lock per block + call per record", "BM_ReadBlocksLockedCallEach/1048576" + p,
       "BM_ReadBlocks/1048576" + p, 0},
      {"  without lock / read(2) blocks", "BM_StepPageWithoutLock/1048576" + p, "BM_ReadBlocks/1048576" + p, 1.1},
      {"  limit: read(2) + call per record", "BM_ReadBlocksCallEach/1048576" + p, "BM_ReadBlocks/1048576" + p, 0},
      {"  whole batches (zvTsGetItems) / read(2) blocks", "BM_StepPageWholeBatch/1048576" + p,
       "BM_ReadBlocks/1048576" + p, 1.1},
  };
  return zv::bench::RunWithRatios(argc, argv, {std::begin(targets), std::end(targets)});
}
