// Code page conversions from many threads at once: each thread keeps its own
// iconv handles, so results never mix.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "zv/managed/encoding.h"

namespace zv::managed {
namespace {

TEST(EncodingThreads, ConcurrentConversionsStayApart) {
  struct Sample {
    int code_page;
    std::string text;
  } samples[] = {
      {932, "\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8"},
      {936, "\u4E2D\u6587\u6587\u672C"},
      {1252, "caf\u00E9 \u20AC"},
      {50220, "\u65E5\u672Cx\u8A9E"},  // stateful: a shared handle would corrupt its shift state
  };
  // The expected bytes are worked out on one thread before the others start, and are only read
  // from then on.
  std::vector<std::vector<uint8_t>> expected;
  for (const Sample& s : samples) expected.push_back(Encoding::GetEncoding(s.code_page).GetBytes(s.text));

  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Starting at t puts neighbouring threads on different code pages: thread 0 goes 0, 1, 2,
        // 3 while thread 1 goes 1, 2, 3, 0.
        const size_t k = static_cast<size_t>(t + i) % std::size(samples);
        const Encoding& encoding = Encoding::GetEncoding(samples[k].code_page);
        const std::vector<uint8_t> bytes = encoding.GetBytes(samples[k].text);
        // Mismatches from all threads go into one atomic count, which is asserted once after the
        // joins.
        if (bytes != expected[k] || encoding.GetString(bytes) != samples[k].text) ++mismatches;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(EncodingThreads, FirstUseFromManyThreadsGivesOneEncoding) {
  std::vector<const Encoding*> seen(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < seen.size(); ++t) {
    // Each thread writes only its own element and the vector is not resized, so no lock is needed.
    threads.emplace_back([&, t] { seen[t] = &Encoding::GetEncoding(949); });
  }
  for (std::thread& thread : threads) thread.join();
  // Addresses are compared, so threads racing on the first lookup must still receive the same
  // object.
  for (const Encoding* e : seen) EXPECT_EQ(e, seen[0]);
}

}  // namespace
}  // namespace zv::managed
