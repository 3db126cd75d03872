/*
 * Tests the memory layer: PrivateHeap blocks, whole-page regions and the FaultSchedule that makes
 * allocations fail on demand. The heap tests fill blocks with known bytes and look at them again
 * later, so stale data, overlapping blocks and wrongly accepted releases show up. Validate() then
 * checks the heap as a whole.
 */
#include "zv/platform/heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "zv/platform/fault.h"

namespace zv::platform {
namespace {

bool AllZero(const void* p, size_t n) {
  const auto* bytes = static_cast<const unsigned char*>(p);
  return std::all_of(bytes, bytes + n, [](unsigned char b) { return b == 0; });
}

TEST(PrivateHeap, BlocksAreZeroFilledAlsoWhenRecycled) {
  auto heap = PrivateHeap::Create(4096);
  ASSERT_NE(heap, nullptr);
  // Sizes run from zero to 3 MiB, to reach small blocks as well as very large ones.
  for (size_t n : {size_t{0}, size_t{1}, size_t{20}, size_t{260}, size_t{1025}, size_t{70000}, size_t{3u << 20}}) {
    void* block = heap->Allocate(n);
    ASSERT_NE(block, nullptr) << n;
    EXPECT_GE(heap->Capacity(block), n);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    EXPECT_TRUE(AllZero(block, n));
    // Dirties the full capacity, not just n bytes. If the block is handed out again, the check
    // below would find leftovers beyond the requested size too.
    std::memset(block, 0xAB, heap->Capacity(block));
    ASSERT_TRUE(heap->Release(block));
    void* again = heap->Allocate(n);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(AllZero(again, heap->Capacity(again))) << n;
    ASSERT_TRUE(heap->Release(again));
  }
  EXPECT_TRUE(heap->Validate());
}

TEST(PrivateHeap, RefusesForeignAndDoubleReleases) {
  auto a = PrivateHeap::Create(0);
  auto b = PrivateHeap::Create(0);
  void* block = a->Allocate(100);
  EXPECT_FALSE(b->Release(block));
  EXPECT_TRUE(a->Release(block));
  EXPECT_FALSE(a->Release(block));
  EXPECT_FALSE(a->Release(nullptr));
  EXPECT_TRUE(a->Validate());
}

TEST(PrivateHeap, DestroyReleasesEverything) {
  // Many heaps, each left full: the address space would run out if
  // destruction did not unmap every chunk and large block.
  for (int round = 0; round < 200; ++round) {
    auto heap = PrivateHeap::Create(1 << 16);
    for (int i = 0; i < 64; ++i) ASSERT_NE(heap->Allocate(4000), nullptr);
    ASSERT_NE(heap->Allocate(8u << 20), nullptr);
    EXPECT_GT(heap->ReservedBytes(), 8u << 20);
  }
}

TEST(PrivateHeap, ConcurrentAllocateAndRelease) {
  auto heap = PrivateHeap::Create(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&heap, t] {
      std::mt19937 rng(t);
      std::vector<std::pair<unsigned char*, size_t>> live;
      for (int i = 0; i < 20000; ++i) {
        // Allocates about two times in three, so the set of live blocks keeps growing while
        // releases are mixed in.
        if (live.empty() || rng() % 3 != 0) {
          size_t n = rng() % 600;
          auto* p = static_cast<unsigned char*>(heap->Allocate(n));
          ASSERT_NE(p, nullptr);
          ASSERT_TRUE(AllZero(p, n));
          // Each thread writes its own value, 1 to 8, so a block shared by two threads fails the
          // comparison before release.
          std::memset(p, t + 1, n);
          live.emplace_back(p, n);
        } else {
          size_t k = rng() % live.size();
          auto [p, n] = live[k];
          for (size_t j = 0; j < n; ++j) ASSERT_EQ(p[j], t + 1);
          ASSERT_TRUE(heap->Release(p));
          // Overwrites the released entry with the last one, so removal needs no shifting.
          live[k] = live.back();
          live.pop_back();
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(heap->Validate());
}

TEST(PrivateHeap, InjectedFailuresReturnNull) {
  auto heap = PrivateHeap::Create(0);
  ScopedFault fault(AllocationFaults());
  fault.schedule().FailEvery(3);
  int failures = 0;
  // Only allocations advance the schedule, so 30 attempts failing every third time give exactly 10
  // failures.
  for (int i = 0; i < 30; ++i) {
    void* p = heap->Allocate(64);
    if (p == nullptr) {
      ++failures;
    } else {
      EXPECT_TRUE(heap->Release(p));
    }
  }
  EXPECT_EQ(failures, 10);
}

TEST(FaultSchedule, Modes) {
  FaultSchedule s;
  EXPECT_FALSE(s.ShouldFail());
  s.FailNth(2);
  EXPECT_FALSE(s.ShouldFail());
  EXPECT_TRUE(s.ShouldFail());
  EXPECT_FALSE(s.ShouldFail());
  // Arming again restarts the count: one call passes, then every call fails until Disarm.
  s.FailFrom(2);
  EXPECT_FALSE(s.ShouldFail());
  EXPECT_TRUE(s.ShouldFail());
  EXPECT_TRUE(s.ShouldFail());
  s.Disarm();
  EXPECT_FALSE(s.ShouldFail());
}

TEST(Region, RemembersItsLength) {
  void* region = RegionAllocate(10000);
  ASSERT_NE(region, nullptr);
  EXPECT_TRUE(AllZero(region, 12288));  // rounded to whole pages
  std::memset(region, 1, 12288);
  // Only the start address identifies a region; a pointer one page inside is refused and frees
  // nothing.
  EXPECT_FALSE(RegionRelease(static_cast<char*>(region) + 4096));
  EXPECT_TRUE(RegionRelease(region));
  EXPECT_FALSE(RegionRelease(region));
  EXPECT_EQ(RegionAllocate(0), nullptr);
}

}  // namespace
}  // namespace zv::platform
