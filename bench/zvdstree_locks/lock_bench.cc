// GetLock/ReleaseLock beside std::shared_mutex, in one run: one thread taking
// the lock shared or exclusive with nobody else around; 8 threads of which
// 95% of the acquisitions are shared, with the longest time a writer waited;
// and 8 threads taking it shared only.
//
// Beside the contended runs stands glibc's reader/writer lock set to prefer
// writers: std::shared_mutex (glibc's lock as it comes) lets new readers in
// while a writer waits, which our lock must not do (a waiting writer holds
// them back), so that lock is the limit this rule sets. Every measurement is
// repeated, the repetitions of all of them interleaved in random order, and
// the medians compared.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "ratios.h"
#include "zvdstree.h"

namespace {

constexpr uint8_t kShared = 1;
constexpr uint8_t kExclusive = 2;
constexpr int kRepetitions = 9;
constexpr int kContendedThreads = 8;
constexpr benchmark::IterationCount kContendedIterations = 400000;  // per thread

// One lock for every run, made on first use (before any timing starts).
struct OurLock {
  MemPool pool{};
  RWLock* lock = nullptr;
  OurLock() {
    MemCreate(&pool, 1 << 16);
    lock = InitLock(&pool, nullptr, 0);
  }
  ~OurLock() {
    DestroyLock(&pool, lock);
    MemDestroy(pool);
  }
};

OurLock& Ours() {
  static OurLock lock;
  return lock;
}

std::shared_mutex& Peer() {
  static std::shared_mutex mutex;
  return mutex;
}

// glibc's lock preferring writers: a waiting writer holds new readers back.
pthread_rwlock_t& WriterFirst() {
  static pthread_rwlock_t lock = [] {
    pthread_rwlockattr_t attributes;
    pthread_rwlockattr_init(&attributes);
    pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_t made;
    pthread_rwlock_init(&made, &attributes);
    pthread_rwlockattr_destroy(&attributes);
    return made;
  }();
  return lock;
}

// Work done inside each hold: a read of the guarded value, or an increment.
int64_t guarded_value = 0;

// The three locks with one face.
struct OurAccess {
  RWLock* lock = Ours().lock;
  void Shared() { GetLock(lock, kShared, 0); }
  void Exclusive() { GetLock(lock, kExclusive, 0); }
  void ReleaseShared() { ReleaseLock(lock, 0, 0); }
  void ReleaseExclusive() { ReleaseLock(lock, 0, 0); }
};

struct PeerAccess {
  std::shared_mutex& mutex = Peer();
  void Shared() { mutex.lock_shared(); }
  void Exclusive() { mutex.lock(); }
  void ReleaseShared() { mutex.unlock_shared(); }
  void ReleaseExclusive() { mutex.unlock(); }
};

struct WriterFirstAccess {
  pthread_rwlock_t& lock = WriterFirst();
  void Shared() { pthread_rwlock_rdlock(&lock); }
  void Exclusive() { pthread_rwlock_wrlock(&lock); }
  void ReleaseShared() { pthread_rwlock_unlock(&lock); }
  void ReleaseExclusive() { pthread_rwlock_unlock(&lock); }
};

// The longest time one exclusive acquisition took, per run of a contended
// measurement (over all its threads).
class WriterWaits {
 public:
  // Thread 0, before the run's threads start together.
  void StartRun() {
    std::lock_guard hold(mutex_);
    runs_.emplace_back(0);
    current_.store(&runs_.back());
  }
  void Offer(int64_t ns) {
    std::atomic<int64_t>& longest = *current_.load();
    int64_t seen = longest.load();
    while (ns > seen && !longest.compare_exchange_weak(seen, ns)) {
    }
  }
  // After every run: the median of the runs' longest waits and the longest.
  std::string Summary() {
    std::lock_guard hold(mutex_);
    std::vector<int64_t> longest;
    for (const auto& run : runs_) longest.push_back(run.load());
    if (longest.empty()) return "not run";
    std::sort(longest.begin(), longest.end());
    char line[96];
    std::snprintf(line, sizeof line, "median %8.1f us, longest %8.1f us (%zu runs)",
                  static_cast<double>(longest[longest.size() / 2]) / 1e3, static_cast<double>(longest.back()) / 1e3,
                  longest.size());
    return line;
  }

 private:
  std::mutex mutex_;
  std::deque<std::atomic<int64_t>> runs_;
  std::atomic<std::atomic<int64_t>*> current_{nullptr};
};

WriterWaits our_waits;
WriterWaits peer_waits;
WriterWaits writer_first_waits;

template <class Access>
void Shared(benchmark::State& state) {
  Access access;
  for (auto _ : state) {
    access.Shared();
    benchmark::DoNotOptimize(guarded_value);
    access.ReleaseShared();
  }
}

template <class Access>
void Exclusive(benchmark::State& state) {
  Access access;
  for (auto _ : state) {
    access.Exclusive();
    benchmark::DoNotOptimize(++guarded_value);
    access.ReleaseExclusive();
  }
}

// The same sequence of modes for every lock: 19 shared in every 20. Each
// exclusive acquisition is timed (the clock is read around it for every
// lock alike).
template <class Access>
void Mixed95(benchmark::State& state, WriterWaits& waits) {
  using Clock = std::chrono::steady_clock;
  if (state.thread_index() == 0) waits.StartRun();
  Access access;
  std::minstd_rand random(static_cast<unsigned>(state.thread_index()) + 1);
  int64_t longest = 0;
  for (auto _ : state) {
    if (random() % 20 == 0) {
      const auto start = Clock::now();
      access.Exclusive();
      const int64_t waited = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
      if (waited > longest) {
        longest = waited;
        waits.Offer(waited);
      }
      benchmark::DoNotOptimize(++guarded_value);
      access.ReleaseExclusive();
    } else {
      access.Shared();
      benchmark::DoNotOptimize(guarded_value);
      access.ReleaseShared();
    }
  }
}

void BM_RWLockShared(benchmark::State& state) { Shared<OurAccess>(state); }
void BM_SharedMutexShared(benchmark::State& state) { Shared<PeerAccess>(state); }
void BM_RWLockExclusive(benchmark::State& state) { Exclusive<OurAccess>(state); }
void BM_SharedMutexExclusive(benchmark::State& state) { Exclusive<PeerAccess>(state); }
void BM_RWLockMixed95(benchmark::State& state) { Mixed95<OurAccess>(state, our_waits); }
void BM_SharedMutexMixed95(benchmark::State& state) { Mixed95<PeerAccess>(state, peer_waits); }
void BM_WriterFirstMixed95(benchmark::State& state) { Mixed95<WriterFirstAccess>(state, writer_first_waits); }
void BM_RWLockAllShared(benchmark::State& state) { Shared<OurAccess>(state); }
void BM_SharedMutexAllShared(benchmark::State& state) { Shared<PeerAccess>(state); }

void Uncontended(benchmark::internal::Benchmark* b) { b->Repetitions(kRepetitions)->ReportAggregatesOnly(true); }
// Fixed iterations: no estimating runs, so that every run's longest writer
// wait is a measured one.
void Contended(benchmark::internal::Benchmark* b) {
  b->Threads(kContendedThreads)
      ->Iterations(kContendedIterations)
      ->Repetitions(kRepetitions)
      ->UseRealTime()
      ->ReportAggregatesOnly(true);
}

BENCHMARK(BM_RWLockShared)->Apply(Uncontended);
BENCHMARK(BM_SharedMutexShared)->Apply(Uncontended);
BENCHMARK(BM_RWLockExclusive)->Apply(Uncontended);
BENCHMARK(BM_SharedMutexExclusive)->Apply(Uncontended);
BENCHMARK(BM_RWLockMixed95)->Apply(Contended);
BENCHMARK(BM_SharedMutexMixed95)->Apply(Contended);
BENCHMARK(BM_WriterFirstMixed95)->Apply(Contended);
BENCHMARK(BM_RWLockAllShared)->Apply(Contended);
BENCHMARK(BM_SharedMutexAllShared)->Apply(Contended);

std::string ContendedName(const char* name) {
  return std::string(name) + "/iterations:" + std::to_string(kContendedIterations) +
         "/repeats:" + std::to_string(kRepetitions) + "/real_time/threads:" + std::to_string(kContendedThreads);
}

std::string UncontendedName(const char* name) { return std::string(name) + "/repeats:" + std::to_string(kRepetitions); }

}  // namespace

int main(int argc, char** argv) {
  // glibc takes cheaper, non-atomic paths for mutexes while a process has only
  // one thread; a lock is only ever needed once there are more, so measure
  // every lock in a process that has had a second thread.
  std::thread([] {}).join();
  // The repetitions of all measurements interleaved, so that a change in the
  // machine's load falls on every lock alike (unless asked otherwise).
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int count = static_cast<int>(args.size());

  zv::bench::AddNote(
      "uncontended: an acquisition and its release cost 2 atomic read-modify-writes, as for std::shared_mutex; a "
      "reader's are on the cache line of its processor, a writer reads the 16 processors' lines");
  const int result = zv::bench::RunWithRatios(
      count, args.data(),
      {{"uncontended shared lock+release", UncontendedName("BM_RWLockShared"), UncontendedName("BM_SharedMutexShared"), 1.1},
       {"uncontended exclusive lock+release", UncontendedName("BM_RWLockExclusive"),
        UncontendedName("BM_SharedMutexExclusive"), 1.1},
       {"8 threads, 95% shared", ContendedName("BM_RWLockMixed95"), ContendedName("BM_SharedMutexMixed95"), 1.0},
       {"  limit: writers first (glibc's lock so set)", ContendedName("BM_WriterFirstMixed95"),
        ContendedName("BM_SharedMutexMixed95"), 0},
       {"  ours against writers first", ContendedName("BM_RWLockMixed95"), ContendedName("BM_WriterFirstMixed95"), 0},
       {"8 threads, all shared", ContendedName("BM_RWLockAllShared"), ContendedName("BM_SharedMutexAllShared"), 0}});
  std::printf("longest wait of one writer per run, 8 threads, 95%% shared:\n");
  std::printf("  RWLock             %s\n", our_waits.Summary().c_str());
  std::printf("  std::shared_mutex  %s\n", peer_waits.Summary().c_str());
  std::printf("  writers first      %s\n", writer_first_waits.Summary().c_str());
  return result;
}
