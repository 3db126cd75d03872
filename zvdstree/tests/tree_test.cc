// The ordered tree: worked examples of its rules, cursors, and a differential
// run against std::map with allocation failures injected.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pool.h"
#include "support/tree_differential.h"
#include "zv/platform/fault.h"
#include "zvdstree.h"

namespace {

using zv::dstree::RoundedSize;
using zv::tree_testing::CheckTree;
using zv::tree_testing::DeleteEverything;
using zv::tree_testing::KeySource;
using zv::tree_testing::Model;
using zv::tree_testing::Outcome;
using zv::tree_testing::RunDifferential;
using zv::tree_testing::RunOptions;
using zv::tree_testing::Shape;

constexpr size_t kKeyBuffer = 1024;

// A pool and a tree in it, torn down in order.
class PoolTree {
 public:
  PoolTree(uint32_t data_len, uint32_t min_key_len, bool with_lock = false) {
    EXPECT_EQ(MemCreate(&pool_, 4096), 1);
    tree_ = CreateTree(&pool_, 0, data_len, min_key_len, with_lock ? 1 : 0);
    EXPECT_NE(tree_, nullptr);
  }
  ~PoolTree() {
    if (tree_ != nullptr) DestroyTree(tree_);
    MemDestroy(pool_);
  }
  PoolTree(const PoolTree&) = delete;
  PoolTree& operator=(const PoolTree&) = delete;

  BTree* tree() { return tree_; }
  MemPool& pool() { return pool_; }

  // The value fills the first 8 bytes of the data block; the rest is zero.
  bool Insert(const std::string& key, uint64_t value) {
    unsigned char data[64] = {};
    std::memcpy(data, &value, sizeof value);
    return InsertTree(tree_, key.c_str(), data) == 1;
  }

 private:
  MemPool pool_{};
  BTree* tree_ = nullptr;
};

// The tree behind the differential harness. Besides the structure it checks
// entryCount, that stamp moved exactly when the tree changed, and that the
// pool holds exactly the blocks the tree's shape accounts for.
class TreeAdapter {
 public:
  TreeAdapter(uint32_t data_len, uint32_t min_key_len, bool with_lock)
      : holder_(data_len, min_key_len, with_lock), data_len_(data_len) {
    tree_ = holder_.tree();
    // What the header, the lock and everything but the nodes and entries take.
    fixed_bytes_ = holder_.pool().bytesInUse - static_cast<int64_t>(RoundedSize(sizeof(BTNode)));
    last_stamp_ = tree_->stamp;
  }

  BTree* tree() { return tree_; }

  Outcome Insert(const std::string& key, const std::string& data) {
    return InsertTree(tree_, key.c_str(), Buffer(data)) == 1 ? Outcome::kDone : Outcome::kRefused;
  }
  Outcome Update(const std::string& key, const std::string& data) {
    return UpdateTree(tree_, key.c_str(), Buffer(data)) == 1 ? Outcome::kDone : Outcome::kRefused;
  }
  Outcome Delete(const std::string& key) {
    return DeleteTree(tree_, key.c_str()) == 1 ? Outcome::kDone : Outcome::kRefused;
  }
  bool Search(const std::string& key, std::string* data) {
    std::vector<char> out(data_len_ + 1);
    if (SearchTree(tree_, key.c_str(), out.data()) != 1) return false;
    data->assign(out.data(), data_len_);
    return true;
  }
  bool First(std::string* key, std::string* data) { return End(key, data, SearchTreeFirst); }
  bool Last(std::string* key, std::string* data) { return End(key, data, SearchTreeLast); }
  bool Next(const std::string& key, std::string* key_out, std::string* data) {
    return Neighbour(key, key_out, data, SearchTreeNext);
  }
  bool Prev(const std::string& key, std::string* key_out, std::string* data) {
    return Neighbour(key, key_out, data, SearchTreePrev);
  }

  void CheckStructure(const Model& model, bool changed) {
    Shape shape;
    ASSERT_TRUE(CheckTree(tree_->root, model, data_len_, &shape));
    EXPECT_EQ(tree_->entryCount, model.size());
    EXPECT_EQ(tree_->stamp != last_stamp_, changed) << "stamp " << last_stamp_ << " -> " << tree_->stamp;
    last_stamp_ = tree_->stamp;
    if (tree_->root != nullptr) {
      EXPECT_EQ(tree_->root->parent, nullptr);
    }
    EXPECT_EQ(holder_.pool().bytesInUse, ExpectedBytes(model, shape)) << "pool accounting";
    uint32_t buffer_size = 0;
    ASSERT_EQ(BT_BufSize(tree_, &buffer_size), 1);
    EXPECT_EQ(buffer_size, shape.nodes * sizeof(BTNode));
  }

  // Cursor walks over the whole tree, forward with separate cursor records and
  // backward with one record used as both current and new cursor.
  void ExtraChecks(const Model& model) {
    std::vector<std::string> expected;
    for (const auto& entry : model) expected.push_back(entry.first);

    std::vector<std::string> forward;
    char key[kKeyBuffer];
    std::vector<char> data(data_len_ + 1);
    BTCursor cursor{};
    if (SearchTreeNextEx(tree_, "", key, data.data(), &cursor) == 1) {
      forward.push_back(key);
      for (;;) {
        BTCursor next{};
        const int32_t result = CursorNext(tree_, &cursor, key, data.data(), &next);
        if (result != 1) {
          ASSERT_EQ(result, 0);
          break;
        }
        ASSERT_EQ(std::memcmp(data.data(), model.at(key).data(), data_len_), 0);
        forward.push_back(key);
        cursor = next;
      }
    }
    std::vector<std::string> nonempty = expected;
    if (!nonempty.empty() && nonempty.front().empty()) nonempty.erase(nonempty.begin());
    ASSERT_EQ(forward, nonempty);

    std::vector<std::string> backward;
    const std::string ceiling(kKeyBuffer / 2, '\xff');
    if (SearchTreePrevEx(tree_, ceiling.c_str(), key, data.data(), &cursor) == 1) {
      backward.push_back(key);
      int32_t result;
      while ((result = CursorPrevEx(&cursor, key, data.data(), &cursor)) == 1) backward.push_back(key);
      ASSERT_EQ(result, 0);
    }
    ASSERT_EQ(backward, std::vector<std::string>(expected.rbegin(), expected.rend()));
  }

 private:
  const void* Buffer(const std::string& data) {
    scratch_.assign(data.begin(), data.end());
    scratch_.push_back('\0');
    return scratch_.data();
  }

  bool End(std::string* key, std::string* data, int32_t (*search)(BTree*, TCHAR*, void*)) {
    char key_out[kKeyBuffer];
    std::vector<char> out(data_len_ + 1);
    if (search(tree_, key_out, out.data()) != 1) return false;
    key->assign(key_out);
    data->assign(out.data(), data_len_);
    return true;
  }

  bool Neighbour(const std::string& key, std::string* key_out, std::string* data,
                 int32_t (*search)(BTree*, const TCHAR*, TCHAR*, void*)) {
    char found[kKeyBuffer];
    std::vector<char> out(data_len_ + 1);
    if (search(tree_, key.c_str(), found, out.data()) != 1) return false;
    key_out->assign(found);
    data->assign(out.data(), data_len_);
    return true;
  }

  int64_t ExpectedBytes(const Model& model, const Shape& shape) const {
    int64_t bytes = fixed_bytes_ + static_cast<int64_t>(shape.nodes * RoundedSize(sizeof(BTNode)));
    for (const auto& entry : model) {
      const uint32_t key_block = static_cast<uint32_t>(std::max<size_t>(entry.first.size(), tree_->minKeyLen) + 1);
      bytes += static_cast<int64_t>(RoundedSize(key_block) + RoundedSize(data_len_));
    }
    return bytes;
  }

  PoolTree holder_;
  BTree* tree_;
  uint32_t data_len_;
  int64_t fixed_bytes_ = 0;
  uint64_t last_stamp_ = 0;
  std::vector<char> scratch_;
};

// ---- Worked examples -----------------------------------------------------------
// Each works one rule of the tree through by hand; the comment above a test
// says where its numbers come from.

// A node holds at most 19 keys (tree_core::kMaxKeys). The twentieth key, 't',
// fills its 20 slots and splits it: the tenth key, 'j', moves up into a new
// root, the nine before it ('a' to 'i', tree_core::kMinKeys) stay on the left
// and the ten after it ('k' to 't') go to the new right node. A new node's
// keyLenHint is the tree's minKeyLen, 0 here.
TEST(TreeTest, TwentyLetterKeysSplitIntoNineAndTen) {
  PoolTree holder(8, 0);
  for (char c = 'a'; c <= 't'; ++c) ASSERT_TRUE(holder.Insert(std::string(1, c), c));
  const BTNode* root = holder.tree()->root;
  ASSERT_EQ(root->count, 1u);
  EXPECT_STREQ(root->keys[0], "j");
  ASSERT_NE(root->children[0], nullptr);
  ASSERT_NE(root->children[1], nullptr);
  EXPECT_EQ(root->children[0]->count, 9u);
  EXPECT_STREQ(root->children[0]->keys[0], "a");
  EXPECT_STREQ(root->children[0]->keys[8], "i");
  EXPECT_EQ(root->children[1]->count, 10u);
  EXPECT_STREQ(root->children[1]->keys[0], "k");
  EXPECT_STREQ(root->children[1]->keys[9], "t");
  EXPECT_EQ(root->children[0]->parent, root);
  EXPECT_EQ(root->children[1]->parent, root);
  EXPECT_EQ(root->children[1]->keyLenHint, 0u);
}

// The values 1, 2, 7 and 9 are only markers: a refused insertion, update or
// deletion leaves the value, entryCount and stamp as they were, and an
// accepted update changes the stamp but not the count.
TEST(TreeTest, ExistingKeyAndAbsentUpdateChangeNothing) {
  PoolTree holder(8, 0);
  BTree* tree = holder.tree();
  ASSERT_TRUE(holder.Insert("k", 1));
  const uint64_t stamp = tree->stamp;
  EXPECT_FALSE(holder.Insert("k", 2));
  uint64_t value = 7;
  EXPECT_EQ(UpdateTree(tree, "absent", &value), 0);
  EXPECT_EQ(DeleteTree(tree, "absent"), 0);
  EXPECT_EQ(tree->stamp, stamp);
  EXPECT_EQ(tree->entryCount, 1u);
  ASSERT_EQ(SearchTree(tree, "k", &value), 1);
  EXPECT_EQ(value, 1u);
  value = 9;
  EXPECT_EQ(UpdateTree(tree, "k", &value), 1);
  EXPECT_NE(tree->stamp, stamp);
  EXPECT_EQ(tree->entryCount, 1u);
  value = 0;
  ASSERT_EQ(SearchTree(tree, "k", &value), 1);
  EXPECT_EQ(value, 9u);
}

// Keys b, d and f, each with its own letter as data. Keys compare as unsigned
// bytes, so "" lies before every key and "\xff" after every key; the
// successor and predecessor are strict, so from an existing key they step
// to its neighbour, and past either end nothing is delivered (0).
TEST(TreeTest, SuccessorAndPredecessorAtTheEnds) {
  PoolTree holder(8, 0);
  BTree* tree = holder.tree();
  for (const char* key : {"b", "d", "f"}) ASSERT_TRUE(holder.Insert(key, key[0]));
  char key[16];
  uint64_t value = 0;
  struct Case {
    bool next;
    const char* from;
    int32_t result;
    const char* key;
  };
  const Case cases[] = {
      {true, "c", 1, "d"},  {true, "", 1, "b"},   {true, "d", 1, "f"},  {true, "f", 0, nullptr},
      {true, "g", 0, nullptr}, {false, "b", 0, nullptr}, {false, "a", 0, nullptr}, {false, "e", 1, "d"},
      {false, "d", 1, "b"},  {false, "\xff", 1, "f"},
  };
  for (const Case& c : cases) {
    std::strcpy(key, "unchanged");
    const int32_t result =
        c.next ? SearchTreeNext(tree, c.from, key, &value) : SearchTreePrev(tree, c.from, key, &value);
    EXPECT_EQ(result, c.result) << (c.next ? "next of " : "prev of ") << c.from;
    EXPECT_STREQ(key, c.key != nullptr ? c.key : "unchanged") << c.from;
    if (c.key != nullptr) {
      EXPECT_EQ(value, static_cast<uint64_t>(c.key[0]));
    }
  }
}

// 100 keys are more than one node holds (19), so the tree grows a level
// before it is emptied again; deleting the last key frees the last node, and
// with no nodes BT_BufSize reports 0 bytes.
TEST(TreeTest, EmptiedTreeHasNoRootAndAcceptsInsertions) {
  PoolTree holder(8, 0);
  BTree* tree = holder.tree();
  char key[16];
  uint64_t value;
  EXPECT_EQ(SearchTreeFirst(tree, key, &value), 0);  // empty root
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(holder.Insert(std::to_string(i), i));
  for (int i = 0; i < 100; ++i) ASSERT_EQ(DeleteTree(tree, std::to_string(i).c_str()), 1);
  EXPECT_EQ(tree->root, nullptr);
  EXPECT_EQ(tree->entryCount, 0u);
  EXPECT_EQ(SearchTreeFirst(tree, key, &value), 0);
  EXPECT_EQ(SearchTreeLast(tree, key, &value), 0);
  EXPECT_EQ(SearchTreeNext(tree, "", key, &value), 0);
  uint32_t size = 1;
  EXPECT_EQ(BT_BufSize(tree, &size), 1);
  EXPECT_EQ(size, 0u);
  ASSERT_TRUE(holder.Insert("again", 5));
  ASSERT_NE(tree->root, nullptr);
  EXPECT_EQ(tree->root->keyLenHint, tree->minKeyLen);
  ASSERT_EQ(SearchTreeFirst(tree, key, &value), 1);
  EXPECT_STREQ(key, "again");
}

// CreateTree stores a minKeyLen below 2 as 0 (so 0 and 1 both give 0). A key
// block is max(key length, minKeyLen) + 1 bytes and the data block dataLen
// (4) bytes, and the pool counts every block at its rounded size (RoundedSize
// in pool.h: the next multiple of 20 above it): for the key "ab" that is
// 3 -> 20 bytes, or 17 -> 20 with minKeyLen 16, plus 4 -> 20 for the data.
TEST(TreeTest, MinimumKeyLengthSizesKeyBlocks) {
  struct Case {
    uint32_t given;
    uint32_t stored;
  };
  for (const Case c : {Case{0, 0}, Case{1, 0}, Case{2, 2}, Case{16, 16}}) {
    PoolTree holder(4, c.given);
    BTree* tree = holder.tree();
    EXPECT_EQ(tree->minKeyLen, c.stored);
    const int32_t before = holder.pool().bytesInUse;
    uint32_t value = 1;
    ASSERT_EQ(InsertTree(tree, "ab", &value), 1);
    const uint64_t key_block = std::max<uint32_t>(2, c.stored) + 1;
    EXPECT_EQ(holder.pool().bytesInUse - before, static_cast<int32_t>(RoundedSize(key_block) + RoundedSize(4)))
        << "minKeyLen " << c.given;
  }
}

// The stamp is 64 bits wide but kept non-negative as a signed value: the
// change after INT64_MAX sets it to 0, and the next one to 1.
TEST(TreeTest, StampRestartsAtZeroPastTheLargestSignedValue) {
  PoolTree holder(8, 0);
  BTree* tree = holder.tree();
  tree->stamp = INT64_MAX;
  ASSERT_TRUE(holder.Insert("a", 1));
  EXPECT_EQ(tree->stamp, 0u);
  ASSERT_TRUE(holder.Insert("b", 1));
  EXPECT_EQ(tree->stamp, 1u);
}

// Data of 12 bytes: the 8-byte value and 4 zero bytes. BT_BufSize is the
// size of a node (sizeof(BTNode)) times the nodes the shape check counts;
// 1000 keys at no more than 19 a node need more than 50 nodes (53 at least).
TEST(TreeTest, BufferSizeAndDataLength) {
  PoolTree holder(12, 0);
  BTree* tree = holder.tree();
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(holder.Insert("key" + std::to_string(i), i));
  uint32_t size = 0;
  ASSERT_EQ(BT_BufSize(tree, &size), 1);
  Shape shape;
  Model model;
  std::vector<char> value(12);
  for (int i = 0; i < 1000; ++i) {
    uint64_t v = i;
    std::memcpy(value.data(), &v, 8);
    std::memset(value.data() + 8, 0, 4);
    model["key" + std::to_string(i)] = std::string(value.data(), 12);
  }
  ASSERT_TRUE(CheckTree(tree->root, model, 12, &shape));
  EXPECT_EQ(size, shape.nodes * sizeof(BTNode));
  EXPECT_GT(shape.nodes, 50u);
  EXPECT_EQ(BTGetDataLen(tree), 12u);
  EXPECT_EQ(BTGetDataLen(nullptr), 0u);
}

// A null argument is refused without touching the tree: 0 from the calls
// that report success as 1, -1 from the cursor steps (whose other failures
// are -2 to -4).
TEST(TreeTest, MissingArgumentsAreRefused) {
  PoolTree holder(8, 0);
  BTree* tree = holder.tree();
  ASSERT_TRUE(holder.Insert("a", 1));
  char key[16];
  uint64_t value = 0;
  uint32_t size;
  BTCursor cursor{};
  ASSERT_EQ(SearchTreeNextEx(tree, "", key, &value, &cursor), 1);
  const std::vector<std::pair<const char*, int32_t>> results = {
      {"CreateTree", CreateTree(nullptr, 0, 8, 0, 0) == nullptr ? 0 : 1},
      {"DestroyTree", DestroyTree(nullptr)},
      {"InsertTree key", InsertTree(tree, nullptr, &value)},
      {"InsertTree data", InsertTree(tree, "b", nullptr)},
      {"InsertTree tree", InsertTree(nullptr, "b", &value)},
      {"UpdateTree", UpdateTree(tree, "a", nullptr)},
      {"DeleteTree", DeleteTree(tree, nullptr)},
      {"SearchTree", SearchTree(tree, "a", nullptr)},
      {"SearchTreeFirst", SearchTreeFirst(tree, nullptr, &value)},
      {"SearchTreeLast", SearchTreeLast(tree, key, nullptr)},
      {"SearchTreeNext", SearchTreeNext(tree, nullptr, key, &value)},
      {"SearchTreePrev", SearchTreePrev(tree, "b", nullptr, &value)},
      {"SearchTreeNextEx", SearchTreeNextEx(tree, "", key, &value, nullptr)},
      {"BT_BufSize", BT_BufSize(tree, nullptr)},
      {"BT_BufSize tree", BT_BufSize(nullptr, &size)},
  };
  for (const auto& [name, result] : results) EXPECT_EQ(result, 0) << name;
  const std::vector<std::pair<const char*, int32_t>> cursor_results = {
      {"CursorNext tree", CursorNext(nullptr, &cursor, key, &value, &cursor)},
      {"CursorNext current", CursorNext(tree, nullptr, key, &value, &cursor)},
      {"CursorPrev key", CursorPrev(tree, &cursor, nullptr, &value, &cursor)},
      {"CursorPrev next", CursorPrev(tree, &cursor, key, &value, nullptr)},
      {"CursorNextEx", CursorNextEx(nullptr, key, &value, &cursor)},
      {"CursorPrevEx data", CursorPrevEx(&cursor, key, nullptr, &cursor)},
  };
  for (const auto& [name, result] : cursor_results) EXPECT_EQ(result, -1) << name;
  EXPECT_EQ(tree->entryCount, 1u);
}

// ---- Cursors -------------------------------------------------------------------

TEST(TreeCursorTest, StaleForeignAndOutOfRangeCursorsAreRejected) {
  PoolTree holder(8, 0);
  PoolTree other(8, 0);
  BTree* tree = holder.tree();
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(holder.Insert("k" + std::to_string(i), i));
  ASSERT_TRUE(other.Insert("k1", 1));

  char key[16];
  uint64_t value;
  BTCursor cursor{};
  ASSERT_EQ(SearchTreeNextEx(tree, "k1", key, &value, &cursor), 1);
  EXPECT_STREQ(key, "k10");
  EXPECT_EQ(cursor.tree, tree);
  EXPECT_EQ(cursor.stamp, tree->stamp);
  EXPECT_STREQ(cursor.node->keys[cursor.index], "k10");

  BTCursor next{};
  next.index = 12345;
  EXPECT_EQ(CursorNext(other.tree(), &cursor, key, &value, &next), -2);
  EXPECT_EQ(CursorPrev(other.tree(), &cursor, key, &value, &next), -2);

  BTCursor beyond = cursor;
  beyond.index = cursor.node->count;
  EXPECT_EQ(CursorNext(tree, &beyond, key, &value, &next), -4);
  EXPECT_EQ(CursorPrevEx(&beyond, key, &value, &next), -4);

  ASSERT_TRUE(holder.Insert("unrelated", 1));
  EXPECT_EQ(CursorNext(tree, &cursor, key, &value, &next), -3);
  EXPECT_EQ(CursorPrevEx(&cursor, key, &value, &next), -3);
  EXPECT_EQ(next.index, 12345u) << "the new cursor is left alone on failure";
}

TEST(TreeCursorTest, BrokenParentChainIsReported) {
  PoolTree holder(8, 0);
  BTree* tree = holder.tree();
  for (char c = 'a'; c <= 't'; ++c) ASSERT_TRUE(holder.Insert(std::string(1, c), c));
  BTNode* left = tree->root->children[0];
  BTNode* right = tree->root->children[1];
  char key[16];
  uint64_t value;
  BTCursor cursor{};
  // Last entry of the left leaf: stepping forward climbs to the root.
  ASSERT_EQ(SearchTreePrevEx(tree, "j", key, &value, &cursor), 1);
  ASSERT_EQ(cursor.node, left);
  BTCursor next{};
  left->parent = right;  // a parent that does not hold the node
  EXPECT_EQ(CursorNext(tree, &cursor, key, &value, &next), -5);
  EXPECT_EQ(CursorPrev(tree, &cursor, key, &value, &next), 1) << "no climb needed";
  left->parent = left;
  EXPECT_EQ(CursorNext(tree, &cursor, key, &value, &next), -5);
  left->parent = tree->root;
  ASSERT_EQ(CursorNext(tree, &cursor, key, &value, &next), 1);
  EXPECT_STREQ(key, "j");

  // A chain of empty nodes each holding the one below, taller than any tree.
  std::vector<BTNode> chain(60);
  char leaf_key[] = "m";
  chain[0].count = 1;
  chain[0].keys[0] = leaf_key;
  for (size_t i = 1; i < chain.size(); ++i) {
    chain[i].children[0] = &chain[i - 1];
    chain[i - 1].parent = &chain[i];
  }
  BTCursor fake{tree->stamp, tree, 0, &chain[0]};
  EXPECT_EQ(CursorNext(tree, &fake, key, &value, &next), -6);
  EXPECT_EQ(CursorPrev(tree, &fake, key, &value, &next), -6);
}

TEST(TreeCursorTest, StepsAcrossLevelsBothWays) {
  PoolTree holder(8, 0);
  BTree* tree = holder.tree();
  std::vector<std::string> keys;
  for (int i = 0; i < 3000; ++i) keys.push_back(std::to_string(i * 7919 % 3001));
  for (const std::string& key : keys) ASSERT_TRUE(holder.Insert(key, std::stoul(key)));
  std::sort(keys.begin(), keys.end());
  char key[16];
  uint64_t value;
  BTCursor cursor{};
  ASSERT_EQ(SearchTreeNextEx(tree, keys[0].c_str(), key, &value, &cursor), 1);
  size_t at = 1;
  do {
    ASSERT_EQ(key, keys[at]);
    ASSERT_EQ(value, std::stoul(keys[at]));
    ++at;
  } while (CursorNextEx(&cursor, key, &value, &cursor) == 1);
  EXPECT_EQ(at, keys.size());
  // From the last entry back to the first, then one more step gives 0.
  ASSERT_EQ(SearchTreePrevEx(tree, "\xff", key, &value, &cursor), 1);
  at = keys.size();
  int32_t result;
  do {
    ASSERT_EQ(key, keys[--at]);
  } while ((result = CursorPrev(tree, &cursor, key, &value, &cursor)) == 1);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(at, 0u);
}

// ---- Differential runs ----------------------------------------------------------------

struct DifferentialCase {
  const char* name;
  std::string alphabet;
  size_t max_length;
  uint32_t data_len;
  uint32_t min_key_len;
  int operations;
  bool with_lock = false;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const DifferentialCase& c, std::ostream* out) { *out << c.name; }

class TreeDifferentialTest : public ::testing::TestWithParam<DifferentialCase> {};

TEST_P(TreeDifferentialTest, AgreesWithStdMap) {
  const DifferentialCase& c = GetParam();
  TreeAdapter adapter(c.data_len, c.min_key_len, c.with_lock);
  EXPECT_EQ(adapter.tree()->lock != nullptr, c.with_lock);
  Model model;
  KeySource keys(c.alphabet, c.max_length, 0x5eed + c.operations);
  RunOptions options;
  options.operations = c.operations;
  const auto stats = RunDifferential(adapter, model, keys, c.data_len, options);
  EXPECT_GT(stats.deleted, 0u);
  DeleteEverything(adapter, model);
  EXPECT_EQ(adapter.tree()->root, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Alphabets, TreeDifferentialTest,
    ::testing::Values(DifferentialCase{"two_letters_high_bytes", std::string("a\xe9"), 9, 8, 0, 6000},
                      DifferentialCase{"four_letters", std::string("ab\x80\xff"), 4, 4, 0, 5000},
                      DifferentialCase{"wide_keys", "abcdefghijklmnopqrstuvwxyz0123456789", 12, 16, 0, 5000},
                      DifferentialCase{"long_minimum_no_data", std::string("xy\x81"), 6, 0, 24, 3000},
                      DifferentialCase{"odd_data", std::string("pq\xc3"), 7, 13, 3, 3000},
                      DifferentialCase{"locked", std::string("ab\x80\xff"), 4, 8, 0, 3000, true}),
    [](const ::testing::TestParamInfo<DifferentialCase>& param) { return std::string(param.param.name); });

TEST(TreeFaultTest, CreationFailureReleasesWhatWasTaken) {
  MemPool pool{};
  ASSERT_EQ(MemCreate(&pool, 0), 1);
  for (const uint64_t nth : {1, 2}) {
    zv::platform::ScopedFault fault(zv::platform::AllocationFaults());
    fault.schedule().FailNth(nth);
    EXPECT_EQ(CreateTree(&pool, 0, 8, 0, 0), nullptr) << nth;
    EXPECT_EQ(pool.bytesInUse, 0) << nth;
  }
  {
    // Without its lock the tree still works, unlocked.
    zv::platform::ScopedFault fault(zv::platform::AllocationFaults());
    fault.schedule().FailNth(3);
    BTree* tree = CreateTree(&pool, 0, 8, 0, 1);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->lock, nullptr);
    EXPECT_EQ(DestroyTree(tree), 1);
  }
  EXPECT_EQ(pool.bytesInUse, 0);
  EXPECT_EQ(MemDestroy(pool), 1);
}

TEST(TreeTest, DestroyReturnsEveryBlockToThePool) {
  MemPool pool{};
  ASSERT_EQ(MemCreate(&pool, 0), 1);
  for (const uint32_t with_lock : {0u, 1u}) {
    BTree* tree = CreateTree(&pool, 100, 24, 5, with_lock);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->sizeHint, 100u);
    char data[24] = {};
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(InsertTree(tree, ("key-" + std::to_string(i)).c_str(), data), 1);
    EXPECT_EQ(DestroyTree(tree), 1);
    EXPECT_EQ(pool.bytesInUse, 0) << with_lock;
  }
  EXPECT_EQ(MemDestroy(pool), 1);
}

// A split that cannot get its node, and an inner deletion that cannot copy
// its successor's key: both refuse before touching the tree.
TEST(TreeFaultTest, SplitAndInnerDeletionRefuseWhole) {
  TreeAdapter adapter(8, 0, false);
  Model model;
  const std::string value(8, 'v');
  for (char c = 'a'; c <= 's'; ++c) {
    ASSERT_EQ(adapter.Insert(std::string(1, c), value), Outcome::kDone);
    model[std::string(1, c)] = value;
    adapter.CheckStructure(model, true);
  }
  for (const uint64_t nth : {1, 2, 3, 4}) {  // key, data, sibling, new root
    zv::platform::ScopedFault fault(zv::platform::AllocationFaults());
    fault.schedule().FailNth(nth);
    EXPECT_EQ(adapter.Insert("t", value), Outcome::kRefused) << nth;
    adapter.CheckStructure(model, false);
  }
  ASSERT_EQ(adapter.Insert("t", value), Outcome::kDone);
  model["t"] = value;
  adapter.CheckStructure(model, true);
  {
    zv::platform::ScopedFault fault(zv::platform::AllocationFaults());
    fault.schedule().FailFrom(1);
    EXPECT_EQ(adapter.Delete("j"), Outcome::kRefused) << "the root's key";
    adapter.CheckStructure(model, false);
    EXPECT_EQ(adapter.Delete("a"), Outcome::kDone) << "a leaf entry needs no memory";
    model.erase("a");
    adapter.CheckStructure(model, true);
  }
  EXPECT_STREQ(adapter.tree()->root->keys[0], "k") << "a borrow from the right moved j down";
  EXPECT_EQ(adapter.Delete("k"), Outcome::kDone);
  model.erase("k");
  adapter.CheckStructure(model, true);
  EXPECT_EQ(adapter.tree()->root->count, 18u) << "both leaves merged into the root";
}

// Every kth allocation fails: each refused insertion or deletion leaves the
// tree exactly as it was (structure, counters, pool accounting), and emptying
// the tree afterwards gives every block back.
TEST(TreeFaultTest, FailedAllocationsLeaveTheTreeUnchanged) {
  zv::tree_testing::CheckFailedAllocationsLeaveTheTreeUnchanged([] { return TreeAdapter(8, 0, false); }, 77,
                                                                [](TreeAdapter&) {});
}

}  // namespace
