// Runs the kelq tool and checks its exit status and output.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../test_support/tool_run.h"

namespace {

using zv::tool_testing::ToolRun;

// The arguments pass through the shell, so queries carry their own single quotes; the collected
// output mixes standard output and standard error.
ToolRun Kelq(const std::string& arguments, const std::string& input = "") {
  return zv::tool_testing::RunTool(KELQ_TOOL_PATH, arguments, input);
}

TEST(KelqTool, PrintsTheStatementChain) {
  // Column a has 5 digits before the point and 2 after, so 1 becomes "0000100"; t has a key length
  // of 6, so "x" is padded with five spaces.
  const ToolRun run = Kelq("--column a:17:5:2:10 --column t:12:4:0:6 'a(1..2)t(x)'");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("value 0: cmp=2 conj=255 v1=\"0000100\" v2=\"0000200\""), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("v1=\"x     \""), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("range 1: condition=1 type=12"), std::string::npos) << run.output;
}

TEST(KelqTool, PrintsJsonWithEveryRecord) {
  // 1..5 and 3..9 overlap in 3..5, hence the bounds "0000300" and "0000500".
  const ToolRun run = Kelq("--json --column a:17:5:2:10 '{a(1..5&3..9)SUM(a)} in a(4)SUM(a)'");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.front(), '[');
  for (const char* field : {"\"aggregateCode\":2", "\"lowerBound\":\"0000300\"", "\"upperBound\":\"0000500\"",
                            "\"lowerOrder\":[0]", "\"conjunction\":1", "\"columnRangeCount\":1", "\"tag3\":0"}) {
    EXPECT_NE(run.output.find(field), std::string::npos) << field << "\n" << run.output;
  }
  // Counts statements by their "aggregates" key: the part in braces and the part after "in" each
  // give one.
  size_t statements = 0;
  for (size_t at = run.output.find("\"aggregates\""); at != std::string::npos;
       at = run.output.find("\"aggregates\"", at + 1)) {
    ++statements;
  }
  EXPECT_EQ(statements, 2u);
}

TEST(KelqTool, ReadsTheQueryFromStandardInputAndColumnsFromAFile) {
  // The process id keeps test processes running at once from sharing a file.
  const auto path = std::filesystem::temp_directory_path() / ("kelq_columns_" + std::to_string(getpid()));
  {
    // The inner scope closes the file, so its contents are written out before the tool opens it.
    std::ofstream file(path);
    file << "# test catalogue\n\nd:16:8:0:8\nh:16:0:4:4:time\n";
  }
  // The query uses the alias "time" in capitals and ends in a line end, which the tool drops
  // before parsing.
  const ToolRun run = Kelq("--columns '" + path.string() + "'", "d(Q2/2019)TIME(10:30)\n");
  std::filesystem::remove(path);
  EXPECT_EQ(run.status, 0) << run.output;
  // Q2 of 2019 runs from 1 April to 23:59:59 on 30 June.
  EXPECT_NE(run.output.find("v1=\"20190401000000000\" v2=\"20190630235959000\""), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("v1=\"1030\""), std::string::npos) << run.output;
}

TEST(KelqTool, FailedParseExitsWithOne) {
  // 1..2 and 5..9 share no value, and the query fails to parse.
  const ToolRun run = Kelq("--column a:17:5:2:10 'a(1..2&5..9)'");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "kelq: cannot parse the query: it does not parse against the 1 columns given\n");
  const ToolRun none = Kelq("'a(1)'");
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.output, "kelq: cannot parse the query: no columns are given (--column, --columns)\n");
}

// Standard input with bytes the parser would misread: a NUL would cut the
// query short, bytes 1 to 7 would forge its protected characters.
TEST(KelqTool, QueryBytesThatCannotBeParsedFailTheParse) {
  const auto path = std::filesystem::temp_directory_path() / ("kelq_query_" + std::to_string(getpid()));
  // Strings holding a NUL are built with an explicit length, since a plain literal would end at
  // it.
  const struct {
    std::string query;
    int status;
  } cases[] = {
      {std::string("a(1)\0t(x)", 9), 1},
      {std::string("\0", 1), 1},
      {std::string("a(1)\0", 5), 1},
      {"a(1)\x01", 1},
      {"a(1)\x07", 1},
      {"a(1)t(x)\n", 0},
  };
  for (const auto& c : cases) {
    {
      std::ofstream file(path, std::ios::binary);
      file << c.query;
    }
    // Redirected from a file, because the command string given to the shell cannot carry a NUL.
    const ToolRun run = Kelq("--column a:17:5:2:10 --column t:12:4:0:6 < '" + path.string() + "'");
    EXPECT_EQ(run.status, c.status) << run.output;
    if (c.status == 1) {
      EXPECT_EQ(run.output.rfind("kelq: cannot parse the query: ", 0), 0u) << run.output;
      // The first line end is also the last byte, so exactly one line was printed.
      EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << run.output;
    }
  }
  std::filesystem::remove(path);
}

TEST(KelqTool, AColumnsFileThatCannotBeReadIsBadUsage) {
  const std::string directory = std::filesystem::temp_directory_path().string();
  // The directory is stopped by the file-type check, the missing path by the open that follows.
  const struct {
    std::string path;
    std::string why;
  } cases[] = {{directory, "not a regular file"}, {"/nonexistent/file", "No such file or directory"}};
  for (const auto& c : cases) {
    const ToolRun run = Kelq("--columns '" + c.path + "' 'a(1)'");
    EXPECT_EQ(run.status, 2) << c.path;
    EXPECT_EQ(run.output, "kelq: cannot read columns from " + c.path + ": " + c.why + "\n");
  }
}

// Columns are numbered in the order the options give them, whichever option
// gives each.
TEST(KelqTool, ColumnsAreNumberedInTheOrderOfTheOptions) {
  const auto path = std::filesystem::temp_directory_path() / ("kelq_order_" + std::to_string(getpid()));
  {
    std::ofstream file(path);
    file << "b:17:5:2:10\n";
  }
  // The file's b sits between two --column options, so handling the options by kind would give b
  // and c other indexes.
  for (const auto& [query, index] : {std::pair<const char*, int>{"a(1)", 0}, {"b(1)", 1}, {"c(1)", 2}}) {
    const ToolRun run =
        Kelq("--column a:17:5:2:10 --columns '" + path.string() + "' --column c:17:5:2:10 '" + query + "'");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("condition 0: column=" + std::to_string(index) + " "), std::string::npos)
        << query << "\n" << run.output;
  }
  std::filesystem::remove(path);
}

TEST(KelqTool, BadUsageExitsWithTwo) {
  // In turn: too few fields, an unknown option, an unreadable file and a second query.
  EXPECT_EQ(Kelq("--column a:17 'a(1)'").status, 2);
  EXPECT_EQ(Kelq("--column a:17:5:2:10 --bogus 'a(1)'").status, 2);
  EXPECT_EQ(Kelq("--columns /nonexistent/file 'a(1)'").status, 2);
  EXPECT_EQ(Kelq("--column a:17:5:2:10 'a(1)' 'b(2)'").status, 2);
}

}  // namespace
