// GetLock/ReleaseLock beside std::shared_mutex: one thread taking the lock
// shared or exclusive with nobody else around, and 8 threads of which 95% of
// the acquisitions are shared.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <shared_mutex>
#include <thread>

#include "ratios.h"
#include "zvdstree.h"

namespace {

constexpr uint8_t kShared = 1;
constexpr uint8_t kExclusive = 2;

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

// Work done inside each hold: a read of the guarded value, or an increment.
int64_t guarded_value = 0;

void BM_RWLockShared(benchmark::State& state) {
  RWLock* lock = Ours().lock;
  for (auto _ : state) {
    GetLock(lock, kShared, 0);
    benchmark::DoNotOptimize(guarded_value);
    ReleaseLock(lock, kShared, 0);
  }
}

void BM_SharedMutexShared(benchmark::State& state) {
  std::shared_mutex& mutex = Peer();
  for (auto _ : state) {
    mutex.lock_shared();
    benchmark::DoNotOptimize(guarded_value);
    mutex.unlock_shared();
  }
}

void BM_RWLockExclusive(benchmark::State& state) {
  RWLock* lock = Ours().lock;
  for (auto _ : state) {
    GetLock(lock, kExclusive, 0);
    benchmark::DoNotOptimize(++guarded_value);
    ReleaseLock(lock, kExclusive, 0);
  }
}

void BM_SharedMutexExclusive(benchmark::State& state) {
  std::shared_mutex& mutex = Peer();
  for (auto _ : state) {
    mutex.lock();
    benchmark::DoNotOptimize(++guarded_value);
    mutex.unlock();
  }
}

// The same sequence of modes for both locks: 19 shared in every 20.
bool IsWrite(std::minstd_rand& random) { return random() % 20 == 0; }

void BM_RWLockMixed95(benchmark::State& state) {
  RWLock* lock = Ours().lock;
  std::minstd_rand random(static_cast<unsigned>(state.thread_index()) + 1);
  for (auto _ : state) {
    if (IsWrite(random)) {
      GetLock(lock, kExclusive, 0);
      benchmark::DoNotOptimize(++guarded_value);
    } else {
      GetLock(lock, kShared, 0);
      benchmark::DoNotOptimize(guarded_value);
    }
    ReleaseLock(lock, 0, 0);
  }
}

void BM_SharedMutexMixed95(benchmark::State& state) {
  std::shared_mutex& mutex = Peer();
  std::minstd_rand random(static_cast<unsigned>(state.thread_index()) + 1);
  for (auto _ : state) {
    if (IsWrite(random)) {
      mutex.lock();
      benchmark::DoNotOptimize(++guarded_value);
      mutex.unlock();
    } else {
      mutex.lock_shared();
      benchmark::DoNotOptimize(guarded_value);
      mutex.unlock_shared();
    }
  }
}

BENCHMARK(BM_RWLockShared);
BENCHMARK(BM_SharedMutexShared);
BENCHMARK(BM_RWLockExclusive);
BENCHMARK(BM_SharedMutexExclusive);
BENCHMARK(BM_RWLockMixed95)->Threads(8)->UseRealTime();
BENCHMARK(BM_SharedMutexMixed95)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // glibc takes cheaper, non-atomic paths for mutexes while a process has only
  // one thread; a lock is only ever needed once there are more, so measure
  // both locks in a process that has had a second thread.
  std::thread([] {}).join();
  zv::bench::AddNote(
      "uncontended: an acquisition and its release cost 4 atomic read-modify-writes (the user count in and out, "
      "the state in and out) against 2 for std::shared_mutex");
  return zv::bench::RunWithRatios(
      argc, argv,
      {{"uncontended shared lock+release", "BM_RWLockShared", "BM_SharedMutexShared", 2.0},
       {"uncontended exclusive lock+release", "BM_RWLockExclusive", "BM_SharedMutexExclusive", 2.0},
       {"8 threads, 95% shared", "BM_RWLockMixed95/real_time/threads:8", "BM_SharedMutexMixed95/real_time/threads:8",
        0}});
}
