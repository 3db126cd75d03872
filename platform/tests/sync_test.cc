#include "zv/platform/sync.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace zv::platform {
namespace {

TEST(Sync, ThreadIdsDifferAndProcessIdIsOurs) {
  const uint32_t main_id = CurrentThreadId();
  uint32_t other = 0;
  std::thread([&other] { other = CurrentThreadId(); }).join();
  EXPECT_NE(main_id, other);
  EXPECT_EQ(CurrentProcessId(), static_cast<uint32_t>(getpid()));
  EXPECT_EQ(main_id, static_cast<uint32_t>(getpid()));  // the main thread's id is the process id
}

TEST(Sync, SleepWaitsAtLeastTheTime) {
  const auto start = MonotonicClock::now();
  SleepMs(20);
  EXPECT_GE(MonotonicClock::now() - start, std::chrono::milliseconds(20));
  SleepMs(0);
}

TEST(Sync, GuardTryEnter) {
  Guard guard;
  guard.Enter();
  bool entered = true;
  std::thread([&] { entered = guard.TryEnter(); }).join();
  EXPECT_FALSE(entered);
  guard.Leave();
  EXPECT_TRUE(guard.TryEnter());
  guard.Leave();
}

}  // namespace
}  // namespace zv::platform
