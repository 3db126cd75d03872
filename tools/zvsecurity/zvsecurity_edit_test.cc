// Edits of one file by separate processes at once: real processes, so run
// under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Zentrova/Security/Cryptography/EditLock.h"
#include "zvsecurity/zvsecurity_fixture.h"

namespace {

using zv::tool_testing::FinishTool;
using zv::tool_testing::ToolRun;
using zv::tool_testing::testing::ZvSecurityTool;

// Edits started together by separate processes: each waits for the one
// before it, so every change is in the file and none reports success
// without it. The cost makes each edit take a while, so that they overlap.
TEST_F(ZvSecurityTool, EditsStartedAtOnceAllLand) {
  for (const int edits : {2, 8}) {
    SCOPED_TRACE(std::to_string(edits) + " edits");
    ASSERT_EQ(Run("create " + file_ + " --force --cost 13,8,1").status, 0);
    std::vector<FILE*> started;
    std::vector<std::string> said;
    for (int i = 0; i < edits; ++i) {
      const std::string n = std::to_string(i);
      if (i % 2 == 0 || edits == 2) {
        started.push_back(Start("user add " + file_ + " user" + n, "pw-" + n + "\n"));
        said.push_back("added user user" + n + "\n");
      } else {
        started.push_back(Start("algorithm add " + file_ + " key" + n + " aes --generate"));
        said.push_back("added algorithm key" + n + "\n");
      }
    }
    for (int i = 0; i < edits; ++i) {
      const ToolRun run = FinishTool(started[i]);
      EXPECT_EQ(run.status, 0) << run.output;
      EXPECT_EQ(run.output, said[i]);
    }
    const ToolRun show = Run("show " + file_);
    for (int i = 0; i < edits; ++i) {
      const std::string n = std::to_string(i);
      const bool user = i % 2 == 0 || edits == 2;
      EXPECT_NE(show.output.find(user ? "  user" + n + "\tregistered" : "  key" + n + "\taes"), std::string::npos)
          << n << "\n" << show.output;
    }
    EXPECT_EQ(Entries(), 1u);  // no temporary file left
  }
}

TEST_F(ZvSecurityTool, AnEditWaitsForTheOneBeforeItAndGivesUpAtItsTimeOut) {
  ASSERT_EQ(Run("create " + file_ + " --cost 1,1,1").status, 0);
  const std::string before = FileBytes();
  Zentrova::Security::Cryptography::EditLock held;
  std::string error;
  ASSERT_TRUE(held.Acquire(file_, 0, &error)) << error;
  const auto start = std::chrono::steady_clock::now();
  const ToolRun waited = Run("user add " + file_ + " bob --wait 1", "pw\n");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(waited.status, 1);
  EXPECT_EQ(waited.output, "zvsecurity: cannot edit " + file_ + ": another edit still holds it after 1 s\n");
  EXPECT_EQ(FileBytes(), before);
  // Reading commands do not wait.
  EXPECT_EQ(Run("user list " + file_).status, 0);
  FILE* waiting = Start("user add " + file_ + " carol --wait 60", "pw\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  held.Release();
  const ToolRun done = FinishTool(waiting);
  EXPECT_EQ(done.status, 0) << done.output;
  EXPECT_EQ(Run("user list " + file_).output, "carol\tregistered\n");
  EXPECT_EQ(Run("user add " + file_ + " x --wait soon", "pw\n").status, 2);
}

}  // namespace
