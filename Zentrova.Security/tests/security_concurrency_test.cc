// Real threads on one manager: each user's outside logon check runs once
// and never twice at a time, while different users are checked at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Zentrova/Security/SecurityManager.h"

namespace Zentrova::Security {
namespace {

using Cryptography::LogonStatus;
using Cryptography::LogonType;
using Cryptography::UserConfig;
using Cryptography::UserMode;
using Cryptography::ZvSecurity;

SecuritySettings Settings() {
  SecuritySettings settings;
  settings.Identity = "concurrency";
  return settings;
}

// The checker is static state of ZvSecurity, and the lambdas in these tests capture locals of the
// test body by reference. It must be taken out after each test, or a later logon check would call
// into a stack frame that is gone.
class Concurrency : public ::testing::Test {
 protected:
  void TearDown() override { ZvSecurity::SetLogonChecker(nullptr); }
};

TEST_F(Concurrency, OneUsersCheckRunsOnceWhileManyThreadsAskForIt) {
  std::atomic<int> checks{0};
  std::atomic<int> inside{0};
  ZvSecurity::SetLogonChecker([&](std::string_view, std::string_view, LogonType) {
    // fetch_add returns the old value, so 0 means no other check is running. A second thread
    // entering during the sleep would get 1 and fail here.
    EXPECT_EQ(inside.fetch_add(1), 0);
    ++checks;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a slow directory
    inside.fetch_sub(1);
    return LogonStatus::LoggedOn;
  });
  // The path names no file and Open is not called; the manager holds just the user added below.
  SecurityManager manager("/nonexistent/security.dat", Settings());
  ASSERT_TRUE(manager.AddUser(UserConfig{"alice", "pw", UserMode::Registered}));
  SecurityUser* alice = manager.GetUser("alice");

  constexpr int kThreads = 8;
  // Started threads spin on this flag until all eight exist, so their calls collide instead of the
  // first finishing before the last is created.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  // Both vectors get their full size before any thread starts, and each thread writes only index
  // t, so they need no lock.
  std::vector<ZvAccess> results(kThreads);
  std::vector<LogonStatus> statuses(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      // Even threads ask the user object directly, odd ones go through SetUserRight. Both routes
      // have to share the same single check.
      if (t % 2 == 0) {
        statuses[t] = alice->SetLogonStatus();
        // The direct route yields no ZvAccess; Granted is filled in so that the final loop can
        // treat all threads alike.
        results[t] = ZvAccess::Granted;
      } else {
        UserSecurity session;
        session.UserRight.emplace(AccessRight::Grade0);
        // The upper-case spelling must find the user added as "alice", or this route would not
        // compete for the same check.
        UserRightInfo request(AccessRight::Grade4, std::string("ALICE"));
        request.Password = "pw";
        results[t] = manager.SetUserRight(request, session);
        statuses[t] = alice->UserLogonStatus();
        if (results[t] == ZvAccess::Granted) {
          EXPECT_EQ(session.UserRight->Right, AccessRight::Grade4);
        }
      }
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(checks, 1);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(results[t], ZvAccess::Granted) << t;
    EXPECT_EQ(statuses[t], LogonStatus::LoggedOn) << t;
  }
}

TEST_F(Concurrency, DifferentUsersAreCheckedAtOnce) {
  // Each check waits until both users' checks have started: with one lock
  // for all users this would never finish (the wait gives up after 10 s).
  std::mutex mutex;
  std::condition_variable both;
  // started and overlapped are guarded by mutex. wait_for releases it while waiting, which is what
  // lets the second check get in.
  int started = 0;
  bool overlapped = false;
  ZvSecurity::SetLogonChecker([&](std::string_view, std::string_view, LogonType) {
    std::unique_lock<std::mutex> hold(mutex);
    ++started;
    both.notify_all();
    // The first check sees started at 1 and waits; the second raises it to 2 and wakes it. After a
    // timeout the predicate is false, overlapped stays false, and the test fails instead of
    // hanging.
    if (both.wait_for(hold, std::chrono::seconds(10), [&] { return started == 2; })) overlapped = true;
    return LogonStatus::LoggedOn;
  });
  SecurityManager manager("/nonexistent/security.dat", Settings());
  ASSERT_TRUE(manager.AddUser(UserConfig{"a", "1", UserMode::Registered}));
  ASSERT_TRUE(manager.AddUser(UserConfig{"b", "2", UserMode::Registered}));
  SecurityUser* a = manager.GetUser("a");
  SecurityUser* b = manager.GetUser("b");
  std::thread first([&] { EXPECT_EQ(a->SetLogonStatus(), LogonStatus::LoggedOn); });
  std::thread second([&] { EXPECT_EQ(b->SetLogonStatus(), LogonStatus::LoggedOn); });
  first.join();
  second.join();
  EXPECT_TRUE(overlapped);
}

TEST_F(Concurrency, AThrowingCheckLeavesTheLockForTheNextThread) {
  std::atomic<int> calls{0};
  ZvSecurity::SetLogonChecker([&](std::string_view, std::string_view, LogonType) -> LogonStatus {
    // Only the first call throws: fetch_add gives 0 then, and 1 on the second call.
    if (calls.fetch_add(1) == 0) throw std::runtime_error("directory down");
    return LogonStatus::LoggedOn;
  });
  SecurityUser user(UserConfig{"u", "p", UserMode::Registered});
  // Joining at once fixes the order: the throwing call is over before the second thread starts. If
  // the throw left the user's lock held, the second join would never return.
  std::thread([&] { EXPECT_THROW(user.SetLogonStatus(), std::runtime_error); }).join();
  LogonStatus status = LogonStatus::NotChecked;
  std::thread([&] { status = user.SetLogonStatus(); }).join();
  EXPECT_EQ(status, LogonStatus::LoggedOn);
  // Two calls show that the failed check was not remembered as a result.
  EXPECT_EQ(calls, 2);
}

TEST_F(Concurrency, DeletingAUserWaitsForTheCheckInProgress) {
  std::atomic<bool> checking{false};
  std::atomic<bool> finished{false};
  ZvSecurity::SetLogonChecker([&](std::string_view, std::string_view, LogonType) {
    // Set before the sleep, so the main thread calls DeleteUser while the check still has most of
    // its 50 ms to run.
    checking = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    finished = true;
    return LogonStatus::LoggedOn;
  });
  SecurityManager manager("/nonexistent/security.dat", Settings());
  ASSERT_TRUE(manager.AddUser(UserConfig{"u", "p", UserMode::Registered}));
  // This pointer must not be used once DeleteUser has removed the user; only the check already
  // under way relies on it.
  SecurityUser* user = manager.GetUser("u");
  std::thread checker([&] { user->SetLogonStatus(); });
  while (!checking) std::this_thread::yield();
  EXPECT_TRUE(manager.DeleteUser("u"));
  EXPECT_TRUE(finished);  // the user went away only after the check was done
  checker.join();
}

// Threads that wait to enter a user's check while another one runs it: the
// user is destroyed only after every one of them has left (with a user that
// went away under them, they would wake on a destroyed lock).
TEST_F(Concurrency, DeletingAUserWaitsForTheThreadsWaitingToEnterItsCheck) {
  std::mutex mutex;
  std::condition_variable changed;
  bool checking = false, release = false;
  std::atomic<int> checks{0};
  ZvSecurity::SetLogonChecker([&](std::string_view, std::string_view, LogonType) {
    ++checks;
    std::unique_lock<std::mutex> hold(mutex);
    checking = true;
    changed.notify_all();
    changed.wait(hold, [&] { return release; });
    return LogonStatus::LoggedOn;
  });
  SecurityManager manager("/nonexistent/security.dat", Settings());
  ASSERT_TRUE(manager.AddUser(UserConfig{"u", "p", UserMode::Registered}));
  SecurityUser* user = manager.GetUser("u");

  constexpr int kWaiting = 6;
  std::vector<LogonStatus> statuses(kWaiting + 1, LogonStatus::NotChecked);
  std::vector<std::thread> threads;
  threads.emplace_back([&] { statuses[0] = user->SetLogonStatus(); });
  {
    std::unique_lock<std::mutex> hold(mutex);
    changed.wait(hold, [&] { return checking; });
  }
  std::atomic<int> started{0};
  for (int t = 1; t <= kWaiting; ++t) {
    threads.emplace_back([&, t] {
      ++started;
      statuses[t] = user->SetLogonStatus();
    });
  }
  while (started < kWaiting) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // all of them waiting for the lock
  std::atomic<bool> deleted{false};
  std::thread deleter([&] {
    EXPECT_TRUE(manager.DeleteUser("u"));
    deleted = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(deleted);  // the check is still running
  {
    std::lock_guard<std::mutex> hold(mutex);
    release = true;
  }
  changed.notify_all();
  deleter.join();
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(deleted);
  EXPECT_EQ(checks, 1);
  for (int t = 0; t <= kWaiting; ++t) EXPECT_EQ(statuses[t], LogonStatus::LoggedOn) << t;
}

}  // namespace
}  // namespace Zentrova::Security
