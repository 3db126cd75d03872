/*
 * Exercises the file layer on real files in a temporary directory: opening and share modes, reads
 * and writes, path helpers, byte-range locks and shared mappings. Results are compared as
 * Windows-style codes, with 0 for success. Two local helpers change the system calls around the
 * code under test: ScopedFileCalls installs an altered table of functions, and ScopedFileFault
 * makes a chosen call of one kind fail with a given errno. The lock tests look at holds from
 * outside through LockedElsewhere, and bring in threads or forked children where a second party
 * has to compete.
 */
#include "zv/platform/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "zv/platform/win_error.h"

#include "support/lock_probe.h"
#include "support/sleep_probe.h"
#include "support/unix_socket.h"

namespace zv::platform {
namespace {

// A unique directory under TMPDIR, or under /tmp when that is unset, removed with its contents at
// the end. Tests declare it ahead of their files, so that those are destroyed, and so closed,
// before the directory goes.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the six X characters of its argument, so the pattern
    // must be a writable buffer; path_ then keeps a copy of the result.
    std::string pattern = (getenv("TMPDIR") ? std::string(getenv("TMPDIR")) : std::string("/tmp")) + "/zvfile.XXXXXX";
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::string command = "rm -rf '" + path_ + "'";
    (void)!system(command.c_str());
  }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. A failed open is
// therefore recorded, and the test goes on with a File that is not open.
File MustOpen(const std::string& path, ShareMode share = ShareMode::kShareReadWrite) {
  File file;
  EXPECT_EQ(File::Open(path, OpenDisposition::kOpenOrCreate, share, &file), 0u);
  return file;
}

using zv::platform::testing::BindSocket;
using zv::platform::testing::LockedElsewhere;
using zv::platform::testing::SleepProbe;

// Waits for input without reading it, so a byte once written keeps the answer true on later calls.
// A pipe whose writers are all gone would count as ready too; the tests keep their own write end
// open, so a child's exit alone does not look like its message.
bool ReadableWithin(int fd, int milliseconds) {
  pollfd ready{fd, POLLIN, 0};
  return ::poll(&ready, 1, milliseconds) == 1;
}

// ---- Opening and sharing -------------------------------------------------------

TEST(FileOpen, ErrorsUseTheWindowsNumbers) {
  TempDir dir;
  { MustOpen(dir.Path("plain")); }
  ASSERT_EQ(::mkdir(dir.Path("sub").c_str(), 0755), 0);
  // The two ways to kPathNotFound differ. Below "nodir" the system reports ENOENT, which has to be
  // told apart from a missing file by looking at the parent; below "plain" it reports ENOTDIR,
  // which maps directly. The name of 300 characters is over the 255-byte limit of the usual Linux
  // file systems.
  struct Case {
    std::string path;
    OpenDisposition disposition;
    uint32_t expected;
  } cases[] = {
      {dir.Path("missing"), OpenDisposition::kOpenExisting, win_error::kFileNotFound},
      {dir.Path("nodir/missing"), OpenDisposition::kOpenExisting, win_error::kPathNotFound},
      {dir.Path("nodir/new"), OpenDisposition::kOpenOrCreate, win_error::kPathNotFound},
      {dir.Path("plain/inside"), OpenDisposition::kOpenOrCreate, win_error::kPathNotFound},
      {dir.Path("sub"), OpenDisposition::kOpenExisting, win_error::kAccessDenied},
      {dir.Path("plain"), OpenDisposition::kOpenExisting, win_error::kSuccess},
      {dir.Path("created"), OpenDisposition::kOpenOrCreate, win_error::kSuccess},
      {dir.Path(std::string(300, 'n')), OpenDisposition::kOpenOrCreate, win_error::kFilenameTooLong},
  };
  for (const Case& c : cases) {
    File file;
    EXPECT_EQ(File::Open(c.path, c.disposition, ShareMode::kShareReadWrite, &file), c.expected) << c.path;
    // A failed open must leave the File closed, so the code and is_open have to agree in each
    // case.
    EXPECT_EQ(file.is_open(), c.expected == 0) << c.path;
  }
}

TEST(FileOpen, UnknownErrnoKeepsItsValueBehindTheMarkerBit) {
  // EXDEV has no entry in the FromErrno table, so the errno itself must come back with the marker
  // bit set.
  EXPECT_EQ(win_error::FromErrno(EXDEV), win_error::kUnmappedErrno | EXDEV);
  EXPECT_EQ(win_error::FromErrno(ENOSPC), win_error::kDiskFull);
  EXPECT_EQ(win_error::FromErrno(EEXIST), win_error::kFileExists);
}

TEST(FileOpen, ShareModesConflictWithSharingViolation) {
  TempDir dir;
  const std::string path = dir.Path("shared");
  // Two opens go together only when both ask for kShareReadWrite. One exclusive side is enough for
  // a refusal, whichever of the two came first.
  struct Case {
    ShareMode first;
    ShareMode second;
    uint32_t expected;
  } cases[] = {
      {ShareMode::kShareReadWrite, ShareMode::kShareReadWrite, 0},
      {ShareMode::kShareReadWrite, ShareMode::kExclusive, win_error::kSharingViolation},
      {ShareMode::kExclusive, ShareMode::kShareReadWrite, win_error::kSharingViolation},
      {ShareMode::kExclusive, ShareMode::kExclusive, win_error::kSharingViolation},
  };
  for (const Case& c : cases) {
    // Lives for one round only: its close clears the path for the next case, which uses the same
    // file.
    File first = MustOpen(path, c.first);
    File second;
    EXPECT_EQ(File::Open(path, OpenDisposition::kOpenExisting, c.second, &second), c.expected);
    File reopened;
    // Reopen makes a further open from the handle and must meet the same conflict as an open by
    // path. In the all-shared case the second handle is still open here, which makes three shared
    // opens at once.
    EXPECT_EQ(first.Reopen(c.second, &reopened), c.expected);
  }
  // Once the exclusive handle is closed the file opens again.
  File exclusive = MustOpen(path, ShareMode::kExclusive);
  exclusive.Close();
  File again;
  EXPECT_EQ(File::Open(path, OpenDisposition::kOpenExisting, ShareMode::kExclusive, &again), 0u);
}

TEST(FileOpen, ExclusiveOpenConflictsAcrossProcesses) {
  TempDir dir;
  const std::string path = dir.Path("cross");
  File mine = MustOpen(path, ShareMode::kShareReadWrite);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // An flock belongs to the open file description, and fork shares that with the child. The
    // child therefore opens the path anew to become a real rival.
    File theirs;
    const uint32_t rc = File::Open(path, OpenDisposition::kOpenExisting, ShareMode::kExclusive, &theirs);
    // _exit skips destructors, so the child does not remove the TempDir its parent still uses. The
    // result goes out as an exit status because a gtest failure recorded in the child would not
    // reach the parent.
    _exit(rc == win_error::kSharingViolation ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// ---- Reading and writing -------------------------------------------------------

ssize_t OneBytePread(int fd, void* buffer, size_t n, off_t offset) {
  // Moves at most one byte per call, while a request for zero bytes stays zero. It goes through
  // SystemFileCalls because the installed table would lead back to this function.
  return SystemFileCalls().pread(fd, buffer, n > 0 ? 1 : 0, offset);
}
ssize_t OneBytePwrite(int fd, const void* buffer, size_t n, off_t offset) {
  return SystemFileCalls().pwrite(fd, buffer, n > 0 ? 1 : 0, offset);
}

TEST(FileIo, ShortTransfersAreLoopedOver) {
  TempDir dir;
  File file = MustOpen(dir.Path("loop"));
  // Starts from a copy of the real table, so that the calls not replaced here keep working.
  FileSystemCalls trickle = SystemFileCalls();
  trickle.pread = OneBytePread;
  trickle.pwrite = OneBytePwrite;
  ScopedFileCalls scoped(trickle);
  const char text[] = "sixteen bytes...";
  size_t done = 0;
  ASSERT_EQ(file.WriteAt(100, text, 16, &done), 0u);
  EXPECT_EQ(done, 16u);
  char back[32] = {};
  // Asks for 32 bytes where only 16 are left. Sixteen reads bring one byte each, and the next one
  // brings none, which has to end the loop with success.
  ASSERT_EQ(file.ReadAt(100, back, sizeof back, &done), 0u);
  EXPECT_EQ(done, 16u);  // stops at the end of the file
  EXPECT_EQ(std::string(back, 16), std::string(text, 16));
  uint64_t size = 0;
  ASSERT_EQ(file.Size(&size), 0u);
  // The write began at offset 100 of an empty file, and the gap before it counts towards the size:
  // 100 + 16 = 116.
  EXPECT_EQ(size, 116u);
}

TEST(FileIo, SetEndSyncAndReadPastTheEnd) {
  TempDir dir;
  File file = MustOpen(dir.Path("end"));
  ASSERT_EQ(file.WriteAt(0, "abcdef", 6, nullptr), 0u);
  ASSERT_EQ(file.Truncate(3), 0u);
  ASSERT_EQ(file.Sync(), 0u);
  uint64_t size = 0;
  ASSERT_EQ(file.Size(&size), 0u);
  EXPECT_EQ(size, 3u);
  char byte;
  // Starts at a value that cannot be right, so the check below proves that ReadAt sets the count
  // even when it reads nothing.
  size_t got = 9;
  // Reading at the end of the file is a success with zero bytes, not an error, so callers have to
  // look at the count.
  EXPECT_EQ(file.ReadAt(3, &byte, 1, &got), 0u);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(file.Truncate(10), 0u);  // setting the end further out grows the file
  ASSERT_EQ(file.Size(&size), 0u);
  EXPECT_EQ(size, 10u);
}

TEST(FileIo, InjectedFailuresReturnTheirWindowsCode) {
  TempDir dir;
  File file = MustOpen(dir.Path("faults"));
  // Each case names the kind of call to break, the errno it returns, the code expected from it,
  // and an operation that makes such a call. kAny is not tied to one kind, so there the sync is
  // hit.
  struct Case {
    FileCall kind;
    int error;
    uint32_t expected;
    uint32_t (*run)(File&);
  } cases[] = {
      {FileCall::kWrite, ENOSPC, win_error::kDiskFull, [](File& f) { return f.WriteAt(0, "x", 1, nullptr); }},
      {FileCall::kRead, EIO, win_error::kIoDevice,
       [](File& f) {
         char c;
         return f.ReadAt(0, &c, 1, nullptr);
       }},
      {FileCall::kTruncate, EFBIG, win_error::kFileTooLarge, [](File& f) { return f.Truncate(1); }},
      {FileCall::kSync, EIO, win_error::kIoDevice, [](File& f) { return f.Sync(); }},
      {FileCall::kStat, EACCES, win_error::kAccessDenied,
       [](File& f) {
         uint64_t size;
         return f.Size(&size);
       }},
      {FileCall::kLock, ENOLCK, win_error::kUnmappedErrno | ENOLCK,
       [](File& f) { return f.Lock(0, 4, LockKind::kExclusive); }},
      {FileCall::kAny, EXDEV, win_error::kUnmappedErrno | EXDEV, [](File& f) { return f.Sync(); }},
  };
  for (const Case& c : cases) {
    ScopedFileFault fault(c.kind, c.error);
    fault.schedule().FailNth(1);
    EXPECT_EQ(c.run(file), c.expected) << static_cast<int>(c.kind);
    // The same operation must work on the second run, which shows both that the fault is used up
    // and that the failure did not spoil the handle.
    EXPECT_EQ(c.run(file), 0u) << "only the first call fails";
  }
  // The second run of the kLock case was granted and still holds bytes 0 to 3. They have to be
  // given back first, or the lock below would meet the caller's own hold.
  ASSERT_EQ(file.Unlock(0, 4), 0u);
  // A failed lock leaves nothing held.
  ScopedFileFault fault(FileCall::kLock, ENOLCK);
  fault.schedule().FailNth(1);
  EXPECT_NE(file.Lock(0, 4, LockKind::kExclusive), 0u);
  // kNotLocked is the proof here: had the failed call left a record of its range, this unlock
  // would succeed.
  EXPECT_EQ(file.Unlock(0, 4), win_error::kNotLocked);
}

TEST(FileIo, WriteFailingPartWayReportsHowFarItGot) {
  TempDir dir;
  File file = MustOpen(dir.Path("partial"));
  FileSystemCalls trickle = SystemFileCalls();
  trickle.pwrite = OneBytePwrite;
  ScopedFileCalls scoped(trickle);
  ScopedFileFault fault(FileCall::kWrite, ENOSPC);
  // Both changes are in force together: each write moves one byte and the fourth write fails.
  // Bytes 0 to 2 are on file by then, so the count is 3 although the result is an error.
  fault.schedule().FailNth(4);
  size_t done = 0;
  EXPECT_EQ(file.WriteAt(0, "abcdef", 6, &done), win_error::kDiskFull);
  EXPECT_EQ(done, 3u);
}

TEST(FileIo, CloseReleasesTheDescriptorEvenWhenItFails) {
  TempDir dir;
  File file = MustOpen(dir.Path("close"));
  {
    ScopedFileFault fault(FileCall::kClose, EIO);
    fault.schedule().FailNth(1);
    // The error is reported, but close must not be tried again. On Linux the descriptor is already
    // released when close fails, and a second try could hit a descriptor that another thread has
    // just been given.
    EXPECT_EQ(file.Close(), win_error::kIoDevice);
  }
  EXPECT_FALSE(file.is_open());
  // Closing a File that is no longer open counts as success.
  EXPECT_EQ(file.Close(), 0u);
}

// A signal arriving during a call is not a failure: every call the file layer
// makes is repeated after EINTR, and the operation succeeds.
TEST(FileIo, InterruptedCallsAreRepeated) {
  TempDir dir;
  File file = MustOpen(dir.Path("interrupted"));
  ASSERT_EQ(file.WriteAt(0, "abcd", 4, nullptr), 0u);
  // The cases share one file and depend on their order: the write case turns "abcd" into "aBcd",
  // which is what the read case expects to find.
  struct Case {
    FileCall kind;
    uint32_t (*run)(File&, const std::string&);
  } cases[] = {
      {FileCall::kWrite, [](File& f, const std::string&) { return f.WriteAt(1, "B", 1, nullptr); }},
      {FileCall::kRead,
       [](File& f, const std::string&) {
         char back[4];
         size_t got = 0;
         const uint32_t result = f.ReadAt(0, back, 4, &got);
         // The loop below only checks for 0, so wrong data or a short count is turned into a
         // nonzero result.
         return result == 0 && got == 4 && std::memcmp(back, "aBcd", 4) == 0 ? result : 1u;
       }},
      {FileCall::kTruncate, [](File& f, const std::string&) { return f.Truncate(4); }},
      {FileCall::kSync, [](File& f, const std::string&) { return f.Sync(); }},
      {FileCall::kLock,
       [](File& f, const std::string&) {
         const uint32_t result = f.Lock(0, 4, LockKind::kExclusive);
         // Unlocks at once, so that no hold is left for the later cases.
         return result == 0 ? f.Unlock(0, 4) : result;
       }},
      {FileCall::kShare,
       [](File&, const std::string& path) {
         // The share lock is taken while opening, so this case needs an open of its own. It asks
         // for kShareReadWrite because the test's first handle is still open in that mode.
         File other;
         return File::Open(path, OpenDisposition::kOpenOrCreate, ShareMode::kShareReadWrite, &other);
       }},
  };
  for (const Case& c : cases) {
    ScopedFileFault fault(c.kind, EINTR);
    // Only the first call is interrupted, so a single repeat is enough to succeed. Without it
    // EINTR would come out as an error code.
    fault.schedule().FailNth(1);
    EXPECT_EQ(c.run(file, dir.Path("interrupted")), 0u) << static_cast<int>(c.kind);
  }
}

// Set by RecordingOpen, which has no state of its own. It holds the flags of the latest open only.
int last_open_flags = 0;
int RecordingOpen(const char* path, int flags, mode_t mode) {
  last_open_flags = flags;
  return SystemFileCalls().open(path, flags, mode);
}

// A descriptor never leaks into a program the process starts.
TEST(FileOpen, DescriptorsAreClosedOnExec) {
  TempDir dir;
  FileSystemCalls recording = SystemFileCalls();
  recording.open = RecordingOpen;
  ScopedFileCalls scoped(recording);
  // Creating comes first, because the second round opens the file that the first one left behind.
  for (const OpenDisposition disposition : {OpenDisposition::kOpenOrCreate, OpenDisposition::kOpenExisting}) {
    // Cleared each round, so that flags from the round before cannot satisfy the check.
    last_open_flags = 0;
    File file;
    ASSERT_EQ(File::Open(dir.Path("exec"), disposition, ShareMode::kShareReadWrite, &file), 0u);
    EXPECT_NE(last_open_flags & O_CLOEXEC, 0);
  }
}

// ---- Reading only regular files, replacing files whole ------------------------

TEST(FileOpen, ForReadingOpensOnlyRegularFilesAndNeverWaits) {
  TempDir dir;
  { MustOpen(dir.Path("plain")).WriteAt(0, "abc", 3, nullptr); }
  ASSERT_EQ(::mkdir(dir.Path("sub").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(dir.Path("fifo").c_str(), 0600), 0);
  const int socket = BindSocket(dir.Path("socket"));
  ASSERT_GE(socket, 0);
  // A relative target is resolved from the directory of the link, so "plain" means the file next
  // to it.
  ASSERT_EQ(::symlink("plain", dir.Path("link").c_str()), 0);
  ASSERT_EQ(::symlink("gone", dir.Path("dangling").c_str()), 0);
  // Links are followed: "link" opens as the regular file, and "dangling" reports a missing one.
  // What exists but is not a regular file gets kBadFileType, also the directory, for which
  // File::Open answers kAccessDenied instead.
  struct Case {
    std::string path;
    uint32_t expected;
  } cases[] = {
      {dir.Path("plain"), win_error::kSuccess},      {dir.Path("link"), win_error::kSuccess},
      {dir.Path("missing"), win_error::kFileNotFound}, {dir.Path("dangling"), win_error::kFileNotFound},
      {dir.Path("sub"), win_error::kBadFileType},     {dir.Path("fifo"), win_error::kBadFileType},
      {dir.Path("socket"), win_error::kBadFileType},  {"/dev/null", win_error::kBadFileType},
  };
  for (const Case& c : cases) {
    File file;
    {
      // At once: no sleep between tries (and an open that waited in the
      // kernel, as for the fifo, would never return).
      SleepProbe sleeps;
      EXPECT_EQ(File::OpenForReading(c.path, &file), c.expected) << c.path;
      EXPECT_EQ(sleeps.Sleeps(), std::vector<uint32_t>{}) << c.path;
    }
    EXPECT_EQ(file.is_open(), c.expected == 0) << c.path;
    // Only "plain" and "link" get past this point, and both lead to the same three bytes.
    if (!file.is_open()) continue;
    char back[4] = {};
    size_t got = 0;
    EXPECT_EQ(file.ReadAt(0, back, sizeof back, &got), 0u);
    EXPECT_EQ(std::string(back, got), "abc");
    File exclusive;  // a reader takes no share-mode flock
    EXPECT_EQ(File::Open(c.path, OpenDisposition::kOpenExisting, ShareMode::kExclusive, &exclusive), 0u);
  }
  ::close(socket);
}

TEST(FileOpen, CreateNewRefusesAnythingAtThePath) {
  TempDir dir;
  File created;
  ASSERT_EQ(File::CreateNew(dir.Path("new"), 0600, &created), 0u);
  FileAccess access;
  ASSERT_EQ(created.Access(&access), 0u);
  // The usual umask clears bits of group and others only, and 0600 has none, so the mode arrives
  // unchanged.
  EXPECT_EQ(access.permissions, 0600u);
  File second;
  EXPECT_EQ(File::CreateNew(dir.Path("new"), 0600, &second), win_error::kFileExists);
  ASSERT_EQ(::symlink("gone", dir.Path("dangling").c_str()), 0);
  // A link that leads nowhere still occupies the path. Following it would create "gone", which the
  // next line rules out.
  EXPECT_EQ(File::CreateNew(dir.Path("dangling"), 0600, &second), win_error::kFileExists);
  EXPECT_FALSE(PathExists(dir.Path("gone")));
  EXPECT_EQ(File::CreateNew(dir.Path("nodir/new"), 0600, &second), win_error::kPathNotFound);
  // The share-mode flock of an exclusive open.
  EXPECT_EQ(File::Open(dir.Path("new"), OpenDisposition::kOpenExisting, ShareMode::kShareReadWrite, &second),
            win_error::kSharingViolation);
}

TEST(FileAccessTest, SetAccessGivesOwnerGroupAndPermissions) {
  TempDir dir;
  File file = MustOpen(dir.Path("owned"));
  // The process's own user and group, which an ordinary user may set on a file they own. This part
  // therefore runs without root.
  const FileAccess mine{0640, static_cast<uint32_t>(::getuid()), static_cast<uint32_t>(::getgid())};
  ASSERT_EQ(file.SetAccess(mine), 0u);
  FileAccess back;
  ASSERT_EQ(file.Access(&back), 0u);
  EXPECT_EQ(back, mine);
  // The ids need not belong to any account, since ownership is stored as plain numbers.
  const FileAccess other{0604, 4321, 8765};
  // Giving a file to another user takes root. Anyone else must get kAccessDenied, and the test
  // ends there.
  if (::geteuid() != 0) {
    EXPECT_EQ(file.SetAccess(other), win_error::kAccessDenied);
    return;
  }
  ASSERT_EQ(file.SetAccess(other), 0u);
  struct stat info;
  ASSERT_EQ(::stat(dir.Path("owned").c_str(), &info), 0);
  // st_mode also carries the file type; the mask leaves the permission bits with setuid, setgid
  // and sticky.
  EXPECT_EQ(info.st_mode & 07777, 0604u);
  EXPECT_EQ(info.st_uid, 4321u);
  EXPECT_EQ(info.st_gid, 8765u);
}

TEST(FileOpen, TakeShareWaitsForTheConflictingOpenAndGivesUpAtTheTimeOut) {
  TempDir dir;
  const std::string path = dir.Path("shared");
  File holder = MustOpen(path, ShareMode::kExclusive);
  File waiter;
  // Opening for reading takes no share lock, so it works beside the exclusive holder. The conflict
  // only shows once TakeShare asks for one.
  ASSERT_EQ(File::OpenForReading(path, &waiter), 0u);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(waiter.TakeShare(ShareMode::kExclusive, 60), win_error::kSharingViolation);
  // Only the lower bound is checked: the waiter must not give up early, while a busy machine may
  // make it late.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
  {
    // The holder goes while the waiter sleeps between two tries.
    SleepProbe sleeps(SleepProbe::Mode::kHoldFirst);
    // AwaitHeld returns once the waiter has gone to sleep after a refused try. The holder closes
    // before Resume lets that sleep end, so the release falls between two tries without depending
    // on timing.
    std::thread closer([&] {
      EXPECT_TRUE(sleeps.AwaitHeld());
      holder.Close();
      sleeps.Resume();
    });
    // The 30 seconds are a limit for a failing run. The lock should be granted on the try after
    // the held sleep.
    EXPECT_EQ(waiter.TakeShare(ShareMode::kExclusive, 30'000), 0u);
    closer.join();
  }
  File third;
  // The first holder is closed by now, so this refusal shows that the waiter really has the
  // exclusive lock.
  EXPECT_EQ(File::Open(path, OpenDisposition::kOpenExisting, ShareMode::kShareReadWrite, &third),
            win_error::kSharingViolation);
  EXPECT_EQ(waiter.TakeShare(ShareMode::kShareReadWrite, 0), 0u);  // converted in place
  EXPECT_EQ(File::Open(path, OpenDisposition::kOpenExisting, ShareMode::kShareReadWrite, &third), 0u);
}

TEST(FilePaths, LinksIdentitiesRenamesAndDirectorySyncs) {
  TempDir dir;
  File target = MustOpen(dir.Path("target"));
  ASSERT_EQ(::symlink("target", dir.Path("link").c_str()), 0);
  ASSERT_EQ(::symlink("link", dir.Path("chain").c_str()), 0);
  ASSERT_EQ(::symlink("gone", dir.Path("dangling").c_str()), 0);
  char real[PATH_MAX];
  // The temporary directory may itself be reached through a link, so the expected path comes from
  // realpath and is not put together from the directory name.
  ASSERT_NE(::realpath(dir.Path("target").c_str(), real), nullptr);
  std::string resolved;
  // Takes two steps: "chain" leads to "link", and that leads to "target".
  ASSERT_EQ(ResolvePath(dir.Path("chain"), &resolved), 0u);
  EXPECT_EQ(resolved, real);
  EXPECT_EQ(ResolvePath(dir.Path("dangling"), &resolved), win_error::kFileNotFound);
  EXPECT_TRUE(IsSymbolicLink(dir.Path("link")));
  // The question is about the link itself, so it does not matter that its target is missing. A
  // path with nothing there answers false.
  EXPECT_TRUE(IsSymbolicLink(dir.Path("dangling")));
  EXPECT_FALSE(IsSymbolicLink(dir.Path("target")));
  EXPECT_FALSE(IsSymbolicLink(dir.Path("missing")));
  FileIdentity opened, named;
  ASSERT_EQ(target.Identity(&opened), 0u);
  ASSERT_EQ(PathIdentity(dir.Path("link"), &named), 0u);
  // The open handle and the path through a link must name the same file.
  EXPECT_EQ(opened, named);
  File replacement = MustOpen(dir.Path("replacement"));
  ASSERT_EQ(RenameFile(dir.Path("replacement"), dir.Path("target")), 0u);
  ASSERT_EQ(PathIdentity(dir.Path("target"), &named), 0u);
  // The handle keeps the replaced file alive although its name is gone. Its identity cannot pass
  // to a new file meanwhile, so a difference here means another file.
  EXPECT_NE(opened, named);
  EXPECT_FALSE(PathExists(dir.Path("replacement")));
  EXPECT_EQ(SyncDirectory(dir.path()), 0u);
  EXPECT_EQ(SyncDirectory(dir.Path("missing")), win_error::kFileNotFound);

  // Each operation gets the directory as its argument, and the first call of the named kind fails
  // with EIO. The stat kind also reaches ResolvePath.
  struct Case {
    FileCall kind;
    uint32_t (*run)(const std::string&);
  } cases[] = {
      {FileCall::kRename, [](const std::string& d) { return RenameFile(d + "/target", d + "/moved"); }},
      {FileCall::kStat,
       [](const std::string& d) {
         std::string out;
         return ResolvePath(d + "/link", &out);
       }},
      {FileCall::kSync, [](const std::string& d) { return SyncDirectory(d); }},
      {FileCall::kSetAccess,
       [](const std::string& d) {
         // Opens before SetAccess, which is the step meant to fail; the open makes no call of the
         // faulty kind.
         File file = MustOpen(d + "/target");
         return file.SetAccess({0600, static_cast<uint32_t>(::getuid()), static_cast<uint32_t>(::getgid())});
       }},
      {FileCall::kOpen,
       [](const std::string& d) {
         File file;
         return File::CreateNew(d + "/fresh", 0600, &file);
       }},
  };
  for (const Case& c : cases) {
    ScopedFileFault fault(c.kind, EIO);
    fault.schedule().FailNth(1);
    EXPECT_EQ(c.run(dir.path()), win_error::kIoDevice) << static_cast<int>(c.kind);
  }
  // The failed rename must have left the old name in place, and the failed create must not have
  // left a file.
  EXPECT_TRUE(PathExists(dir.Path("target")));
  EXPECT_FALSE(PathExists(dir.Path("fresh")));
}

TEST(FileOpen, ErrorTextsFitAMessage) {
  EXPECT_EQ(win_error::Describe(win_error::kFileNotFound), "the file does not exist");
  EXPECT_EQ(win_error::Describe(win_error::kBadFileType), "not a regular file");
  EXPECT_EQ(win_error::Describe(win_error::kUnmappedErrno | EXDEV), std::strerror(EXDEV));
  // Neither a named code nor one with the marker bit, so the number itself is the text.
  EXPECT_EQ(win_error::Describe(4242), "error 4242");
}

// ---- Byte-range locks ------------------------------------------------------------

enum class Waiter { kOtherThreadSameHandle, kOtherThreadOtherHandle, kOtherProcess };

// The holder has "held" on bytes 10 to 29 and the waiter asks for "wanted" on bytes 0 to 15, so
// they meet on bytes 10 to 15. "blocks" says whether the waiter has to wait for the holder's
// unlock.
struct BlockCase {
  const char* name;
  LockKind held;
  LockKind wanted;
  Waiter waiter;
  bool blocks;
};

class FileLockBlocking : public ::testing::TestWithParam<BlockCase> {};

// The waiter writes one byte to a pipe once it has its lock. The test looks at the pipe before and
// after the holder unlocks, which shows whether the waiter was held up and that it gets through in
// the end.
TEST_P(FileLockBlocking, WaitsExactlyWhenTheRangesConflict) {
  const BlockCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.Path("lock");
  File holder = MustOpen(path);
  ASSERT_EQ(holder.Lock(10, 20, c.held), 0u);

  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  std::thread thread;
  pid_t child = -1;
  File other;
  if (c.waiter == Waiter::kOtherProcess) {
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child opens the path for itself, so its request comes from a handle that has no part
      // in the parent's hold.
      File own;
      // The exit statuses tell which step failed: 2 for the open, 3 for the lock, 4 for the
      // unlock. The parent accepts only 0.
      if (File::Open(path, OpenDisposition::kOpenExisting, ShareMode::kShareReadWrite, &own) != 0) _exit(2);
      if (own.Lock(0, 16, c.wanted) != 0) _exit(3);
      (void)!write(pipe_fds[1], "g", 1);
      _exit(own.Unlock(0, 16) == 0 ? 0 : 4);
    }
  } else {
    // With the same handle both threads use one descriptor. The kernel does not tell such threads
    // apart, so those cases depend on the file layer keeping track of holds by thread.
    File* target = &holder;
    if (c.waiter == Waiter::kOtherThreadOtherHandle) {
      other = MustOpen(path);
      target = &other;
    }
    thread = std::thread([target, &c, &pipe_fds] {
      if (target->Lock(0, 16, c.wanted) == 0) {
        (void)!write(pipe_fds[1], "g", 1);
        target->Unlock(0, 16);
      }
    });
  }
  // One check for both outcomes: a waiter without a conflict must report within 150 ms, and one
  // with a conflict must stay silent that long.
  EXPECT_EQ(ReadableWithin(pipe_fds[0], 150), !c.blocks) << c.name;
  ASSERT_EQ(holder.Unlock(10, 20), 0u);
  // A waiter that was never blocked passes as well, because its byte has not been read from the
  // pipe. The five seconds are a limit, not an expected delay.
  EXPECT_TRUE(ReadableWithin(pipe_fds[0], 5000)) << c.name << ": the waiter must get the lock after the unlock";
  if (thread.joinable()) thread.join();
  if (child > 0) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
  }
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

// Each kind of waiter is tried with two exclusive locks, two shared ones and one mixed pair. Only
// shared beside shared gets through without waiting.
INSTANTIATE_TEST_SUITE_P(
    Table, FileLockBlocking,
    ::testing::Values(
        BlockCase{"two handles exclusive", LockKind::kExclusive, LockKind::kExclusive, Waiter::kOtherThreadOtherHandle, true},
        BlockCase{"two handles shared", LockKind::kShared, LockKind::kShared, Waiter::kOtherThreadOtherHandle, false},
        BlockCase{"two handles shared then exclusive", LockKind::kShared, LockKind::kExclusive, Waiter::kOtherThreadOtherHandle, true},
        BlockCase{"one handle two threads exclusive", LockKind::kExclusive, LockKind::kExclusive, Waiter::kOtherThreadSameHandle, true},
        BlockCase{"one handle two threads exclusive then shared", LockKind::kExclusive, LockKind::kShared, Waiter::kOtherThreadSameHandle, true},
        BlockCase{"one handle two threads shared", LockKind::kShared, LockKind::kShared, Waiter::kOtherThreadSameHandle, false},
        BlockCase{"two processes exclusive", LockKind::kExclusive, LockKind::kExclusive, Waiter::kOtherProcess, true},
        BlockCase{"two processes shared", LockKind::kShared, LockKind::kShared, Waiter::kOtherProcess, false},
        BlockCase{"two processes shared then exclusive", LockKind::kShared, LockKind::kExclusive, Waiter::kOtherProcess, true}),
    [](const ::testing::TestParamInfo<BlockCase>& param) {
      std::string name = param.param.name;
      for (char& ch : name) {
        // gtest does not accept spaces in a parameter name, so "two processes shared" becomes
        // "two_processes_shared". The names must stay distinct after this change. The cast is
        // needed because isalnum is undefined for negative char values.
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST(FileLock, TryLockIsGrantedAtOnceOrRefusedWithALockViolation) {
  TempDir dir;
  const std::string path = dir.Path("try");
  File holder = MustOpen(path);
  File other = MustOpen(path);
  ASSERT_EQ(holder.Lock(10, 20, LockKind::kShared), 0u);
  // The holder has bytes 10 to 29 and this asks for 0 to 15, so the overlap on 10 to 15 is enough
  // to refuse the whole request.
  EXPECT_EQ(other.TryLock(0, 16, LockKind::kExclusive), win_error::kLockViolation);
  EXPECT_FALSE(other.HoldsLock(0, 16, LockKind::kExclusive)) << "a refused lock leaves no hold";
  ASSERT_EQ(other.TryLock(0, 16, LockKind::kShared), 0u) << "shared beside shared";
  ASSERT_EQ(other.Unlock(0, 16), 0u);
  // Byte 29 is the last one the holder has, so a range from 30 on touches it without overlapping.
  ASSERT_EQ(other.TryLock(30, 10, LockKind::kExclusive), 0u) << "a range nobody holds";
  ASSERT_EQ(other.Unlock(30, 10), 0u);
  // Another thread of the holder's own handle is refused too, not queued.
  std::thread thread([&] { EXPECT_EQ(holder.TryLock(0, 16, LockKind::kExclusive), win_error::kLockViolation); });
  thread.join();
  // And another process.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    File own;
    if (File::Open(path, OpenDisposition::kOpenExisting, ShareMode::kShareReadWrite, &own) != 0) _exit(2);
    // The child tests the refusal through its own handle while the parent still holds its shared
    // lock; the parent unlocks only after waitpid.
    _exit(own.TryLock(0, 16, LockKind::kExclusive) == win_error::kLockViolation ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(holder.Unlock(10, 20), 0u);
  ASSERT_EQ(other.TryLock(0, 16, LockKind::kExclusive), 0u) << "free once the holder unlocked";
  // Looks from outside the handle, so the grant is seen to be a real lock on the file and not just
  // an entry in the handle's own records.
  EXPECT_TRUE(LockedElsewhere(path, 0, 16));
  ASSERT_EQ(other.Unlock(0, 16), 0u);
}

TEST(FileLock, UnlockOfWhatIsNotHeldIsNotLocked) {
  TempDir dir;
  File file = MustOpen(dir.Path("unheld"));
  // The fcntl call accepts an unlock of bytes that nobody holds, so this answer has to come from
  // the layer's own record of holds.
  EXPECT_EQ(file.Unlock(0, 4), win_error::kNotLocked);
  ASSERT_EQ(file.Lock(0, 8, LockKind::kExclusive), 0u);
  EXPECT_EQ(file.Unlock(0, 4), win_error::kNotLocked) << "only the exact range unlocks";
  EXPECT_EQ(file.Unlock(0, 8), 0u);
  EXPECT_EQ(file.Unlock(0, 8), win_error::kNotLocked) << "a second unlock finds nothing";
}

TEST(FileLock, ConflictWithTheCallersOwnHoldFailsInsteadOfHanging) {
  TempDir dir;
  const std::string path = dir.Path("self");
  File file = MustOpen(path);
  ASSERT_EQ(file.Lock(0, 100, LockKind::kExclusive), 0u);
  // Bytes 50 to 59 lie inside the caller's own hold. Waiting would never end, since the only
  // thread that could release it is the one waiting.
  EXPECT_EQ(file.Lock(50, 10, LockKind::kExclusive), win_error::kLockViolation);
  // Asking for the weaker kind on the same range does not convert the hold, unlike TakeShare with
  // share modes.
  EXPECT_EQ(file.Lock(0, 100, LockKind::kShared), win_error::kLockViolation);
  EXPECT_EQ(file.Lock(100, 10, LockKind::kExclusive), 0u) << "an adjacent range is free";
  EXPECT_EQ(file.Unlock(100, 10), 0u);
  EXPECT_EQ(file.Unlock(0, 100), 0u);
  EXPECT_FALSE(LockedElsewhere(path, 0, 200));
}

TEST(FileLock, SharedHoldsStackAndEachNeedsItsUnlock) {
  TempDir dir;
  const std::string path = dir.Path("stack");
  File file = MustOpen(path);
  ASSERT_EQ(file.Lock(0, 10, LockKind::kShared), 0u);
  // The holds are now bytes 0 to 9 and 5 to 14, both shared, with 5 to 9 covered twice.
  ASSERT_EQ(file.Lock(5, 10, LockKind::kShared), 0u);
  // Passing this range straight to a kernel unlock would also free bytes 5 to 9, which the second
  // hold still needs. Only 0 to 4 may go.
  ASSERT_EQ(file.Unlock(0, 10), 0u);
  EXPECT_FALSE(LockedElsewhere(path, 0, 5)) << "bytes no hold covers are given back";
  EXPECT_TRUE(LockedElsewhere(path, 5, 10)) << "the second hold still covers 5..14";
  ASSERT_EQ(file.Unlock(5, 10), 0u);
  EXPECT_FALSE(LockedElsewhere(path, 0, 20));
}

TEST(FileLock, HoldsLockAnswersForExactlyTheGrantedRangeAndKind) {
  TempDir dir;
  File file = MustOpen(dir.Path("holds"));
  EXPECT_FALSE(file.HoldsLock(0, 100, LockKind::kExclusive));
  ASSERT_EQ(file.Lock(0, 100, LockKind::kExclusive), 0u);
  EXPECT_TRUE(file.HoldsLock(0, 100, LockKind::kExclusive));
  // The kind must match too: an exclusive hold does not answer for a shared one, though it is the
  // stronger of the two.
  EXPECT_FALSE(file.HoldsLock(0, 100, LockKind::kShared)) << "another kind";
  EXPECT_FALSE(file.HoldsLock(0, 4, LockKind::kExclusive)) << "another range";
  File other = MustOpen(dir.Path("holds"));
  EXPECT_FALSE(other.HoldsLock(0, 100, LockKind::kExclusive)) << "the hold belongs to its handle";
  ASSERT_EQ(file.Unlock(0, 100), 0u);
  EXPECT_FALSE(file.HoldsLock(0, 100, LockKind::kExclusive));
}

TEST(FileLock, SurvivesClosingAnotherDescriptorOfTheFile) {
  TempDir dir;
  const std::string path = dir.Path("survive");
  File holder = MustOpen(path);
  // The range reaches far beyond the end of the file, which is still empty. A lock needs no bytes
  // behind it.
  ASSERT_EQ(holder.Lock(0, 0x3FFFFFFFFFFFFFFFull, LockKind::kExclusive), 0u);
  {
    // Classic POSIX record locks are dropped when the process closes any descriptor of the file.
    // The hold must not behave like that, so several others are opened and closed while it is in
    // place.
    File other = MustOpen(path);
    File reopened;
    ASSERT_EQ(holder.Reopen(ShareMode::kShareReadWrite, &reopened), 0u);
    SharedMapping mapping;
    // A mapping of an empty file is refused, so some bytes are needed first.
    ASSERT_EQ(holder.WriteAt(0, "data", 4, nullptr), 0u);
    ASSERT_EQ(SharedMapping::Create(holder, 64, &mapping), 0u);
  }  // three more descriptors of the file are closed here
  EXPECT_TRUE(LockedElsewhere(path, 0, 4));
  ASSERT_EQ(holder.Unlock(0, 0x3FFFFFFFFFFFFFFFull), 0u);
  EXPECT_FALSE(LockedElsewhere(path, 0, 4));
}

TEST(FileLock, ClosingTheHandleReleasesItsLocksButAMappingDoesNotKeepThem) {
  TempDir dir;
  const std::string path = dir.Path("mapped");
  File holder = MustOpen(path);
  ASSERT_EQ(holder.WriteAt(0, "data", 4, nullptr), 0u);
  SharedMapping mapping;
  ASSERT_EQ(SharedMapping::Create(holder, 64, &mapping), 0u);
  ASSERT_EQ(holder.Lock(0, 4, LockKind::kExclusive), 0u);
  holder.Close();
  // On Linux a mapping keeps the open file it was made from alive, and locks tied to that open
  // file could outlast the close. They must end with the handle all the same.
  EXPECT_FALSE(LockedElsewhere(path, 0, 4));
  // The mapping itself stays readable after the handle is closed.
  EXPECT_EQ(std::memcmp(mapping.data(), "data", 4), 0);
}

TEST(FileLock, AKilledHoldersLockIsReleased) {
  TempDir dir;
  const std::string path = dir.Path("killed");
  { MustOpen(path); }
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    File own;
    if (File::Open(path, OpenDisposition::kOpenExisting, ShareMode::kShareReadWrite, &own) != 0) _exit(2);
    if (own.Lock(0, 4, LockKind::kExclusive) != 0) _exit(3);
    (void)!write(ready[1], "l", 1);
    // Keeps the lock until the signal arrives. SIGKILL gives the child no chance to unlock, so the
    // release has to come from the kernel.
    pause();
    _exit(0);
  }
  // The byte arrives only after the child has its lock; without this wait the next check could run
  // too early.
  ASSERT_TRUE(ReadableWithin(ready[0], 5000));
  EXPECT_TRUE(LockedElsewhere(path, 0, 4));
  kill(child, SIGKILL);
  int status = 0;
  // Comes before the check because kill returns without waiting for the child to end. Once it is
  // reaped, its descriptors are closed.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_FALSE(LockedElsewhere(path, 0, 4));
  File mine = MustOpen(path);
  EXPECT_EQ(mine.Lock(0, 4, LockKind::kExclusive), 0u);
  close(ready[0]);
  close(ready[1]);
}

// Six threads take and release the same range 200 times each. A counter raised inside the lock
// shows how many were in there together, and the highest value seen is kept.
TEST(FileLock, ManyThreadsOnOneHandleNeverOverlap) {
  TempDir dir;
  File file = MustOpen(dir.Path("occupancy"));
  std::atomic<int> inside{0};
  std::atomic<int> worst{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(file.Lock(0, 4, LockKind::kExclusive), 0u);
        const int now = inside.fetch_add(1) + 1;
        int seen = worst.load();
        // Keeps the maximum without a mutex. A failed exchange loads the current value into seen,
        // and the loop ends once that is at least now.
        while (now > seen && !worst.compare_exchange_weak(seen, now)) {
        }
        // Counted out before the unlock; otherwise the next thread could enter while this one
        // still counts as inside.
        inside.fetch_sub(1);
        ASSERT_EQ(file.Unlock(0, 4), 0u);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Exactly 1: a 2 would mean two threads overlapped, and a 0 that nobody got in.
  EXPECT_EQ(worst.load(), 1);
}

TEST(FileLock, OutOfRangeOffsetsAreInvalid) {
  TempDir dir;
  File file = MustOpen(dir.Path("range"));
  // The end of this range does not fit in 64 bits: UINT64_MAX - 1 plus 4 would wrap round to 2.
  EXPECT_EQ(file.Lock(UINT64_MAX - 1, 4, LockKind::kShared), win_error::kInvalidParameter);
  EXPECT_EQ(file.Lock(0, 0, LockKind::kShared), 0u);
  // An empty range is valid and is recorded like any other; without a record this would return
  // kNotLocked.
  EXPECT_EQ(file.Unlock(0, 0), 0u);
}

// ---- Shared mappings -------------------------------------------------------------

TEST(FileMapping, SharesTheFileBytesAndNeverGrowsTheFile) {
  TempDir dir;
  const std::string path = dir.Path("map");
  File file = MustOpen(path);
  SharedMapping empty;
  // With no bytes in the file there is nothing to map, and the call refuses instead of growing the
  // file.
  EXPECT_EQ(SharedMapping::Create(file, 352, &empty), win_error::kFileInvalid);
  std::vector<uint8_t> bytes(400, 0x11);
  ASSERT_EQ(file.WriteAt(0, bytes.data(), bytes.size(), nullptr), 0u);
  SharedMapping first;
  SharedMapping second;
  ASSERT_EQ(SharedMapping::Create(file, 352, &first), 0u);
  ASSERT_EQ(SharedMapping::Create(file, 352, &second), 0u);
  first.data()[7] = 0x42;
  // Both mappings show the same file bytes, so a write through one is visible in the other before
  // any flush.
  EXPECT_EQ(second.data()[7], 0x42);
  ASSERT_EQ(first.Flush(), 0u);
  uint8_t back = 0;
  ASSERT_EQ(file.ReadAt(7, &back, 1, nullptr), 0u);
  EXPECT_EQ(back, 0x42);
  uint64_t size = 0;
  ASSERT_EQ(file.Size(&size), 0u);
  EXPECT_EQ(size, 400u);

  File small = MustOpen(dir.Path("small"));
  ASSERT_EQ(small.WriteAt(0, bytes.data(), 100, nullptr), 0u);
  SharedMapping over;
  // The mapping may be longer than the file: 352 bytes are asked for and 100 exist. file_size
  // tells how many of them belong to the file, so users of the mapping have to go by it.
  ASSERT_EQ(SharedMapping::Create(small, 352, &over), 0u);
  EXPECT_EQ(over.file_size(), 100u);
  ASSERT_EQ(small.Size(&size), 0u);
  EXPECT_EQ(size, 100u);
}

TEST(FileMapping, FailuresOfTheMappingCallsAreReported) {
  TempDir dir;
  File file = MustOpen(dir.Path("mapfault"));
  ASSERT_EQ(file.WriteAt(0, "abcd", 4, nullptr), 0u);
  {
    ScopedFileFault fault(FileCall::kMap, ENOMEM);
    fault.schedule().FailNth(1);
    SharedMapping mapping;
    EXPECT_EQ(SharedMapping::Create(file, 16, &mapping), win_error::kNotEnoughMemory);
  }
  SharedMapping mapping;
  ASSERT_EQ(SharedMapping::Create(file, 16, &mapping), 0u);
  ScopedFileFault fault(FileCall::kMapSync, EIO);
  fault.schedule().FailNth(1);
  EXPECT_EQ(mapping.Flush(), win_error::kIoDevice);
  // A failed flush leaves the mapping in place, so the caller can try again.
  EXPECT_EQ(mapping.Flush(), 0u);
}

}  // namespace
}  // namespace zv::platform
