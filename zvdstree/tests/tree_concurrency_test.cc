// A locked tree used by reader and writer threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/writer_records.h"
#include "zvdstree.h"

namespace {

using Record = zv::tree_testing::WriterRecord;
using zv::tree_testing::HashOf;
using zv::tree_testing::WriterKey;

TEST(TreeConcurrencyTest, ReadersSeeConsistentEntriesWhileWritersChangeTheTree) {
  constexpr int kWriters = 2;
  constexpr int kReaders = 6;
  constexpr int kWriterOps = 6000;
  constexpr int kKeysPerWriter = 800;

  MemPool pool{};
  ASSERT_EQ(MemCreate(&pool, 0), 1);
  BTree* tree = CreateTree(&pool, 0, sizeof(Record), 0, 1);
  ASSERT_NE(tree, nullptr);
  ASSERT_NE(tree->lock, nullptr);

  std::atomic<int> writers_left{kWriters};
  std::atomic<uint64_t> bad_reads{0};
  std::atomic<uint64_t> walks_done{0};
  std::atomic<uint64_t> walks_invalidated{0};
  std::vector<std::map<std::string, Record>> models(kWriters);

  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      std::mt19937 random(w + 1);
      auto& model = models[w];
      // At least kWriterOps changes, and on until the readers have walked
      // as many times as there are readers, however the threads are
      // scheduled.
      for (int op = 0; op < kWriterOps || walks_done.load() < static_cast<uint64_t>(kReaders); ++op) {
        const std::string key = WriterKey(w, static_cast<int>(random() % kKeysPerWriter));
        const Record record{HashOf(key.c_str()), static_cast<uint64_t>(op)};
        const bool present = model.count(key) != 0;
        switch (random() % 3) {
          case 0:
            EXPECT_EQ(InsertTree(tree, key.c_str(), &record), present ? 0 : 1);
            if (!present) model[key] = record;
            break;
          case 1:
            EXPECT_EQ(DeleteTree(tree, key.c_str()), present ? 1 : 0);
            model.erase(key);
            break;
          default:
            EXPECT_EQ(UpdateTree(tree, key.c_str(), &record), present ? 1 : 0);
            if (present) model[key] = record;
            break;
        }
      }
      writers_left.fetch_sub(1);
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&, r] {
      std::mt19937 random(100 + r);
      char key[64];
      Record record;
      while (writers_left.load() > 0) {
        const std::string probe = WriterKey(static_cast<int>(random() % kWriters), static_cast<int>(random() % kKeysPerWriter));
        if (SearchTree(tree, probe.c_str(), &record) == 1 && record.key_hash != HashOf(probe.c_str())) ++bad_reads;
        if (SearchTreeNext(tree, probe.c_str(), key, &record) == 1 &&
            (std::strcmp(key, probe.c_str()) <= 0 || record.key_hash != HashOf(key))) {
          ++bad_reads;
        }
        // A short cursor walk: it ends, or the tree changes under it (-3).
        BTCursor cursor{};
        if (SearchTreeNextEx(tree, probe.c_str(), key, &record, &cursor) != 1) continue;
        std::string previous = key;
        int32_t result = 1;
        for (int step = 0; step < 30 && result == 1; ++step) {
          result = (step % 7 == 6) ? CursorPrevEx(&cursor, key, &record, &cursor)
                                   : CursorNextEx(&cursor, key, &record, &cursor);
          if (result == 1) {
            const bool backwards = step % 7 == 6;
            const int order = std::strcmp(key, previous.c_str());
            if ((backwards ? order >= 0 : order <= 0) || record.key_hash != HashOf(key)) ++bad_reads;
            previous = key;
          }
        }
        if (result == -3) {
          ++walks_invalidated;
        } else if (result != 1 && result != 0) {
          ++bad_reads;
        }
        ++walks_done;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(bad_reads.load(), 0u);
  EXPECT_GT(walks_done.load(), 0u);
  const std::map<std::string, Record> all = zv::tree_testing::Union(models);
  EXPECT_EQ(tree->entryCount, all.size());
  char key[64];
  Record record;
  auto expected = all.begin();
  for (int32_t found = SearchTreeFirst(tree, key, &record); found == 1;
       found = SearchTreeNext(tree, std::string(key).c_str(), key, &record), ++expected) {
    ASSERT_NE(expected, all.end());
    EXPECT_EQ(key, expected->first);
    EXPECT_EQ(record.version, expected->second.version);
  }
  EXPECT_EQ(expected, all.end());
  EXPECT_EQ(DestroyTree(tree), 1);
  EXPECT_EQ(pool.bytesInUse, 0);
  EXPECT_EQ(MemDestroy(pool), 1);
}

}  // namespace
