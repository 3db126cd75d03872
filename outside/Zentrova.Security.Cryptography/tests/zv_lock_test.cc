/*
 * Pins down the lock's ownership rules: enters and exits are counted for the holding thread, and
 * another thread's exit is refused. Each helper thread is joined before its result is read, so the
 * captured bool needs no synchronization of its own.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Zentrova/Security/Cryptography/ZvSecurity.h"

namespace Zentrova::Security::Cryptography {
namespace {

TEST(ZvLock, ExitByAThreadThatDoesNotHoldItIsRefused) {
  ZvLock lock;
  EXPECT_FALSE(lock.Exit());  // nobody holds it
  ASSERT_TRUE(lock.Enter());
  // Starts true, so the check passes only if the other thread's exit really returned false.
  bool other_exit = true;
  std::thread([&] { other_exit = lock.Exit(); }).join();
  EXPECT_FALSE(other_exit);
  EXPECT_TRUE(lock.Exit());
  EXPECT_FALSE(lock.Exit());
}

TEST(ZvLock, TheHolderMayEnterAgainAndNeedsAnExitForEachEnter) {
  ZvLock lock;
  ASSERT_TRUE(lock.Enter());
  ASSERT_TRUE(lock.Enter(0));
  EXPECT_TRUE(lock.Exit());
  bool entered = true;
  std::thread([&] { entered = lock.Enter(0); }).join();
  EXPECT_FALSE(entered);  // still held once
  EXPECT_TRUE(lock.Exit());
  // This thread exits for itself, as the main thread could not do it.
  std::thread([&] {
    entered = lock.Enter(0);
    if (entered) lock.Exit();
  }).join();
  EXPECT_TRUE(entered);
}

TEST(ZvLock, EnterTimesOutWhileAnotherThreadHoldsIt) {
  ZvLock lock;
  ASSERT_TRUE(lock.Enter());
  bool entered = true;
  std::thread([&] { entered = lock.Enter(20); }).join();
  EXPECT_FALSE(entered);
  lock.Exit();
}

TEST(ZvLock, ExcludesOtherThreads) {
  ZvLock lock;
  int counter = 0;  // unguarded but for the lock: TSan sees any overlap
  std::atomic<int> inside{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        ASSERT_TRUE(lock.Enter());
        // The value before the add is 0 only while no other thread is between the two atomic
        // updates.
        EXPECT_EQ(inside.fetch_add(1), 0);
        ++counter;
        inside.fetch_sub(1);
        ASSERT_TRUE(lock.Exit());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 8000);
}

}  // namespace
}  // namespace Zentrova::Security::Cryptography
