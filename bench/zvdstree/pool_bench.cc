// MemAlloc and MemFree of 256-byte blocks beside malloc and free. Each
// iteration takes (or gives back) a batch of blocks; only that half is timed.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>

#include "zvdstree.h"

namespace {

// One iteration covers 1000 blocks, so a reported 5000 ns means 5 ns per block. The batch also
// spreads the cost of pausing and resuming the timer, and the ratios hold because both sides use
// the same size.
constexpr size_t kBatch = 1000;
constexpr uint32_t kBlock = 256;

// Ties the pool's lifetime to one benchmark function call, so no pool state carries over between
// runs.
class Pool {
 public:
  Pool() { MemCreate(&pool_, 1 << 20); }
  ~Pool() { MemDestroy(pool_); }
  MemPool* get() { return &pool_; }

 private:
  MemPool pool_{};
};

void BM_MemAlloc(benchmark::State& state) {
  Pool pool;
  std::array<void*, kBatch> blocks;
  for (auto _ : state) {
    for (void*& block : blocks) block = MemAlloc(pool.get(), kBlock);
    benchmark::DoNotOptimize(blocks.data());
    state.PauseTiming();
    // Returning the batch while the clock is stopped keeps at most 1000 blocks outstanding,
    // however many iterations run.
    for (void* block : blocks) MemFree(pool.get(), block, kBlock);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
}

void BM_MemFree(benchmark::State& state) {
  Pool pool;
  std::array<void*, kBatch> blocks;
  for (auto _ : state) {
    state.PauseTiming();
    // Refills the array off the clock, since the timed loop below hands back every block in it.
    for (void*& block : blocks) block = MemAlloc(pool.get(), kBlock);
    state.ResumeTiming();
    for (void* block : blocks) MemFree(pool.get(), block, kBlock);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
}

void BM_Malloc(benchmark::State& state) {
  std::array<void*, kBatch> blocks;
  for (auto _ : state) {
    for (void*& block : blocks) block = std::malloc(kBlock);
    // Makes the pointers observable, so the compiler cannot drop the malloc and free pairs as
    // unused.
    benchmark::DoNotOptimize(blocks.data());
    state.PauseTiming();
    for (void* block : blocks) std::free(block);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
}

void BM_Free(benchmark::State& state) {
  std::array<void*, kBatch> blocks;
  for (auto _ : state) {
    state.PauseTiming();
    for (void*& block : blocks) block = std::malloc(kBlock);
    benchmark::DoNotOptimize(blocks.data());
    state.ResumeTiming();
    for (void* block : blocks) std::free(block);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
}

BENCHMARK(BM_MemAlloc);
BENCHMARK(BM_Malloc);
BENCHMARK(BM_MemFree);
BENCHMARK(BM_Free);

}  // namespace
