// A temporary directory and an identity setting for runs of zvsecurity as a
// user runs it.
#pragma once

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "test_support/tool_run.h"

namespace zv::tool_testing::testing {

// Gives a test its own directory and hands the identity to the tool through the environment. file_
// is only a path at first; a test has to run create before it edits.
class ZvSecurityTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/zvsecuritytool.XXXXXX";
    dir_ = mkdtemp(pattern);
    file_ = dir_ + "/security.dat";
    setenv("ZV_SECURITY_IDENTITY", "tool test identity", 1);
    unsetenv("ZV_SECURITY_IDENTITY_FILE");
  }
  void TearDown() override {
    // Also undoes a test's own change of the identity.
    unsetenv("ZV_SECURITY_IDENTITY");
    std::filesystem::remove_all(dir_);
  }
  ToolRun Run(const std::string& arguments, const std::string& input = "") {
    return RunTool(ZVSECURITY_TOOL_PATH, arguments, input);
  }
  FILE* Start(const std::string& arguments, const std::string& input = "") {
    return StartTool(ZVSECURITY_TOOL_PATH, arguments, input);
  }
  std::string FileBytes(const std::string& path = "") const {
    std::ifstream in(path.empty() ? file_ : path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Counts direct entries, links included, so a leftover temporary file shows as one too many.
  size_t Entries() const { return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir_), {})); }

  std::string dir_;
  std::string file_;
};

}  // namespace zv::tool_testing::testing
