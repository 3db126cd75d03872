// What the tests of the zvts tool share: running it, a scratch directory,
// files written through the library, and their bytes.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../test_support/tool_run.h"
#include "zvtrans.h"

namespace zvts::testing {

using zv::tool_testing::ToolRun;

// Sets up the files a tool test works on and looks at what became of them. A test takes a
// temporary directory, fills a Ts file there through the library, may then overwrite bytes
// directly, runs the tool by command line and searches the output it printed. The argument string
// is one command line, so callers put paths in single quotes.
inline ToolRun Zvts(const std::string& arguments) { return zv::tool_testing::RunTool(ZVTS_TOOL_PATH, arguments); }

class ScratchDir {
 public:
  // mkdtemp replaces the six X in place and creates the directory with mode 0700, so another user
  // can enter it only after a chmod.
  ScratchDir() {
    std::string pattern = "/tmp/zvts.XXXXXX";
    path_ = mkdtemp(pattern.data());
  }
  // The ! makes use of the result of system, which keeps an unused-result warning away where the
  // cast alone would not.
  ~ScratchDir() { (void)!std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A last line without its newline is not counted.
inline size_t Lines(const std::string& text) {
  size_t n = 0;
  for (const char c : text) n += c == '\n';
  return n;
}

// The options of a file of entirety mode `mode`, without a transaction cache.
inline TsGlobalCfg ModeOptions(uint16_t mode) {
  TsGlobalCfg options{};
  options.fixedWordB = 1;
  options.entiretyMode = mode;
  options.fixedSize = 10240;
  return options;
}

// Appends n row items to the Ts file at path (through the library; a new
// file gets entirety mode 1).
inline void AppendRows(const std::string& path, int n) {
  const TsGlobalCfg options = ModeOptions(1);
  SchemaList none{};
  uint32_t error = 0;
  TsHandle* handle = zvTsOpen(path.c_str(), &none, &options, &error);
  // A failed ASSERT returns from this helper only; the calling test goes on.
  ASSERT_NE(handle, nullptr) << error;
  TableOptions table{};
  table.rowEventFlags = 0x02;
  table.tablePath = "/data/db/orders.dat";
  table.classId = 1;
  TableHandle* rows = nullptr;
  ASSERT_EQ(zvTsOpenTable(handle, &table, &rows), 0u);
  for (int i = 0; i < n; ++i) {
    uint32_t at = 0;
    const uint32_t size = zvTsGetItemSize(rows, 2, 1, nullptr, 4, &at);
    std::vector<uint8_t> buffer(size + 1);
    Item item{};
    ASSERT_EQ(zvTsSetItem(rows, 2, 1, nullptr, 0, 0, 4, buffer.data(), size + 1, &item), 0u);
    // Neither E9 followed by t nor FF is valid UTF-8, so the rows carry bytes that are not text.
    std::memcpy(buffer.data() + at, "\xE9t\xFF!", 4);
    ASSERT_EQ(zvTsWrite(rows, &item), 0u);
  }
  zvTsCloseTable(&rows);
  zvTsClose(&handle, &error);
}

inline void Corrupt(const std::string& path, long offset, const std::string& bytes) {
  // Without O_TRUNC the other bytes stay as they were.
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

// A file that cannot be opened reads as empty.
inline std::string ReadBytes(const std::string& path) {
  std::string bytes;
  FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return bytes;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.append(buffer, n);
  std::fclose(in);
  return bytes;
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
  std::fclose(out);
}

}  // namespace zvts::testing
