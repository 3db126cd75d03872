// zBtree against std::map, its structure after every operation, and injected
// heap failures; reaches the object's body through the library internals.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/tree_differential.h"
#include "zbtree_body.h"
#include "zbtree_messages.h"
#include "zv/platform/fault.h"
#include "zvzbtree.h"

namespace {

using zv::tree_testing::CheckTree;
using zv::tree_testing::DeleteEverything;
using zv::tree_testing::KeySource;
using zv::tree_testing::Model;
using zv::tree_testing::Outcome;
using zv::tree_testing::RunDifferential;
using zv::tree_testing::RunOptions;
using zv::tree_testing::Shape;
using zv::zbtree::AllocationMessage;
using zv::zbtree::ReleaseMessage;

// Has to hold the given key and also a longer neighbour's key, which ReadNext and ReadPrev write
// over it.
constexpr size_t kKeyBuffer = 1024;

// Gives zBtree the interface the shared differential code drives: result codes and allocation
// exceptions become Outcome values, and keys and data become the raw char pointers the class
// takes. It also checks exception texts and the lock state along the way, so tests using it need
// not repeat that.
class ZbtreeAdapter {
 public:
  explicit ZbtreeAdapter(uint32_t data_size) : tree_(data_size), data_size_(data_size) {}

  zBtree& tree() { return tree_; }
  zBtreeBody& body() { return zBtreeInternals::Body(tree_); }

  Outcome Insert(const std::string& key, const std::string& data) {
    return Call([&] { return tree_.Insert(Key(key), Data(data)) == 1; }, "zBtree.Insert");
  }
  Outcome Delete(const std::string& key) {
    // The expected text names zBtree.NewNode, not zBtree.Delete, because a deletion's error
    // carries the name of the step that allocates.
    return Call([&] { return tree_.Delete(Key(key)) == 1; }, "zBtree.NewNode");
  }
  Outcome Update(const std::string& key, const std::string& data) {
    // Not wrapped in Call, so an exception from Update would leave the adapter instead of becoming
    // kNoMemory.
    const int result = tree_.Update(Key(key), Data(data));
    EXPECT_TRUE(result == 1 || result == -1) << result;
    return result == 1 ? Outcome::kDone : Outcome::kRefused;
  }
  bool Search(const std::string& key, std::string* data) {
    // The extra byte keeps out.data() a real pointer when the data size is 0.
    std::vector<char> out(data_size_ + 1);
    const int result = tree_.Read(Key(key), out.data());
    EXPECT_EQ(tree_.IsExist(Key(key)), result == 1);
    if (result != 1) return false;
    data->assign(out.data(), data_size_);
    return true;
  }
  bool First(std::string* key, std::string* data) { return End(key, data, &zBtree::ReadFirst); }
  bool Last(std::string* key, std::string* data) { return End(key, data, &zBtree::ReadLast); }
  // The caller's key buffer is both the given key and the neighbour's key.
  bool Next(const std::string& key, std::string* key_out, std::string* data) {
    return Neighbour(key, key_out, data, &zBtree::ReadNext);
  }
  bool Prev(const std::string& key, std::string* key_out, std::string* data) {
    return Neighbour(key, key_out, data, &zBtree::ReadPrev);
  }

  void CheckStructure(const Model& model, bool /*changed*/) {
    zBtreeBody& b = body();
    Shape shape;
    ASSERT_TRUE(CheckTree(b.root, model, data_size_, &shape));
    EXPECT_EQ(b.itemCount, model.size());
    // Each node is one block and each entry two, its key and its data, even when the data size is
    // 0. Three nodes with 20 entries make 3 + 2 * 20 = 43. A higher number means a leak, a lower
    // one a block released too early.
    EXPECT_EQ(b.liveBlocks, shape.nodes + 2 * shape.entries) << "heap blocks beyond nodes, keys and data";
    // The lock must be entirely free after each operation, including one that ended in an
    // exception.
    EXPECT_EQ(b.spinWord.load(), 0);
    EXPECT_EQ(b.readerCount, 0);
    EXPECT_EQ(b.writerFlag, 0);
  }

  // ReadAllData gives the data blocks in key order and adds their number.
  void ExtraChecks(const Model& model) {
    // Starting from 7 instead of 0 shows that the number is added, and that a failed call leaves
    // the count alone.
    unsigned long count = 7;
    char* buffer;
    try {
      buffer = tree_.ReadAllData(&count);
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), AllocationMessage("zBtree.ReadAllData", "HeapAlloc"));
      EXPECT_EQ(count, 7u);
      return;
    }
    // Null is reserved for the empty tree: entries with a data size of 0 must still give a buffer.
    ASSERT_EQ(buffer == nullptr, model.empty());
    EXPECT_EQ(count, 7 + model.size());
    std::string expected;
    for (const auto& entry : model) expected += entry.second;
    if (buffer != nullptr) {
      EXPECT_EQ(std::string(buffer, expected.size()), expected);
    }
    tree_.Free(buffer);
  }

 private:
  // Result 1 becomes kDone and any other result kRefused. A runtime_error counts as kNoMemory, but
  // its text must be that of an allocation failure in the named operation, so another error fails
  // the test.
  template <class Operation>
  Outcome Call(Operation operation, const char* operation_name) {
    try {
      return operation() ? Outcome::kDone : Outcome::kRefused;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), AllocationMessage(operation_name, "HeapAlloc"));
      return Outcome::kNoMemory;
    }
  }

  char* Key(const std::string& key) {
    key_.assign(key.begin(), key.end());
    // The zero padding terminates the key, which must therefore be shorter than kKeyBuffer. The
    // pointer is good until the next call of Key; Data has its own vector, so one call can use
    // both.
    key_.resize(kKeyBuffer, '\0');
    return key_.data();
  }
  char* Data(const std::string& data) {
    data_.assign(data.begin(), data.end());
    // Keeps the pointer non-null for empty data, since Insert refuses a null data argument with 0.
    data_.push_back('\0');
    return data_.data();
  }

  bool End(std::string* key, std::string* data, int (zBtree::*read)(char*, char*)) {
    char key_out[kKeyBuffer];
    std::vector<char> out(data_size_ + 1);
    if ((tree_.*read)(key_out, out.data()) != 1) return false;
    key->assign(key_out);
    data->assign(out.data(), data_size_);
    return true;
  }

  // ReadNext and ReadPrev take the given key and return the neighbour's in one buffer, so the
  // result is copied out only after a return of 1; otherwise the buffer must still hold the given
  // key.
  bool Neighbour(const std::string& key, std::string* key_out, std::string* data, int (zBtree::*read)(char*, char*)) {
    char* buffer = Key(key);
    std::vector<char> out(data_size_ + 1);
    if ((tree_.*read)(buffer, out.data()) != 1) {
      EXPECT_EQ(std::string(buffer), key) << "the key buffer changed without a result";
      return false;
    }
    key_out->assign(buffer);
    data->assign(out.data(), data_size_);
    return true;
  }

  zBtree tree_;
  uint32_t data_size_;
  std::vector<char> key_;
  std::vector<char> data_;
};

// A node holds at most 19 keys, so a to s fill the root and t splits it. The tenth key, j, moves
// up, leaving a to i (9) on the left and k to t (10) on the right: 9 + 1 + 10 = 20.
TEST(ZbtreeTest, TwentyOneLetterKeysSplitIntoNineAndTen) {
  zBtree tree(2);
  for (char c = 'a'; c <= 't'; ++c) {
    char key[2] = {c, '\0'};
    ASSERT_EQ(tree.Insert(key, key), 1);
  }
  const ZBTNODE* root = zBtreeInternals::Body(tree).root;
  ASSERT_EQ(root->count, 1u);
  EXPECT_STREQ(root->keys[0], "j");
  EXPECT_EQ(root->children[0]->count, 9u);
  EXPECT_STREQ(root->children[0]->keys[8], "i");
  EXPECT_EQ(root->children[1]->count, 10u);
  EXPECT_STREQ(root->children[1]->keys[0], "k");
  EXPECT_EQ(zBtreeInternals::Body(tree).itemCount, 20u);
}

TEST(ZbtreeTest, MessagesFollowTheirPatterns) {
  EXPECT_EQ(AllocationMessage("zBtree.Insert", "HeapAlloc"),
            "Unexpected system call error.\n\nProgram name : zBtree.Insert\nWindow's function : HeapAlloc\n");
  EXPECT_EQ(ReleaseMessage("zBtree.Combine", 0),
            "Unexpected system error occurred.\n\nProgram name : zBtree.Combine\nWindow's function : HeapFree\n"
            "Message from Microsoft Window OS : Undefined\n");
  EXPECT_EQ(ReleaseMessage("zBtree.Remove", EINVAL),
            "Unexpected system error occurred.\n\nProgram name : zBtree.Remove\nWindow's function : HeapFree\n"
            "Message from Microsoft Window OS : Invalid argument\n");
  EXPECT_EQ(zv::zbtree::SystemMessage(0), "Undefined");
  EXPECT_EQ(zv::zbtree::SystemMessage(ENOMEM), "Cannot allocate memory");
}

// A release refused by the heap inside a deletion: the deletion completes,
// the lock is free again, and the exception names the step.
TEST(ZbtreeTest, FailedReleaseIsRaisedAfterTheDeletion) {
  zBtree tree(4);
  char data[4] = {1, 2, 3, 4};
  for (const char* key : {"a", "b", "c"}) ASSERT_EQ(tree.Insert(const_cast<char*>(key), data), 1);
  zBtreeBody& body = zBtreeInternals::Body(tree);
  // A key block the heap does not know, holding the same text.
  alignas(16) char foreign[32] = {};
  // The text must be the same, or the search in Delete would no longer find the entry in this
  // slot. Three keys fit in one node, so b is at index 1 of the root.
  std::strcpy(foreign + 16, "b");
  char* own = body.root->keys[1];
  body.root->keys[1] = foreign + 16;
  try {
    tree.Delete(const_cast<char*>("b"));
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(error.what(), ReleaseMessage("zBtree.Remove", 0));
  }
  // The exception does not undo the deletion: b is gone, two entries remain, and the insertion
  // below works because the write lock was given back.
  EXPECT_FALSE(tree.IsExist(const_cast<char*>("b")));
  EXPECT_EQ(body.itemCount, 2u);
  EXPECT_EQ(body.writerFlag, 0);
  EXPECT_EQ(body.spinWord.load(), 0);
  ASSERT_EQ(tree.Insert(const_cast<char*>("b"), data), 1);
  (void)own;  // stays in the heap, released with it
}

TEST(ZbtreeTest, FailedConstructionRaisesTheAllocationError) {
  struct Case {
    uint64_t nth;
    const char* function;
  };
  // Construction makes two allocations that can fail, first the heap and then a block from it.
  // Both errors name zBtree.zBtree and differ only in the function.
  for (const Case c : {Case{1, "HeapCreate"}, Case{2, "HeapAlloc"}}) {
    zv::platform::ScopedFault fault(zv::platform::AllocationFaults());
    fault.schedule().FailNth(c.nth);
    try {
      zBtree tree(8);
      ADD_FAILURE() << "constructed";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), AllocationMessage("zBtree.zBtree", c.function));
    }
  }
}

// The allocations of a split and of an inner deletion fail: the call raises
// its operation's error and the tree is as it was.
TEST(ZbtreeFaultTest, SplitAndInnerDeletionRefuseWhole) {
  ZbtreeAdapter adapter(8);
  Model model;
  const std::string value(8, 'v');
  // Nineteen keys fill the root, so inserting t must split it.
  for (char c = 'a'; c <= 's'; ++c) {
    ASSERT_EQ(adapter.Insert(std::string(1, c), value), Outcome::kDone);
    model[std::string(1, c)] = value;
  }
  // The insertion goes from 1 node and 19 entries to 3 nodes and 20 entries, which is four new
  // blocks: a key, its data and two nodes. Each of them fails once, and CheckStructure then finds
  // any block left behind.
  for (const uint64_t nth : {1, 2, 3, 4}) {
    zv::platform::ScopedFault fault(zv::platform::AllocationFaults());
    fault.schedule().FailNth(nth);
    EXPECT_EQ(adapter.Insert("t", value), Outcome::kNoMemory) << nth;  // message checked by the adapter
    adapter.CheckStructure(model, false);
  }
  ASSERT_EQ(adapter.Insert("t", value), Outcome::kDone);
  model["t"] = value;
  {
    zv::platform::ScopedFault fault(zv::platform::AllocationFaults());
    fault.schedule().FailNth(1);
    // The split moved j into the root, above two children, so deleting it is an inner deletion,
    // which needs an allocation.
    EXPECT_EQ(adapter.Delete("j"), Outcome::kNoMemory);
    adapter.CheckStructure(model, false);
  }
  EXPECT_EQ(adapter.Delete("j"), Outcome::kDone);
  model.erase("j");
  adapter.CheckStructure(model, true);
}

struct DifferentialCase {
  // Becomes part of the test's name, where GoogleTest accepts only letters, digits and
  // underscores.
  const char* name;
  std::string alphabet;
  size_t max_length;
  uint32_t data_size;
  int operations;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const DifferentialCase& c, std::ostream* out) { *out << c.name; }

class ZbtreeDifferentialTest : public ::testing::TestWithParam<DifferentialCase> {};

TEST_P(ZbtreeDifferentialTest, AgreesWithStdMap) {
  const DifferentialCase& c = GetParam();
  ZbtreeAdapter adapter(c.data_size);
  Model model;
  // The last argument depends on the case alone, so it is the same in every run.
  KeySource keys(c.alphabet, c.max_length, 0xb7ee + c.operations);
  RunOptions options;
  options.operations = c.operations;
  const auto stats = RunDifferential(adapter, model, keys, c.data_size, options);
  // Without a successful deletion the run would pass while leaving that half of the code untried.
  EXPECT_GT(stats.deleted, 0u);
  DeleteEverything(adapter, model);
  // An emptied tree has a null root, not a node without keys.
  EXPECT_EQ(adapter.body().root, nullptr);
  char key[8], data[64];
  EXPECT_EQ(adapter.tree().ReadFirst(key, data), 0);
}

// Small alphabets make keys repeat, so insertions meet duplicates and deletions find their key:
// four letters up to length 4 give only 4 + 16 + 64 + 256 = 340 non-empty keys for 5000
// operations. Bytes above 0x7f expose a comparison by signed char, which would put them before the
// letters, unlike std::map.
INSTANTIATE_TEST_SUITE_P(
    Alphabets, ZbtreeDifferentialTest,
    ::testing::Values(DifferentialCase{"two_letters_high_bytes", std::string("a\xe9"), 9, 8, 6000},
                      DifferentialCase{"four_letters", std::string("ab\x80\xff"), 4, 4, 5000},
                      DifferentialCase{"wide_keys", "abcdefghijklmnopqrstuvwxyz0123456789", 12, 16, 5000},
                      DifferentialCase{"no_data", std::string("xy\x81"), 6, 0, 3000}),
    [](const ::testing::TestParamInfo<DifferentialCase>& param) { return std::string(param.param.name); });

// Every kth heap allocation fails: the failing call raises the error of its
// operation, the tree stays as it was and usable, and no block is lost.
TEST(ZbtreeFaultTest, FailedAllocationsLeaveTheTreeUnchanged) {
  // The last function expects no live blocks at all, so it can hold only once every node, key and
  // data block has been released.
  zv::tree_testing::CheckFailedAllocationsLeaveTheTreeUnchanged(
      [] { return ZbtreeAdapter(8); }, 99,
      [](ZbtreeAdapter& adapter) { EXPECT_EQ(adapter.body().liveBlocks, 0u); });
}

}  // namespace
