// The multi-process write rate: 8 processes each appending 10,000 rows of
// 100 bytes to one Ts file through zvTsWrite (entirety mode 3, each process
// with its transaction cache), beside 8 processes appending records of the
// same size to one file with the bare locked-append protocol written by
// hand: an open-file-description lock over the whole file, the end of the
// file, one pwrite, unlock.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../common/ratios.h"
#include "../common/scratch_dir.h"
#include "zvtrans.h"

namespace {

constexpr int kProcesses = 8;
constexpr int kRowsEach = 10000;
constexpr uint32_t kRowBytes = 100;
constexpr uint32_t kRecordBytes = 6 + 10 + kRowBytes + 6;  // head, field count, flags, id number, row, trailer

using zv::bench::ScratchDir;

void Fill(uint8_t* row, int writer, int i) {
  for (uint32_t b = 0; b < kRowBytes; ++b) row[b] = static_cast<uint8_t>(writer * 131 + i * 31 + b);
}

// Runs body(k) in kProcesses children at once; false when one fails.
bool InProcesses(const std::function<int(int)>& body) {
  std::vector<pid_t> pids;
  for (int k = 0; k < kProcesses; ++k) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body(k));
    pids.push_back(pid);
  }
  bool ok = true;
  for (const pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return ok;
}

int WriteRows(const std::string& dir, const std::string& path, int writer) {
  TsConfig config{};
  std::snprintf(config.comDbPath, sizeof config.comDbPath, "%s", dir.c_str());
  config.fixedWordB = 1;
  config.entiretyMode = 3;
  config.fixedSize = 10240;
  if (zvAllocTransCacheEx(&config) != 0) return 1;
  TsGlobalCfg options{};
  if (zvTsGetGlobalCfg(&options) != 0) return 2;
  uint32_t error = 0;
  TsHandle* handle = zvTsOpenExisting(path.c_str(), &options, &error);
  if (handle == nullptr) return 3;
  TableOptions tableOptions{};
  tableOptions.rowEventFlags = 0x01;  // no optional fields: the row follows the id number
  tableOptions.tablePath = "rows.dat";
  tableOptions.classId = 1;
  TableHandle* table = nullptr;
  if (zvTsOpenTable(handle, &tableOptions, &table) != 0) return 4;
  uint32_t at = 0;
  const uint32_t size = zvTsGetItemSize(table, 2, 1, nullptr, kRowBytes, &at);
  if (size != kRecordBytes) return 5;
  std::vector<uint8_t> buffer(size);
  for (int i = 0; i < kRowsEach; ++i) {
    Item item{};
    if (zvTsSetItem(table, 2, 1, nullptr, 0, 0, kRowBytes, buffer.data(), size, &item) != 0) return 6;
    Fill(buffer.data() + at, writer, i);
    if (zvTsWrite(table, &item) != 0) return 7;
  }
  zvTsCloseTable(&table);
  if (zvTsClose(&handle, &error) != 0) return 8;
  return zvFreeTransCache() == 0 ? 0 : 9;
}

void BM_ProcessesZvTsWrite(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    ScratchDir dir;
    const std::string path = dir.path() + "/rows.log";
    TsGlobalCfg options{};
    options.fixedWordB = 1;
    options.entiretyMode = 3;
    options.fixedSize = 10240;
    SchemaList none{};
    uint32_t error = 0;
    TsHandle* handle = zvTsOpen(path.c_str(), &none, &options, &error);
    if (handle == nullptr || zvTsClose(&handle, &error) != 0) {
      state.SkipWithError("cannot create the Ts file");
      return;
    }
    state.ResumeTiming();
    if (!InProcesses([&](int k) { return WriteRows(dir.path(), path, k); })) {
      state.SkipWithError("a writer failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kProcesses * kRowsEach);
}

// The bare protocol: the record built in place (head, prefix, row,
// trailer), then lock, end of file, write, unlock. With checkLast, also the
// one read the design adds when another process appended in between (the
// head of the last record, to see that its writer counted it): the limit the
// design sets.
int AppendRows(const std::string& path, int writer, bool checkLast) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return 1;
  uint8_t record[kRecordBytes] = {};
  const uint32_t payload = kRecordBytes - 12;
  std::memcpy(record, &payload, 4);
  record[4] = 3;  // trailer and id number
  record[5] = 1;
  record[6] = 3;  // field count
  record[7] = 0x01;
  std::memcpy(record + kRecordBytes - 6, record, 6);
  for (int i = 0; i < kRowsEach; ++i) {
    Fill(record + 16, writer, i);
    struct flock range{};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLKW, &range) != 0) return 2;
    const off_t end = lseek(fd, 0, SEEK_END);
    uint8_t head[6];
    if (checkLast && end >= static_cast<off_t>(kRecordBytes) &&
        pread(fd, head, sizeof head, end - kRecordBytes) != static_cast<ssize_t>(sizeof head)) {
      return 5;
    }
    const uint64_t id = static_cast<uint64_t>(end);  // stands in for the drawn id number
    std::memcpy(record + 8, &id, 8);
    if (end < 0 || pwrite(fd, record, kRecordBytes, end) != static_cast<ssize_t>(kRecordBytes)) return 3;
    range.l_type = F_UNLCK;
    if (fcntl(fd, F_OFD_SETLK, &range) != 0) return 4;
  }
  ::close(fd);
  return 0;
}

void LockedAppend(benchmark::State& state, bool checkLast) {
  for (auto _ : state) {
    state.PauseTiming();
    ScratchDir dir;
    const std::string path = dir.path() + "/rows.raw";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      state.SkipWithError("cannot create the file");
      return;
    }
    ::close(fd);
    state.ResumeTiming();
    if (!InProcesses([&](int k) { return AppendRows(path, k, checkLast); })) {
      state.SkipWithError("an appender failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kProcesses * kRowsEach);
}

void BM_ProcessesLockedAppend(benchmark::State& state) { LockedAppend(state, false); }
void BM_ProcessesLockedAppendCheckingLast(benchmark::State& state) { LockedAppend(state, true); }

BENCHMARK(BM_ProcessesZvTsWrite)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessesLockedAppend)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessesLockedAppendCheckingLast)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const std::string n = "/iterations:3/real_time";
  // Rate at least 0.8x the bare protocol's: time ratio at most 1 / 0.8.
  zv::bench::RatioTarget targets[] = {
      {"8 processes x 10,000 rows: zvTsWrite / locked append by hand", "BM_ProcessesZvTsWrite" + n,
       "BM_ProcessesLockedAppend" + n, 1.0 / 0.8},
      {"limit: the locked append plus the read of the last head / locked append",
       "BM_ProcessesLockedAppendCheckingLast" + n, "BM_ProcessesLockedAppend" + n, 0},
      {"zvTsWrite / locked append plus the read of the last head", "BM_ProcessesZvTsWrite" + n,
       "BM_ProcessesLockedAppendCheckingLast" + n, 0},
  };
  return zv::bench::RunWithRatios(argc, argv, {std::begin(targets), std::end(targets)});
}
