// Processes page through a file without lock while others append rows and
// build snapshots and truncate under them. A batch that starts at the first
// loose item takes no position from the caller, so whatever moves while it
// is read, it must hold only whole rows as they were written, each writer's
// in the order it wrote them. Batches that continue from a position are
// checked while no rewrite ran since the position was taken (a rewrite
// makes any earlier position meaningless). The suite runs a few seconds;
// ZV_LONG_TESTS=1 runs a minute.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/row_writer.h"
#include "support/ts_fixture.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

using testing::OwnedCursor;
using testing::RowOf;
using testing::RowWriter;
using testing::TempDir;

constexpr uint16_t kMode = 1;  // trailers, no id numbers: writers need no interlock
constexpr int kAppenders = 2;  // the first with the transaction cache, the second without
constexpr int kReaders = 2;
constexpr uint32_t kRewriterRows = 9;  // the writer number of the rewriter's own rows
// The generation word: reserved statistics slot 13 of a header with the
// usual section lengths.
constexpr off_t kGenerationAt = 172;

struct Shared {
  std::atomic<int> stop;
  std::atomic<uint32_t> rewrites;
  std::atomic<uint32_t> firstBatches;      // batches from the first loose item, checked
  std::atomic<uint32_t> firstBatchesMoved;  // of them, read while the generation moved
  std::atomic<uint32_t> firstBatchesEmpty;  // of them, at the end of the data
  std::atomic<uint32_t> laterBatches;      // continuing batches checked
  std::atomic<uint32_t> items;
  std::atomic<uint32_t> faults;
  char firstFault[160];
};

Shared* MapShared() {
  void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return new (memory) Shared{};
}

void Fault(Shared* shared, const std::string& what) {
  if (shared->faults.fetch_add(1) == 0) std::snprintf(shared->firstFault, sizeof shared->firstFault, "%s", what.c_str());
}

int Append(const std::string& dir, const std::string& path, int writer, Shared* shared) {
  RowWriter rows(dir, path, writer == 0, kMode);
  if (!rows.ok()) return 30;
  for (uint32_t sequence = 0; shared->stop.load() == 0; ++sequence) {
    if (rows.Write(static_cast<uint32_t>(writer), sequence) != 0) return 31;
    usleep(100);
  }
  return rows.Close() == 0 ? 0 : 32;
}

// Builds a snapshot of some of the loose items, appends three rows of its
// own and cuts the file at the first of them (and whatever the appenders
// added after it), again and again.
int Rewrite(const std::string& dir, const std::string& path, uint32_t seed, Shared* shared) {
  RowWriter rows(dir, path, true, kMode);
  if (!rows.ok()) return 40;
  std::mt19937 random(seed);
  while (shared->stop.load() == 0) {
    const uint32_t built = testing::BuildRandomSnapshot(rows, random, 8, "pages");
    if (built != 0 && built != ZVTS_NOT_FOUND) return 41;
    uint32_t removed = 0;
    if (testing::AppendThreeAndCut(rows, kRewriterRows, &removed) != 0 || removed < 3) return 43;
    shared->rewrites.fetch_add(1);
    usleep(static_cast<useconds_t>(1000 + random() % 4000));  // the appenders fill the loose area meanwhile
  }
  return rows.Close() == 0 ? 0 : 44;
}

// Checks every item of a batch: a whole row, each writer's rows in the
// order written, the records one after the other. The last item's id.
uint64_t CheckBatch(PageCursor& cursor, const char* call, Shared* shared) {
  std::map<uint32_t, uint32_t> next;  // writer -> the least sequence its next row may have
  ItemBuffer item{};
  uint64_t expectedId = cursor.filePosition;
  uint64_t last = 0;
  while (zvTsGetNextEx(&cursor, &item) == 0) {
    uint32_t writer = 0, sequence = 0;
    const std::string where = std::string(call) + ": item at " + std::to_string(item.id);
    if (!RowOf(item.record, item.available, &writer, &sequence) ||
        (writer >= static_cast<uint32_t>(kAppenders) && writer != kRewriterRows)) {
      Fault(shared, where + " is not a whole row");
    } else if (uint32_t& least = next[writer]; sequence < least) {
      Fault(shared, where + " is out of order");
    } else {
      least = sequence + 1;
    }
    if (item.id != expectedId) Fault(shared, where + " does not follow the item before it");
    expectedId = item.id + item.available;
    last = item.id;
    shared->items.fetch_add(1);
  }
  return last;
}

// Pages through the file without lock: a batch from the first loose item
// (through zvTsStepPage or a restarting zvTsStep), then continuing ones
// (zvTsStep, zvTsStepNextPage) while the generation stays the one the
// first was read in.
int Read(const std::string& dir, const std::string& path, int reader, Shared* shared) {
  const TsConfig config = testing::CacheConfig(dir, kMode);
  if (zvAllocTransCacheEx(&config) != 0) return 50;
  TsGlobalCfg options = testing::DefaultOptions();
  options.entiretyMode = kMode;
  options.readWithoutLock = 1;
  uint32_t error = 0;
  TsHandle* handle = zvTsOpenExisting(path.c_str(), &options, &error);
  if (handle == nullptr || handle->interlock == 0) return 51;
  const int fd = open(path.c_str(), O_RDONLY);
  auto generation = [&] {
    uint64_t word = 0;
    return pread(fd, &word, sizeof word, kGenerationAt) == sizeof word ? word : ~uint64_t{0};
  };
  std::mt19937 random(77u + static_cast<uint32_t>(reader));
  constexpr uint32_t kCapacities[] = {300, 4096, 65536};
  for (uint32_t pass = 0; shared->stop.load() == 0; ++pass) {
    OwnedCursor page(kCapacities[pass % std::size(kCapacities)]);
    PageCursor& cursor = page.cursor;
    const uint64_t before = generation();
    const bool restart = random() % 2 == 0;
    const uint32_t rc = restart ? zvTsStep(handle, 1, &cursor) : zvTsStepPage(handle, 0, &cursor);
    const uint64_t after = generation();
    const char* call = restart ? "zvTsStep(1)" : "zvTsStepPage(0)";
    if (rc != 0 && rc != ZVTS_END_OF_DATA) {
      Fault(shared, std::string(call) + " returned " + std::to_string(rc));
      continue;
    }
    shared->firstBatches.fetch_add(1);
    if (rc == ZVTS_END_OF_DATA) shared->firstBatchesEmpty.fetch_add(1);
    if (before != after || before % 2 != 0) shared->firstBatchesMoved.fetch_add(1);
    uint64_t last = CheckBatch(cursor, call, shared);
    // Continuing batches, while their positions hold.
    for (int more = 0; more < 4 && rc == 0 && after == before && before % 2 == 0; ++more) {
      const bool byId = random() % 2 == 0 && last != 0;
      const uint32_t next = byId ? zvTsStepNextPage(handle, last, &cursor) : zvTsStep(handle, 0, &cursor);
      if (generation() != before) break;
      const char* later = byId ? "zvTsStepNextPage" : "zvTsStep(0)";
      if (next == ZVTS_END_OF_DATA) break;
      if (next != 0) {
        Fault(shared, std::string(later) + " returned " + std::to_string(next));
        break;
      }
      shared->laterBatches.fetch_add(1);
      last = CheckBatch(cursor, later, shared);
    }
    // Readers that take the shared lock back to back would keep every
    // writer waiting for the exclusive one (the kernel grants a shared lock
    // that overlaps a held one at once); a pause between passes lets them in.
    usleep(50);
  }
  close(fd);
  zvTsClose(&handle, &error);
  zvFreeTransCache();
  return 0;
}

TEST(PageRewriteProcesses, LockFreeBatchesHoldOnlyWholeRowsThroughBuildsAndTruncations) {
  TempDir dir;
  const std::string path = dir.Path("paged.log");
  testing::CreateTsFile(path, kMode);
  Shared* shared = MapShared();
  const bool longRun = std::getenv("ZV_LONG_TESTS") != nullptr;
  // At least this long, and until enough first batches were read across a
  // rewrite, but no longer than the limit once one was: a loaded machine
  // makes the run longer, never a run without the event it checks.
  const auto least = std::chrono::seconds(longRun ? 60 : 2);
  const auto limit = std::chrono::seconds(longRun ? 90 : 10);
  const uint32_t wantMoved = longRun ? 1000 : 20;
  const auto giveUp = std::chrono::seconds(120);  // keeps a broken run from hanging

  std::vector<pid_t> children;
  for (int w = 0; w < kAppenders; ++w) {
    children.push_back(testing::StartChild([&, w] { return Append(dir.path(), path, w, shared); }));
  }
  children.push_back(testing::StartChild([&] { return Rewrite(dir.path(), path, 4242, shared); }));
  for (int r = 0; r < kReaders; ++r) {
    children.push_back(testing::StartChild([&, r] { return Read(dir.path(), path, r, shared); }));
  }
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto ran = std::chrono::steady_clock::now() - started;
    if (shared->faults.load() != 0 || ran >= giveUp) break;
    const uint32_t moved = shared->firstBatchesMoved.load();
    if (moved > 0 && shared->rewrites.load() > 0 && ran >= limit) break;
    if (ran >= least && moved >= wantMoved) break;
  }
  shared->stop.store(1);
  for (const pid_t pid : children) EXPECT_TRUE(testing::ExitedWith0(testing::WaitStatus(pid)));

  EXPECT_EQ(shared->faults.load(), 0u) << "first: " << shared->firstFault;
  EXPECT_GT(shared->rewrites.load(), 0u);
  EXPECT_GT(shared->firstBatchesMoved.load(), 0u) << "no batch was read while a rewrite ran";
  std::printf(
      "rewrites %u, first batches %u (%u read across a rewrite, %u empty), later batches %u, items %u, faults %u\n",
      shared->rewrites.load(), shared->firstBatches.load(), shared->firstBatchesMoved.load(),
      shared->firstBatchesEmpty.load(), shared->laterBatches.load(), shared->items.load(), shared->faults.load());
}

}  // namespace
}  // namespace zv::trans
