// zBtree beside std::map<std::string, ...> guarded by std::shared_mutex on the
// same million random keys: insertion, look-up, and eight threads doing 95%
// look-ups and 5% updates, with the longest time a writer waited.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>

#include "bench_keys.h"
#include "ratios.h"
#include "zvzbtree.h"

namespace {

using zv::bench::Keys;

// Each iteration of the read benchmarks walks this many entries from the front of lookup_order
// without a bounds check, so that list must hold at least a quarter of the key count.
constexpr size_t kLookups = zv::bench::kBenchKeyCount / 4;
constexpr int kMixedThreads = 8;
constexpr int64_t kMixedOpsPerThread = 100000;

// The tree's calls take a non-const char*. The pointer leads into the key's own buffer, so a
// callee that wrote through it would alter the key set both structures share.
char* Mutable(const std::string& key) { return const_cast<char*>(key.c_str()); }

// The peer: the standard ordered map behind a standard reader/writer lock.
class LockedMap {
 public:
  // A duplicate key keeps its old value and yields false, since emplace does not overwrite.
  bool Insert(const std::string& key, uint64_t value) {
    std::unique_lock lock(mutex_);
    return map_.emplace(key, value).second;
  }
  // Readers share the lock with one another. On a miss *value is left untouched.
  bool Read(const std::string& key, uint64_t* value) const {
    std::shared_lock lock(mutex_);
    auto it = map_.find(key);
    if (it == map_.end()) return false;
    *value = it->second;
    return true;
  }
  // Takes the lock exclusively even for the search, and never adds a missing key.
  bool Update(const std::string& key, uint64_t value) {
    std::unique_lock lock(mutex_);
    auto it = map_.find(key);
    if (it == map_.end()) return false;
    it->second = value;
    return true;
  }

 private:
  // Mutable so that the const Read can lock it.
  mutable std::shared_mutex mutex_;
  std::map<std::string, uint64_t> map_;
};

// Values count up from 1 in insertion order and are passed as raw bytes, so the tree must have
// been built with a value size of sizeof(uint64_t).
void FillZbtree(zBtree& tree) {
  uint64_t value = 0;
  for (const std::string& key : Keys().insert_order) {
    ++value;
    tree.Insert(Mutable(key), reinterpret_cast<char*>(&value));
  }
}

// Numbers the keys as FillZbtree does: the first gets 1, the second 2.
void FillLockedMap(LockedMap& map) {
  uint64_t value = 0;
  for (const std::string& key : Keys().insert_order) map.Insert(key, ++value);
}

// Filled once and shared by the look-up and the mixed runs.
zBtree& FilledZbtree() {
  // A local static is initialised once even when the mixed run's threads arrive together; the
  // others wait until the fill is complete. The tree is never deleted, so no teardown runs at
  // exit.
  static zBtree* tree = [] {
    auto* made = new zBtree(sizeof(uint64_t));
    FillZbtree(*made);
    return made;
  }();
  return *tree;
}

LockedMap& FilledLockedMap() {
  static LockedMap* map = [] {
    auto* made = new LockedMap;
    FillLockedMap(*made);
    return made;
  }();
  return *map;
}

void BM_ZbtreeInsert(benchmark::State& state) {
  // Called ahead of the loop so that any work done on first use of the keys is not timed.
  Keys();
  for (auto _ : state) {
    auto tree = std::make_unique<zBtree>(sizeof(uint64_t));
    FillZbtree(*tree);
    // Destroying the full tree is kept out of the insertion time; constructing the empty one is
    // included.
    state.PauseTiming();
    tree.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * Keys().insert_order.size()));
}

void BM_LockedMapInsert(benchmark::State& state) {
  Keys();
  for (auto _ : state) {
    auto map = std::make_unique<LockedMap>();
    FillLockedMap(*map);
    state.PauseTiming();
    map.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * Keys().insert_order.size()));
}

void BM_ZbtreeRead(benchmark::State& state) {
  zBtree& tree = FilledZbtree();
  uint64_t value = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < kLookups; ++i) {
      tree.Read(Mutable(*Keys().lookup_order[i]), reinterpret_cast<char*>(&value));
      // Keeps the compiler from discarding the result as unused.
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kLookups));
}

void BM_LockedMapRead(benchmark::State& state) {
  const LockedMap& map = FilledLockedMap();
  uint64_t value = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < kLookups; ++i) {
      map.Read(*Keys().lookup_order[i], &value);
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kLookups));
}

// Longest update seen in a mixed run, in nanoseconds: the writer's wait for
// the lock dominates it.
std::atomic<int64_t> zbtree_longest_write{0};
std::atomic<int64_t> map_longest_write{0};

void NoteLongest(std::atomic<int64_t>& longest, int64_t nanoseconds) {
  int64_t seen = longest.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop ends once another thread has stored a larger
  // figure. With 500 stored and threads bringing 700 and 900, if 900 lands first, the 700 thread
  // sees 900 and stops.
  while (nanoseconds > seen && !longest.compare_exchange_weak(seen, nanoseconds, std::memory_order_relaxed)) {
  }
}

std::string Milliseconds(int64_t nanoseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(nanoseconds) / 1e6);
  return text;
}

// One operation per iteration: 95 in 100 look up a random key, the others
// update one.
template <class Read, class Write>
void Mixed(benchmark::State& state, Read read, Write write, std::atomic<int64_t>& longest, const char* name) {
  // Seeding by thread index gives each thread its own repeatable sequence, the same one for both
  // structures.
  std::mt19937_64 random(static_cast<uint64_t>(state.thread_index()) + 1);
  const auto& order = Keys().lookup_order;
  for (auto _ : state) {
    const std::string& key = *order[random() % order.size()];
    // Remainders 0 to 94 read, 95 to 99 update.
    if (random() % 100 < 95) {
      read(key);
    } else {
      // The clock starts after the key is chosen, so the figure covers the whole update call: lock
      // wait, search and store.
      const auto start = std::chrono::steady_clock::now();
      write(key);
      NoteLongest(longest,
                  std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                      .count());
    }
  }
  // Every thread has left the loop here (the run ends on a barrier).
  if (state.thread_index() == 0) {
    // One thread reports for the group, so the note appears once per run.
    zv::bench::AddNote(std::string("longest writer wait, 8 threads at 95% reads, ") + name + ": " +
                       Milliseconds(longest.load()));
  }
}

void BM_ZbtreeMixed(benchmark::State& state) {
  // No lock is taken around the shared tree here; concurrent calls rely on its own
  // synchronisation.
  zBtree& shared = FilledZbtree();
  Mixed(
      state,
      [&](const std::string& key) {
        uint64_t value = 0;
        shared.Read(Mutable(key), reinterpret_cast<char*>(&value));
        benchmark::DoNotOptimize(value);
      },
      [&](const std::string& key) {
        // Updates change values but not the set of keys, so later look-ups search the same keys.
        uint64_t value = key.size();
        shared.Update(Mutable(key), reinterpret_cast<char*>(&value));
      },
      zbtree_longest_write, "zBtree");
}

void BM_LockedMapMixed(benchmark::State& state) {
  LockedMap& shared = FilledLockedMap();
  Mixed(
      state,
      [&](const std::string& key) {
        uint64_t value = 0;
        shared.Read(key, &value);
        benchmark::DoNotOptimize(value);
      },
      [&](const std::string& key) { shared.Update(key, key.size()); }, map_longest_write, "locked std::map");
}

BENCHMARK(BM_ZbtreeInsert)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LockedMapInsert)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ZbtreeRead)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_LockedMapRead)->Unit(benchmark::kMillisecond)->Iterations(2);
// The iteration count applies to each thread. Wall-clock time is used because CPU time would miss
// the time threads spend blocked on a lock.
BENCHMARK(BM_ZbtreeMixed)->Iterations(kMixedOpsPerThread)->Threads(kMixedThreads)->UseRealTime();
BENCHMARK(BM_LockedMapMixed)->Iterations(kMixedOpsPerThread)->Threads(kMixedThreads)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Must match the suffix the library builds from the registration, here
  // "/iterations:100000/real_time/threads:8", or the ratio cannot find its runs.
  const std::string mixed = "/iterations:" + std::to_string(kMixedOpsPerThread) + "/real_time/threads:" +
                            std::to_string(kMixedThreads);
  zv::bench::RatioTarget targets[] = {
      {"zBtree Read / locked std::map find", "BM_ZbtreeRead/iterations:2", "BM_LockedMapRead/iterations:2", 1.0},
      {"zBtree Insert / locked std::map emplace", "BM_ZbtreeInsert/iterations:1", "BM_LockedMapInsert/iterations:1",
       1.0},
      {"zBtree / locked std::map, 8 threads, 95% reads", "BM_ZbtreeMixed" + mixed, "BM_LockedMapMixed" + mixed, 0},
  };
  return zv::bench::RunWithRatios(argc, argv, {std::begin(targets), std::end(targets)});
}
