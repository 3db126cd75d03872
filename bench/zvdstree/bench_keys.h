// The key set of the tree benchmarks: 1,000,000 distinct random keys of 8 to
// 64 bytes (bytes 0x01..0xFF, so high bytes are included), made once per
// program from a fixed seed, and the same keys in a shuffled order for the
// look-ups.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

namespace zv::bench {

inline constexpr size_t kBenchKeyCount = 1000000;

struct BenchKeys {
  std::vector<std::string> insert_order;
  std::vector<const std::string*> lookup_order;
};

inline const BenchKeys& Keys() {
  static const BenchKeys keys = [] {
    BenchKeys made;
    std::mt19937_64 random(20240611);
    std::uniform_int_distribution<size_t> length(8, 64);
    std::uniform_int_distribution<int> byte(1, 255);
    std::unordered_set<std::string> seen;
    seen.reserve(kBenchKeyCount * 2);
    made.insert_order.reserve(kBenchKeyCount);
    while (made.insert_order.size() < kBenchKeyCount) {
      std::string key(length(random), '\0');
      for (char& c : key) c = static_cast<char>(byte(random));
      if (seen.insert(key).second) made.insert_order.push_back(std::move(key));
    }
    for (const std::string& key : made.insert_order) made.lookup_order.push_back(&key);
    std::shuffle(made.lookup_order.begin(), made.lookup_order.end(), random);
    return made;
  }();
  return keys;
}

}  // namespace zv::bench
