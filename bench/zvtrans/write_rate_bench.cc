// The multi-process write rate: 8 processes each appending 10,000 rows of
// 100 bytes to one Ts file through zvTsWrite (entirety mode 3, each process
// with its transaction cache), beside 8 processes appending records of the
// same size to one file with the bare locked-append protocol written by
// hand: an open-file-description lock over the whole file, the end of the
// file, one pwrite, unlock.
//
// The limit beside them: the same hand-written append plus what the
// dead-writer check of every append needed when another process appended
// since this one did (the read of the last record, head and trailer, to see
// that it is whole and where it ends). zvTsWrite now knows where the
// counted records end from the last item's length word of the commit
// before it, and reads nothing there.
//
// Each round starts the 8 processes, lets each prepare (open the file, and
// for zvTsWrite its cache and table), and times only their appends, from a
// common start until the last process reports its last row. A set is one
// round of each measurement; the ratios are taken within each set and their
// medians over the sets printed (11 sets unless ZV_WRITE_RATE_SETS says
// otherwise), with their range.
//
// Two more measurements in each set, with clocks read around the system
// calls (which slows both sides alike), split the time each append holds
// the file's lock into system calls and everything else, for zvTsWrite and
// for the hand append with the check.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../common/ratios.h"
#include "../common/scratch_dir.h"
#include "zv/platform/file.h"
#include "zvtrans.h"

namespace {

constexpr int kProcesses = 8;
constexpr int kRowsEach = 10000;
constexpr uint32_t kRowBytes = 100;
constexpr uint32_t kRecordBytes = 6 + 10 + kRowBytes + 6;  // head, field count, flags, id number, row, trailer
constexpr int kDefaultSets = 11;

using zv::bench::ScratchDir;
using zv::platform::FileSystemCalls;

void Fill(uint8_t* row, int writer, int i) {
  for (uint32_t b = 0; b < kRowBytes; ++b) row[b] = static_cast<uint8_t>(writer * 131 + i * 31 + b);
}

uint64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000 + static_cast<uint64_t>(now.tv_nsec);
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// ---- Time under the file's exclusive lock, through the system calls ----

// One process's time under the exclusive lock: from a granted write lock to
// its unlock, and the part of it spent in the other system calls.
struct HoldClock {
  uint64_t heldSince = 0;
  uint64_t heldNs = 0;
  uint64_t inCallsNs = 0;
  uint64_t holds = 0;
  bool timing = false;
};
HoldClock g_hold;  // each process has its own after the fork

template <typename Call>
auto TimedCall(Call call) {
  if (!g_hold.timing || g_hold.heldSince == 0) return call();
  const uint64_t before = NowNs();
  auto result = call();
  g_hold.inCallsNs += NowNs() - before;
  return result;
}

int TimedLock(int fd, int command, struct flock* range) {
  const bool unlocking = range->l_type == F_UNLCK;
  if (unlocking && g_hold.heldSince != 0) {
    const uint64_t now = NowNs();
    if (g_hold.timing) {
      g_hold.heldNs += now - g_hold.heldSince;
      ++g_hold.holds;
    }
    g_hold.heldSince = 0;
  }
  const int rc = zv::platform::SystemFileCalls().lock(fd, command, range);
  // Granted after a wait, or at once (a writer that first asks without
  // waiting).
  if (rc == 0 && range->l_type == F_WRLCK && (command == F_OFD_SETLKW || command == F_OFD_SETLK)) {
    g_hold.heldSince = NowNs();
  }
  return rc;
}

// The system's calls, the time under the lock and in each call measured.
const FileSystemCalls& TimingCalls() {
  static const FileSystemCalls table = [] {
    FileSystemCalls t = zv::platform::SystemFileCalls();
    t.lock = TimedLock;
    t.lseek = [](int fd, off_t offset, int whence) {
      return TimedCall([&] { return zv::platform::SystemFileCalls().lseek(fd, offset, whence); });
    };
    t.fstat = [](int fd, struct stat* info) {
      return TimedCall([&] { return zv::platform::SystemFileCalls().fstat(fd, info); });
    };
    t.pread = [](int fd, void* b, size_t n, off_t o) {
      return TimedCall([&] { return zv::platform::SystemFileCalls().pread(fd, b, n, o); });
    };
    t.pwrite = [](int fd, const void* b, size_t n, off_t o) {
      return TimedCall([&] { return zv::platform::SystemFileCalls().pwrite(fd, b, n, o); });
    };
    t.ftruncate = [](int fd, off_t l) {
      return TimedCall([&] { return zv::platform::SystemFileCalls().ftruncate(fd, l); });
    };
    return t;
  }();
  return table;
}

// The hold figures of every process of a round, in memory the children share.
struct SharedHolds {
  std::atomic<uint64_t> heldNs;
  std::atomic<uint64_t> inCallsNs;
  std::atomic<uint64_t> holds;
};

// ---- Rounds of processes ----

// What the children of one round share with the parent: a byte from each
// when it is ready (or failed), the start, and a byte from each after its
// last row.
class Round {
 public:
  Round() {
    ok_ = pipe(ready_) == 0 && pipe(go_) == 0 && pipe(done_) == 0;
    void* shared = mmap(nullptr, sizeof(SharedHolds), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    holds_ = shared != MAP_FAILED ? new (shared) SharedHolds{} : nullptr;
    ok_ = ok_ && holds_ != nullptr;
  }
  ~Round() {
    for (int* ends : {ready_, go_, done_}) {
      for (int i = 0; i < 2; ++i) {
        if (ends[i] >= 0) ::close(ends[i]);
      }
    }
    if (holds_ != nullptr) munmap(holds_, sizeof(SharedHolds));
  }
  Round(const Round&) = delete;
  Round& operator=(const Round&) = delete;

  // In a child: reports ready and waits for the start; false when the
  // child could not prepare (it then reports done too).
  bool Start(bool prepared) {
    ::close(go_[1]);
    go_[1] = -1;
    Report(ready_[1], prepared);
    if (!prepared) {
      Report(done_[1], false);
      return false;
    }
    char byte = 0;
    while (read(go_[0], &byte, 1) < 0 && errno == EINTR) {
    }
    g_hold = HoldClock{};
    g_hold.timing = true;
    return true;
  }
  // In a child, after its last row.
  void Finish() {
    g_hold.timing = false;
    holds_->heldNs += g_hold.heldNs;
    holds_->inCallsNs += g_hold.inCallsNs;
    holds_->holds += g_hold.holds;
    Report(done_[1], true);
  }

  // In the parent: runs body(k, round) in kProcesses children and returns
  // the seconds from the start until every child finished its rows, or a
  // negative number when one failed.
  double Run(const std::function<int(int, Round&)>& body) {
    if (!ok_) return -1;
    std::vector<pid_t> pids;
    for (int k = 0; k < kProcesses; ++k) {
      const pid_t pid = fork();
      if (pid == 0) _exit(body(k, *this));
      if (pid > 0) pids.push_back(pid);
    }
    bool ok = pids.size() == kProcesses && Await(ready_[0], static_cast<int>(pids.size()));
    const uint64_t start = NowNs();
    ::close(go_[1]);
    go_[1] = -1;
    ok = Await(done_[0], static_cast<int>(pids.size())) && ok;
    const uint64_t end = NowNs();
    for (const pid_t pid : pids) {
      int status = 0;
      waitpid(pid, &status, 0);
      ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return ok ? static_cast<double>(end - start) / 1e9 : -1;
  }

  const SharedHolds& holds() const { return *holds_; }

 private:
  static void Report(int fd, bool ok) {
    const char byte = ok ? 'y' : 'n';
    while (write(fd, &byte, 1) < 0 && errno == EINTR) {
    }
  }
  // Reads one byte from each of n children (a minute at most each): true
  // when every one said yes.
  static bool Await(int fd, int n) {
    bool ok = true;
    for (int got = 0; got < n; ++got) {
      pollfd wait{fd, POLLIN, 0};
      char byte = 0;
      if (poll(&wait, 1, 60'000) != 1 || read(fd, &byte, 1) != 1) return false;
      ok = ok && byte == 'y';
    }
    return ok;
  }

  int ready_[2] = {-1, -1};
  int go_[2] = {-1, -1};
  int done_[2] = {-1, -1};
  SharedHolds* holds_ = nullptr;
  bool ok_ = false;
};

// Per measurement, the round times (seconds) and hold figures (ns per
// append) of every set, in the order of the sets.
struct Figures {
  std::vector<double> seconds;
  std::vector<double> heldNs;
  std::vector<double> inCallsNs;
};

// One round: prepare makes the file in a fresh directory, body is each
// child's work. False when something failed.
bool RunRound(Figures& figures, const std::function<bool(const std::string&)>& prepare,
              const std::function<int(const std::string&, int, Round&)>& body) {
  ScratchDir dir;
  if (!prepare(dir.path())) return false;
  Round round;
  const double seconds = round.Run([&](int k, Round& r) { return body(dir.path(), k, r); });
  if (seconds < 0) return false;
  figures.seconds.push_back(seconds);
  const double holds = static_cast<double>(round.holds().holds.load());
  if (holds != 0) {
    figures.heldNs.push_back(static_cast<double>(round.holds().heldNs.load()) / holds);
    figures.inCallsNs.push_back(static_cast<double>(round.holds().inCallsNs.load()) / holds);
  }
  return true;
}

// ---- zvTsWrite ----

bool CreateTsFile(const std::string& dir) {
  const std::string path = dir + "/rows.log";
  TsGlobalCfg options{};
  options.fixedWordB = 1;
  options.entiretyMode = 3;
  options.fixedSize = 10240;
  SchemaList none{};
  uint32_t error = 0;
  TsHandle* handle = zvTsOpen(path.c_str(), &none, &options, &error);
  return handle != nullptr && zvTsClose(&handle, &error) == 0;
}

// One writer process: its transaction cache, the file, a table, then (the
// timed part) its rows.
int WriteRows(const std::string& dir, int writer, Round& round, bool timeHolds) {
  std::optional<zv::platform::ScopedFileCalls> timing;
  if (timeHolds) timing.emplace(TimingCalls());
  TsConfig config{};
  std::snprintf(config.comDbPath, sizeof config.comDbPath, "%s", dir.c_str());
  config.fixedWordB = 1;
  config.entiretyMode = 3;
  config.fixedSize = 10240;
  TsGlobalCfg options{};
  uint32_t error = 0;
  TsHandle* handle = nullptr;
  TableHandle* table = nullptr;
  TableOptions tableOptions{};
  tableOptions.rowEventFlags = 0x01;  // no optional fields: the row follows the id number
  tableOptions.tablePath = "rows.dat";
  tableOptions.classId = 1;
  uint32_t at = 0;
  const std::string path = dir + "/rows.log";
  const bool prepared = zvAllocTransCacheEx(&config) == 0 && zvTsGetGlobalCfg(&options) == 0 &&
                        (handle = zvTsOpenExisting(path.c_str(), &options, &error)) != nullptr &&
                        zvTsOpenTable(handle, &tableOptions, &table) == 0 &&
                        zvTsGetItemSize(table, 2, 1, nullptr, kRowBytes, &at) == kRecordBytes;
  if (!round.Start(prepared)) return 1;
  std::vector<uint8_t> buffer(kRecordBytes);
  for (int i = 0; i < kRowsEach; ++i) {
    Item item{};
    if (zvTsSetItem(table, 2, 1, nullptr, 0, 0, kRowBytes, buffer.data(), kRecordBytes, &item) != 0) return 2;
    Fill(buffer.data() + at, writer, i);
    if (zvTsWrite(table, &item) != 0) return 3;
  }
  round.Finish();
  zvTsCloseTable(&table);
  if (zvTsClose(&handle, &error) != 0) return 4;
  return zvFreeTransCache() == 0 ? 0 : 5;
}

bool ZvTsWriteRound(Figures& figures, bool timeHolds) {
  return RunRound(figures, CreateTsFile,
                  [&](const std::string& dir, int k, Round& round) { return WriteRows(dir, k, round, timeHolds); });
}

// ---- The locked append by hand ----

bool CreateRawFile(const std::string& dir) {
  const int fd = ::open((dir + "/rows.raw").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  return fd >= 0 && ::close(fd) == 0;
}

// The bare protocol: the record built in place (head, prefix, row,
// trailer), then lock, end of file, write, unlock. With checkLast, also
// what the dead-writer check needs when the end moved since this process's
// own last append: the last record read whole (head and trailer) and its
// trailer compared with its head.
int AppendRows(const std::string& dir, int writer, Round& round, bool checkLast, const FileSystemCalls& calls) {
  const int fd = ::open((dir + "/rows.raw").c_str(), O_RDWR | O_CLOEXEC);
  if (!round.Start(fd >= 0)) return 1;
  uint8_t record[kRecordBytes] = {};
  const uint32_t payload = kRecordBytes - 12;
  std::memcpy(record, &payload, 4);
  record[4] = 3;  // trailer and id number
  record[5] = 1;
  record[6] = 3;  // field count
  record[7] = 0x01;
  std::memcpy(record + kRecordBytes - 6, record, 6);
  off_t seenEnd = -1;
  for (int i = 0; i < kRowsEach; ++i) {
    Fill(record + 16, writer, i);
    struct flock range{};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    if (calls.lock(fd, F_OFD_SETLKW, &range) != 0) return 2;
    const off_t end = calls.lseek(fd, 0, SEEK_END);
    if (end < 0) return 3;
    if (checkLast && end != seenEnd && end >= static_cast<off_t>(kRecordBytes)) {
      uint8_t last[kRecordBytes];
      if (calls.pread(fd, last, sizeof last, end - kRecordBytes) != static_cast<ssize_t>(sizeof last) ||
          std::memcmp(last, last + kRecordBytes - 6, 6) != 0) {
        return 4;
      }
    }
    const uint64_t id = static_cast<uint64_t>(end);  // stands in for the drawn id number
    std::memcpy(record + 8, &id, 8);
    if (calls.pwrite(fd, record, kRecordBytes, end) != static_cast<ssize_t>(kRecordBytes)) return 5;
    seenEnd = end + kRecordBytes;
    range.l_type = F_UNLCK;
    if (calls.lock(fd, F_OFD_SETLK, &range) != 0) return 6;
  }
  round.Finish();
  ::close(fd);
  return 0;
}

bool AppendRound(Figures& figures, bool checkLast, const FileSystemCalls& calls) {
  return RunRound(figures, CreateRawFile, [&](const std::string& dir, int k, Round& round) {
    return AppendRows(dir, k, round, checkLast, calls);
  });
}

// ---- Sets of rounds and their ratios ----

// The measurements of a set: the three whose rates are compared, then the
// two whose lock holds are timed.
enum Measurement { kZvTsWrite, kBare, kChecking, kZvTsWriteHolds, kCheckingHolds, kMeasurements };

bool RunMeasurement(Measurement m, Figures& figures) {
  switch (m) {
    case kZvTsWrite: return ZvTsWriteRound(figures, false);
    case kBare: return AppendRound(figures, false, zv::platform::SystemFileCalls());
    case kChecking: return AppendRound(figures, true, zv::platform::SystemFileCalls());
    case kZvTsWriteHolds: return ZvTsWriteRound(figures, true);
    case kCheckingHolds: return AppendRound(figures, true, TimingCalls());
    case kMeasurements: break;
  }
  return false;
}

int SetCount() {
  const char* text = std::getenv("ZV_WRITE_RATE_SETS");
  const int n = text != nullptr ? std::atoi(text) : 0;
  return n > 0 ? n : kDefaultSets;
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

// The median of peer[i] / ours[i] over the sets, with its range.
std::string RateRatio(const std::vector<double>& peer, const std::vector<double>& ours) {
  std::vector<double> ratios;
  for (size_t i = 0; i < std::min(peer.size(), ours.size()); ++i) ratios.push_back(peer[i] / ours[i]);
  if (ratios.empty()) return "-";
  const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
  return Line("%.2fx (sets %.2f-%.2f)", Median(ratios), *low, *high);
}

void NoteHolds(const char* what, const Figures& f) {
  if (f.heldNs.empty()) return;
  const double held = Median(f.heldNs);
  const double calls = Median(f.inCallsNs);
  zv::bench::AddNote(
      Line("  %s %5.0f ns, of it system calls %5.0f ns, the rest %5.0f ns", what, held, calls, held - calls));
}

void NoteFigures(const Figures (&f)[kMeasurements]) {
  const std::vector<double>& ours = f[kZvTsWrite].seconds;
  std::vector<double> ratios;
  for (size_t i = 0; i < std::min(ours.size(), f[kBare].seconds.size()); ++i) {
    ratios.push_back(f[kBare].seconds[i] / ours[i]);
  }
  const bool met = !ratios.empty() && Median(ratios) >= 0.9;
  zv::bench::AddNote(Line("8 processes x 10,000 rows, rates as ratios, medians of %zu sets (each set one round of "
                          "each measurement, in turn):",
                          ours.size()));
  zv::bench::AddNote("  zvTsWrite / locked append by hand:               " + RateRatio(f[kBare].seconds, ours) +
                     "  target >= 0.90x " + (met ? "met" : "MISSED"));
  zv::bench::AddNote("  limit: locked append with the check / by hand:   " +
                     RateRatio(f[kBare].seconds, f[kChecking].seconds));
  zv::bench::AddNote("  zvTsWrite / locked append with the check:        " + RateRatio(f[kChecking].seconds, ours));
  zv::bench::AddNote(Line("  round times (medians): zvTsWrite %.0f ms, by hand %.0f ms, with the check %.0f ms",
                          Median(ours) * 1e3, Median(f[kBare].seconds) * 1e3, Median(f[kChecking].seconds) * 1e3));
  zv::bench::AddNote("time under the exclusive lock per append (medians; clocks read around every system call):");
  NoteHolds("zvTsWrite:                     ", f[kZvTsWriteHolds]);
  NoteHolds("locked append with the check:  ", f[kCheckingHolds]);
}

// Each iteration is one set: a round of every measurement, the first one
// moving on by one from set to set, so that no measurement always follows
// the same other one. The machine's load changes slowly beside a set, and
// the ratios are taken within each set.
void BM_WriteRateSets(benchmark::State& state) {
  Figures figures[kMeasurements];
  int set = 0;
  for (auto _ : state) {
    double seconds = 0;
    for (int i = 0; i < kMeasurements; ++i) {
      const auto m = static_cast<Measurement>((set + i) % kMeasurements);
      if (!RunMeasurement(m, figures[m])) {
        state.SkipWithError("a round failed");
        return;
      }
      seconds += figures[m].seconds.back();
    }
    state.SetIterationTime(seconds);
    ++set;
  }
  state.SetItemsProcessed(state.iterations() * kMeasurements * kProcesses * kRowsEach);
  NoteFigures(figures);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("BM_WriteRateSets", BM_WriteRateSets)
      ->Iterations(SetCount())
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  return zv::bench::RunWithRatios(argc, argv, {});
}
