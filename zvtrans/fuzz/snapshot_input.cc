/*
 * Turns one input into a Ts file on disk and drives the snapshot readers over it. ReadAsSnapshots
 * copies an empty header the library wrote once, patches its snapshot count, appends the input and
 * reopens the result; Walk then locates snapshot records and ThroughCursor pages through each.
 * Result codes only steer the flow; decoded content is not compared with anything. The scratch
 * directory, the header and the file-call table are function-local statics that outlive a call.
 */
#include "snapshot_input.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "zv/platform/file.h"
#include "zvtrans.h"
#include "zvtrans_format.h"

namespace zv::trans::fuzzing {
namespace {

// Bounds the forward pass of one cursor, however many records the pages yield.
constexpr int kMaxItems = 4096;

const std::string& ScratchDir() {
  static const std::string dir = MakeScratchDir("zvtrans-snapfuzz");
  return dir;
}

// Where the library's empty header keeps its snapshot count (section 3
// follows the settings of the length section 2 records).
size_t SnapshotCountAt(const std::vector<uint8_t>& header) {
  // Little-endian, so bytes 12 00 (hex) give 18. The caller must ensure that both bytes exist.
  const auto settingsLength =
      static_cast<uint16_t>(header[ZVTS_SECTION1_SIZE] | header[ZVTS_SECTION1_SIZE + 1] << 8);
  // The added sizeof skips the statistics section's own length field.
  return zvTsStatisticsAt(settingsLength) + sizeof(uint16_t) + ZVTS_STATISTICS_SNAPSHOT_COUNT_AT;
}

TsGlobalCfg Options() {
  TsGlobalCfg options{};
  options.fixedWordB = 1;
  options.entiretyMode = 1;
  options.fixedSize = 10240;
  return options;
}

// The header of an empty Ts file, made once by the library.
const std::vector<uint8_t>& EmptyHeader() {
  static const std::vector<uint8_t> header = [] {
    const std::string path = ScratchDir() + "/empty.log";
    // A leftover file would be opened as it stands instead of getting a fresh header.
    unlink(path.c_str());
    TsGlobalCfg options = Options();
    SchemaList none{};
    uint32_t error = 0;
    TsHandle* handle = zvTsOpen(path.c_str(), &none, &options, &error);
    if (handle != nullptr) zvTsClose(&handle, &error);
    std::vector<uint8_t> bytes;
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
      struct stat info {};
      fstat(fd, &info);
      bytes.resize(static_cast<size_t>(info.st_size));
      // A short read yields an empty vector, never a partial header; it is kept, so later inputs
      // return early.
      if (read(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) bytes.clear();
      close(fd);
    }
    return bytes;
  }();
  return header;
}

void Decode(const ItemBuffer& buffer) {
  ItemContent content{};
  if (zvTsGetItemContent(&buffer, &content) == ZVTS_OK) zvTsFreeItemContent(&content);
}

void ThroughCursor(TsHandle* handle, const SnapshotPosition& position) {
  ItemContent summary{};
  if (zvTsGetSnapshotContent(&position, &summary) == ZVTS_OK) zvTsFreeItemContent(&summary);
  const SnapshotOptions options{0, 1, 4096, nullptr};
  SnapshotCursor* cursor = zvSnapshotAllocCursor(handle, &position, &options);
  if (cursor == nullptr) return;
  ItemBuffer buffer{};
  uint32_t rc = zvSnapshotReadFirst(cursor, &buffer);
  for (int i = 0; rc == ZVTS_OK && i < kMaxItems; ++i) {
    // The record points into the cursor's buffer until the next read, so it is decoded first.
    Decode(buffer);
    rc = zvSnapshotReadNext(cursor, &buffer);
  }
  if (zvSnapshotReadLast(cursor, &buffer) == ZVTS_OK) Decode(buffer);
  zvSnapshotFreeCursor(&cursor);
}

void Walk(TsHandle* handle) {
  SnapshotPosition position{};
  uint32_t rc = zvTsReadFirstSnapshot(handle, &position);
  for (int i = 0; rc == ZVTS_OK && i < 8; ++i) {
    ThroughCursor(handle, position);
    rc = zvTsReadNextSnapshot(handle, &position);
  }
  if (zvTsReadSnapshot(handle, 0, &position) == ZVTS_OK) ThroughCursor(handle, position);
  if (zvTsReadSnapshotBySeqNo(handle, 2, &position) == ZVTS_OK) ThroughCursor(handle, position);
}

}  // namespace

void ReadAsSnapshots(const uint8_t* data, size_t size) {
  // Syncing to disk proves nothing about memory safety and would bound the
  // executions per second: the input's fsyncs succeed without a disk.
  static const platform::FileSystemCalls calls = [] {
    platform::FileSystemCalls table = platform::SystemFileCalls();
    table.fsync = [](int) { return 0; };
    return table;
  }();
  // Declared before EmptyHeader() first runs, so creating the header skips the disk sync too.
  const platform::ScopedFileCalls noSync(calls);
  if (size == 0 || EmptyHeader().size() < ZVTS_SECTION1_SIZE + 2) return;
  std::vector<uint8_t> file = EmptyHeader();
  const size_t countAt = SnapshotCountAt(file);
  if (file.size() < countAt + 4) return;
  // The first byte also steers the build below: 0x0E claims 2 snapshots, turns compression on (bit
  // 2) and builds from 2 items (bit 3); with bit 3 clear, -1 takes every loose item.
  const uint32_t snapshots = data[0] % 4;
  for (size_t i = 0; i < 4; ++i) file[countAt + i] = static_cast<uint8_t>(snapshots >> (8 * i));
  file.insert(file.end(), data + 1, data + size);
  const std::string path = ScratchDir() + "/input.log";
  if (!WriteWholeFile(path, file.data(), file.size())) return;
  TsGlobalCfg options = Options();
  uint32_t error = 0;
  TsHandle* handle = zvTsOpenExisting(path.c_str(), &options, &error);
  if (handle == nullptr) return;
  Walk(handle);
  // A build over whatever loose items the bytes hold, then the walk again
  // and a truncation of what is left (small inputs only).
  if (size < 16384) {
    SnapshotHeader header{};
    const SnapshotOptions build{0, data[0] & 4u, 4096, "fuzz"};
    if (zvTsBuildSnapshot(handle, &build, 0, (data[0] & 8) != 0 ? 2 : -1, &header) == ZVTS_OK) Walk(handle);
    uint32_t removed = 0;
    // Id 0 cuts from the first loose item, so all loose items go.
    zvTsTruncate(handle, 0, &removed);
  }
  zvTsClose(&handle, &error);
  // Inputs share one path, so a journal left here would meet the next one.
  unlink((path + ".jrn").c_str());
}

}  // namespace zv::trans::fuzzing
