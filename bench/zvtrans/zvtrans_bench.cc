// zvTsWrite of 100-byte rows (entirety mode 3, with the transaction cache)
// beside raw write(2) of records of the same size and SQLite (WAL,
// synchronous=OFF, one insert per statement) storing the same rows.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../common/ratios.h"
#include "../common/scratch_dir.h"
#include "file_call_counter.h"
#include "zv/platform/file.h"
#include "zvtrans.h"

namespace {

constexpr int kItems = 50000;
constexpr uint32_t kRowBytes = 100;

// A scratch directory of this program's own name, removed at the end.
class ScratchDir : public zv::bench::ScratchDir {
 public:
  ScratchDir() : zv::bench::ScratchDir("zv_bench_trans") {}
};

std::array<uint8_t, kRowBytes> Row(uint32_t i) {
  std::array<uint8_t, kRowBytes> row{};
  for (uint32_t b = 0; b < kRowBytes; ++b) row[b] = static_cast<uint8_t>(i * 31 + b);
  return row;
}

// A transaction cache, a Ts file in entirety mode 3 and a row table on it.
class TsWriter {
 public:
  explicit TsWriter(const std::string& dir) {
    TsConfig config{};
    std::snprintf(config.comDbPath, sizeof config.comDbPath, "%s", dir.c_str());
    config.fixedWordB = 1;
    config.entiretyMode = 3;
    config.fixedSize = 10240;
    config.readWithoutLock = 1;
    ok_ = zvAllocTransCacheEx(&config) == 0;
    TsGlobalCfg options{};
    ok_ = ok_ && zvTsGetGlobalCfg(&options) == 0;
    SchemaList none{};
    uint32_t error = 0;
    const std::string path = dir + "/rows.log";
    handle_ = ok_ ? zvTsOpen(path.c_str(), &none, &options, &error) : nullptr;
    options_.rowEventFlags = 0x01;  // no optional fields: the row data follow the id number
    options_.tablePath = "rows.dat";
    options_.classId = 1;
    ok_ = handle_ != nullptr && zvTsOpenTable(handle_, &options_, &table_) == 0;
    size_ = ok_ ? zvTsGetItemSize(table_, 2, 1, nullptr, kRowBytes, &at_) : 0;
    buffer_.resize(size_);
    ok_ = ok_ && size_ != 0;
  }
  ~TsWriter() {
    if (table_ != nullptr) zvTsCloseTable(&table_);
    uint32_t error = 0;
    if (handle_ != nullptr) zvTsClose(&handle_, &error);
    zvFreeTransCache();
  }
  bool ok() const { return ok_; }
  uint32_t record_size() const { return size_; }

  bool Write(const std::array<uint8_t, kRowBytes>& row) {
    Item item{};
    if (zvTsSetItem(table_, 2, 1, nullptr, 0, 0, kRowBytes, buffer_.data(), size_, &item) != 0) return false;
    std::memcpy(buffer_.data() + at_, row.data(), kRowBytes);
    return zvTsWrite(table_, &item) == 0;
  }

 private:
  bool ok_ = false;
  TsHandle* handle_ = nullptr;
  TableOptions options_{};
  TableHandle* table_ = nullptr;
  uint32_t size_ = 0;
  uint32_t at_ = 0;
  std::vector<uint8_t> buffer_;
};

void BM_ZvTsWrite(benchmark::State& state) {
  ScratchDir dir;
  TsWriter writer(dir.path());
  if (!writer.ok()) {
    state.SkipWithError("cannot open the Ts file");
    return;
  }
  uint32_t i = 0;
  for (auto _ : state) {
    if (!writer.Write(Row(i++))) {
      state.SkipWithError("zvTsWrite failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["record_bytes"] = writer.record_size();
}

void BM_RawWrite(benchmark::State& state) {
  ScratchDir dir;
  const std::string path = dir.path() + "/rows.raw";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // Records of the zvTsWrite size: a 6-byte head, the id number prefix, the
  // row and a 6-byte trailer.
  std::vector<uint8_t> record(6 + 10 + kRowBytes + 6);
  uint32_t i = 0;
  for (auto _ : state) {
    const auto row = Row(i++);
    std::memcpy(record.data() + 16, row.data(), kRowBytes);
    if (::write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size())) {
      state.SkipWithError("write failed");
      break;
    }
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}

void BM_SqliteWal(benchmark::State& state) {
  ScratchDir dir;
  sqlite3* db = nullptr;
  const std::string path = dir.path() + "/rows.db";
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
      sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; CREATE TABLE rows(id INTEGER PRIMARY KEY, data BLOB);",
                   nullptr, nullptr, nullptr) != SQLITE_OK) {
    state.SkipWithError("cannot set up SQLite");
    sqlite3_close(db);
    return;
  }
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO rows(data) VALUES(?)", -1, &insert, nullptr);
  uint32_t i = 0;
  for (auto _ : state) {
    const auto row = Row(i++);
    sqlite3_bind_blob(insert, 1, row.data(), kRowBytes, SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) {
      state.SkipWithError("insert failed");
      break;
    }
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ZvTsWrite)->Iterations(kItems);
BENCHMARK(BM_RawWrite)->Iterations(kItems);
BENCHMARK(BM_SqliteWal)->Iterations(kItems);

// The counted calls per item of `items` appends, by kind.
std::string CallsPerItem(int items) {
  using zv::bench::kLockCalls, zv::bench::kSizeCalls, zv::bench::kWriteCalls, zv::bench::kReadCalls,
      zv::bench::kOtherCalls;
  const auto per = [&](zv::bench::FileCallKind k) { return zv::bench::FileCallsPer(k, items); };
  char line[256];
  std::snprintf(line, sizeof line,
                "zvTsWrite %.2f (lock/unlock %.2f, file size %.2f, pwrite %.2f, pread %.2f, other %.2f)",
                per(kLockCalls) + per(kSizeCalls) + per(kWriteCalls) + per(kReadCalls) + per(kOtherCalls),
                per(kLockCalls), per(kSizeCalls), per(kWriteCalls), per(kReadCalls), per(kOtherCalls));
  return line;
}

void CountSystemCalls() {
  ScratchDir dir;
  TsWriter writer(dir.path());
  if (!writer.ok()) return;
  constexpr int kCounted = 1000;
  {
    zv::platform::ScopedFileCalls counting(zv::bench::CountingFileCalls());
    for (int i = 0; i < kCounted; ++i) writer.Write(Row(static_cast<uint32_t>(i)));
  }
  zv::bench::AddNote("system calls per item: " + CallsPerItem(kCounted) + "; raw write(2) 1.00");
}

// The same count in a process whose appends alternate with another
// process's on the same file: every append finds the end moved and reads the
// head of the last item once to check that the other process counted it.
void CountSystemCallsAlternating() {
  ScratchDir dir;
  constexpr int kCounted = 1000;
  int toChild[2];
  int toParent[2];
  if (pipe(toChild) != 0 || pipe(toParent) != 0) return;
  const pid_t child = fork();
  if (child == 0) {
    TsWriter writer(dir.path());
    char token = 0;
    for (int i = 0; i < kCounted && ::read(toChild[0], &token, 1) == 1; ++i) {
      writer.Write(Row(static_cast<uint32_t>(i)));
      if (::write(toParent[1], &token, 1) != 1) break;
    }
    _exit(0);
  }
  zv::bench::ResetFileCalls();
  {
    TsWriter writer(dir.path());
    if (writer.ok()) {
      char token = 0;
      for (int i = 0; i < kCounted; ++i) {
        {
          zv::platform::ScopedFileCalls counting(zv::bench::CountingFileCalls());
          writer.Write(Row(static_cast<uint32_t>(i)));
        }
        if (::write(toChild[1], &token, 1) != 1 || ::read(toParent[0], &token, 1) != 1) break;
      }
    }
  }
  close(toChild[1]);
  waitpid(child, nullptr, 0);
  zv::bench::AddNote("system calls per item, two processes alternating: " + CallsPerItem(kCounted));
}

}  // namespace

int main(int argc, char** argv) {
  CountSystemCalls();
  CountSystemCallsAlternating();
  const std::string n = "/iterations:" + std::to_string(kItems);
  // Rates: at least 0.3x the raw-write rate (time ratio at most 1/0.3) and
  // at least 3x the SQLite rate (time ratio at most 1/3).
  zv::bench::RatioTarget targets[] = {
      {"zvTsWrite / raw write(2), 100-byte rows", "BM_ZvTsWrite" + n, "BM_RawWrite" + n, 1.0 / 0.3},
      {"zvTsWrite / SQLite WAL synchronous=OFF insert", "BM_ZvTsWrite" + n, "BM_SqliteWal" + n, 1.0 / 3.0},
  };
  return zv::bench::RunWithRatios(argc, argv, {std::begin(targets), std::end(targets)});
}
