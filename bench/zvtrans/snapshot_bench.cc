// Snapshots of 100 MB of 100-byte rows (count -1, 10 MiB pages) beside the
// plainest work on the same bytes:
//   a build of compressible rows against zlib compress() of the same page
//   bytes (target 0.8x), of incompressible rows likewise (0.6x);
//   a count-1 build (one page, the rest moved down) against reading and
//   writing the tail (0.4x);
//   reading the snapshot back through cursors against uncompress() of the
//   same pages (0.7x).
// A build journals the bytes it overwrites (rewrite_journal.h): the time of
// one fsync of the file is printed on its own line, and each build is also
// set beside its floor: the peer's work plus what the journal requires (the
// item area copied to the journal with its CRC-32C and synced, the
// journal's directory synced, the generation word made odd and the file
// synced; after the work the file synced, the journal removed and its
// directory synced, the word made even), done by hand with plain system
// calls and the processor's CRC-32C instruction. The floor over the peer is
// the best ratio a build can reach; the copy each build or floor starts
// from is synced before the clock runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../common/ratios.h"
#include "zvtrans.h"

namespace {

constexpr uint64_t kAreaBytes = 100ull << 20;
constexpr uint32_t kRowBytes = 100;
constexpr uint32_t kRecordBytes = 6 + 2 + kRowBytes + 6;  // entirety type 1: head, prefix, row, trailer
constexpr uint32_t kPageSize = 10485760;
constexpr uint64_t kDataStart = 11520;

std::string Scratch() {
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/zv_bench_snapshot.XXXXXX";
    return std::string(mkdtemp(pattern.data()));
  }();
  return dir;
}

TsGlobalCfg Options() {
  TsGlobalCfg options{};
  options.fixedWordB = 1;
  options.entiretyMode = 1;
  options.fixedSize = 10240;
  return options;
}

std::vector<uint8_t> Records(bool compressible) {
  std::vector<uint8_t> bytes(kAreaBytes / kRecordBytes * kRecordBytes);
  std::mt19937 random(7);
  for (size_t at = 0, i = 0; at < bytes.size(); at += kRecordBytes, ++i) {
    uint8_t* r = &bytes[at];
    const uint32_t payload = kRecordBytes - 12;
    std::memcpy(r, &payload, 4);
    r[4] = 1;
    r[5] = 1;
    r[6] = 3;
    r[7] = 0;
    for (uint32_t k = 0; k < kRowBytes; ++k) {
      r[8 + k] = compressible ? static_cast<uint8_t>("row of the table "[k % 17] + (k == 0 ? i % 10 : 0))
                              : static_cast<uint8_t>(random());
    }
    std::memcpy(r + kRecordBytes - 6, r, 6);
  }
  return bytes;
}

// A prepared file of rows, copied for every build (a build consumes it).
std::string BaseFile(bool compressible) {
  const std::string path = Scratch() + (compressible ? "/base-rows.log" : "/base-random.log");
  if (access(path.c_str(), F_OK) == 0) return path;
  TsGlobalCfg options = Options();
  SchemaList none{};
  uint32_t error = 0;
  TsHandle* handle = zvTsOpen(path.c_str(), &none, &options, &error);
  std::vector<uint8_t> records = Records(compressible);
  constexpr size_t kBatch = (1 << 20) / kRecordBytes * kRecordBytes;
  for (size_t at = 0; at < records.size(); at += kBatch) {
    Item item{};
    item.buffer = records.data() + at;
    item.length = static_cast<uint32_t>(std::min(kBatch, records.size() - at));
    item.bufferSize = item.length;
    zvTsWriteEx2(handle, &item);
  }
  zvTsClose(&handle, &error);
  return path;
}

// A copy of a prepared file, on disk before it is used.
std::string Copy(const std::string& from, const char* name) {
  const std::string to = Scratch() + "/" + name;
  (void)!std::system(("cp '" + from + "' '" + to + "'").c_str());
  const int fd = open(to.c_str(), O_RDWR);
  fsync(fd);
  close(fd);
  return to;
}

TsHandle* Open(const std::string& path) {
  TsGlobalCfg options = Options();
  uint32_t error = 0;
  return zvTsOpenExisting(path.c_str(), &options, &error);
}

void Close(TsHandle* handle) {
  uint32_t error = 0;
  zvTsClose(&handle, &error);
}

void Build(benchmark::State& state, bool compressible, int32_t count) {
  const std::string base = BaseFile(compressible);
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = Copy(base, "build.log");
    TsHandle* handle = Open(path);
    state.ResumeTiming();
    const SnapshotOptions options{0, 1, kPageSize, "bench"};
    SnapshotHeader header{};
    if (zvTsBuildSnapshot(handle, &options, 0, count, &header) != 0) state.SkipWithError("build failed");
    benchmark::DoNotOptimize(header.payloadLength);
    state.PauseTiming();
    Close(handle);
    state.ResumeTiming();
  }
}

void BM_BuildCompressible(benchmark::State& state) { Build(state, true, -1); }
void BM_BuildIncompressible(benchmark::State& state) { Build(state, false, -1); }
void BM_BuildCountOne(benchmark::State& state) { Build(state, true, 1); }

// zlib's compress() over the page bytes of the same rows, page by page.
void Compress(benchmark::State& state, bool compressible) {
  const std::vector<uint8_t> records = Records(compressible);
  std::vector<uint8_t> out(compressBound(kPageSize));
  for (auto _ : state) {
    for (size_t at = 0; at < records.size(); at += kPageSize) {
      uLongf length = out.size();
      compress(out.data(), &length, records.data() + at, std::min<size_t>(kPageSize, records.size() - at));
      benchmark::DoNotOptimize(length);
    }
  }
}
void BM_ZlibCompressible(benchmark::State& state) { Compress(state, true); }
void BM_ZlibIncompressible(benchmark::State& state) { Compress(state, false); }

// Reading the tail and writing it back 80 bytes further on (what a count-1
// build must at least do), in 1 MiB blocks.
void BM_ReadWriteTail(benchmark::State& state) {
  const std::string base = BaseFile(true);
  std::vector<uint8_t> block(1 << 20);
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = Copy(base, "tail.log");
    const int fd = open(path.c_str(), O_RDWR);
    const std::string outPath = Scratch() + "/tail-out.log";
    const int out = open(outPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    state.ResumeTiming();
    for (uint64_t at = kDataStart;; at += block.size()) {
      const ssize_t got = pread(fd, block.data(), block.size(), static_cast<off_t>(at));
      if (got <= 0) break;
      if (pwrite(out, block.data(), static_cast<size_t>(got), static_cast<off_t>(at + 80)) != got) break;
    }
    state.PauseTiming();
    close(fd);
    close(out);
    state.ResumeTiming();
  }
}

__attribute__((target("sse4.2"))) uint32_t Crc32c(const uint8_t* bytes, size_t n, uint32_t crc) {
  uint64_t value = ~crc;
  for (; n >= 8; n -= 8, bytes += 8) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    value = __builtin_ia32_crc32di(value, word);
  }
  auto narrow = static_cast<uint32_t>(value);
  for (; n > 0; --n, ++bytes) narrow = __builtin_ia32_crc32qi(narrow, *bytes);
  return ~narrow;
}

void SyncDirectory(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  fsync(fd);
  close(fd);
}

// Writes the generation word (file offset 172) and, when asked, syncs.
void SetGeneration(int fd, uint64_t generation) {
  (void)!pwrite(fd, &generation, sizeof generation, 172);
}

// What every build does before and after its own work, in the journal's
// order: the item area copied to a journal in 1 MiB blocks with its
// checksum, the journal synced and its directory; the generation word odd
// and the file synced; then (after the work) the file synced, the journal
// removed and its directory synced, the word even.
class JournalFloor {
 public:
  explicit JournalFloor(const std::string& path) : fd_(open(path.c_str(), O_RDWR)), journal_(path + ".jrn") {
    const int out = open(journal_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    std::vector<uint8_t> block(1 << 20);
    uint32_t crc = 0;
    for (uint64_t at = kDataStart;; at += block.size()) {
      const ssize_t got = pread(fd_, block.data(), block.size(), static_cast<off_t>(at));
      if (got <= 0) break;
      crc = Crc32c(block.data(), static_cast<size_t>(got), crc);
      if (write(out, block.data(), static_cast<size_t>(got)) != got) break;
    }
    (void)!write(out, &crc, sizeof crc);
    fsync(out);
    close(out);
    SyncDirectory(Scratch());
    SetGeneration(fd_, 1);
    fsync(fd_);
  }
  ~JournalFloor() {
    fsync(fd_);
    unlink(journal_.c_str());
    SyncDirectory(Scratch());
    SetGeneration(fd_, 2);
    close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
  std::string journal_;
};

// The floor of a count -1 build: the journal, then zlib compress() of each
// page of the rows and the compressed page written in place, then the cut.
void CompressFloor(benchmark::State& state, bool compressible) {
  const std::string base = BaseFile(compressible);
  const std::vector<uint8_t> records = Records(compressible);
  std::vector<uint8_t> out(compressBound(kPageSize));
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = Copy(base, "floor.log");
    state.ResumeTiming();
    JournalFloor floor(path);
    uint64_t to = kDataStart + 64;
    for (size_t at = 0; at < records.size(); at += kPageSize) {
      uLongf length = out.size();
      compress(out.data(), &length, records.data() + at, std::min<size_t>(kPageSize, records.size() - at));
      (void)!pwrite(floor.fd(), out.data(), length, static_cast<off_t>(to));
      to += 16 + length;
    }
    (void)!ftruncate(floor.fd(), static_cast<off_t>(to));
  }
}
void BM_FloorCompressible(benchmark::State& state) { CompressFloor(state, true); }
void BM_FloorIncompressible(benchmark::State& state) { CompressFloor(state, false); }

// The floor of a count-1 build: the journal, then the tail read and written
// back 80 bytes further on.
void BM_FloorCountOne(benchmark::State& state) {
  const std::string base = BaseFile(true);
  std::vector<uint8_t> block(1 << 20);
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = Copy(base, "floor.log");
    state.ResumeTiming();
    JournalFloor floor(path);
    struct stat info {};
    fstat(floor.fd(), &info);
    // Back to front, as a move to a higher offset in place must go.
    for (uint64_t at = static_cast<uint64_t>(info.st_size); at > kDataStart;) {
      const uint64_t from = std::max<uint64_t>(kDataStart, at - block.size());
      const ssize_t got = pread(floor.fd(), block.data(), at - from, static_cast<off_t>(from));
      if (got <= 0) break;
      (void)!pwrite(floor.fd(), block.data(), static_cast<size_t>(got), static_cast<off_t>(from + 80));
      at = from;
    }
  }
}

// The built compressible snapshot, read back.
std::string BuiltFile() {
  static const std::string path = [] {
    const std::string p = Copy(BaseFile(true), "built.log");
    TsHandle* handle = Open(p);
    const SnapshotOptions options{0, 1, kPageSize, "bench"};
    SnapshotHeader header{};
    zvTsBuildSnapshot(handle, &options, 0, -1, &header);
    Close(handle);
    return p;
  }();
  return path;
}

void BM_ReadCursor(benchmark::State& state) {
  TsHandle* handle = Open(BuiltFile());
  SnapshotPosition position{};
  zvTsReadFirstSnapshot(handle, &position);
  for (auto _ : state) {
    SnapshotCursor* cursor = zvSnapshotAllocCursor(handle, &position, nullptr);
    ItemBuffer buffer{};
    uint64_t items = 0;
    for (uint32_t rc = zvSnapshotReadFirst(cursor, &buffer); rc == 0; rc = zvSnapshotReadNext(cursor, &buffer)) ++items;
    benchmark::DoNotOptimize(items);
    zvSnapshotFreeCursor(&cursor);
  }
  Close(handle);
}

// uncompress() of the same pages, read from the file into memory first.
void BM_Uncompress(benchmark::State& state) {
  const std::string path = BuiltFile();
  std::vector<std::vector<uint8_t>> blocks;
  {
    const int fd = open(path.c_str(), O_RDONLY);
    uint8_t head[64];
    pread(fd, head, sizeof head, kDataStart);
    uint32_t payload = 0;
    std::memcpy(&payload, head, 4);
    for (uint64_t at = kDataStart + 64; at < kDataStart + 64 + payload;) {
      uint8_t page[16];
      pread(fd, page, sizeof page, static_cast<off_t>(at));
      uint32_t stored = 0, flags = 0;
      std::memcpy(&stored, page, 4);
      std::memcpy(&flags, page + 8, 4);
      std::vector<uint8_t> bytes(stored);
      pread(fd, bytes.data(), stored, static_cast<off_t>(at + 16));
      if ((flags & 1) != 0) blocks.push_back(std::move(bytes));
      at += 16 + stored;
    }
    close(fd);
  }
  std::vector<uint8_t> out(kPageSize + (1 << 16));
  for (auto _ : state) {
    for (const auto& block : blocks) {
      uLongf length = out.size();
      uint32_t compressed = 0;
      std::memcpy(&compressed, block.data() + 4, 4);
      uncompress(out.data(), &length, block.data() + 16, compressed);
      benchmark::DoNotOptimize(length);
    }
  }
}

BENCHMARK(BM_BuildCompressible)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibCompressible)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildIncompressible)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibIncompressible)->Iterations(2)->Unit(benchmark::kMillisecond);
// The count-1 build and its floor side by side, six of each (their syncs
// vary with the disk's other work).
BENCHMARK(BM_BuildCountOne)->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorCountOne)->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadWriteTail)->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorCompressible)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorIncompressible)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCursor)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Uncompress)->Iterations(3)->Unit(benchmark::kMillisecond);

void NoteFsync() {
  const std::string path = Copy(BaseFile(true), "sync.log");
  const int fd = open(path.c_str(), O_RDWR);
  std::vector<uint8_t> block(1 << 20, 1);
  for (uint64_t at = kDataStart; at < kDataStart + kAreaBytes; at += block.size()) {
    (void)!pwrite(fd, block.data(), block.size(), static_cast<off_t>(at));
  }
  const auto start = std::chrono::steady_clock::now();
  fsync(fd);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  close(fd);
  char line[160];
  std::snprintf(line, sizeof line, "fsync of 100 MB just rewritten: %.1f ms (a build syncs its journal and the file)", ms);
  zv::bench::AddNote(line);
}

}  // namespace

int main(int argc, char** argv) {
  zvZipInitial();
  NoteFsync();
  const std::string n2 = "/iterations:2";
  const std::string n3 = "/iterations:3";
  const std::string n6 = "/iterations:6";
  zv::bench::RatioTarget targets[] = {
      {"build, compressible rows / zlib compress of the pages", "BM_BuildCompressible" + n2, "BM_ZlibCompressible" + n2,
       1.0 / 0.8},
      {"build, incompressible rows / zlib compress of the pages", "BM_BuildIncompressible" + n2,
       "BM_ZlibIncompressible" + n2, 1.0 / 0.6},
      {"count-1 build / reading and writing the tail", "BM_BuildCountOne" + n6, "BM_ReadWriteTail" + n6, 1.0 / 0.4},
      {"floor, compressible (journal + compress + sync) / zlib", "BM_FloorCompressible" + n2,
       "BM_ZlibCompressible" + n2, 0},
      {"floor, incompressible / zlib", "BM_FloorIncompressible" + n2, "BM_ZlibIncompressible" + n2, 0},
      {"floor, count-1 (journal + tail + sync) / tail", "BM_FloorCountOne" + n6, "BM_ReadWriteTail" + n6, 0},
      {"build, compressible / its floor", "BM_BuildCompressible" + n2, "BM_FloorCompressible" + n2, 0},
      {"build, incompressible / its floor", "BM_BuildIncompressible" + n2, "BM_FloorIncompressible" + n2, 0},
      {"count-1 build / its floor", "BM_BuildCountOne" + n6, "BM_FloorCountOne" + n6, 1.05},
      {"cursor reads / uncompress of the pages", "BM_ReadCursor" + n3, "BM_Uncompress" + n3, 1.0 / 0.7},
  };
  const int rc = zv::bench::RunWithRatios(argc, argv, {std::begin(targets), std::end(targets)});
  (void)!std::system(("rm -rf '" + Scratch() + "'").c_str());
  return rc;
}
