// A writer of self-checking rows through the public interface, for the
// tests that run writers in child processes (with or without a transaction
// cache of their own), and the child processes that die on purpose.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "format/byte_codec.h"
#include "ts_fixture.h"
#include "ts_records.h"
#include "zvtrans.h"

namespace zv::trans::testing {

// The row data of one self-checking item: writer, sequence, checksum.
inline std::vector<uint8_t> RowData(uint32_t writer, uint32_t sequence) {
  std::vector<uint8_t> data(24);
  PutU32(&data[0], writer);
  PutU32(&data[4], sequence);
  PutU32(&data[8], writer * 0x9E3779B9u ^ sequence * 0x85EBCA6Bu);
  for (size_t i = 12; i < data.size(); ++i) data[i] = static_cast<uint8_t>(writer + sequence + i);
  return data;
}

// Whether a record of `length` bytes is whole and carries a row: its
// trailer repeats its head and the 24 bytes before the trailer are
// RowData(*writer, *sequence), which it sets.
inline bool RowOf(const uint8_t* record, uint64_t length, uint32_t* writer, uint32_t* sequence) {
  if (length < 6 + 24 + 6) return false;
  const uint8_t* row = record + length - 6 - 24;
  *writer = GetU32(row);
  *sequence = GetU32(row + 4);
  return RowData(*writer, *sequence) == std::vector<uint8_t>(row, row + 24) &&
         std::memcmp(record, record + length - 6, 6) == 0;
}

inline TsConfig CacheConfig(const std::string& dir, uint16_t entiretyMode) {
  TsConfig config{};
  std::strncpy(config.comDbPath, dir.c_str(), sizeof config.comDbPath - 1);
  config.fixedWordB = 1;
  config.entiretyMode = entiretyMode;
  config.fixedSize = 10240;
  config.readWithoutLock = 1;
  return config;
}

// Creates an empty Ts file (header only) in the given entirety mode.
inline void CreateTsFile(const std::string& path, uint16_t mode) {
  TsGlobalCfg options = DefaultOptions();
  options.entiretyMode = mode;
  SchemaList none{};
  uint32_t error = 0;
  TsHandle* handle = zvTsOpen(path.c_str(), &none, &options, &error);
  ASSERT_NE(handle, nullptr) << error;
  ASSERT_EQ(zvTsClose(&handle, &error), 0u);
}

// A complete type-1 record of kind 4 carrying RowData(writer, 0), as a
// process without the cache appends it with zvTsWriteEx2 (no id number can
// be issued without the interlock).
inline std::vector<uint8_t> PreparedRecord(uint32_t writer) {
  const std::vector<uint8_t> data = RowData(writer, 0);
  std::vector<uint8_t> record(6 + 2 + data.size() + 6);
  PutU32(&record[0], static_cast<uint32_t>(2 + data.size()));
  record[4] = 1;
  record[5] = 4;
  record[6] = 2;
  std::copy(data.begin(), data.end(), record.begin() + 8);
  std::copy(record.begin(), record.begin() + 6, record.end() - 6);
  return record;
}

inline uint32_t AppendPrepared(TsHandle* handle, std::vector<uint8_t>* record) {
  Item item{};
  item.buffer = record->data();
  item.bufferSize = static_cast<uint32_t>(record->size());
  item.length = item.bufferSize;
  return zvTsWriteEx2(handle, &item);
}

// A handle and a row table on an existing file, in this process; with a
// transaction cache of the process's own when `withCache` (for children:
// the cache is the process's).
class RowWriter {
 public:
  static constexpr uint8_t kRowFlags = 0x21;  // table position only

  RowWriter(const std::string& dir, const std::string& path, bool withCache, uint16_t mode, bool defer = false)
      : withCache_(withCache) {
    if (withCache) {
      const TsConfig config = CacheConfig(dir, mode);
      if (zvAllocTransCacheEx(&config) != 0) return;
    }
    TsGlobalCfg options = DefaultOptions();
    options.entiretyMode = mode;
    options.readWithoutLock = 1;
    options.deferHeaderUpdate = defer ? 1 : 0;
    uint32_t error = 0;
    handle_ = zvTsOpenExisting(path.c_str(), &options, &error);
    if (handle_ == nullptr || (handle_->interlock != 0) != withCache) return;
    tableOptions_ = RowOnlyOptions(kRowFlags);
    ok_ = zvTsOpenTable(handle_, &tableOptions_, &table_) == 0;
  }
  ~RowWriter() { Close(); }
  RowWriter(const RowWriter&) = delete;
  RowWriter& operator=(const RowWriter&) = delete;

  bool ok() const { return ok_; }
  TsHandle* handle() { return handle_; }
  TableHandle* table() { return table_; }

  // One row of `kind` carrying RowData(writer, sequence) and the sequence
  // as its table position.
  uint32_t Write(uint32_t writer, uint32_t sequence, uint32_t kind = 1, Item* written = nullptr) {
    table_->tablePosition = sequence;
    return WriteRow(table_, kind, RowData(writer, sequence), written);
  }

  // Closes the table and the file (and frees the cache): 0 or the first
  // failing result.
  uint32_t Close() {
    uint32_t rc = 0;
    if (table_ != nullptr) rc = zvTsCloseTable(&table_);
    uint32_t error = 0;
    if (handle_ != nullptr) {
      const uint32_t closed = zvTsClose(&handle_, &error);
      if (rc == 0) rc = closed;
    }
    if (withCache_) {
      withCache_ = false;
      const uint32_t freed = zvFreeTransCache();
      if (rc == 0) rc = freed;
    }
    return rc;
  }

 private:
  bool withCache_;
  bool ok_ = false;
  TsHandle* handle_ = nullptr;
  TableOptions tableOptions_{};
  TableHandle* table_ = nullptr;
};

// A snapshot build by `rows`'s handle of 1 to maxCount loose items (all of
// them one time in three), compressed or not, at random: its result.
inline uint32_t BuildRandomSnapshot(RowWriter& rows, std::mt19937& random, uint32_t maxCount, const char* name) {
  ::SnapshotHeader header{};
  const int32_t count = random() % 3 == 0 ? -1 : static_cast<int32_t>(1 + random() % maxCount);
  const SnapshotOptions options{0, static_cast<uint32_t>(random() % 2), 4096, name};
  return zvTsBuildSnapshot(rows.handle(), &options, 0, count, &header);
}

// Appends three rows of `writer` (sequences 0 to 2) and truncates the file
// at the first of them: 0 or the first failing result; *removed as the
// truncation says.
inline uint32_t AppendThreeAndCut(RowWriter& rows, uint32_t writer, uint32_t* removed) {
  Item first{};
  uint32_t rc = rows.Write(writer, 0, 1, &first);
  for (uint32_t i = 1; i < 3 && rc == 0; ++i) rc = rows.Write(writer, i);
  return rc != 0 ? rc : zvTsTruncate(rows.handle(), first.offset, removed);
}

// A child process running body() (its result is the exit status).
inline pid_t StartChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  return pid;
}

// The wait status of a child (waits for it to end).
inline int WaitStatus(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

inline bool KilledBySigkill(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }
inline bool ExitedWith0(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

}  // namespace zv::trans::testing
