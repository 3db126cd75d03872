// SearchTree and InsertTree beside std::map<std::string, ...> and
// absl::btree_map on the same million keys. An insertion run builds the whole
// million-key structure; a search run looks up a shuffled quarter of the keys
// in it (enough for stable figures while the program stays short).
#include <absl/container/btree_map.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "bench_keys.h"
#include "zvdstree.h"

namespace {

using zv::bench::Keys;

constexpr size_t kLookups = zv::bench::kBenchKeyCount / 4;

// A pool and a tree holding every benchmark key with an 8-byte value.
template <bool kWithLock>
class FilledTree {
 public:
  FilledTree() {
    MemCreate(&pool_, 1 << 20);
    tree_ = CreateTree(&pool_, 0, sizeof(uint64_t), 0, kWithLock ? 1 : 0);
  }
  ~FilledTree() {
    DestroyTree(tree_);
    MemDestroy(pool_);
  }
  FilledTree(const FilledTree&) = delete;
  FilledTree& operator=(const FilledTree&) = delete;
  BTree* tree() { return tree_; }

  void Fill() {
    uint64_t value = 0;
    for (const std::string& key : Keys().insert_order) {
      ++value;
      InsertTree(tree_, key.c_str(), &value);
    }
  }

 private:
  MemPool pool_{};
  BTree* tree_ = nullptr;
};

template <class Map>
class FilledMap : public Map {
 public:
  void Fill() {
    uint64_t value = 0;
    for (const std::string& key : Keys().insert_order) this->emplace(key, ++value);
  }
};

using UnlockedTree = FilledTree<false>;
using LockedTree = FilledTree<true>;
using StdMap = FilledMap<std::map<std::string, uint64_t>>;
using AbslMap = FilledMap<absl::btree_map<std::string, uint64_t>>;

// The structure the insertion run built, kept for the search run, so that
// each million-key structure is built once per program.
template <class Structure>
std::unique_ptr<Structure>& Kept() {
  static std::unique_ptr<Structure> kept;
  return kept;
}

template <class Structure>
Structure& KeptOrFilled() {
  if (!Kept<Structure>()) {
    Kept<Structure>() = std::make_unique<Structure>();
    Kept<Structure>()->Fill();
  }
  return *Kept<Structure>();
}

template <class Structure>
void BM_Insert(benchmark::State& state) {
  Keys();
  for (auto _ : state) {
    auto built = std::make_unique<Structure>();
    built->Fill();
    state.PauseTiming();
    Kept<Structure>() = std::move(built);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * Keys().insert_order.size()));
}

template <class Tree>
void BM_SearchTree(benchmark::State& state) {
  BTree* tree = KeptOrFilled<Tree>().tree();
  uint64_t value = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < kLookups; ++i) {
      SearchTree(tree, Keys().lookup_order[i]->c_str(), &value);
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kLookups));
}

template <class Map>
void BM_SearchMap(benchmark::State& state) {
  const Map& map = KeptOrFilled<Map>();
  uint64_t value = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < kLookups; ++i) {
      auto it = map.find(*Keys().lookup_order[i]);
      if (it != map.end()) value = it->second;
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kLookups));
}

BENCHMARK(BM_Insert<UnlockedTree>)->Name("BM_InsertTree")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Insert<StdMap>)->Name("BM_InsertStdMap")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Insert<AbslMap>)->Name("BM_InsertAbslBtree")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SearchTree<UnlockedTree>)->Name("BM_SearchTree")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SearchTree<LockedTree>)->Name("BM_SearchTreeLocked")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SearchMap<StdMap>)->Name("BM_SearchStdMap")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SearchMap<AbslMap>)->Name("BM_SearchAbslBtree")->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
