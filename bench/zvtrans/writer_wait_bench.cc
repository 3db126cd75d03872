// One writer appending 100-byte rows through zvTsWrite (entirety mode 3,
// with the transaction cache) while 8 processes step through the same file
// under the shared lock (zvTsStepFirst, then zvTsStepNext to the end, over
// and over), beside the same writer alone: the longest and the 99th
// percentile time of one append, which is mostly its wait for the
// exclusive lock. Each figure is the median over the rounds (5 unless
// ZV_WRITER_WAIT_ROUNDS says otherwise); a round in which the writer could
// not finish its appends within 20 seconds says how many it got through.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "../common/ratios.h"
#include "../common/scratch_dir.h"
#include "zvtrans.h"

namespace {

constexpr int kReaders = 8;
constexpr int kAppends = 2000;
constexpr int kFirstRows = 2000;  // what the readers step through from the start
constexpr uint32_t kRowBytes = 100;
constexpr double kWriterSeconds = 20;
constexpr int kDefaultRounds = 5;

uint64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000 + static_cast<uint64_t>(now.tv_nsec);
}

// What the processes of a round share.
struct Shared {
  std::atomic<int> readersReady;
  std::atomic<int> stop;
  std::atomic<uint64_t> readerSteps;
  std::atomic<int> appended;
  uint64_t appendNs[kAppends];
};

// A process's transaction cache, the file and a row table on it.
class Writer {
 public:
  Writer(const std::string& dir, bool withTable) {
    TsConfig config{};
    std::snprintf(config.comDbPath, sizeof config.comDbPath, "%s", dir.c_str());
    config.fixedWordB = 1;
    config.entiretyMode = 3;
    config.fixedSize = 10240;
    TsGlobalCfg options{};
    SchemaList none{};
    uint32_t error = 0;
    const std::string path = dir + "/rows.log";
    ok_ = zvAllocTransCacheEx(&config) == 0 && zvTsGetGlobalCfg(&options) == 0 &&
          (handle_ = zvTsOpen(path.c_str(), &none, &options, &error)) != nullptr;
    if (!ok_ || !withTable) return;
    tableOptions_.rowEventFlags = 0x01;
    tableOptions_.tablePath = "rows.dat";
    tableOptions_.classId = 1;
    ok_ = zvTsOpenTable(handle_, &tableOptions_, &table_) == 0;
    size_ = ok_ ? zvTsGetItemSize(table_, 2, 1, nullptr, kRowBytes, &at_) : 0;
    buffer_.resize(size_);
    ok_ = ok_ && size_ != 0;
  }
  ~Writer() {
    if (table_ != nullptr) zvTsCloseTable(&table_);
    uint32_t error = 0;
    if (handle_ != nullptr) zvTsClose(&handle_, &error);
    zvFreeTransCache();
  }
  bool ok() const { return ok_; }
  TsHandle* handle() const { return handle_; }

  bool Append(int i) {
    Item item{};
    if (zvTsSetItem(table_, 2, 1, nullptr, 0, 0, kRowBytes, buffer_.data(), size_, &item) != 0) return false;
    std::memset(buffer_.data() + at_, i, kRowBytes);
    return zvTsWrite(table_, &item) == 0;
  }

 private:
  bool ok_ = false;
  TsHandle* handle_ = nullptr;
  TableOptions tableOptions_{};
  TableHandle* table_ = nullptr;
  uint32_t size_ = 0;
  uint32_t at_ = 0;
  std::vector<uint8_t> buffer_;
};

// A reader: steps from the first item to the last, again and again, until
// told to stop.
int Read(const std::string& dir, Shared* shared) {
  Writer process(dir, false);  // its cache and a handle that reads under the shared lock
  if (!process.ok()) return 1;
  ItemBuffer buffer{};
  buffer.record = static_cast<uint8_t*>(std::malloc(4096));
  buffer.available = 4096;
  buffer.length = 6;
  ++shared->readersReady;
  uint64_t steps = 0;
  while (shared->stop.load() == 0) {
    StepPosition position{};
    uint32_t rc = zvTsStepFirst(process.handle(), &position, &buffer);
    while (rc == 0 && shared->stop.load() == 0) {
      ++steps;
      rc = zvTsStepNext(process.handle(), &position, &buffer);
    }
    if (rc != 0 && rc != ZVTS_NOT_FOUND) return 2;
  }
  shared->readerSteps += steps;
  std::free(buffer.record);
  return 0;
}

// The writer: its appends timed one by one, for at most kWriterSeconds.
int Write(const std::string& dir, Shared* shared) {
  Writer writer(dir, true);
  if (!writer.ok()) return 1;
  const uint64_t deadline = NowNs() + static_cast<uint64_t>(kWriterSeconds * 1e9);
  for (int i = 0; i < kAppends && NowNs() < deadline; ++i) {
    const uint64_t start = NowNs();
    if (!writer.Append(i)) return 2;
    shared->appendNs[i] = NowNs() - start;
    shared->appended = i + 1;
  }
  return 0;
}

struct RoundFigures {
  int appended = 0;
  double longestMs = 0;
  double p99Ms = 0;
  double readerStepsPerSecond = 0;
};

bool Prepare(const std::string& dir) {
  Writer writer(dir, true);
  for (int i = 0; writer.ok() && i < kFirstRows; ++i) {
    if (!writer.Append(i)) return false;
  }
  return writer.ok();
}

bool RunRound(int readers, RoundFigures* out) {
  zv::bench::ScratchDir dir("zv_bench_writer_wait");
  if (!Prepare(dir.path())) return false;
  void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return false;
  auto* shared = new (memory) Shared{};
  std::vector<pid_t> pids;
  for (int k = 0; k < readers; ++k) {
    const pid_t pid = fork();
    if (pid == 0) _exit(Read(dir.path(), shared));
    if (pid > 0) pids.push_back(pid);
  }
  while (shared->readersReady.load() < static_cast<int>(pids.size())) usleep(1000);
  usleep(20000);  // the readers well under way
  const uint64_t start = NowNs();
  const pid_t writer = fork();
  if (writer == 0) _exit(Write(dir.path(), shared));
  int status = 0;
  bool ok = writer > 0 && waitpid(writer, &status, 0) == writer && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  const double seconds = static_cast<double>(NowNs() - start) / 1e9;
  shared->stop = 1;
  for (const pid_t pid : pids) {
    waitpid(pid, &status, 0);
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  const int n = shared->appended.load();
  std::vector<uint64_t> waits(shared->appendNs, shared->appendNs + n);
  std::sort(waits.begin(), waits.end());
  out->appended = n;
  out->longestMs = waits.empty() ? 0 : static_cast<double>(waits.back()) / 1e6;
  out->p99Ms = waits.empty() ? 0 : static_cast<double>(waits[static_cast<size_t>(0.99 * (n - 1))]) / 1e6;
  out->readerStepsPerSecond = static_cast<double>(shared->readerSteps.load()) / seconds;
  munmap(memory, sizeof(Shared));
  return ok && n > 0;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string Line(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Line(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

int RoundCount() {
  const char* text = std::getenv("ZV_WRITER_WAIT_ROUNDS");
  const int n = text != nullptr ? std::atoi(text) : 0;
  return n > 0 ? n : kDefaultRounds;
}

// Each iteration: one round of the writer alone and one among the readers.
void BM_WriterAmongReaders(benchmark::State& state) {
  std::vector<RoundFigures> alone;
  std::vector<RoundFigures> among;
  for (auto _ : state) {
    RoundFigures a;
    RoundFigures b;
    if (!RunRound(0, &a) || !RunRound(kReaders, &b)) {
      state.SkipWithError("a round failed");
      return;
    }
    alone.push_back(a);
    among.push_back(b);
  }
  const auto median = [](const std::vector<RoundFigures>& rounds, double RoundFigures::*field) {
    std::vector<double> values;
    for (const RoundFigures& r : rounds) values.push_back(r.*field);
    return Median(values);
  };
  int fewest = kAppends;
  for (const RoundFigures& r : among) fewest = std::min(fewest, r.appended);
  const double longest = median(among, &RoundFigures::longestMs);
  const double p99 = median(among, &RoundFigures::p99Ms);
  zv::bench::AddNote(Line("one writer, %d appends, medians of %zu rounds:", kAppends, among.size()));
  zv::bench::AddNote(Line("  alone:                 longest %8.3f ms, p99 %7.3f ms", median(alone, &RoundFigures::longestMs),
                          median(alone, &RoundFigures::p99Ms)));
  zv::bench::AddNote(Line("  among %d readers:       longest %8.3f ms, p99 %7.3f ms  (targets <= 20 ms, <= 2 ms: %s, %s)",
                          kReaders, longest, p99, longest <= 20 ? "met" : "MISSED", p99 <= 2 ? "met" : "MISSED"));
  zv::bench::AddNote(Line("  readers' steps meanwhile: %.0f per second; fewest appends done in %.0f s: %d of %d",
                          median(among, &RoundFigures::readerStepsPerSecond), kWriterSeconds, fewest, kAppends));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("BM_WriterAmongReaders", BM_WriterAmongReaders)
      ->Iterations(RoundCount())
      ->Unit(benchmark::kMillisecond);
  return zv::bench::RunWithRatios(argc, argv, {});
}
