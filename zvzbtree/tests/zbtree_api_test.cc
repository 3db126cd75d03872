// zBtree as its callers see it, through the shared library: exceptions caught
// across the library boundary, the exact error texts, shared bodies, and
// worked examples of the results; the comment above a test says where its
// numbers come from.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>

#include "zvzbtree.h"

namespace {

// Compares a message character by character, naming the first difference.
::testing::AssertionResult SameText(const std::string& actual, const std::string& expected) {
  for (size_t i = 0; i < std::min(actual.size(), expected.size()); ++i) {
    if (actual[i] != expected[i]) {
      return ::testing::AssertionFailure() << "character " << i << " is '" << actual[i] << "', expected '"
                                           << expected[i] << "' in\n" << actual;
    }
  }
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure() << "length " << actual.size() << ", expected " << expected.size();
  }
  return ::testing::AssertionSuccess();
}

template <class Make>
std::string MessageOf(Make make) {
  try {
    make();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "(no exception)";
}

char* K(const char* key) { return const_cast<char*>(key); }

// The usage text is the one zbtree_messages.cc builds. The data size is kept
// in 32 bits: UINT32_MAX is the largest size taken, 2^32 the smallest refused.
TEST(ZbtreeApiTest, DefaultConstructorRaisesTheUsageError) {
  const std::string usage = "Program : zBtree\nMessage : Usage : zBtree(data size)";
  EXPECT_TRUE(SameText(MessageOf([] { zBtree tree; }), usage));
  // A data size beyond 32 bits is refused the same way.
  EXPECT_TRUE(SameText(MessageOf([] { zBtree tree(0x100000000ul); }), usage));
  EXPECT_TRUE(SameText(MessageOf([] { zBtree tree(ULONG_MAX); }), usage));
  EXPECT_EQ(MessageOf([] { zBtree tree(UINT32_MAX); }), "(no exception)");
}

// A block the object's heap never handed out (32 bytes into a stack array)
// is refused; the release error carries no system error code, which the
// message names "Undefined".
TEST(ZbtreeApiTest, RefusedReleaseRaisesTheReleaseErrorAndLeavesTheObjectUsable) {
  zBtree tree(4);
  alignas(16) char foreign[64] = {};
  EXPECT_TRUE(SameText(MessageOf([&] { tree.Free(foreign + 32); }),
                       "Unexpected system error occurred.\n\nProgram name : zBtree.Free\nWindow's function : "
                       "HeapFree\nMessage from Microsoft Window OS : Undefined\n"));
  tree.Free(nullptr);
  char data[4] = {1, 2, 3, 4};
  EXPECT_EQ(tree.Insert(K("after"), data), 1) << "the write lock was released";
}

// The result codes of the class: 1 done, -2 the key exists, -1 the key is
// absent, 0 nothing done (a missing argument, a failed read).
TEST(ZbtreeApiTest, ResultsOfTheChangingCalls) {
  zBtree tree(4);
  char data[4] = {1, 2, 3, 4};
  EXPECT_EQ(tree.Insert(K("k"), data), 1);
  EXPECT_EQ(tree.Insert(K("k"), data), -2);
  EXPECT_EQ(tree.Delete(K("absent")), -1);
  EXPECT_EQ(tree.Update(K("absent"), data), -1);
  char changed[4] = {9, 9, 9, 9};
  EXPECT_EQ(tree.Update(K("k"), changed), 1);
  char out[4] = {};
  EXPECT_EQ(tree.Read(K("k"), out), 1);
  EXPECT_EQ(std::memcmp(out, changed, 4), 0);
  EXPECT_EQ(tree.Read(K("absent"), out), 0);
  EXPECT_TRUE(tree.IsExist(K("k")));
  EXPECT_FALSE(tree.IsExist(K("kk")));
  unsigned long count = 0;
  char* all = tree.ReadAllData(&count);
  EXPECT_EQ(count, 1u);
  tree.Free(all);
  EXPECT_EQ(tree.Delete(K("k")), 1);
  EXPECT_EQ(tree.Delete(K("k")), -1);
  // Missing arguments are refused without touching the tree.
  EXPECT_EQ(tree.Insert(nullptr, data), 0);
  EXPECT_EQ(tree.Insert(K("x"), nullptr), 0);
  EXPECT_EQ(tree.Read(nullptr, out), 0);
  EXPECT_EQ(tree.Delete(nullptr), -1);
  EXPECT_FALSE(tree.IsExist(nullptr));
}

// Keys b, d and f, each with its own letter as data. Keys compare as unsigned
// bytes, so "" lies before every key and "\xff" after every key; a step past
// either end returns 0 and leaves the key buffer as it was.
TEST(ZbtreeApiTest, NextAndPreviousAtTheEnds) {
  zBtree tree(1);
  for (const char* key : {"b", "d", "f"}) ASSERT_EQ(tree.Insert(K(key), K(key)), 1);
  struct Case {
    bool next;
    const char* from;
    int result;
    const char* key;
  };
  const Case cases[] = {
      {true, "", 1, "b"},       {true, "a", 1, "b"},        {true, "c", 1, "d"},  {true, "d", 1, "f"},
      {true, "f", 0, "f"},      {true, "zz", 0, "zz"},      {false, "b", 0, "b"}, {false, "", 0, ""},
      {false, "\xff", 1, "f"},  {false, "e", 1, "d"},       {false, "d", 1, "b"},
  };
  for (const Case& c : cases) {
    char key[16];
    std::strcpy(key, c.from);
    char data = 0;
    const int result = c.next ? tree.ReadNext(key, &data) : tree.ReadPrev(key, &data);
    EXPECT_EQ(result, c.result) << (c.next ? "next of " : "prev of ") << c.from;
    EXPECT_STREQ(key, c.key);
    if (result == 1) {
      EXPECT_EQ(data, c.key[0]);
    }
  }
}

// 500 keys at no more than 19 a node build a tree of three levels, which the
// deletions take down to nothing again.
TEST(ZbtreeApiTest, EmptiedTreeAcceptsNewInsertions) {
  zBtree tree(8);
  char data[8] = {};
  char key[16];
  EXPECT_EQ(tree.ReadFirst(key, data), 0);
  EXPECT_EQ(tree.ReadLast(key, data), 0);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(tree.Insert(K(std::to_string(i).c_str()), data), 1);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(tree.Delete(K(std::to_string(i).c_str())), 1);
  EXPECT_EQ(tree.ReadFirst(key, data), 0);
  std::strcpy(key, "");
  EXPECT_EQ(tree.ReadNext(key, data), 0);
  unsigned long count = 0;
  EXPECT_EQ(tree.ReadAllData(&count), nullptr);
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(tree.Insert(K("again"), data), 1);
  ASSERT_EQ(tree.ReadLast(key, data), 1);
  EXPECT_STREQ(key, "again");
}

// Three entries of 4 bytes give 12 bytes in key order. The count is added
// to, not set: starting from 10 it ends at 13.
TEST(ZbtreeApiTest, ReadAllDataInKeyOrder) {
  zBtree tree(4);
  ASSERT_EQ(tree.Insert(K("c"), K("CCCC")), 1);
  ASSERT_EQ(tree.Insert(K("a"), K("AAAA")), 1);
  ASSERT_EQ(tree.Insert(K("b"), K("BBBB")), 1);
  unsigned long count = 10;
  char* buffer = tree.ReadAllData(&count);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(count, 13u);
  EXPECT_EQ(std::string(buffer, 12), "AAAABBBBCCCC");
  tree.Free(buffer);
  buffer = tree.ReadAllData(nullptr);
  ASSERT_NE(buffer, nullptr);
  tree.Free(buffer);
}

// Copies and assignment share one tree; the last owner frees it.
TEST(ZbtreeApiTest, AssignedObjectsShareOneTree) {
  char data[2] = {'x', 'y'};
  char out[2];
  auto* first = new zBtree(2);
  ASSERT_EQ(first->Insert(K("one"), data), 1);
  zBtree second(2);
  ASSERT_EQ(second.Insert(K("lost"), data), 1);
  second = *first;  // second's own tree goes away here
  EXPECT_EQ(second.Read(K("one"), out), 1);
  EXPECT_EQ(second.Read(K("lost"), out), 0);
  ASSERT_EQ(second.Insert(K("two"), data), 1);
  EXPECT_EQ(first->Read(K("two"), out), 1);
  second = second;
  second = *first;
  EXPECT_TRUE(second.IsExist(K("two")));
  delete first;  // second still owns the tree
  EXPECT_EQ(second.Read(K("one"), out), 1);
  zBtree third(second);
  EXPECT_EQ(third.Delete(K("one")), 1);
  EXPECT_FALSE(second.IsExist(K("one")));
  {
    zBtree fourth(9);
    fourth = third;
    EXPECT_TRUE(fourth.IsExist(K("two")));
  }
  EXPECT_TRUE(third.IsExist(K("two")));
}

// The key buffer of ReadNext/ReadPrev may hold the given key itself.
TEST(ZbtreeApiTest, KeyBufferMayBeTheGivenKey) {
  zBtree tree(1);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(tree.Insert(K(("key" + std::to_string(i)).c_str()), K("d")), 1);
  char key[32] = "";
  char data;
  int steps = 0;
  while (tree.ReadNext(key, &data) == 1) ++steps;
  EXPECT_EQ(steps, 300);
  EXPECT_STREQ(key, "key99");
  while (tree.ReadPrev(key, &data) == 1) --steps;
  EXPECT_EQ(steps, 1);
  EXPECT_STREQ(key, "key0");
}

}  // namespace
