// The schema caches and the table cache.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cache/schema_cache.h"
#include "support/ts_fixture.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

using testing::ScopedTransCache;

// Schemas and a list of them that own their storage.
class Schemas {
 public:
  // Each name, definition and SchemaDef sits behind its own unique_ptr, so the raw pointers in a
  // SchemaDef stay good when the vectors grow. A returned pointer lives as long as this object.
  SchemaDef* Add(const char* name, uint32_t id, std::vector<uint8_t> definition = {1, 2, 3}) {
    names_.push_back(std::make_unique<std::string>(name));
    definitions_.push_back(std::make_unique<std::vector<uint8_t>>(std::move(definition)));
    auto def = std::make_unique<SchemaDef>();
    def->id = id;
    def->name = names_.back()->data();
    def->definition = definitions_.back()->data();
    def->definitionLength = static_cast<uint16_t>(definitions_.back()->size());
    defs_.push_back(std::move(def));
    return defs_.back().get();
  }
  // A list over every schema added so far.
  const SchemaList* List() {
    // The vector gets its full size before node addresses are taken, since growing it later could
    // move the nodes. Each call rebuilds the nodes and overwrites list_, so a list taken before a
    // further Add must not be relied on after the next List.
    nodes_.assign(defs_.size(), SchemaNode{});
    for (size_t i = 0; i < defs_.size(); ++i) {
      nodes_[i].schema = defs_[i].get();
      nodes_[i].next = i + 1 < defs_.size() ? &nodes_[i + 1] : nullptr;
    }
    list_ = SchemaList{static_cast<uint32_t>(defs_.size()), nodes_.empty() ? nullptr : &nodes_.front(),
                       nodes_.empty() ? nullptr : &nodes_.back()};
    return &list_;
  }

 private:
  std::vector<std::unique_ptr<std::string>> names_;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> definitions_;
  std::vector<std::unique_ptr<SchemaDef>> defs_;
  std::vector<SchemaNode> nodes_;
  SchemaList list_{};
};

// Returns the keys in tree order. The buffers hold 511 characters and the terminator, the longest
// key the key-limit test below gets accepted. The tree is read without taking the cache's lock, so
// no other thread may be inserting.
std::vector<std::string> Keys(const SchemaCache* cache) {
  std::vector<std::string> keys;
  char key[512];
  char next[512];
  void* data = nullptr;
  int32_t found = SearchTreeFirst(cache->tree, key, &data);
  while (found == 1) {
    keys.emplace_back(key);
    found = SearchTreeNext(cache->tree, key, next, &data);
    if (found == 1) std::strcpy(key, next);
  }
  return keys;
}

// In a shared cache a schema's key is the file name, an underscore and the schema name, so files
// can hold schemas of the same name side by side.
TEST(SchemaCache, SharedCacheKeysCarryTheFileName) {
  ScopedTransCache cache("/data/db", true, true);
  Schemas schemas;
  schemas.Add("a", 1);
  schemas.Add("b", 2);
  const char* file = "C:\\d\\x.log";
  ASSERT_EQ(zvCacheSchemas(file, 1, schemas.List()), ZVTS_OK);
  // Three keys for two schemas: the bare file name has an entry of its own, which neither the
  // count for the file nor entryCount includes.
  EXPECT_EQ(Keys(cache->schemaCache1), (std::vector<std::string>{"C:\\d\\x.log", "C:\\d\\x.log_a", "C:\\d\\x.log_b"}));
  uint32_t count = 0;
  ASSERT_EQ(zvGetSchemaCount(file, 1, &count), ZVTS_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(cache->schemaCache1->entryCount, 2u);
  EXPECT_EQ(zvGetSchemaCount("/other.log", 1, &count), ZVTS_NOT_FOUND);
  EXPECT_EQ(zvGetSchemaCount(nullptr, 1, &count), ZVTS_INVALID_ARGUMENT);

  Schemas later;
  ASSERT_EQ(zvInsertSchema(file, later.Add("c", 3)), ZVTS_OK);
  ASSERT_EQ(zvInsertSchema(file, later.Add("d", 4)), ZVTS_OK) << "a second insertion for the same file";
  // zvInsertSchema filled kind 2, so c and d make 2 here, and a and b in kind 1 are not added in.
  ASSERT_EQ(zvGetSchemaCount(file, 2, &count), ZVTS_OK);
  EXPECT_EQ(count, 2u);

  SchemaCacheEntry* entry = nullptr;
  ASSERT_EQ(zvSearchSchema(file, "b", &entry), ZVTS_OK);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->schema->id, 2u);
  EXPECT_EQ(entry->schema->name, nullptr) << "the name lives in the key";
  ASSERT_EQ(entry->schema->definitionLength, 3);
  EXPECT_EQ(std::memcmp(entry->schema->definition, "\1\2\3", 3), 0);
  EXPECT_NE(entry->schema->definition, schemas.List()->first->next->schema->definition) << "a copy";
  ASSERT_NE(entry->fileCounter, nullptr);
  EXPECT_EQ(*entry->fileCounter, 2u);
  EXPECT_EQ(zvSearchSchema("/other.log", "b", &entry), ZVTS_NOT_FOUND);
  // The pointer still held b's entry, so a null shows that a miss clears it.
  EXPECT_EQ(entry, nullptr);
  EXPECT_EQ(zvSearchSchema(nullptr, "b", &entry), ZVTS_INVALID_ARGUMENT);
  EXPECT_EQ(zvGetSchemaShareMode(1), 1u);
}

// Without sharing, the key is the bare schema name and the file argument plays no part, so an
// entry has no file counter to point to.
TEST(SchemaCache, UnsharedCacheFindsANameForAnyFile) {
  ScopedTransCache cache("/data/db", true, false);
  Schemas schemas;
  ASSERT_EQ(zvCacheSchemas(nullptr, 1, schemas.List()), ZVTS_OK) << "an empty list";
  schemas.Add("Customer", 7);
  ASSERT_EQ(zvCacheSchemas("/any/file.log", 1, schemas.List()), ZVTS_OK);
  EXPECT_EQ(Keys(cache->schemaCache1), std::vector<std::string>{"Customer"});
  SchemaCacheEntry* entry = nullptr;
  ASSERT_EQ(zvSearchSchema("/another/file.log", "Customer", &entry), ZVTS_OK);
  EXPECT_EQ(entry->schema->id, 7u);
  EXPECT_EQ(entry->fileCounter, nullptr);
  ASSERT_EQ(zvSearchSchema(nullptr, "Customer", &entry), ZVTS_OK);
  EXPECT_EQ(zvSearchSchema(nullptr, "customer", &entry), ZVTS_NOT_FOUND) << "names compare case-sensitively";
  uint32_t count = 0;
  ASSERT_EQ(zvGetSchemaCount(nullptr, 1, &count), ZVTS_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(zvGetSchemaShareMode(2), 0u);
}

TEST(SchemaCache, ADuplicateStopsTheListAndKeepsWhatCameBefore) {
  ScopedTransCache cache("/data/db", true, false);
  Schemas first;
  ASSERT_EQ(zvInsertSchema(nullptr, first.Add("second", 2)), ZVTS_OK);  // into kind 2
  // The temporary Schemas lives until the full expression ends, which covers the call.
  ASSERT_EQ(zvCacheSchemas(nullptr, 2, Schemas().List()), ZVTS_OK);
  Schemas list;
  list.Add("first", 1);
  list.Add("second", 2);
  list.Add("third", 3);
  // The list's first schema goes in, its second collides with the entry inserted above, and its
  // third is not reached. What went in stays, so the cache ends with two entries.
  EXPECT_EQ(zvCacheSchemas(nullptr, 2, list.List()), ZVTS_EXISTS);
  EXPECT_EQ(Keys(cache->schemaCache2), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(cache->schemaCache2->entryCount, 2u);
}

// The search asks kind 1 and goes on to kind 2 after a miss. The ids differ, 1 against 21, so each
// hit shows which cache answered.
TEST(SchemaCache, SearchFallsBackToTheSecondCache) {
  ScopedTransCache cache("/data/db", true, false);
  Schemas one;
  one.Add("inA", 1);
  ASSERT_EQ(zvCacheSchemas(nullptr, 1, one.List()), ZVTS_OK);
  Schemas two;
  ASSERT_EQ(zvInsertSchema(nullptr, two.Add("added", 21)), ZVTS_OK);
  SchemaCacheEntry* entry = nullptr;
  ASSERT_EQ(zvSearchSchema(nullptr, "added", &entry), ZVTS_OK);
  EXPECT_EQ(entry->schema->id, 21u) << "the kind-2 entry";
  ASSERT_EQ(zvSearchSchema(nullptr, "inA", &entry), ZVTS_OK);
  EXPECT_EQ(entry->schema->id, 1u);
  EXPECT_EQ(zvSearchSchema(nullptr, "nowhere", &entry), ZVTS_NOT_FOUND);
}

TEST(SchemaCache, ArgumentsAndLimits) {
  Schemas schemas;
  SchemaDef* def = schemas.Add("x", 1);
  // The outputs start as a non-null pointer and 5, so the checks below show that a failing call
  // resets them.
  SchemaCacheEntry* entry = reinterpret_cast<SchemaCacheEntry*>(1);
  uint32_t count = 5;
  EXPECT_EQ(zvCacheSchemas(nullptr, 1, schemas.List()), ZVTS_NO_HANDLE);
  EXPECT_EQ(zvInsertSchema(nullptr, def), ZVTS_NO_HANDLE);
  EXPECT_EQ(zvSearchSchema(nullptr, "x", &entry), ZVTS_NO_HANDLE);
  EXPECT_EQ(entry, nullptr);
  EXPECT_EQ(zvGetSchemaCount(nullptr, 1, &count), ZVTS_NO_HANDLE);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(zvGetSchemaShareMode(1), 1u) << "no cache at all";

  // From here the surrounding cache object exists but its schema caches do not: loading a list is
  // an error, while an insertion succeeds without storing anything, as the search miss below
  // shows.
  ScopedTransCache withoutCaches;
  EXPECT_EQ(zvCacheSchemas(nullptr, 1, schemas.List()), ZVTS_INVALID_ARGUMENT) << "a cache that was not created";
  EXPECT_EQ(zvInsertSchema(nullptr, def), ZVTS_OK) << "no kind-2 cache: nothing to do";
  EXPECT_EQ(zvGetSchemaCount(nullptr, 2, &count), ZVTS_INVALID_ARGUMENT);
  EXPECT_EQ(zvSearchSchema(nullptr, "x", &entry), ZVTS_NOT_FOUND);
  EXPECT_EQ(zvGetSchemaShareMode(1), 1u);
}

TEST(SchemaCache, KeyLimitsAndBadSchemas) {
  ScopedTransCache cache("/data/db", true, true);
  Schemas schemas;
  const std::string longFile(511, 'f');
  EXPECT_EQ(zvInsertSchema(longFile.c_str(), schemas.Add("s", 1)), ZVTS_OUT_OF_MEMORY) << "file name over 510";
  const std::string file(500, 'f');
  // 500 for the file name, 1 for the underscore and 10 for the schema name make 511; one more
  // character makes 512 and is refused, by the search as well.
  EXPECT_EQ(zvInsertSchema(file.c_str(), schemas.Add("0123456789", 2)), ZVTS_OK) << "511 characters fit";
  EXPECT_EQ(zvInsertSchema(file.c_str(), schemas.Add("0123456789a", 3)), ZVTS_OUT_OF_MEMORY);
  SchemaCacheEntry* entry = nullptr;
  EXPECT_EQ(zvSearchSchema(file.c_str(), "0123456789a", &entry), ZVTS_OUT_OF_MEMORY);
  SchemaDef nameless{};
  EXPECT_EQ(zvInsertSchema("/f.log", &nameless), ZVTS_INVALID_ARGUMENT);
  SchemaNode hole{nullptr, nullptr};
  SchemaList withHole{1, &hole, &hole};
  EXPECT_EQ(zvCacheSchemas("/f.log", 1, &withHole), ZVTS_INVALID_ARGUMENT);
  EXPECT_EQ(zvCacheSchemas("/f.log", 1, nullptr), ZVTS_INVALID_ARGUMENT);
  EXPECT_EQ(zvInsertSchema("/f.log", nullptr), ZVTS_INVALID_ARGUMENT);
  EXPECT_EQ(zvSearchSchema("/f.log", nullptr, &entry), ZVTS_INVALID_ARGUMENT);
  EXPECT_EQ(zvSearchSchema("/f.log", "x", nullptr), ZVTS_INVALID_ARGUMENT);
  EXPECT_EQ(zvGetSchemaCount("/f.log", 1, nullptr), ZVTS_INVALID_ARGUMENT);
}

TEST(SchemaCache, ACacheWithoutItsLockRefusesWith208) {
  ScopedTransCache cache("/data/db", true, false);
  SchemaCache* kind1 = cache->schemaCache1;
  RWLock* lock = kind1->lock;
  kind1->lock = nullptr;  // as left by a creation whose lock step failed
  Schemas schemas;
  schemas.Add("x", 1);
  SchemaCacheEntry* entry = nullptr;
  uint32_t count = 0;
  EXPECT_EQ(zvCacheSchemas(nullptr, 1, schemas.List()), ZVTS_LOCK_FAILED);
  EXPECT_EQ(zvSearchSchema(nullptr, "x", &entry), ZVTS_LOCK_FAILED) << "only a miss falls through to kind 2";
  EXPECT_EQ(zvGetSchemaCount(nullptr, 1, &count), ZVTS_LOCK_FAILED);
  // Put back before the scope ends, so the cleanup finds the lock again; an ASSERT above that
  // failed would return without getting here.
  kind1->lock = lock;
}

TEST(SchemaCache, DestroyReleasesEverything) {
  uint32_t error = 99;
  SchemaCache* cache = CreateSchemaCache(2, true, &error);
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(cache->kind, 2);
  EXPECT_EQ(cache->shared, 1);
  EXPECT_NE(cache->pool.heap, nullptr);
  EXPECT_NE(cache->tree, nullptr);
  EXPECT_NE(cache->lock, nullptr);
  EXPECT_EQ(DestroySchemaCache(&cache), ZVTS_OK);
  EXPECT_EQ(cache, nullptr);
  // The first call set the pointer to null, and destroying a null cache counts as success.
  EXPECT_EQ(DestroySchemaCache(&cache), ZVTS_OK);
  // A cache full of entries of several files (leaks would show under ASan).
  ScopedTransCache trans("/data/db", true, true);
  Schemas schemas;
  // Add copies the name, so the temporary string may end with the statement. Three files with 60
  // schemas each give 180 schema entries to free.
  for (int i = 0; i < 60; ++i) schemas.Add(std::string("s").append(std::to_string(i)).c_str(), i + 1);
  ASSERT_EQ(zvCacheSchemas("/f1.log", 1, schemas.List()), ZVTS_OK);
  ASSERT_EQ(zvCacheSchemas("/f2.log", 1, schemas.List()), ZVTS_OK);
  ASSERT_EQ(zvCacheSchemas("\x01low-key.log", 1, schemas.List()), ZVTS_OK) << "keys below any fixed start key";
  EXPECT_EQ(DestroySchemaCache(&trans->schemaCache1), ZVTS_OK);
  EXPECT_EQ(trans->schemaCache1, nullptr);
}

// Threads 0 and 2 share file0 and threads 1 and 3 share file1, so insertions meet on a file as
// well as in the tree. The thread number in each name rules out duplicates, so ZVTS_EXISTS is no
// valid outcome here.
TEST(SchemaCache, ThreadsInsertAndSearchTogether) {
  ScopedTransCache cache("/data/db", true, true);
  constexpr int kThreads = 4;
  constexpr int kPerThread = 300;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Schemas schemas;
      const std::string file = "/db/file" + std::to_string(t % 2) + ".log";
      for (int i = 0; i < kPerThread; ++i) {
        const std::string name = std::string("t").append(std::to_string(t)).append("_").append(std::to_string(i));
        if (zvInsertSchema(file.c_str(), schemas.Add(name.c_str(), static_cast<uint32_t>(i + 1))) != ZVTS_OK) {
          ++failures;
        }
        SchemaCacheEntry* entry = nullptr;
        if (zvSearchSchema(file.c_str(), name.c_str(), &entry) != ZVTS_OK || entry->schema->id != uint32_t(i + 1)) {
          ++failures;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  uint32_t count = 0;
  ASSERT_EQ(zvGetSchemaCount("/db/file0.log", 2, &count), ZVTS_OK);
  // Two threads with 300 names each give 600 for the file; all four give 1200 in the cache.
  EXPECT_EQ(count, 2u * kPerThread);
  EXPECT_EQ(cache->schemaCache2->entryCount, uint32_t(kThreads * kPerThread));
}

// ---- Table cache ------------------------------------------------------------------

TEST(TableCache, OnlyTheLowWordFormsTheKey) {
  // The key is the low 32 bits, printed as a signed number and padded with spaces on the left; the
  // high word is accepted and ignored, so 7 with 0, 1, 5 or 9 means one entry.
  uint32_t error = 99;
  TableCache* cache = tscreatetablecache(&error);
  ASSERT_NE(cache, nullptr);
  ASSERT_EQ(error, 0u);
  ASSERT_EQ(isinserttable(cache, 7, 0, 700), ZVTS_OK);
  uint32_t value = 1;
  ASSERT_EQ(issearchtable(cache, 7, 1, &value), ZVTS_OK);
  EXPECT_EQ(value, 700u);
  EXPECT_EQ(isinserttable(cache, 7, 5, 701), ZVTS_EXISTS) << "the same key";
  ASSERT_EQ(isinserttable(cache, 0xFFFFFFFF, 0, 1), ZVTS_OK);
  EXPECT_EQ(cache->count, 2u);
  char key[64];
  char next[64];
  uint32_t data = 0;
  ASSERT_EQ(SearchTreeFirst(cache->tree, key, &data), 1);
  EXPECT_STREQ(key, "                   7") << "nineteen spaces, then 7";
  // The keys differ first at the nineteenth character, a space against a minus sign; the space
  // sorts lower, so 7 comes before -1.
  ASSERT_EQ(SearchTreeNext(cache->tree, key, next, &data), 1);
  EXPECT_STREQ(next, "                  -1") << "the low word as a signed number";
  EXPECT_EQ(issearchtable(cache, 8, 0, &value), ZVTS_NOT_FOUND);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(isremovetable(cache, 7, 9), ZVTS_OK);
  EXPECT_EQ(isremovetable(cache, 7, 0), ZVTS_NOT_FOUND);
  EXPECT_EQ(issearchtable(cache, 7, 0, &value), ZVTS_NOT_FOUND);
  EXPECT_EQ(issearchtable(cache, 7, 0, nullptr), ZVTS_INVALID_ARGUMENT);
  EXPECT_EQ(isdestorytablecache(cache), ZVTS_OK);
}

TEST(TableCache, NullArguments) {
  // Without a place for the error code no cache is created at all.
  EXPECT_EQ(tscreatetablecache(nullptr), nullptr);
  uint32_t value = 0;
  EXPECT_EQ(isinserttable(nullptr, 1, 0, 1), ZVTS_INVALID_ARGUMENT);
  EXPECT_EQ(isremovetable(nullptr, 1, 0), ZVTS_INVALID_ARGUMENT);
  EXPECT_EQ(issearchtable(nullptr, 1, 0, &value), ZVTS_INVALID_ARGUMENT);
  EXPECT_EQ(isdestorytablecache(nullptr), ZVTS_INVALID_ARGUMENT);
}

}  // namespace
}  // namespace zv::trans
