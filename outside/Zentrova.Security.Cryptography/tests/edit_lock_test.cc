// The edit lock on real threads (two editors in one process exclude each
// other as two processes do); run under ThreadSanitizer too.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "Zentrova/Security/Cryptography/EditLock.h"
#include "Zentrova/Security/Cryptography/EncryptReadWriter.h"

namespace Zentrova::Security::Cryptography {
namespace {

constexpr char kIdentity[] = "edit lock identity";

// Gives each test a new directory with a real security file in it whose options are 0. Options
// tells later which write a reader sees.
class EditLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zveditlock.XXXXXX";
    // mkdtemp writes the final name into its argument, so the pattern has to be a writable array.
    dir_ = mkdtemp(pattern);
    path_ = dir_ + "/security.dat";
    Write(0);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A file whose options say which write it was.
  void Write(int32_t options) {
    DataConfig config;
    config.Security.Options = options;
    std::string error;
    // Replaces the file without taking the edit lock, which lets a test change it while a lock is
    // held.
    ASSERT_TRUE(EncryptReadWriter::Write(path_, kIdentity, {}, config, ScryptCost{1, 1, 1}, &error)) << error;
  }
  int32_t Options() {
    EncryptReadWriter reader(path_);
    DataEncryptHeader header;
    DataConfig config;
    EXPECT_TRUE(reader.Open(kIdentity) && reader.Read(header, config)) << reader.LastError();
    return config.Security.Options;
  }

  std::string dir_;
  std::string path_;
};

TEST_F(EditLockTest, ASecondEditWaitsAndGivesUpAtTheTimeOut) {
  EditLock first, second;
  std::string error;
  // A time-out of 0 still succeeds when nobody holds the lock.
  ASSERT_TRUE(first.Acquire(path_, 0, &error)) << error;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(second.Acquire(path_, 100, &error));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_EQ(error, "another edit still holds it after 100 ms");
  EXPECT_EQ(Options(), 0);  // readers never wait for it
  first.Release();
  EXPECT_TRUE(second.Acquire(path_, 0, &error)) << error;
}

TEST_F(EditLockTest, AnEditThatWaitedWhileTheFileWasReplacedHoldsTheNewFile) {
  EditLock first;
  std::string error;
  ASSERT_TRUE(first.Acquire(path_, 0, &error)) << error;
  EditLock second;
  bool acquired = false;
  // A value that no write uses, so a waiter that did not read the file cannot be mistaken for one
  // that did.
  int32_t seen = -1;
  std::thread waiter([&] {
    // The thread's own string, as `error` belongs to the main thread.
    std::string waited_error;
    acquired = second.Acquire(path_, 30'000, &waited_error);
    if (acquired) seen = Options();
  });
  // Gives the waiter time to start waiting. Should it start later, it still reads 1.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Write(1);  // the first edit's change
  first.Release();
  // The join makes `acquired` and `seen` safe to read without a mutex.
  waiter.join();
  ASSERT_TRUE(acquired);
  EXPECT_EQ(seen, 1);
  // The second edit holds the file now at the path, not the one replaced.
  EditLock third;
  EXPECT_FALSE(third.Acquire(path_, 0, &error));
  second.Release();
  EXPECT_TRUE(third.Acquire(path_, 0, &error)) << error;
}

TEST_F(EditLockTest, FollowsLinksAndRefusesWhatIsNotARegularFile) {
  ASSERT_EQ(::symlink("security.dat", (dir_ + "/link").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (dir_ + "/dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  // Target() is compared with the fully resolved path, since a directory above the file may be a
  // link too.
  char real[PATH_MAX];
  ASSERT_NE(::realpath(path_.c_str(), real), nullptr);
  EditLock lock;
  std::string error;
  ASSERT_TRUE(lock.Acquire(dir_ + "/link", 0, &error)) << error;
  EXPECT_EQ(lock.Target(), real);
  EditLock other;
  EXPECT_FALSE(other.Acquire(path_, 0, &error));  // the same file
  struct Case {
    std::string path;
    const char* error;
  };
  const Case kCases[] = {
      {dir_ + "/fifo", "not a regular file"},
      {dir_, "not a regular file"},
      {dir_ + "/dangling", "the file does not exist"},
      {dir_ + "/missing", "the file does not exist"},
  };
  for (const Case& c : kCases) {
    // The fixed messages show that these paths are refused for what they are, not reported as a
    // lock that timed out after the 1000 ms allowed here.
    EXPECT_FALSE(other.Acquire(c.path, 1000, &error)) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
    EXPECT_TRUE(other.Target().empty());
  }
}

}  // namespace
}  // namespace Zentrova::Security::Cryptography
