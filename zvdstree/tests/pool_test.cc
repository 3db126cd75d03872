// Memory pools and the byte-string helpers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "pool.h"
#include "zv/platform/fault.h"
#include "zvdstree.h"

namespace {

using zv::dstree::RoundedSize;

// Each test gets a fresh pool in heap mode, because the value-initialised record leaves
// useVirtualAlloc at 0. TearDown expects MemDestroy to succeed, so a test must leave the pool
// alive.
class HeapPool : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(MemCreate(&pool_, 1000), 1); }
  void TearDown() override { EXPECT_EQ(MemDestroy(pool_), 1); }
  MemPool pool_{};
};

// Callers pass the rounded size, so the padding behind a block is checked along with the bytes
// asked for.
bool AllZero(const void* block, size_t n) {
  const auto* bytes = static_cast<const unsigned char*>(block);
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

TEST(PoolRoundingTest, NextMultipleOfTwentyAboveTheSize) {
  // The result is size + 20 - size % 20, so an exact multiple still moves up a full step: 20 gives
  // 40, while 256 (remainder 16) gives 260. UINT32_MAX has remainder 15 and needs 5 more, which no
  // longer fits 32 bits; hence the 64-bit result.
  const std::pair<uint32_t, uint64_t> cases[] = {
      {0, 20}, {1, 20}, {19, 20}, {20, 40}, {256, 260}, {512, 520}, {UINT32_MAX, uint64_t{UINT32_MAX} + 5},
  };
  for (const auto& [size, rounded] : cases) EXPECT_EQ(RoundedSize(size), rounded) << size;
}

TEST_F(HeapPool, ZeroByteBlockIsAccountedAsTwenty) {
  EXPECT_NE(pool_.heap, nullptr);
  EXPECT_EQ(pool_.bytesInUse, 0);
  void* block = MemAlloc(&pool_, 0);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(AllZero(block, 20));
  EXPECT_EQ(pool_.bytesInUse, 20);
  // The caller supplies the size again on release; 0 rounds to 20 here just as it did on
  // allocation, so the count balances.
  EXPECT_NE(MemFree(&pool_, block, 0), 0);
  EXPECT_EQ(pool_.bytesInUse, 0);
}

TEST_F(HeapPool, BlocksAreZeroFilledEvenWhenReused) {
  for (int round = 0; round < 3; ++round) {
    std::vector<void*> blocks;
    for (uint32_t size : {1u, 19u, 256u, 300u, 5000u}) {
      void* block = MemAlloc(&pool_, size);
      ASSERT_NE(block, nullptr);
      EXPECT_TRUE(AllZero(block, RoundedSize(size))) << size;
      // Dirtying the whole rounded block means that a later round would find 0xA5 bytes if the
      // heap handed the block back uncleared.
      std::memset(block, 0xA5, RoundedSize(size));
      blocks.push_back(block);
    }
    // Same order as the allocation list above. A size that rounded differently would leave
    // bytesInUse off zero.
    const uint32_t sizes[] = {1, 19, 256, 300, 5000};
    for (size_t i = 0; i < blocks.size(); ++i) EXPECT_NE(MemFree(&pool_, blocks[i], sizes[i]), 0);
    EXPECT_EQ(pool_.bytesInUse, 0);
  }
}

// 10 rounds to 20 and 100 to 120, so 140 bytes are counted. Releasing the small block with size
// 100000 would subtract 100020, and the count stops at 0 instead of going negative.
TEST_F(HeapPool, OverFreeClampsAtZero) {
  void* small = MemAlloc(&pool_, 10);
  void* large = MemAlloc(&pool_, 100);
  EXPECT_EQ(pool_.bytesInUse, 20 + 120);
  // The heap releases the true block; the count never goes below 0.
  EXPECT_NE(MemFree(&pool_, small, 100000), 0);
  EXPECT_EQ(pool_.bytesInUse, 0);
  EXPECT_NE(MemFree(&pool_, large, 100), 0);
  EXPECT_EQ(pool_.bytesInUse, 0);
}

TEST_F(HeapPool, AdditionsSaturate) {
  // Only 10 below the maximum, so the 120 rounded bytes of the next block cannot be added in full.
  // The release still subtracts the full 120, which is why the count ends at INT32_MAX - 120 and
  // not at its starting value.
  pool_.bytesInUse = INT32_MAX - 10;
  void* block = MemAlloc(&pool_, 100);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(pool_.bytesInUse, INT32_MAX);
  EXPECT_NE(MemFree(&pool_, block, 100), 0);
  EXPECT_EQ(pool_.bytesInUse, INT32_MAX - 120);
}

TEST_F(HeapPool, NullAndForeignBlocks) {
  void* block = MemAlloc(&pool_, 8);
  const int32_t in_use = pool_.bytesInUse;
  EXPECT_EQ(MemFree(&pool_, nullptr, 8), 1);
  EXPECT_EQ(pool_.bytesInUse, in_use);
  // Pointing at the middle leaves 32 bytes of the test's own memory on both sides, so a look at
  // the bytes next to the pointer stays inside the array.
  alignas(64) unsigned char foreign[64] = {};
  EXPECT_EQ(MemFree(&pool_, foreign + 32, 8), 0);
  EXPECT_EQ(pool_.bytesInUse, in_use) << "a refused release is not counted";
  EXPECT_EQ(MemFree(&pool_, block, 8), 1);
  // The block is already gone here, so the null pool has to be refused before the block is looked
  // at.
  EXPECT_EQ(MemFree(nullptr, block, 8), 0);
  EXPECT_EQ(MemAlloc(nullptr, 8), nullptr);
}

TEST_F(HeapPool, FailedAllocationReturnsNullAndCountsNothing) {
  zv::platform::ScopedFault fault(zv::platform::AllocationFaults());
  // Only the first allocation fails. The second MemAlloc succeeds with the fault still in scope,
  // showing that a failure leaves the pool usable.
  fault.schedule().FailNth(1);
  EXPECT_EQ(MemAlloc(&pool_, 256), nullptr);
  EXPECT_EQ(pool_.bytesInUse, 0);
  void* block = MemAlloc(&pool_, 256);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(MemFree(&pool_, block, 256), 1);
}

TEST(PoolTest, CreateFailsWhenNoHeapCanBeMade) {
  MemPool pool{};
  pool.bytesInUse = 77;
  {
    // The inner scope ends the fault before the calls below, so their failures come from the
    // missing heap and not from an injected one.
    zv::platform::ScopedFault fault(zv::platform::AllocationFaults());
    fault.schedule().FailNth(1);
    EXPECT_EQ(MemCreate(&pool, 0), 0);
  }
  EXPECT_EQ(pool.heap, nullptr);
  EXPECT_EQ(MemAlloc(&pool, 8), nullptr);
  EXPECT_EQ(MemDestroy(pool), 0);
  EXPECT_EQ(MemCreate(nullptr, 0), 0);
}

TEST(PoolTest, DestroyReleasesEveryBlock) {
  // Many pools filled and destroyed without freeing: the mappings go away
  // with each pool (ASan and the address space would notice otherwise).
  for (int round = 0; round < 50; ++round) {
    MemPool pool{};
    ASSERT_EQ(MemCreate(&pool, 0), 1);
    // Sizes run from 256 to 955 bytes, and a single 3 MiB block follows, so both small and large
    // blocks are left for MemDestroy to release.
    for (int i = 0; i < 2000; ++i) ASSERT_NE(MemAlloc(&pool, 256 + i % 700), nullptr);
    ASSERT_NE(MemAlloc(&pool, 3 << 20), nullptr);
    EXPECT_EQ(MemDestroy(pool), 1);
  }
}

TEST(RegionPoolTest, EveryBlockIsItsOwnRegion) {
  MemPool pool{};
  // The mode has to be chosen before MemCreate, which then makes no heap. Blocks start on page
  // boundaries and bytesInUse stays 0.
  pool.useVirtualAlloc = 1;
  ASSERT_EQ(MemCreate(&pool, 1 << 20), 1);
  EXPECT_EQ(pool.heap, nullptr);
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  void* block = MemAlloc(&pool, 5000);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % page, 0u);
  EXPECT_TRUE(AllZero(block, 5000));
  EXPECT_EQ(pool.bytesInUse, 0);
  EXPECT_EQ(MemFree(&pool, block, 1), 1) << "the size is ignored";
  EXPECT_EQ(MemFree(&pool, block, 5000), 0) << "already released";
  // Unlike a heap pool, which answers 1 for a null block, a region pool reports failure.
  EXPECT_EQ(MemFree(&pool, nullptr, 0), 0);
  EXPECT_EQ(pool.useVirtualAlloc, 1);
  EXPECT_EQ(MemDestroy(pool), 1);
}

TEST_F(HeapPool, ConcurrentAllocationsBalanceToZero) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      std::vector<std::pair<void*, uint32_t>> held;
      for (int i = 0; i < kRounds; ++i) {
        // Sizes range from 0 to 599, and the factor 131 gives each thread a different starting
        // point. Each block is stored with its size because MemFree needs the same one.
        const uint32_t size = static_cast<uint32_t>((t * 131 + i * 17) % 600);
        void* block = MemAlloc(&pool_, size);
        ASSERT_NE(block, nullptr);
        static_cast<unsigned char*>(block)[0] = 1;
        held.emplace_back(block, size);
        // A thread keeps at most 16 blocks between rounds and frees the oldest first, so
        // allocations and releases of different threads overlap.
        if (held.size() > 16) {
          EXPECT_EQ(MemFree(&pool_, held.front().first, held.front().second), 1);
          held.erase(held.begin());
        }
      }
      for (const auto& [block, size] : held) EXPECT_EQ(MemFree(&pool_, block, size), 1);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(pool_.bytesInUse, 0);
}

// ---- Text helpers -------------------------------------------------------------

TEST(TextTest, CharToTcharCopiesWhenItFits) {
  struct Case {
    int32_t length;
    int32_t capacity;
    bool null_destination;
    int32_t result;
  };
  // Length 5 does not fit capacity 4, while 3 fits 3 exactly. A null destination is accepted for
  // length 0 but refused for length 2, and negative lengths or capacities are refused.
  const Case cases[] = {
      {5, 4, false, 0}, {0, 0, true, 1}, {0, 4, false, 1}, {3, 3, false, 1}, {3, 8, false, 1},
      {-1, 8, false, 0}, {INT32_MIN, 8, false, 0}, {4, -1, false, 0}, {2, 8, true, 0},
  };
  for (auto* convert : {Char_To_TCHAR, Char_To_TCHAR_Ex}) {
    for (const Case& c : cases) {
      char destination[8];
      // The filler exposes stray writes: after copying 3 bytes, index 3 must still be '#', so no
      // terminator is added. A refused call must leave all 8 bytes alone.
      std::memset(destination, '#', sizeof destination);
      const int32_t result = convert("abcde", c.length, c.null_destination ? nullptr : destination, c.capacity);
      EXPECT_EQ(result, c.result) << c.length << "/" << c.capacity;
      const int32_t copied = result == 1 ? c.length : 0;
      for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(destination[i], i < copied ? "abcde"[i] : '#') << i;
    }
  }
}

TEST(TextTest, TcharToCharFromPoolAndProcessHeap) {
  MemPool pool{};
  ASSERT_EQ(MemCreate(&pool, 0), 1);
  // A non-null marker and an odd length prove that both outputs are written, on failure too: the
  // block becomes null and the length repeats the input.
  char* block = reinterpret_cast<char*>(1);
  int32_t length = -5;
  ASSERT_EQ(TCHAR_To_Char(&pool, "xyz", 3, &block, &length), 1);
  EXPECT_EQ(length, 3);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::memcmp(block, "xyz", 3), 0);
  EXPECT_EQ(block[3], '\0') << "pool blocks are followed by rounding zeros";
  EXPECT_EQ(pool.bytesInUse, 20);
  EXPECT_EQ(MemFree(&pool, block, 3), 1);

  // Without a pool the block comes from the process heap, so it is released with std::free and not
  // MemFree.
  ASSERT_EQ(TCHAR_To_Char(nullptr, "hello", 5, &block, &length), 1);
  EXPECT_EQ(length, 5);
  EXPECT_EQ(std::memcmp(block, "hello", 5), 0);
  std::free(block);

  for (const int32_t bad : {0, -1}) {
    block = reinterpret_cast<char*>(1);
    EXPECT_EQ(TCHAR_To_Char(&pool, "abc", bad, &block, &length), 0);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(length, bad);
  }
  {
    zv::platform::ScopedFault fault(zv::platform::AllocationFaults());
    fault.schedule().FailNth(1);
    EXPECT_EQ(TCHAR_To_Char(&pool, "abc", 3, &block, &length), 0);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(length, 3);
  }
  EXPECT_EQ(pool.bytesInUse, 0);
  EXPECT_EQ(MemDestroy(pool), 1);
}

TEST(TextTest, StringComparisonIsExactlyMinusOneZeroOrOne) {
  struct Case {
    const char* a;
    const char* b;
    int32_t order;
  };
  // Bytes compare as unsigned: "\x80" is 128 and sorts after 'a' (97), which a signed char would
  // reverse. A proper prefix sorts first.
  const Case cases[] = {
      {"", "", 0},       {"", "a", -1},          {"a", "", 1},          {"abc", "abd", -1},
      {"abd", "abc", 1}, {"ab", "abc", -1},      {"a", "\x80", -1},     {"\xff", "\x7f", 1},
      {"z", "zz", -1},   {"\xe9t\xe9", "\xe9t\xe9", 0}, {"A", "a", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(ZvTstrcmp(c.a, c.b, 12345), c.order) << c.a << " / " << c.b;
}

TEST(TextTest, ByteStringFunctions) {
  char buffer[32] = "ab";
  EXPECT_EQ(ZvTstrcat(buffer, "c\x90"), buffer);
  EXPECT_STREQ(buffer, "abc\x90");
  EXPECT_EQ(ZvTstrlen(buffer), 4u);
  EXPECT_EQ(ZvTstrlen(""), 0u);
  EXPECT_EQ(ZvTstrcpy(buffer, "xy"), buffer);
  EXPECT_STREQ(buffer, "xy");
  EXPECT_EQ(ZvTmemset(buffer, 0x41, 3), buffer);
  EXPECT_EQ(std::memcmp(buffer, "AAA", 3), 0);
  // The leading zero byte shows that the copy and the comparison go by count and do not stop at a
  // terminator.
  EXPECT_EQ(ZvTmemcpy(buffer, "\0\1\2", 3), buffer);
  EXPECT_EQ(ZvTmemcmp(buffer, "\0\1\2", 3), 0);
  EXPECT_LT(ZvTmemcmp("\x01", "\xf0", 1), 0);
  EXPECT_EQ(ZvTmemcmp(nullptr, nullptr, 0), 0);
  EXPECT_EQ(ZvTmemcpy(nullptr, nullptr, 0), nullptr);
  // The length passed in comes straight back, even with a null pointer or a negative value; the
  // text is not measured.
  EXPECT_EQ(GetCLen(nullptr, 17), 17);
  EXPECT_EQ(GetTLen("ignored", -3), -3);
  EXPECT_EQ(&GetCLen, &GetTLen) << "one function under two names";
}

}  // namespace
