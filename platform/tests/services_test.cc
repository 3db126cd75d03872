// The services beside the files: loading a library and finding its entry
// points, asking whether a process is alive, fork handlers; each through
// the call table, so that an injected fault reaches the caller.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "zv/platform/file.h"
#include "zv/platform/library.h"
#include "zv/platform/process.h"
#include "zv/platform/win_error.h"

namespace zv::platform {
namespace {

TEST(Library, LoadsASystemLibraryAndFindsItsEntryPoints) {
  Library zlib;
  ASSERT_EQ(Library::Load("libz.so.1", &zlib), win_error::kSuccess);
  EXPECT_TRUE(zlib.is_loaded());
  EXPECT_NE(zlib.Find("compress"), nullptr);
  EXPECT_EQ(zlib.Find("no_such_entry_point"), nullptr);
  Library moved = std::move(zlib);
  // The move empties the source, so from here on only the new object finds symbols, and after
  // Unload it finds none either.
  EXPECT_FALSE(zlib.is_loaded());
  EXPECT_NE(moved.Find("uncompress"), nullptr);
  moved.Unload();
  EXPECT_FALSE(moved.is_loaded());
  EXPECT_EQ(moved.Find("compress"), nullptr);

  Library missing;
  EXPECT_EQ(Library::Load("/nonexistent/libnothing.so", &missing), win_error::kModuleNotFound);
  EXPECT_FALSE(missing.is_loaded());
  EXPECT_EQ(Library::Load("", &missing), win_error::kInvalidParameter);
}

TEST(Library, InjectedFaultsFailTheLoadAndTheLookup) {
  Library zlib;
  {
    ScopedFileFault fault(FileCall::kLoadLibrary, ENOENT);
    // Fails the first load made while the fault is in scope. The second goes through and leaves
    // zlib loaded for the block below.
    fault.schedule().FailNth(1);
    EXPECT_EQ(Library::Load("libz.so.1", &zlib), win_error::kModuleNotFound);
    EXPECT_EQ(Library::Load("libz.so.1", &zlib), win_error::kSuccess) << "only the first load fails";
  }
  {
    ScopedFileFault fault(FileCall::kFindSymbol, ENOENT);
    // The test above finds uncompress in the same library, so a null on the second lookup can only
    // come from the fault.
    fault.schedule().FailNth(2);
    EXPECT_NE(zlib.Find("compress"), nullptr);
    EXPECT_EQ(zlib.Find("uncompress"), nullptr);
  }
}

TEST(Process, AliveGoneAndUnknown) {
  EXPECT_EQ(QueryProcess(static_cast<uint32_t>(getpid())), ProcessState::kAlive);
  EXPECT_EQ(QueryProcess(1), ProcessState::kAlive) << "there, even when not ours to signal";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  // The child must be reaped before the query: until then it stays a zombie and its id still names
  // a process.
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  EXPECT_EQ(QueryProcess(static_cast<uint32_t>(child)), ProcessState::kGone);
  EXPECT_EQ(QueryProcess(0), ProcessState::kGone) << "0 names no process";
  // As a 32-bit pid_t this value would turn negative, and calls such as kill read a negative id as
  // a process group.
  EXPECT_EQ(QueryProcess(0x80000000u), ProcessState::kGone) << "nor does an id beyond pid_t";

  struct Case {
    int error;
    ProcessState expected;
  } cases[] = {{ESRCH, ProcessState::kGone}, {EPERM, ProcessState::kAlive}, {EIO, ProcessState::kUnknown}};
  for (const Case& c : cases) {
    ScopedFileFault fault(FileCall::kProcessQuery, c.error);
    fault.schedule().FailNth(1);
    // This process is surely alive, so the answer hangs on the injected error alone: ESRCH means
    // gone, EPERM means there but not ours, and EIO settles neither.
    EXPECT_EQ(QueryProcess(static_cast<uint32_t>(getpid())), c.expected) << c.error;
  }
}

// Written by the fork handler, which captures nothing and so needs a global.
int g_forked = 0;

TEST(Process, ForkHandlersRunInTheChild) {
  // Only the child's handler is given. It writes to the child's own copy of g_forked, which comes
  // back as exit status 7 while the parent's copy stays 0.
  ASSERT_EQ(RegisterForkHandlers(nullptr, nullptr, [] { g_forked = 7; }), win_error::kSuccess);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(g_forked);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(g_forked, 0) << "not in the parent";

  ScopedFileFault fault(FileCall::kForkHandler, ENOMEM);
  fault.schedule().FailNth(1);
  EXPECT_EQ(RegisterForkHandlers(nullptr, nullptr, [] { g_forked = 9; }), win_error::kNotEnoughMemory);
}

}  // namespace
}  // namespace zv::platform
