// A snapshot build and a truncation cut off by a power cut at each of their
// sync points (and right after they reported done), with and without the
// interlock: the disk keeps only what was synced, and of the rest nothing
// or a random subset (support/power_loss.h). The next process to open the
// file finds every row written before the rewrite began exactly once, the
// statistics equal to the records, a rewrite all there or not at all, and
// one reported done still done. The suite runs every sync point with a few
// losses; ZV_LONG_TESTS=1 runs many random losses at each (ZV_POWER_LOSS_SEEDS
// any number) over a larger file, and prints the figures.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/power_loss.h"
#include "support/row_writer.h"
#include "support/ts_fixture.h"
#include "support/ts_listing.h"
#include "support/ts_records.h"
#include "zv/platform/file.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

using testing::CacheConfig;
using testing::FilesOf;
using testing::ListItems;
using testing::Listing;
using testing::PowerLossDisk;
using testing::ReadFileBytes;
using testing::RowOf;
using testing::RowWriter;
using testing::TempDir;

bool LongRun() {
  const char* value = std::getenv("ZV_LONG_TESTS");
  return value != nullptr && value[0] != '\0' && value[0] != '0';
}

enum class Rewrite { kBuild, kTruncate };

struct Scenario {
  const char* name;
  Rewrite rewrite;
  bool withInterlock;
};

uint16_t ModeFor(bool withInterlock) { return withInterlock ? 3 : 1; }

TsGlobalCfg OptionsFor(bool withInterlock) {
  TsGlobalCfg options = testing::DefaultOptions();
  options.entiretyMode = ModeFor(withInterlock);
  return options;
}

void LayDown(const std::string& dir, const std::map<std::string, std::vector<uint8_t>>& files) {
  for (const auto& [name, bytes] : FilesOf(dir)) std::remove((dir + "/" + name).c_str());
  for (const auto& [name, bytes] : files) {
    platform::File file;
    ASSERT_EQ(platform::File::Open(dir + "/" + name, platform::OpenDisposition::kOpenOrCreate,
                                   platform::ShareMode::kShareReadWrite, &file),
              0u);
    if (!bytes.empty()) {
      ASSERT_EQ(file.WriteAt(0, bytes.data(), bytes.size(), nullptr), 0u);
    }
  }
}

// What one run of the rewrite told before the power went.
struct Told {
  bool done = false;  // the rewrite returned (its result in rc)
  uint32_t rc = 0;
  uint64_t syncPoints = 0;
  int status = 0;
};

// Runs the rewrite in a child over the disk that loses what was not synced:
// the power goes at sync point cutAt, or right after the rewrite returned.
Told RunCut(const std::string& dir, const std::string& path, const Scenario& s, uint64_t cut, uint64_t cutAt,
            PowerLossDisk::Loss loss, uint32_t seed) {
  int report[2];
  if (pipe(report) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    PowerLossDisk disk(dir, cutAt, loss, seed);
    platform::ScopedFileCalls calls(PowerLossDisk::Calls());
    if (s.withInterlock) {
      const TsConfig config = CacheConfig(dir, ModeFor(true));
      if (zvAllocTransCacheEx(&config) != 0) _exit(2);
    }
    const TsGlobalCfg options = OptionsFor(s.withInterlock);
    uint32_t error = 0;
    TsHandle* handle = zvTsOpenExisting(path.c_str(), &options, &error);
    if (handle == nullptr || (handle->interlock != 0) != s.withInterlock) _exit(3);
    uint32_t rc = 0;
    if (s.rewrite == Rewrite::kBuild) {
      const SnapshotOptions snapshot{0, 1, 4096, "cut"};
      ::SnapshotHeader header{};
      rc = zvTsBuildSnapshot(handle, &snapshot, 0, -1, &header);
    } else {
      uint32_t removed = 0;
      rc = zvTsTruncate(handle, cut, &removed);
    }
    const uint64_t points = disk.syncPoints();
    (void)!write(report[1], &rc, sizeof rc);
    (void)!write(report[1], &points, sizeof points);
    disk.CutNow();  // the power goes right after the rewrite said it was done
  }
  close(report[1]);
  Told told;
  if (read(report[0], &told.rc, sizeof told.rc) == sizeof told.rc &&
      read(report[0], &told.syncPoints, sizeof told.syncPoints) == sizeof told.syncPoints) {
    told.done = true;
  }
  close(report[0]);
  waitpid(child, &told.status, 0);
  return told;
}

// The rows of a listing: how often each (writer, sequence) appears.
std::map<std::pair<uint32_t, uint32_t>, int> RowsOf(const Listing& listing) {
  std::map<std::pair<uint32_t, uint32_t>, int> rows;
  for (const std::vector<uint8_t>& item : listing.items) {
    uint32_t writer = 0, sequence = 0;
    if (RowOf(item.data(), item.size(), &writer, &sequence)) ++rows[{writer, sequence}];
  }
  return rows;
}

class PowerLoss : public ::testing::TestWithParam<Scenario> {};

TEST_P(PowerLoss, EverySyncPointOfARewriteLeavesTheRowsTheStatisticsAndWhatWasDone) {
  const Scenario s = GetParam();
  const bool longRun = LongRun();
  const uint32_t rows = longRun ? 300 : 12;
  uint32_t seeds = longRun ? 40 : 2;
  if (const char* n = std::getenv("ZV_POWER_LOSS_SEEDS")) seeds = static_cast<uint32_t>(std::atoi(n));
  TempDir dir;
  const std::string path = dir.Path("rows.log");
  testing::CreateTsFile(path, ModeFor(s.withInterlock));
  ASSERT_TRUE(testing::ExitedWith0(testing::WaitStatus(testing::StartChild([&] {
    RowWriter w(dir.path(), path, s.withInterlock, ModeFor(s.withInterlock));
    if (!w.ok()) return 2;
    for (uint32_t i = 0; i < rows; ++i) {
      if (w.Write(0, i) != 0) return 3;
    }
    return static_cast<int>(w.Close());
  }))));
  Listing before;
  ASSERT_EQ(ListItems(path, OptionsFor(s.withInterlock), &before), "");
  const auto rowsBefore = RowsOf(before);
  ASSERT_EQ(rowsBefore.size(), rows);
  // A truncation cuts at the item in the middle.
  std::vector<testing::FileRecord> records;
  ASSERT_TRUE(testing::WalkRecords(ReadFileBytes(path), &records));
  const size_t keep = records.size() / 2;
  const uint64_t cut = records[keep].offset;
  const auto setUp = FilesOf(dir.path());

  const Told whole = RunCut(dir.path(), path, s, cut, 0, PowerLossDisk::Loss::kEverything, 0);
  ASSERT_TRUE(whole.done && whole.rc == 0) << whole.rc;
  const uint64_t points = whole.syncPoints;
  EXPECT_GE(points, s.rewrite == Rewrite::kBuild ? 5u : 4u) << "journal, its directory, the word, the area, the end";

  uint64_t runs = 0, done = 0, rolledBack = 0;
  for (uint64_t at = 1; at <= points + 1; ++at) {
    for (uint32_t seed = 0; seed <= seeds; ++seed) {
      const auto loss = seed == 0 ? PowerLossDisk::Loss::kEverything : PowerLossDisk::Loss::kRandomSubset;
      SCOPED_TRACE(::testing::Message() << "power cut at sync point " << at << " of " << points << ", "
                                        << (seed == 0 ? "all unsynced lost" : "random loss, seed ") << seed);
      ASSERT_NO_FATAL_FAILURE(LayDown(dir.path(), setUp));
      // at == points + 1: right after the rewrite reported done.
      const Told told = RunCut(dir.path(), path, s, cut, at, loss, seed);
      ASSERT_TRUE(WIFEXITED(told.status) && WEXITSTATUS(told.status) == testing::kPowerCutStatus) << told.status;
      EXPECT_EQ(told.done, at > points);
      Listing after;
      ASSERT_EQ(ListItems(path, OptionsFor(s.withInterlock), &after), "") << "the file reads whole";
      const auto rowsAfter = RowsOf(after);
      for (const auto& [row, count] : rowsAfter) EXPECT_EQ(count, 1) << "row " << row.second << " once";
      EXPECT_EQ(after.looseItemCount, after.loose) << "the statistics count the loose records";
      EXPECT_EQ(after.snapshotCount, after.snapshots);
      if (after.loose > 0) {
        EXPECT_EQ(after.lastItemOffset, after.lastLoose);
      }
      if (s.rewrite == Rewrite::kBuild) {
        EXPECT_EQ(rowsAfter, rowsBefore) << "a build keeps every row";
        if (told.done) {
          EXPECT_EQ(after.snapshots, 1u) << "a build reported done stays done";
        }
        done += after.snapshots == 1;
        rolledBack += after.snapshots == 0;
      } else {
        const bool cutDone = after.items.size() == keep;
        EXPECT_TRUE(cutDone || after.items.size() == before.items.size()) << "a truncation whole or not at all";
        if (told.done) {
          EXPECT_TRUE(cutDone) << "a truncation reported done stays done";
        }
        for (const auto& [row, count] : rowsAfter) EXPECT_TRUE(rowsBefore.count(row) == 1);
        done += cutDone;
        rolledBack += !cutDone;
      }
      ++runs;
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::printf("%s: %llu sync points, %llu power cuts of %u rows: %llu rewrites found done, %llu not\n", s.name,
              static_cast<unsigned long long>(points), static_cast<unsigned long long>(runs), rows,
              static_cast<unsigned long long>(done), static_cast<unsigned long long>(rolledBack));
}

INSTANTIATE_TEST_SUITE_P(Rewrites, PowerLoss,
                         ::testing::Values(Scenario{"BuildWithInterlock", Rewrite::kBuild, true},
                                           Scenario{"BuildWithoutInterlock", Rewrite::kBuild, false},
                                           Scenario{"TruncationWithInterlock", Rewrite::kTruncate, true},
                                           Scenario{"TruncationWithoutInterlock", Rewrite::kTruncate, false}),
                         [](const ::testing::TestParamInfo<Scenario>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace zv::trans
