// Snapshot builds and truncations SIGKILLed at random moments while other
// processes append (with and without the transaction cache) and a
// lock-free reader steps through the file. After every round the next
// lock-taker repairs the file; at the end every acknowledged row is there
// exactly once, in order, and the reader never got an item that was not
// whole. The suite runs 30 rounds; ZV_LONG_TESTS=1 runs 400, and
// ZV_REWRITE_KILL_ROUNDS any number.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "file/ts_handle.h"
#include "format/byte_codec.h"
#include "support/row_writer.h"
#include "support/ts_fixture.h"
#include "zv/platform/file.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

using testing::CacheConfig;
using testing::RowData;
using testing::RowOf;
using testing::RowWriter;
using testing::TempDir;

constexpr uint16_t kMode = 1;  // trailers, no id numbers: writers need no interlock
constexpr int kAppenders = 2;
// The generation word: reserved statistics slot 13 of a header with the
// usual section lengths.
constexpr off_t kGenerationAt = 172;

// What the processes share: a stop flag, the rows each appender had
// acknowledged, and the reader's findings.
struct Shared {
  std::atomic<int> stop;
  // The rewriter asks the appenders to hold still while it truncates its
  // own rows (a cut drops every item after it, theirs too).
  std::atomic<int> pause;
  std::atomic<int> paused[kAppenders];
  std::atomic<uint32_t> acknowledged[kAppenders];
  std::atomic<uint32_t> readItems;
  std::atomic<uint32_t> badItems;
  std::atomic<uint32_t> movedItems;  // read across a rewrite (not checked)
};

Shared* MapShared() {
  void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return new (memory) Shared{};
}

int Append(const std::string& dir, const std::string& path, int writer, Shared* shared) {
  RowWriter rows(dir, path, writer == 0, kMode);
  if (!rows.ok()) return 30;
  for (uint32_t sequence = 0; shared->stop.load() == 0; ++sequence) {
    while (shared->pause.load() != 0 && shared->stop.load() == 0) {
      shared->paused[writer].store(1);
      usleep(100);
    }
    shared->paused[writer].store(0);
    if (rows.Write(static_cast<uint32_t>(writer), sequence) != 0) return 31;
    shared->acknowledged[writer].store(sequence + 1);
    usleep(200);
  }
  return rows.Close() == 0 ? 0 : 32;
}

// Builds and truncations, one after the other, until killed. A truncation
// cuts only this process's own rows (writer 9), appended while the
// appenders hold still.
int Rewrite(const std::string& dir, const std::string& path, uint32_t seed, Shared* shared) {
  RowWriter rows(dir, path, true, kMode);
  if (!rows.ok()) return 40;
  std::mt19937 random(seed);
  for (;;) {
    const uint32_t built = testing::BuildRandomSnapshot(rows, random, 4, "kill");
    if (built != 0 && built != ZVTS_NOT_FOUND) return 41;
    shared->pause.store(1);
    for (int w = 0; w < kAppenders; ++w) {
      while (shared->paused[w].load() == 0) usleep(50);
    }
    uint32_t removed = 0;
    if (testing::AppendThreeAndCut(rows, 9, &removed) != 0 || removed != 3) return 44;
    shared->pause.store(0);
  }
}

// Steps through the loose items lock-free again and again; an item whose
// framing is whole must carry a whole row.
int Read(const std::string& dir, const std::string& path, Shared* shared) {
  const TsConfig config = CacheConfig(dir, kMode);
  if (zvAllocTransCacheEx(&config) != 0) return 50;
  TsGlobalCfg options = testing::DefaultOptions();
  options.entiretyMode = kMode;
  options.readWithoutLock = 1;
  uint32_t error = 0;
  TsHandle* handle = zvTsOpenExisting(path.c_str(), &options, &error);
  if (handle == nullptr) return 51;
  ItemBuffer buffer{};
  buffer.record = static_cast<uint8_t*>(std::malloc(64));
  buffer.available = 64;
  buffer.length = 6;
  // A step position names an offset, and a build or a truncation moves the
  // items: a position taken before a rewrite means nothing after it, and
  // neither does any position stepped to from it (as for any reader, locked
  // or not). So a pass checks its items while the generation word is the one
  // it began in; a step that saw the word move ends the pass, and the next
  // pass starts again from the first item.
  const int fd = open(path.c_str(), O_RDONLY);
  auto generation = [&] {
    uint64_t word = 0;
    return pread(fd, &word, sizeof word, kGenerationAt) == sizeof word ? word : ~uint64_t{1};
  };
  while (shared->stop.load() == 0) {
    StepPosition position{};
    buffer.id = 0;
    const uint64_t passGeneration = generation();
    for (;;) {
      if (zvTsStepNext(handle, &position, &buffer) != 0) break;
      const uint64_t after = generation();
      if (passGeneration != after || passGeneration % 2 != 0) {
        shared->movedItems.fetch_add(1);
        break;
      }
      uint32_t writer = 0, sequence = 0;
      const uint64_t length = 6 + uint64_t{buffer.payloadLength} + 6;
      if (!RowOf(buffer.record, length, &writer, &sequence)) shared->badItems.fetch_add(1);
      shared->readItems.fetch_add(1);
    }
  }
  close(fd);
  std::free(buffer.record);
  zvTsClose(&handle, &error);
  zvFreeTransCache();
  return 0;
}

// Every row in the file, in file order: the snapshots' items through the
// cursors, then the loose records.
std::vector<std::pair<uint32_t, uint32_t>> RowsInFile(const std::string& dir, const std::string& path,
                                                      uint32_t* looseCounted, uint32_t* looseFound) {
  RowWriter reader(dir, path, true, kMode);
  EXPECT_TRUE(reader.ok());
  std::vector<std::pair<uint32_t, uint32_t>> rows;
  auto take = [&](const uint8_t* record, uint64_t length) {
    uint32_t writer = 0, sequence = 0;
    EXPECT_TRUE(RowOf(record, length, &writer, &sequence));
    rows.emplace_back(writer, sequence);
  };
  SnapshotPosition position{};
  for (uint32_t rc = zvTsReadFirstSnapshot(reader.handle(), &position); rc == 0;
       rc = zvTsReadNextSnapshot(reader.handle(), &position)) {
    SnapshotCursor* cursor = zvSnapshotAllocCursor(reader.handle(), &position, nullptr);
    ItemBuffer buffer{};
    uint32_t read = zvSnapshotReadFirst(cursor, &buffer);
    for (; read == 0; read = zvSnapshotReadNext(cursor, &buffer)) take(buffer.record, 12 + uint64_t{buffer.payloadLength});
    EXPECT_EQ(read, ZVTS_NOT_FOUND);
    zvSnapshotFreeCursor(&cursor);
  }
  ItemBuffer buffer{};
  buffer.record = static_cast<uint8_t*>(std::malloc(64));
  buffer.available = 64;
  buffer.length = 6;
  StepPosition step{};
  *looseFound = 0;
  uint32_t rc;
  while ((rc = zvTsStepNext(reader.handle(), &step, &buffer)) == 0) {
    take(buffer.record, 12 + uint64_t{buffer.payloadLength});
    ++*looseFound;
  }
  EXPECT_EQ(rc, ZVTS_NOT_FOUND);
  std::free(buffer.record);
  const std::vector<uint8_t> bytes = testing::ReadFileBytes(path);
  *looseCounted = GetU32(&bytes[112]);
  return rows;
}

TEST(RewriteKill, KilledBuildsAndTruncationsLoseNoRowAndLockFreeReadsStayWhole) {
  TempDir dir;
  const std::string path = dir.Path("killed.log");
  testing::CreateTsFile(path, kMode);
  Shared* shared = MapShared();
  const char* wanted = std::getenv("ZV_REWRITE_KILL_ROUNDS");
  const int rounds = wanted != nullptr ? std::atoi(wanted) : std::getenv("ZV_LONG_TESTS") != nullptr ? 400 : 30;
  std::vector<pid_t> appenders;
  for (int w = 0; w < kAppenders; ++w) {
    appenders.push_back(testing::StartChild([&, w] { return Append(dir.path(), path, w, shared); }));
  }
  const pid_t reader = testing::StartChild([&] { return Read(dir.path(), path, shared); });
  std::mt19937 random(20261224);
  int killed = 0;
  for (int round = 0; round < rounds; ++round) {
    const pid_t rewriter =
        testing::StartChild([&, round] { return Rewrite(dir.path(), path, 1000u + round, shared); });
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 30000));
    kill(rewriter, SIGKILL);
    const int status = testing::WaitStatus(rewriter);
    shared->pause.store(0);
    killed += testing::KilledBySigkill(status);
    EXPECT_TRUE(testing::KilledBySigkill(status)) << "the rewriter failed by itself: " << WEXITSTATUS(status);
    if (!testing::KilledBySigkill(status)) break;
  }
  // The lock-free reader has read something before it is stopped, however
  // late it was scheduled (the limit only keeps a broken reader from hanging
  // the test).
  for (int i = 0; i < 60000 && shared->readItems.load() == 0; ++i) usleep(1000);
  shared->stop.store(1);
  for (const pid_t pid : appenders) EXPECT_TRUE(testing::ExitedWith0(testing::WaitStatus(pid)));
  EXPECT_TRUE(testing::ExitedWith0(testing::WaitStatus(reader)));

  uint32_t looseCounted = 0, looseFound = 0;
  const auto rows = RowsInFile(dir.path(), path, &looseCounted, &looseFound);
  // A journal may stay only when its rewrite never began (killed before the
  // generation word was marked); it is never applied and the word is even.
  const std::vector<uint8_t> bytes = testing::ReadFileBytes(path);
  EXPECT_EQ(GetU64(&bytes[kGenerationAt]) % 2, 0u);
  EXPECT_EQ(looseCounted, looseFound) << "the statistics count every loose item";
  std::map<uint32_t, uint32_t> next;  // writer -> the sequence expected next
  for (const auto& [writer, sequence] : rows) {
    if (writer == 9) continue;  // the rewriter's own rows, some cut
    ASSERT_LT(writer, static_cast<uint32_t>(kAppenders));
    EXPECT_EQ(sequence, next[writer]) << "writer " << writer << ": no row lost, none twice, in order";
    next[writer] = sequence + 1;
  }
  for (int w = 0; w < kAppenders; ++w) {
    EXPECT_EQ(next[static_cast<uint32_t>(w)], shared->acknowledged[w].load()) << "writer " << w;
  }
  EXPECT_GT(shared->readItems.load(), 0u) << "the lock-free reader read";
  EXPECT_EQ(shared->badItems.load(), 0u) << "of " << shared->readItems.load() << " items read lock-free";
  std::printf("rounds %d, rewriters killed %d, rows %zu, lock-free reads %u checked (%u not whole), %u across a rewrite\n",
              rounds, killed, rows.size(), shared->readItems.load(), shared->badItems.load(),
              shared->movedItems.load());
}

}  // namespace
}  // namespace zv::trans
