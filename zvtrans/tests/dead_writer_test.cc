// Writers that die at the worst moments: killed between their append and
// their counters, inside the interlock's commit, stopped while holding it,
// or leaving part of a record at the end. The next writer must leave the
// statistics counting exactly the records, every record reachable.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "interlock/count_guard.h"
#include "interlock/interlock.h"
#include "platform/tests/support/lock_waits.h"
#include "support/processes.h"
#include "support/row_writer.h"
#include "support/ts_fixture.h"
#include "support/ts_records.h"
#include "zv/platform/file.h"

namespace zv::trans {
namespace {

using testing::CreateTsFile;
using testing::DiskStatistics;
using testing::ExitedWith0;
using testing::KilledBySigkill;
using testing::ReadFileBytes;
using testing::RowWriter;
using testing::StartChild;
using testing::StatisticsDisagreement;
using testing::TempDir;
using testing::WaitStatus;

// Items begin here in a file created with no schemas.
constexpr uint64_t kDataStart = 11520;

// With the cache the interlock issues id numbers (mode 3); alone the file
// keeps trailers only (mode 1).
uint16_t ModeFor(bool withCache) { return withCache ? 3 : 1; }

std::string CacheName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "WithCache" : "WithoutCache";
}

std::vector<testing::FileRecord> Records(const std::string& path, bool* torn = nullptr) {
  std::vector<testing::FileRecord> records;
  bool tornTail = false;
  EXPECT_TRUE(testing::WalkRecords(ReadFileBytes(path), &records, &tornTail));
  if (torn != nullptr) *torn = tornTail;
  return records;
}

// A child that writes `rows` rows as writer `writer` and closes: its exit
// status is 0 when all went well.
int AppendRows(const std::string& dir, const std::string& path, bool withCache, uint32_t writer, uint32_t rows) {
  RowWriter w(dir, path, withCache, ModeFor(withCache));
  if (!w.ok()) return 2;
  for (uint32_t i = 0; i < rows; ++i) {
    if (w.Write(writer, i) != 0) return 3;
  }
  return w.Close() == 0 ? 0 : 4;
}

// ---- Killed between the append and the counters -------------------------------

// The process's record writes die right after their bytes reached the file.
std::atomic<bool> g_dieAfterAppend{false};

const platform::FileSystemCalls& DyingAfterAppend() {
  static const platform::FileSystemCalls calls = [] {
    platform::FileSystemCalls t = platform::SystemFileCalls();
    t.pwrite = [](int fd, const void* b, size_t n, off_t o) {
      const ssize_t put = platform::SystemFileCalls().pwrite(fd, b, n, o);
      if (g_dieAfterAppend.load() && static_cast<uint64_t>(o) >= kDataStart) raise(SIGKILL);
      return put;
    };
    return t;
  }();
  return calls;
}

class DeadWriter : public ::testing::TestWithParam<bool> {};

TEST_P(DeadWriter, KilledBetweenItsAppendAndItsCountersIsCountedByTheNextWriter) {
  const bool withCache = GetParam();
  TempDir dir;
  const std::string path = dir.Path("orders.log");
  CreateTsFile(path, ModeFor(withCache));
  const pid_t dying = StartChild([&] {
    RowWriter w(dir.path(), path, withCache, ModeFor(withCache));
    if (!w.ok()) return 2;
    for (uint32_t i = 0; i < 6; ++i) {
      if (w.Write(0, i) != 0) return 3;
    }
    platform::ScopedFileCalls dyingCalls(DyingAfterAppend());
    g_dieAfterAppend = true;
    w.Write(0, 6);
    return 4;  // not reached
  });
  ASSERT_TRUE(KilledBySigkill(WaitStatus(dying)));
  // What the dead writer left: seven records, six counted.
  std::vector<testing::FileRecord> records = Records(path);
  ASSERT_EQ(records.size(), 7u);
  StatisticsBody before = DiskStatistics(path);
  EXPECT_EQ(before.looseItemCount, 6u);
  EXPECT_EQ(before.lastItemOffset, records[5].offset);

  ASSERT_TRUE(ExitedWith0(WaitStatus(StartChild([&] { return AppendRows(dir.path(), path, withCache, 1, 3); }))));
  records = Records(path);
  EXPECT_EQ(records.size(), 10u);
  EXPECT_EQ(StatisticsDisagreement(path), "");
  EXPECT_EQ(DiskStatistics(path).looseItemCount, 10u);
}

// ---- Killed inside the interlock's commit ------------------------------------------

std::atomic<int> g_dieAtStep{-1};
uint8_t* g_slot6 = nullptr;

void DieAtStep(CommitStep step) {
  if (static_cast<int>(step) != g_dieAtStep.load()) return;
  // Placing is where slot 6 is written byte by byte: leave it half written.
  if (step == CommitStep::kPlacing && g_slot6 != nullptr) {
    for (int i = 0; i < 3; ++i) g_slot6[i] = 0xEE;
  }
  raise(SIGKILL);
}

// A reader's view of slot 6 through an interlock of its own.
uint64_t ReaderSlot6(const std::string& path) {
  platform::File file;
  EXPECT_EQ(platform::File::Open(path, platform::OpenDisposition::kOpenExisting, platform::ShareMode::kShareReadWrite,
                                 &file),
            0u);
  const std::vector<SlotDesc> slots = TsSlotTable(18, 110);
  const InterlockSpec request{path.c_str(), &file, kTsMapSize, slots.data(), static_cast<int32_t>(slots.size())};
  InterlockFile* interlock = CreateInterlock(request, TsGuardOffset(18));
  EXPECT_NE(interlock, nullptr);
  if (interlock == nullptr) return 0;
  const uint64_t value = ReadLastItemOffset(interlock);
  DestroyInterlock(interlock);
  return value;
}

// A new file with six rows (kinds 1 and 4 in turn) by a writer with the
// cache, killed at `step` of the commit of its seventh (kind 2).
void KillInsideCommit(const std::string& dir, const std::string& path, CommitStep step) {
  CreateTsFile(path, 3);
  const pid_t dying = StartChild([&] {
    RowWriter w(dir, path, true, 3);
    if (!w.ok()) return 2;
    for (uint32_t i = 0; i < 6; ++i) {
      if (w.Write(0, i, i % 2 == 0 ? 1 : 4) != 0) return 3;
    }
    g_slot6 = InterlockFromHandle(w.handle()->interlock)->slots[kSlotLastItemOffset]->address;
    g_dieAtStep = static_cast<int>(step);
    SetCommitStepHook(DieAtStep);
    w.Write(0, 6, 2);
    return 4;  // not reached
  });
  ASSERT_TRUE(KilledBySigkill(WaitStatus(dying)));
}

class DeadCommit : public ::testing::TestWithParam<CommitStep> {};

TEST_P(DeadCommit, AWriterKilledInsideItsCommitIsFinishedByTheNextLockTaker) {
  TempDir dir;
  const std::string path = dir.Path("orders.log");
  ASSERT_NO_FATAL_FAILURE(KillInsideCommit(dir.path(), path, GetParam()));
  std::vector<testing::FileRecord> records = Records(path);
  ASSERT_EQ(records.size(), 7u);
  // Readers see the last item before or after the dead one's, never a torn
  // value, and without waiting.
  const uint64_t seen = ReaderSlot6(path);
  EXPECT_TRUE(seen == records[5].offset || seen == records[6].offset) << seen;

  ASSERT_TRUE(ExitedWith0(WaitStatus(StartChild([&] { return AppendRows(dir.path(), path, true, 1, 3); }))));
  EXPECT_EQ(Records(path).size(), 10u);
  EXPECT_EQ(StatisticsDisagreement(path), "");
  EXPECT_EQ(ReaderSlot6(path), Records(path).back().offset);
}

// The same, mended by a process without the interlock, which sets the
// dead writer's counts right on disk.
TEST_P(DeadCommit, AProcessWithoutTheInterlockFinishesItToo) {
  TempDir dir;
  const std::string path = dir.Path("orders.log");
  ASSERT_NO_FATAL_FAILURE(KillInsideCommit(dir.path(), path, GetParam()));
  ASSERT_TRUE(ExitedWith0(WaitStatus(StartChild([&] {
    TsGlobalCfg options = testing::DefaultOptions();
    uint32_t error = 0;
    TsHandle* handle = zvTsOpenExisting(path.c_str(), &options, &error);
    if (handle == nullptr || handle->interlock != 0) return 2;
    std::vector<uint8_t> record = testing::PreparedRecord(1);
    if (testing::AppendPrepared(handle, &record) != 0) return 3;
    return zvTsClose(&handle, &error) == 0 ? 0 : 4;
  }))));
  EXPECT_EQ(Records(path).size(), 8u);
  EXPECT_EQ(StatisticsDisagreement(path), "");
}

INSTANTIATE_TEST_SUITE_P(EachStep, DeadCommit,
                         ::testing::Values(CommitStep::kCounting, CommitStep::kCounted, CommitStep::kPlacing,
                                           CommitStep::kPlaced),
                         [](const ::testing::TestParamInfo<CommitStep>& param_info) {
                           switch (param_info.param) {
                             case CommitStep::kCounting:
                               return std::string("Counting");
                             case CommitStep::kCounted:
                               return std::string("Counted");
                             case CommitStep::kPlacing:
                               return std::string("PlacingHalfWritten");
                             case CommitStep::kPlaced:
                               return std::string("Placed");
                           }
                           return std::string("Unknown");
                         });

// A writer killed while its commit counts (its counts from before are in the
// guard word): kind 11 and the slot calls start from those counts, never from
// the half-changed slots, and leave the word idle.
class DeadCounting : public ::testing::TestWithParam<CommitStep> {};

InterlockFile* InterlockOver(platform::File& file, const std::string& path) {
  EXPECT_EQ(platform::File::Open(path, platform::OpenDisposition::kOpenExisting, platform::ShareMode::kShareReadWrite,
                                 &file),
            0u);
  const std::vector<SlotDesc> slots = TsSlotTable(18, 110);
  const InterlockSpec request{path.c_str(), &file, kTsMapSize, slots.data(), static_cast<int32_t>(slots.size())};
  return CreateInterlock(request, TsGuardOffset(18));
}

TEST_P(DeadCounting, KindElevenStartsFromTheJournalledCounts) {
  TempDir dir;
  const std::string path = dir.Path("orders.log");
  ASSERT_NO_FATAL_FAILURE(KillInsideCommit(dir.path(), path, GetParam()));
  const std::vector<testing::FileRecord> records = Records(path);
  ASSERT_EQ(records.size(), 7u);
  platform::File file;
  InterlockFile* interlock = InterlockOver(file, path);
  ASSERT_NE(interlock, nullptr);
  // The dead writer's own record (kind 2, an update item), counted by hand.
  ItemStatistics stats{};
  stats.itemOffset = records[6].offset;
  stats.itemKind = 2;
  stats.itemIdNumber = 7;
  const int64_t handle = InterlockHandle(interlock);
  ASSERT_EQ(zvUpdateInterlockFile(static_cast<uint32_t>(handle), static_cast<uint32_t>(handle >> 32), 11,
                                  reinterpret_cast<uintptr_t>(&stats)),
            0u);
  EXPECT_EQ(stats.looseItemCount, 7u) << "six counted before, and this one";
  EXPECT_EQ(stats.updateItemCount, 4u);
  DestroyInterlock(interlock);
  EXPECT_EQ(StatisticsDisagreement(path), "");
  ASSERT_TRUE(ExitedWith0(WaitStatus(StartChild([&] { return AppendRows(dir.path(), path, true, 1, 2); }))));
  EXPECT_EQ(StatisticsDisagreement(path), "");
}

TEST_P(DeadCounting, TheSlotCallsStartFromTheJournalledCounts) {
  TempDir dir;
  const std::string path = dir.Path("orders.log");
  ASSERT_NO_FATAL_FAILURE(KillInsideCommit(dir.path(), path, GetParam()));
  platform::File file;
  InterlockFile* interlock = InterlockOver(file, path);
  ASSERT_NE(interlock, nullptr);
  uint32_t loose = 0;
  ASSERT_EQ(zvSlotIncrement(interlock, kSlotLooseItems, &loose), 0u);
  EXPECT_EQ(loose, 7u) << "the six counted before the dead commit, plus one";
  uint64_t guard = 0;
  ASSERT_EQ(zvSlotGet(interlock, kSlotReserved, &guard), 0u);
  EXPECT_EQ(CountGuard(guard).phase(), CountGuard::Phase::kIdle);
  DestroyInterlock(interlock);
}

INSTANTIATE_TEST_SUITE_P(WhileCounting, DeadCounting, ::testing::Values(CommitStep::kCounting, CommitStep::kCounted),
                         [](const ::testing::TestParamInfo<CommitStep>& param_info) {
                           return std::string(param_info.param == CommitStep::kCounting ? "Counting" : "Counted");
                         });

// A process without the interlock moves slot 6 by plain writes (and, when
// it truncates, the guard word too) while a process with it reads the last
// committed item without lock: every value read is the offset of a record,
// never bytes of two.
TEST(MixedInterlock, ALockFreeReaderNeverTakesTornBytesOfSlotSix) {
  TempDir dir;
  const std::string path = dir.Path("orders.log");
  CreateTsFile(path, 1);
  std::vector<uint8_t> record = testing::PreparedRecord(1);
  record.resize(250);  // a 250-byte record: its offsets roll over every byte
  PutU32(record.data(), 250 - 12);
  std::copy(record.begin(), record.begin() + 6, record.end() - 6);
  // A writer with the interlock sets the guard word first.
  ASSERT_TRUE(ExitedWith0(WaitStatus(StartChild([&] {
    RowWriter w(dir.path(), path, true, 1);
    std::vector<uint8_t> r = record;
    return w.ok() && testing::AppendPrepared(w.handle(), &r) == 0 ? 0 : 2;
  }))));
  int stop[2];
  ASSERT_EQ(pipe(stop), 0);
  const pid_t plain = StartChild([&] {
    close(stop[0]);
    TsGlobalCfg options = testing::DefaultOptions();
    options.entiretyMode = 1;
    uint32_t error = 0;
    TsHandle* handle = zvTsOpenExisting(path.c_str(), &options, &error);
    if (handle == nullptr || handle->interlock != 0) return 2;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
      std::vector<uint8_t> r = record;
      if (testing::AppendPrepared(handle, &r) != 0) return 3;
      if (i % 50 == 49) {
        uint32_t removed = 0;
        if (zvTsTruncate(handle, kDataStart + 250 * static_cast<uint64_t>(i % 7 + 1), &removed) != 0) return 4;
      }
    }
    zvTsClose(&handle, &error);
    return 0;
  });
  close(stop[1]);
  platform::File file;
  InterlockFile* interlock = InterlockOver(file, path);
  ASSERT_NE(interlock, nullptr);
  uint64_t reads = 0, wrong = 0;
  int status = 0;
  while (waitpid(plain, &status, WNOHANG) == 0) {
    for (int i = 0; i < 1000; ++i, ++reads) {
      const auto committed = CommittedLastItem(interlock);
      uint64_t slot = 0;
      zvSlotGet(interlock, kSlotLastItemOffset, &slot);
      for (const uint64_t value : {committed.value_or(kDataStart), slot}) {
        if (value < kDataStart || (value - kDataStart) % 250 != 0) ++wrong;
      }
    }
  }
  DestroyInterlock(interlock);
  EXPECT_TRUE(ExitedWith0(status)) << "the writer without the interlock: " << status;
  EXPECT_EQ(wrong, 0u) << "of " << reads << " reads";
  EXPECT_GT(reads, 1000u);
}

// ---- A holder stopped inside the guard ----------------------------------------------

void StopAtCounted(CommitStep step) {
  if (step == CommitStep::kCounted) raise(SIGSTOP);
}

TEST(StoppedCommit, AStoppedHolderIsWaitedForAndNeverTakenOver) {
  TempDir dir;
  const std::string path = dir.Path("orders.log");
  CreateTsFile(path, 3);
  const pid_t stopped = StartChild([&] {
    RowWriter w(dir.path(), path, true, 3);
    if (!w.ok()) return 2;
    for (uint32_t i = 0; i < 6; ++i) {
      if (w.Write(0, i) != 0) return 3;
    }
    SetCommitStepHook(StopAtCounted);
    if (w.Write(0, 6) != 0) return 4;
    SetCommitStepHook(nullptr);
    return w.Close() == 0 ? 0 : 5;
  });
  int status = 0;
  ASSERT_EQ(waitpid(stopped, &status, WUNTRACED), stopped);
  ASSERT_TRUE(WIFSTOPPED(status));
  // Longer than any time-out a guard could have had.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::vector<testing::FileRecord> records = Records(path);
  ASSERT_EQ(records.size(), 7u);
  EXPECT_EQ(ReaderSlot6(path), records[5].offset) << "a reader gets the last finished item at once";

  pid_t next = 0;
  {
    platform::testing::LockWaitSignal lockWaits;
    next = StartChild([&] { return AppendRows(dir.path(), path, true, 1, 3); });
    EXPECT_TRUE(lockWaits.AwaitWaiter()) << "the next writer waits for the lock";
  }
  EXPECT_EQ(waitpid(next, &status, WNOHANG), 0) << "and is still waiting";
  EXPECT_EQ(Records(path).size(), 7u);
  ASSERT_EQ(kill(stopped, SIGCONT), 0);
  EXPECT_TRUE(ExitedWith0(WaitStatus(stopped)));
  EXPECT_TRUE(ExitedWith0(WaitStatus(next)));
  EXPECT_EQ(Records(path).size(), 10u);
  EXPECT_EQ(StatisticsDisagreement(path), "");
}

// ---- Torn tails ------------------------------------------------------------------------

// How much of a record a fragment keeps: less than a head, half of it, all
// but its last byte.
enum class Fragment { kPartOfTheHead, kHalf, kAllButOneByte };

size_t KeptBytes(Fragment fragment, size_t recordSize) {
  switch (fragment) {
    case Fragment::kPartOfTheHead:
      return 3;
    case Fragment::kHalf:
      return recordSize / 2;
    case Fragment::kAllButOneByte:
      return recordSize - 1;
  }
  return 0;
}

// Appends part of a copy of the file's last record, as a writer killed
// inside its write (or a full disk) leaves it.
void AppendFragment(const std::string& path, Fragment fragment) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  std::vector<testing::FileRecord> records;
  ASSERT_TRUE(testing::WalkRecords(bytes, &records));
  ASSERT_FALSE(records.empty());
  const std::vector<uint8_t> last(bytes.begin() + static_cast<long>(records.back().offset), bytes.end());
  const size_t keep = KeptBytes(fragment, last.size());
  platform::File file;
  ASSERT_EQ(platform::File::Open(path, platform::OpenDisposition::kOpenExisting, platform::ShareMode::kShareReadWrite,
                                 &file),
            0u);
  ASSERT_EQ(file.WriteAt(bytes.size(), last.data(), keep, nullptr), 0u);
}

class TornTail : public ::testing::TestWithParam<bool> {};

TEST_P(TornTail, AFragmentAtTheEndIsCutBeforeTheNextAppend) {
  const bool withCache = GetParam();
  // Shorter than a head, half a record, all but the last byte.
  for (const Fragment keep : {Fragment::kPartOfTheHead, Fragment::kHalf, Fragment::kAllButOneByte}) {
    TempDir dir;
    const std::string path = dir.Path("orders.log");
    CreateTsFile(path, ModeFor(withCache));
    ASSERT_TRUE(ExitedWith0(WaitStatus(StartChild([&] { return AppendRows(dir.path(), path, withCache, 0, 5); }))));
    ASSERT_NO_FATAL_FAILURE(AppendFragment(path, keep));
    bool torn = false;
    EXPECT_EQ(Records(path, &torn).size(), 5u) << "the whole records before a torn tail stay readable";
    EXPECT_TRUE(torn);

    ASSERT_TRUE(ExitedWith0(WaitStatus(StartChild([&] { return AppendRows(dir.path(), path, withCache, 1, 3); }))));
    const std::vector<testing::FileRecord> records = Records(path, &torn);
    EXPECT_FALSE(torn) << static_cast<int>(keep);
    EXPECT_EQ(records.size(), 8u) << static_cast<int>(keep);
    EXPECT_EQ(StatisticsDisagreement(path), "") << static_cast<int>(keep);
  }
}

// A write that stops after `g_shortAfter` bytes (the rest fails as a full
// disk would), while cutting the file back fails too: the fragment stays.
std::atomic<bool> g_shortWrites{false};
std::atomic<size_t> g_shortAfter{0};

const platform::FileSystemCalls& ShortWrites() {
  static const platform::FileSystemCalls calls = [] {
    platform::FileSystemCalls t = platform::SystemFileCalls();
    t.pwrite = [](int fd, const void* b, size_t n, off_t o) -> ssize_t {
      if (!g_shortWrites.load() || static_cast<uint64_t>(o) < kDataStart) {
        return platform::SystemFileCalls().pwrite(fd, b, n, o);
      }
      const size_t allowed = g_shortAfter.exchange(0);
      if (allowed == 0) {
        errno = ENOSPC;
        return -1;
      }
      return platform::SystemFileCalls().pwrite(fd, b, std::min(n, allowed), o);
    };
    t.ftruncate = [](int fd, off_t length) {
      if (g_shortWrites.load()) {
        errno = EIO;
        return -1;
      }
      return platform::SystemFileCalls().ftruncate(fd, length);
    };
    return t;
  }();
  return calls;
}

TEST_P(TornTail, AShortWriteAtAnyPointLeavesNoFragmentAfterTheNextAppend) {
  const bool withCache = GetParam();
  TempDir dir;
  const std::string path = dir.Path("orders.log");
  CreateTsFile(path, ModeFor(withCache));
  const pid_t child = StartChild([&] {
    RowWriter w(dir.path(), path, withCache, ModeFor(withCache));
    if (!w.ok()) return 2;
    Item item{};
    if (w.Write(0, 0, 1, &item) != 0) return 3;
    const uint32_t recordSize = item.payloadLength + 12;
    uint32_t sequence = 1;
    for (uint32_t cut = 1; cut < recordSize; ++cut) {
      {
        platform::ScopedFileCalls shortWrites(ShortWrites());
        g_shortAfter = cut;
        g_shortWrites = true;
        const uint32_t rc = w.Write(0, 1000 + cut);
        g_shortWrites = false;
        if (rc == 0) return 4;
      }
      if (w.Write(0, sequence++) != 0) return 5;
      if (!StatisticsDisagreement(path).empty()) return 6;
    }
    return w.Close() == 0 ? 0 : 7;
  });
  ASSERT_TRUE(ExitedWith0(WaitStatus(child)));
  bool torn = false;
  const std::vector<testing::FileRecord> records = Records(path, &torn);
  EXPECT_FALSE(torn);
  EXPECT_EQ(StatisticsDisagreement(path), "");
  for (const testing::FileRecord& r : records) {
    const size_t dataAt = withCache ? 18 : 10;
    EXPECT_LT(GetU32(&r.payload[dataAt + 4]), 1000u) << "no failed write left a record behind";
  }
}

// A schema item is appended at the end the caller reads inside its own
// lock (zvTsLockFile, zvTsGetFreeSlotOffset): that lock mends what a dead
// writer left first, as every append's does, or the item would follow the
// fragment and the records before it would stay uncounted.
TEST_P(TornTail, ASchemaItemInsideTheCallersLockFollowsTheWholeRecords) {
  const bool withCache = GetParam();
  TempDir dir;
  const std::string path = dir.Path("orders.log");
  CreateTsFile(path, ModeFor(withCache));
  ASSERT_TRUE(ExitedWith0(WaitStatus(StartChild([&] { return AppendRows(dir.path(), path, withCache, 0, 5); }))));
  ASSERT_NO_FATAL_FAILURE(AppendFragment(path, Fragment::kHalf));
  const std::vector<uint8_t> schema = {7, 7, 7};
  ASSERT_TRUE(ExitedWith0(WaitStatus(StartChild([&] {
    RowWriter w(dir.path(), path, withCache, ModeFor(withCache));
    if (!w.ok() || zvTsLockFile(w.handle()) != 0) return 2;
    uint64_t end = 0;
    if (zvTsGetFreeSlotOffset(w.handle(), 0, &end) != 0) return 3;
    const SchemaItemDef def{4, "orders", schema.data(), static_cast<uint16_t>(schema.size()), end};
    if (zvTsAddSchemaItem(w.handle(), &def) != 0) return 4;
    if (zvTsUnlockFile(w.handle()) != 0) return 5;
    return w.Close() == 0 ? 0 : 6;
  }))));
  bool torn = false;
  const std::vector<testing::FileRecord> records = Records(path, &torn);
  EXPECT_FALSE(torn);
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records.back().head.kind, 26);
  EXPECT_EQ(StatisticsDisagreement(path), "");
  EXPECT_EQ(DiskStatistics(path).lastSchemaItemOffset, records.back().offset);
}

INSTANTIATE_TEST_SUITE_P(TransactionCache, DeadWriter, ::testing::Bool(), CacheName);
INSTANTIATE_TEST_SUITE_P(TransactionCache, TornTail, ::testing::Bool(), CacheName);

// ---- Deferring writers without an interlock --------------------------------------------

// Handles that defer their statistics leave their records uncounted on disk
// until they close; writers in between count them, and the deferring
// handles must then not count them again.
TEST(DeferringWriters, RecordsCountedByOthersAreNotCountedAgainAtClose) {
  TempDir dir;
  const std::string path = dir.Path("orders.log");
  CreateTsFile(path, 1);
  RowWriter first(dir.path(), path, false, 1, /*defer=*/true);
  RowWriter second(dir.path(), path, false, 1, /*defer=*/true);
  RowWriter plain(dir.path(), path, false, 1);
  ASSERT_TRUE(first.ok() && second.ok() && plain.ok());
  ASSERT_EQ(first.Write(0, 0), 0u);
  ASSERT_EQ(first.Write(0, 1), 0u);
  ASSERT_EQ(plain.Write(2, 0), 0u);
  EXPECT_EQ(StatisticsDisagreement(path), "") << "the plain writer counted the deferred records";
  ASSERT_EQ(second.Write(1, 0), 0u);
  ASSERT_EQ(second.Write(1, 1), 0u);
  ASSERT_EQ(first.Write(0, 2), 0u);
  ASSERT_EQ(first.Close(), 0u);
  ASSERT_EQ(plain.Write(2, 1), 0u);
  EXPECT_EQ(StatisticsDisagreement(path), "");
  ASSERT_EQ(second.Write(1, 2), 0u);
  ASSERT_EQ(second.Close(), 0u);
  ASSERT_EQ(plain.Close(), 0u);
  EXPECT_EQ(Records(path).size(), 8u);
  EXPECT_EQ(StatisticsDisagreement(path), "");
}

// Each deferring handle counts the other's records it walks past; whichever
// closes first writes them, and the one that closes last, although nobody
// appended after it, must not add them again.
TEST(DeferringWriters, TheLastToCloseDoesNotCountWhatTheFirstWroteBack) {
  TempDir dir;
  const std::string path = dir.Path("orders.log");
  CreateTsFile(path, 1);
  RowWriter first(dir.path(), path, false, 1, /*defer=*/true);
  RowWriter second(dir.path(), path, false, 1, /*defer=*/true);
  ASSERT_TRUE(first.ok() && second.ok());
  ASSERT_EQ(first.Write(0, 0), 0u);
  ASSERT_EQ(second.Write(1, 0), 0u);
  ASSERT_EQ(first.Close(), 0u);
  EXPECT_EQ(StatisticsDisagreement(path), "");
  ASSERT_EQ(second.Close(), 0u);
  EXPECT_EQ(Records(path).size(), 2u);
  EXPECT_EQ(StatisticsDisagreement(path), "");
  EXPECT_EQ(DiskStatistics(path).looseItemCount, 2u);
}

}  // namespace
}  // namespace zv::trans
