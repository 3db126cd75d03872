// One zBtree used by reader and writer threads at once, each thread through
// its own copy of the object (copies share the tree).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/writer_records.h"
#include "zvzbtree.h"

namespace {

using Record = zv::tree_testing::WriterRecord;
using zv::tree_testing::HashOf;
using zv::tree_testing::WriterKey;

// Each writer predicts the result of every call from its own std::map. That holds only while no
// other writer touches its keys, so the writer's number goes into WriterKey. Readers can't predict
// results; they check only what is true at every moment and count violations in bad_reads.
TEST(ZbtreeConcurrencyTest, ReadersAndWritersAgree) {
  constexpr int kWriters = 3;
  constexpr int kReaders = 5;
  constexpr int kWriterOps = 2500;
  constexpr int kKeysPerWriter = 600;

  zBtree shared(sizeof(Record));
  std::atomic<int> writers_left{kWriters};
  std::atomic<uint64_t> bad_reads{0};
  std::atomic<uint64_t> reads{0};
  std::vector<std::map<std::string, Record>> models(kWriters);
  std::vector<std::thread> threads;

  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      zBtree tree(shared);
      // The seeds are fixed, so each thread draws the same numbers in every run; only the
      // interleaving differs.
      std::mt19937 random(w + 1);
      auto& model = models[w];
      for (int op = 0; op < kWriterOps; ++op) {
        std::string key = WriterKey(w, static_cast<int>(random() % kKeysPerWriter));
        // The hash lets a reader tell that the data belongs to the key without seeing the models.
        // The version is the operation's number, so the final comparison notices a lost update.
        Record record{HashOf(key.c_str()), static_cast<uint64_t>(op)};
        const bool present = model.count(key) != 0;
        auto* data = reinterpret_cast<char*>(&record);
        switch (random() % 4) {
          case 0:
          case 1:
            EXPECT_EQ(tree.Insert(key.data(), data), present ? -2 : 1);
            if (!present) model[key] = record;
            break;
          case 2:
            EXPECT_EQ(tree.Delete(key.data()), present ? 1 : -1);
            model.erase(key);
            break;
          default:
            EXPECT_EQ(tree.Update(key.data(), data), present ? 1 : -1);
            if (present) model[key] = record;
            break;
        }
      }
      // Lowered after the writer's last operation; the readers stop once it reaches 0.
      writers_left.fetch_sub(1);
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&, r] {
      zBtree tree(sizeof(Record));
      // Assignment drops the tree built one line above and joins the shared one, while the writers
      // join by copy construction.
      tree = shared;
      std::mt19937 random(100 + r);
      Record record;
      // At least one pass each: on a loaded machine the writers may be done
      // before a reader is first scheduled.
      do {
        std::string probe = WriterKey(static_cast<int>(random() % kWriters), static_cast<int>(random() % kKeysPerWriter));
        auto* data = reinterpret_cast<char*>(&record);
        if (tree.Read(probe.data(), data) == 1 && record.key_hash != HashOf(probe.c_str())) ++bad_reads;
        char key[64];
        std::strcpy(key, probe.c_str());
        // The probe may be absent and its neighbours may change between calls, so no particular
        // key can be expected, only one strictly beyond the probe with matching data.
        if (tree.ReadNext(key, data) == 1 && (std::strcmp(key, probe.c_str()) <= 0 || record.key_hash != HashOf(key))) {
          ++bad_reads;
        }
        std::strcpy(key, probe.c_str());
        if (tree.ReadPrev(key, data) == 1 && (std::strcmp(key, probe.c_str()) >= 0 || record.key_hash != HashOf(key))) {
          ++bad_reads;
        }
        if (random() % 64 == 0) {
          unsigned long count = 0;
          char* all = tree.ReadAllData(&count);
          // ReadAllData returns no keys, so an entry can be tested only for a hash other than 0.
          // For an empty tree count stays 0 and the null buffer is not read.
          for (unsigned long i = 0; i < count; ++i) {
            Record entry;
            std::memcpy(&entry, all + i * sizeof(Record), sizeof entry);
            if (entry.key_hash == 0) ++bad_reads;
          }
          tree.Free(all);
        }
        ++reads;
      } while (writers_left.load() > 0);
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(bad_reads.load(), 0u);
  EXPECT_GT(reads.load(), 0u);
  // All threads are joined, so the models are final. The map's order, by unsigned bytes, is also
  // the tree's, which allows comparing entry by entry.
  const std::map<std::string, Record> all = zv::tree_testing::Union(models);
  unsigned long count = 0;
  char* buffer = shared.ReadAllData(&count);
  // It must stop the test on a mismatch, since the loop below would otherwise read past the
  // buffer.
  ASSERT_EQ(count, all.size());
  size_t i = 0;
  for (const auto& [key, record] : all) {
    Record entry;
    std::memcpy(&entry, buffer + i++ * sizeof(Record), sizeof entry);
    EXPECT_EQ(entry.key_hash, record.key_hash) << key;
    EXPECT_EQ(entry.version, record.version) << key;
  }
  shared.Free(buffer);
}

}  // namespace
