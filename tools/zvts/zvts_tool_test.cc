// Runs the zvts tool and checks its exit status and output.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../test_support/tool_run.h"

namespace {

using zv::tool_testing::ToolRun;

ToolRun Zvts(const std::string& arguments) { return zv::tool_testing::RunTool(ZVTS_TOOL_PATH, arguments); }

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = "/tmp/zvts.XXXXXX";
    path_ = mkdtemp(pattern.data());
  }
  ~ScratchDir() { (void)!std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ZvtsTool, HelpAndUsageErrors) {
  const ToolRun help = Zvts("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(Has(help.output, "create FILE")) << help.output;
  for (const char* bad : {"", "frobnicate", "create", "info", "demo /tmp/x --rows 0"}) {
    const ToolRun run = Zvts(bad);
    EXPECT_EQ(run.status, 1) << bad;
    EXPECT_TRUE(Has(run.output, "result 102")) << bad << ": " << run.output;
    EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << "one line: " << run.output;
  }
}

TEST(ZvtsTool, CreateThenInfoInTextAndJson) {
  ScratchDir dir;
  const std::string file = dir.path() + "/orders.log";
  const ToolRun created = Zvts("create '" + file + "'");
  ASSERT_EQ(created.status, 0) << created.output;
  struct stat info;
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 11520);

  const ToolRun again = Zvts("create '" + file + "'");
  EXPECT_EQ(again.status, 1);
  EXPECT_TRUE(Has(again.output, "result 100")) << again.output;
  const ToolRun nowhere = Zvts("create '" + dir.path() + "/missing/x.log'");
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_TRUE(Has(nowhere.output, "result 3 (path not found)")) << nowhere.output;

  const ToolRun text = Zvts("info '" + file + "'");
  ASSERT_EQ(text.status, 0) << text.output;
  for (const char* part : {"headerLength           11516", "entiretyMode           3", "looseItemCount         0",
                           "slotCapacity           20", "dataStart              11520"}) {
    EXPECT_TRUE(Has(text.output, part)) << part << "\n" << text.output;
  }
  const ToolRun json = Zvts("info --json '" + file + "'");
  ASSERT_EQ(json.status, 0) << json.output;
  EXPECT_EQ(json.output.front(), '{');
  for (const char* part : {"\"headerLength\": 11516", "\"fileName\": \"orders.log\"", "\"looseItemCount\": 0",
                           "\"records\": 0", "\"schemas\": []"}) {
    EXPECT_TRUE(Has(json.output, part)) << part << "\n" << json.output;
  }
  const ToolRun missing = Zvts("info '" + dir.path() + "/none.log'");
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(Has(missing.output, "result 2 (file not found)")) << missing.output;
}

TEST(ZvtsTool, DemoLogsFromSeveralProcessesAndReadsBackWhole) {
  ScratchDir dir;
  const ToolRun demo = Zvts("demo '" + dir.path() + "/db' --processes 3 --rows 3");
  ASSERT_EQ(demo.status, 0) << demo.output;
  // Each process: process start, table open, 3 rows, table close.
  EXPECT_TRUE(Has(demo.output, "18 items: 3 row insert, 3 row update, 3 row delete, 3 table open, 3 table close, 3 process start"))
      << demo.output;
  EXPECT_TRUE(Has(demo.output, "id numbers 1..18 rising in file order; looseItemCount 18")) << demo.output;
  size_t opened = 0;
  for (size_t at = demo.output.find("opened table"); at != std::string::npos; at = demo.output.find("opened table", at + 1)) {
    ++opened;
  }
  EXPECT_EQ(opened, 3u) << demo.output;
  const ToolRun json = Zvts("info --json '" + dir.path() + "/db/db.log'");
  ASSERT_EQ(json.status, 0) << json.output;
  EXPECT_TRUE(Has(json.output, "\"looseItemCount\": 18")) << json.output;
  EXPECT_TRUE(Has(json.output, "\"rising\": true")) << json.output;
}

}  // namespace
