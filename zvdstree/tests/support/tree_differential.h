// A differential test of a text-keyed B-tree against std::map, shared by the
// tests of both trees (the zvdstree tree and zBtree).
//
// A random sequence of insertions, updates, deletions and searches runs on the
// tree and on a std::map model side by side; after every operation the results
// must agree and the tree's structure is checked in full. Small key alphabets
// make the keys collide, so nodes fill and empty over and over and every split,
// merge and borrow runs many times.
//
// The tree is reached through an adapter:
//   Outcome Insert(const std::string& key, const std::string& data);
//   Outcome Update(const std::string& key, const std::string& data);
//   Outcome Delete(const std::string& key);
//   bool Search(const std::string& key, std::string* data);
//   bool First(std::string* key, std::string* data);   Last(...) likewise
//   bool Next(const std::string& key, std::string* key_out, std::string* data);   Prev(...) likewise
//   void CheckStructure(const Model& model, bool changed);  // adds gtest failures
//   void ExtraChecks(const Model& model);                   // e.g. cursor walks
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "zv/platform/fault.h"

namespace zv::tree_testing {

using Model = std::map<std::string, std::string>;

// kRefused: the tree said no (key exists, key absent, or, for trees that
// cannot tell, memory ran out). kNoMemory: the tree reported exhaustion.
enum class Outcome { kDone, kRefused, kNoMemory };

// ---- Structure -------------------------------------------------------------

struct Shape {
  uint64_t nodes = 0;
  uint64_t entries = 0;
};

namespace detail {

template <class Node>
bool CheckSubtree(const Node* node, const Node* parent, uint32_t depth, uint32_t* leaf_depth,
                  std::vector<std::pair<std::string, std::string>>* entries, size_t data_size, Shape* shape,
                  std::ostringstream& why) {
  ++shape->nodes;
  if (node->parent != parent) {
    why << "node at depth " << depth << " has a wrong parent pointer";
    return false;
  }
  const uint32_t count = node->count;
  if (count > 19 || (parent != nullptr && count < 9)) {
    why << (parent == nullptr ? "root" : "node") << " at depth " << depth << " holds " << count << " keys";
    return false;
  }
  for (uint32_t i = count; i < 20; ++i) {
    if (node->keys[i] != nullptr || node->data[i] != nullptr) {
      why << "slot " << i + 1 << " beyond the count is not cleared at depth " << depth;
      return false;
    }
  }
  const bool leaf = node->children[0] == nullptr;
  for (uint32_t i = 0; i <= 20; ++i) {
    const bool expect_child = !leaf && i <= count;
    if ((node->children[i] != nullptr) != expect_child) {
      why << "child " << i << " of a node with " << count << " keys is " << (expect_child ? "missing" : "stray")
          << " at depth " << depth;
      return false;
    }
  }
  if (leaf) {
    if (*leaf_depth == 0) *leaf_depth = depth;
    if (depth != *leaf_depth) {
      why << "leaves at depths " << *leaf_depth << " and " << depth;
      return false;
    }
  }
  for (uint32_t i = 0; i <= count; ++i) {
    if (!leaf && !CheckSubtree(node->children[i], node, depth + 1, leaf_depth, entries, data_size, shape, why)) {
      return false;
    }
    if (i == count) break;
    if (node->keys[i] == nullptr || node->data[i] == nullptr) {
      why << "entry " << i + 1 << " has no key or data block at depth " << depth;
      return false;
    }
    entries->emplace_back(node->keys[i],
                          std::string(reinterpret_cast<const char*>(node->data[i]), data_size));
    ++shape->entries;
  }
  return true;
}

}  // namespace detail

// Checks every invariant of the tree under root against the model: equal leaf
// depth, 9..19 keys in every non-root node (at most 19 in the root), exact
// parent pointers, cleared unused slots, children exactly on inner nodes,
// strictly increasing keys, and keys and data equal to the model's.
template <class Node>
::testing::AssertionResult CheckTree(const Node* root, const Model& model, size_t data_size, Shape* shape) {
  *shape = {};
  std::ostringstream why;
  std::vector<std::pair<std::string, std::string>> entries;
  if (root != nullptr) {
    uint32_t leaf_depth = 0;
    if (!detail::CheckSubtree(root, static_cast<const Node*>(nullptr), 1, &leaf_depth, &entries, data_size, shape,
                              why)) {
      return ::testing::AssertionFailure() << why.str();
    }
  }
  for (size_t i = 1; i < entries.size(); ++i) {
    if (!(entries[i - 1].first < entries[i].first)) {
      return ::testing::AssertionFailure() << "keys out of order at entry " << i;
    }
  }
  if (entries.size() != model.size()) {
    return ::testing::AssertionFailure() << "tree holds " << entries.size() << " entries, model " << model.size();
  }
  auto expected = model.begin();
  for (size_t i = 0; i < entries.size(); ++i, ++expected) {
    if (entries[i].first != expected->first) {
      return ::testing::AssertionFailure() << "entry " << i << " key differs from the model";
    }
    if (entries[i].second != expected->second) {
      return ::testing::AssertionFailure() << "entry " << i << " data differs from the model";
    }
  }
  return ::testing::AssertionSuccess();
}

// ---- Keys --------------------------------------------------------------------

// Keys of 0..max_length bytes drawn from alphabet: the empty key, prefixes of
// one another, bytes >= 0x80.
class KeySource {
 public:
  KeySource(std::string alphabet, size_t max_length, uint64_t seed)
      : alphabet_(std::move(alphabet)), max_length_(max_length), random_(seed) {}

  std::string Key() {
    std::string key(std::uniform_int_distribution<size_t>(0, max_length_)(random_), '\0');
    for (char& c : key) c = alphabet_[std::uniform_int_distribution<size_t>(0, alphabet_.size() - 1)(random_)];
    return key;
  }

  std::string Data(size_t size) {
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>(random_());
    return data;
  }

  uint32_t Percent() { return std::uniform_int_distribution<uint32_t>(0, 99)(random_); }

 private:
  std::string alphabet_;
  size_t max_length_;
  std::mt19937_64 random_;
};

// ---- The differential run --------------------------------------------------------

struct RunOptions {
  int operations = 2000;
  // Operations between phase changes; growing phases insert more than they
  // delete, shrinking phases the reverse, so trees grow and collapse again.
  int phase_length = 300;
  int walk_every = 50;  // full walks both ways (and the adapter's extra checks)
  bool faults_armed = false;
};

struct RunStats {
  uint64_t inserted = 0;
  uint64_t deleted = 0;
  uint64_t refused_for_memory = 0;
  size_t largest = 0;
};

template <class Adapter>
void WalkBothWays(Adapter& tree, const Model& model) {
  std::vector<std::string> forward;
  std::string key, data;
  if (tree.First(&key, &data)) {
    do {
      ASSERT_LE(forward.size(), model.size()) << "forward walk does not end";
      forward.push_back(key);
      ASSERT_EQ(data, model.at(key));
    } while (tree.Next(std::string(key), &key, &data));
  }
  std::vector<std::string> backward;
  if (tree.Last(&key, &data)) {
    do {
      ASSERT_LE(backward.size(), model.size()) << "backward walk does not end";
      backward.push_back(key);
      ASSERT_EQ(data, model.at(key));
    } while (tree.Prev(std::string(key), &key, &data));
  }
  std::vector<std::string> expected;
  for (const auto& entry : model) expected.push_back(entry.first);
  ASSERT_EQ(forward, expected);
  ASSERT_EQ(backward, std::vector<std::string>(expected.rbegin(), expected.rend()));
}

// Runs options.operations random operations on tree and model, which must hold
// the same entries on entry (the model is updated along with the tree).
template <class Adapter>
RunStats RunDifferential(Adapter& tree, Model& model, KeySource& keys, size_t data_size, const RunOptions& options) {
  RunStats stats;
  auto expect_done = [&](Outcome outcome, bool should, const char* what, const std::string& key) {
    if (outcome == Outcome::kDone) {
      EXPECT_TRUE(should) << what << " succeeded where it must not";
      return should;
    }
    if (!should) {
      EXPECT_NE(outcome, Outcome::kNoMemory) << what << " reported exhaustion for a refusal";
      return false;
    }
    // The tree refused something the model allows: only exhaustion may cause that.
    EXPECT_TRUE(options.faults_armed) << what << " of a key of " << key.size() << " bytes was refused";
    ++stats.refused_for_memory;
    return false;
  };

  for (int op = 0; op < options.operations; ++op) {
    const bool growing = (op / options.phase_length) % 2 == 0;
    const uint32_t roll = keys.Percent();
    const std::string key = keys.Key();
    const bool present = model.count(key) != 0;
    bool changed = false;
    if (roll < (growing ? 55u : 25u)) {
      const std::string data = keys.Data(data_size);
      changed = expect_done(tree.Insert(key, data), !present, "insertion", key);
      if (changed) {
        model[key] = data;
        ++stats.inserted;
      }
    } else if (roll < 80) {
      // Deleting a present key most of the time makes the repairs run.
      const std::string victim =
          model.empty() || keys.Percent() < 30 ? key : std::next(model.begin(), keys.Percent() % model.size())->first;
      changed = expect_done(tree.Delete(victim), model.count(victim) != 0, "deletion", victim);
      if (changed) {
        model.erase(victim);
        ++stats.deleted;
      }
    } else if (roll < 87) {
      const std::string data = keys.Data(data_size);
      const Outcome outcome = tree.Update(key, data);
      EXPECT_EQ(outcome == Outcome::kDone, present) << "update";
      changed = outcome == Outcome::kDone;
      if (changed) model[key] = data;
    } else if (roll < 92) {
      std::string data;
      const bool found = tree.Search(key, &data);
      EXPECT_EQ(found, present) << "search";
      if (found && present) {
        EXPECT_EQ(data, model.at(key));
      }
    } else {
      const bool next = roll < 96;
      std::string found_key, data;
      const bool found = next ? tree.Next(key, &found_key, &data) : tree.Prev(key, &found_key, &data);
      auto expected = model.end();
      if (next) {
        expected = model.upper_bound(key);
      } else if (auto above = model.lower_bound(key); above != model.begin()) {
        expected = std::prev(above);
      }
      EXPECT_EQ(found, expected != model.end()) << (next ? "successor" : "predecessor") << " search";
      if (found && expected != model.end()) {
        EXPECT_EQ(found_key, expected->first);
        EXPECT_EQ(data, expected->second);
      }
    }
    tree.CheckStructure(model, changed);
    if (op % options.walk_every == 0) {
      WalkBothWays(tree, model);
      tree.ExtraChecks(model);
    }
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "stopped after operation " << op;
      return stats;
    }
    stats.largest = std::max(stats.largest, model.size());
  }
  return stats;
}

// Empties tree and model, checking the structure after every deletion.
template <class Adapter>
void DeleteEverything(Adapter& tree, Model& model) {
  while (!model.empty()) {
    const std::string key = model.begin()->first;
    ASSERT_EQ(tree.Delete(key), Outcome::kDone);
    model.erase(model.begin());
    tree.CheckStructure(model, true);
    if (::testing::Test::HasFailure()) return;
  }
}

// Runs the operations with every kth allocation failing, for several k: each
// refused insertion or deletion must leave the tree exactly as it was, and
// emptying the tree afterwards gives every block back. `make_tree` builds a
// fresh tree; `after_emptied` checks what only that kind of tree can tell.
template <class MakeTree, class AfterEmptied>
void CheckFailedAllocationsLeaveTheTreeUnchanged(MakeTree make_tree, uint64_t seed, AfterEmptied after_emptied) {
  for (const uint64_t k : {1, 2, 3, 4, 5, 7, 11, 16}) {
    SCOPED_TRACE("failing every allocation number " + std::to_string(k));
    auto tree = make_tree();
    Model model;
    KeySource keys(std::string("ab\xf0"), 6, seed + k);
    RunOptions options;
    options.operations = 600;
    RunDifferential(tree, model, keys, 8, options);
    ASSERT_FALSE(::testing::Test::HasFailure());

    uint64_t refused;
    {
      zv::platform::ScopedFault fault(zv::platform::AllocationFaults());
      fault.schedule().FailEvery(k);
      options.operations = 800;
      options.faults_armed = true;
      refused = RunDifferential(tree, model, keys, 8, options).refused_for_memory;
    }
    EXPECT_GT(refused, 0u);
    tree.CheckStructure(model, false);
    DeleteEverything(tree, model);
    after_emptied(tree);
  }
}

}  // namespace zv::tree_testing
