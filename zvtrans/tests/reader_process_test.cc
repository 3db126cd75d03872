// Readers in other processes that take no lock (the "Read Without Lock"
// option with an interlock) while writers append: every record they return
// is whole, decodes, carries its trailer, and holds the data its writer
// wrote; and they see every item once the writers are done.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "format/byte_codec.h"
#include "support/processes.h"
#include "support/ts_fixture.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

using testing::RunInChildren;
using testing::TempDir;

constexpr int kWriters = 2;
constexpr int kReaders = 2;
constexpr uint32_t kRowsEach = 3000;

// Self-checking row data: writer, sequence, then bytes derived from both.
std::vector<uint8_t> RowData(uint32_t writer, uint32_t sequence) {
  std::vector<uint8_t> data(100);
  PutU32(&data[0], writer);
  PutU32(&data[4], sequence);
  for (size_t i = 8; i < data.size(); ++i) data[i] = static_cast<uint8_t>(writer * 31 + sequence * 7 + i);
  return data;
}

bool RowIsWhole(const uint8_t* data, uint32_t length) {
  if (length != 100) return false;
  const uint32_t writer = GetU32(data);
  const uint32_t sequence = GetU32(data + 4);
  return RowData(writer, sequence) == std::vector<uint8_t>(data, data + length);
}

int AllocCache(const std::string& dir) {
  TsConfig config{};
  std::strncpy(config.comDbPath, dir.c_str(), sizeof config.comDbPath - 1);
  config.fixedWordB = 1;
  config.entiretyMode = 3;
  config.fixedSize = 10240;
  config.readWithoutLock = 1;
  return zvAllocTransCacheEx(&config) == 0 ? 0 : 1;
}

TsHandle* Open(const std::string& path) {
  TsGlobalCfg options = testing::DefaultOptions();
  options.readWithoutLock = 1;
  SchemaList none{};
  uint32_t error = 0;
  return zvTsOpen(path.c_str(), &none, &options, &error);
}

int Write(const std::string& dir, const std::string& path, uint32_t writer) {
  if (AllocCache(dir) != 0) return 10;
  TsHandle* handle = Open(path);
  if (handle == nullptr) return 11;
  TableOptions options{};
  options.rowEventFlags = 0x21;
  options.tablePath = "/data/rows.dat";
  options.classId = 1;
  TableHandle* table = nullptr;
  if (zvTsOpenTable(handle, &options, &table) != 0) return 12;
  for (uint32_t i = 0; i < kRowsEach; ++i) {
    const std::vector<uint8_t> data = RowData(writer, i);
    uint32_t at = 0;
    const uint32_t size = zvTsGetItemSize(table, 2, 1, nullptr, 100, &at);
    std::vector<uint8_t> buffer(size + 1);
    Item item{};
    if (zvTsSetItem(table, 2, 1, nullptr, 0, 0, 100, buffer.data(), size + 1, &item) != 0) return 13;
    std::memcpy(buffer.data() + at, data.data(), data.size());
    if (zvTsWrite(table, &item) != 0) return 14;
  }
  zvTsCloseTable(&table);
  uint32_t error = 0;
  zvTsClose(&handle, &error);
  zvFreeTransCache();
  return 0;
}

// Steps through the file again and again until it has seen every row; any
// record that is not whole fails the child. (The deadline only keeps a
// reader that can never see them all from hanging the test.)
int Read(const std::string& dir, const std::string& path) {
  if (AllocCache(dir) != 0) return 20;
  TsHandle* handle = Open(path);
  if (handle == nullptr) return 21;
  ItemBuffer buffer{};
  buffer.record = static_cast<uint8_t*>(std::malloc(64));
  buffer.available = 64;
  buffer.length = 6;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  uint32_t seen = 0;
  int status = 0;
  while (seen < kWriters * kRowsEach && status == 0) {
    if (std::chrono::steady_clock::now() > deadline) status = 22;
    seen = 0;
    StepPosition position{};
    buffer.id = 0;
    uint32_t rc;
    while ((rc = zvTsStepNext(handle, &position, &buffer)) == 0) {
      ItemContent content{};
      if (zvTsGetItemContent(&buffer, &content) != 0 || content.trailerLength != 6 ||
          std::memcmp(content.trailer, buffer.record, 6) != 0 || !RowIsWhole(content.data, content.dataLength)) {
        status = 23;
      }
      zvTsFreeItemContent(&content);
      if (status != 0) break;
      ++seen;
    }
    if (rc != 111 && status == 0) status = 24;
  }
  std::free(buffer.record);
  uint32_t error = 0;
  zvTsClose(&handle, &error);
  zvFreeTransCache();
  return status;
}

TEST(LockFreeReaders, NeverSeeAPartialRecordWhileOtherProcessesAppend) {
  TempDir dir;
  const std::string path = dir.Path("shared.log");
  {
    TsHandle* handle = Open(path);  // the header, before anyone starts
    ASSERT_NE(handle, nullptr);
    uint32_t error = 0;
    zvTsClose(&handle, &error);
  }
  const std::vector<std::string> failures = RunInChildren(kWriters + kReaders, [&](int index) {
    return index < kWriters ? Write(dir.path(), path, static_cast<uint32_t>(index)) : Read(dir.path(), path);
  });
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

}  // namespace
}  // namespace zv::trans
