/*
 * Checks thread and process ids, sleeping and the Guard lock against the running system. Sleeps
 * are tested in two ways: the real ones are measured on MonotonicClock and only have a lower
 * bound, since a loaded machine may wake late, while a SleepProbe records the requested durations
 * without waiting.
 */
#include "zv/platform/sync.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "support/sleep_probe.h"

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

TEST(Sync, AForkedChildReportsItsOwnThreadId) {
  const uint32_t parent_id = CurrentThreadId();
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // After a fork the child's only thread has the child's process id as its thread id. An id
    // remembered from before the fork would be the parent's and fail both checks below.
    const uint32_t ids[2] = {CurrentThreadId(), static_cast<uint32_t>(getpid())};
    _exit(write(channel[1], ids, sizeof ids) == sizeof ids ? 0 : 1);
  }
  uint32_t ids[2] = {};
  ASSERT_EQ(read(channel[0], ids, sizeof ids), static_cast<ssize_t>(sizeof ids));
  waitpid(child, nullptr, 0);
  close(channel[0]);
  close(channel[1]);
  EXPECT_NE(ids[0], parent_id);
  EXPECT_EQ(ids[0], ids[1]);
}

TEST(Sync, SleepWaitsAtLeastTheTime) {
  const auto start = MonotonicClock::now();
  SleepMs(20);
  EXPECT_GE(MonotonicClock::now() - start, std::chrono::milliseconds(20));
  SleepMs(0);
}

TEST(Sync, SleepsGoThroughTheCallTableAndAYieldDoesNotSleep) {
  testing::SleepProbe sleeps;
  SleepMs(0);
  SleepMs(2500);
  SleepUs(0);
  SleepUs(3'000'000);  // the probe records milliseconds
  // The zero sleeps leave no entry. 2500 ms reaches the probe as 2 s plus 500000000 ns, recorded
  // as 2 * 1000 + 500.
  EXPECT_EQ(sleeps.Sleeps(), (std::vector<uint32_t>{2500, 3000}));
}

TEST(Sync, MicrosecondSleepWaitsAtLeastTheTime) {
  const auto start = MonotonicClock::now();
  SleepUs(1500);
  EXPECT_GE(MonotonicClock::now() - start, std::chrono::microseconds(1500));
}

TEST(Sync, GuardTryEnter) {
  Guard guard;
  guard.Enter();
  // Starts true so that the check below passes only if TryEnter really returned false.
  bool entered = true;
  std::thread([&] { entered = guard.TryEnter(); }).join();
  EXPECT_FALSE(entered);
  guard.Leave();
  EXPECT_TRUE(guard.TryEnter());
  guard.Leave();
}

}  // namespace
}  // namespace zv::platform
