// The records that concurrency tests of a tree store: each writer thread owns
// its keys, and a record carries the hash of its own key, so that a reader
// can tell a torn or misplaced entry from a good one without knowing what
// the writers have done so far.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace zv::tree_testing {

struct WriterRecord {
  uint64_t key_hash;
  uint64_t version;
};

inline uint64_t HashOf(const char* key) {
  uint64_t hash = 1469598103934665603ull;
  for (; *key != '\0'; ++key) hash = (hash ^ static_cast<unsigned char>(*key)) * 1099511628211ull;
  return hash;
}

// The nth key of a writer; writers never share keys.
inline std::string WriterKey(int writer, int n) {
  char key[32];
  std::snprintf(key, sizeof key, "w%d-%05d", writer, n);
  return key;
}

// What the tree must hold once every writer is done.
inline std::map<std::string, WriterRecord> Union(const std::vector<std::map<std::string, WriterRecord>>& models) {
  std::map<std::string, WriterRecord> all;
  for (const auto& model : models) all.insert(model.begin(), model.end());
  return all;
}

}  // namespace zv::tree_testing
