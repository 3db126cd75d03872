// The file-access layer under the Ts operations: open flags, the error of
// the last call, and the result codes of its locks.
#include "file/ts_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/ts_fixture.h"
#include "zv/platform/file.h"
#include "zvtrans.h"

#include "platform/tests/support/lock_probe.h"

namespace zv::trans {
namespace {

using testing::TempDir;

using zv::platform::testing::LockedElsewhere;

// The cases tell apart what is missing: 2 when only the file is absent, 3 when its directory is
// absent, even if creating is allowed, and 5 when the path is a directory.
TEST(TsFile, OpenFlagsAndTheirErrors) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.Path("sub").c_str(), 0755), 0);
  struct Case {
    std::string path;
    uint32_t access;
    uint32_t expected;
  } cases[] = {
      {dir.Path("new.log"), kOpenOrCreate, 0},
      {dir.Path("new.log"), kOpenExisting, 0},
      {dir.Path("absent.log"), kOpenExisting, 2},
      {dir.Path("nodir/absent.log"), kOpenExisting, 3},
      {dir.Path("nodir/absent.log"), kOpenOrCreate, 3},
      {dir.Path("sub"), kOpenExisting, 5},
  };
  // Order matters: the first case creates new.log, which the second then opens as an existing
  // file. Each pass has its own TsFile, so no state carries over.
  for (const Case& c : cases) {
    TsFile file;
    EXPECT_EQ(file.Open(c.path, c.access, 0), c.expected) << c.path;
    EXPECT_EQ(file.last_os_error(), c.expected) << c.path;
    EXPECT_EQ(file.is_open(), c.expected == 0);
  }
}

// The inner block ends the first pair of opens, so the exclusive open after it finds the file
// unused. Whichever side comes second gets 32.
TEST(TsFile, ExclusiveOpenAgainstANormalOneBothOrders) {
  TempDir dir;
  const std::string path = dir.Path("share.log");
  {
    TsFile normal;
    ASSERT_EQ(normal.Open(path, kOpenOrCreate, 0), 0u);
    TsFile exclusive;
    EXPECT_EQ(exclusive.Open(path, kOpenExisting, kShareNone), 32u);
  }
  TsFile exclusive;
  ASSERT_EQ(exclusive.Open(path, kOpenExisting, kShareNone), 0u);
  TsFile normal;
  EXPECT_EQ(normal.Open(path, kOpenExisting, 0), 32u);
}

TEST(TsFile, LastErrorFollowsEveryCall) {
  TempDir dir;
  TsFile file;
  ASSERT_EQ(file.Open(dir.Path("io.log"), kOpenOrCreate, 0), 0u);
  EXPECT_NE(file.handle_value(), 0u);
  char buffer[8];
  // The file is still empty. A read that gets nothing returns 0 rather than -1, and only the last
  // error tells the end of the file.
  EXPECT_EQ(file.ReadAt(0, buffer, sizeof buffer), 0);
  EXPECT_EQ(file.last_os_error(), 38u) << "no bytes at all: end of file";
  EXPECT_EQ(file.WriteAt(0, "abcdef", 6), 6);
  EXPECT_EQ(file.last_os_error(), 0u);
  // Six bytes are in the file, so a read of 8 from offset 4 gets 6 - 4 = 2. A short read counts as
  // success and clears the error.
  EXPECT_EQ(file.ReadAt(4, buffer, sizeof buffer), 2) << "fewer bytes at the end of the file";
  EXPECT_EQ(file.last_os_error(), 0u);
  {
    // The fault lasts only for this block, so later calls reach the real file again. ENOSPC comes
    // out as 112.
    platform::ScopedFileFault fault(platform::FileCall::kWrite, ENOSPC);
    fault.schedule().FailNth(1);
    EXPECT_EQ(file.WriteAt(6, "gh", 2), -1);
    EXPECT_EQ(file.last_os_error(), 112u);
  }
  {
    platform::ScopedFileFault fault(platform::FileCall::kRead, EIO);
    fault.schedule().FailNth(1);
    EXPECT_EQ(file.ReadAt(0, buffer, 2), -1);
    EXPECT_EQ(file.last_os_error(), 1117u);
  }
  uint64_t size = 0;
  ASSERT_TRUE(file.Size(&size));
  // Still 6: the failed write at offset 6 added nothing.
  EXPECT_EQ(size, 6u);
  // Cuts the file from 6 bytes to 2, which the second size check confirms.
  ASSERT_TRUE(file.SetEnd(2));
  ASSERT_TRUE(file.Flush());
  ASSERT_TRUE(file.Size(&size));
  EXPECT_EQ(size, 2u);
  {
    platform::ScopedFileFault fault(platform::FileCall::kSync, EIO);
    fault.schedule().FailNth(1);
    EXPECT_FALSE(file.Flush());
    EXPECT_EQ(file.last_os_error(), 1117u);
  }
  EXPECT_EQ(file.Close(), 0u);
  EXPECT_EQ(file.Close(), 0u) << "closing a closed file succeeds";
  // Zero is the value of a closed file, the counterpart of the non-zero check after the open.
  EXPECT_EQ(file.handle_value(), 0u);
}

TEST(TsFile, LockResultCodes) {
  TempDir dir;
  const std::string path = dir.Path("locks.log");
  TsFile file;
  ASSERT_EQ(file.Open(path, kOpenOrCreate, 0), 0u);
  EXPECT_EQ(file.Unlock(LockSpan::kWholeFile), ZVTS_NOT_LOCKED) << "nothing held";
  EXPECT_EQ(file.last_os_error(), 158u);
  ASSERT_EQ(file.Lock(true, LockSpan::kWholeFile), ZVTS_OK);
  // The file is empty, yet a probe of 4 bytes at this huge offset finds them locked: the
  // whole-file span reaches far past the end of the data.
  EXPECT_TRUE(LockedElsewhere(path, 0x3FFFFFFFFFFFFFF0ull, 4));
  EXPECT_EQ(file.Lock(true, LockSpan::kWholeFile), ZVTS_LOCK_VIOLATION) << "not re-entrant: fails, never hangs";
  EXPECT_EQ(file.last_os_error(), 33u);
  // Neither the refused second lock nor this mismatched unlock gives up the lock held, so the
  // matching unlock below still succeeds.
  EXPECT_EQ(file.Unlock(LockSpan::kFirstWord), ZVTS_NOT_LOCKED) << "another range than the one locked";
  ASSERT_EQ(file.Unlock(LockSpan::kWholeFile), ZVTS_OK);
  EXPECT_EQ(file.last_os_error(), 0u);

  ASSERT_EQ(file.Lock(true, LockSpan::kFirstWord), ZVTS_OK);
  EXPECT_TRUE(LockedElsewhere(path, 0, 4));
  // The probe covers bytes 4 to 103, directly after the locked word.
  EXPECT_FALSE(LockedElsewhere(path, 4, 100)) << "Read Without Lock covers bytes 0 to 3 only";
  ASSERT_EQ(file.Unlock(LockSpan::kFirstWord), ZVTS_OK);

  // ENOLCK is a failure of the lock call itself, not a conflict with a holder, so it must not be
  // reported as ZVTS_LOCK_VIOLATION. Declared after the file, the fault is destroyed before it.
  platform::ScopedFileFault fault(platform::FileCall::kLock, ENOLCK);
  fault.schedule().FailNth(1);
  EXPECT_EQ(file.Lock(false, LockSpan::kWholeFile), ZVTS_OTHER_FAILURE);
}

}  // namespace
}  // namespace zv::trans
