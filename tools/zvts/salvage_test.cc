// zvts verify and zvts salvage on files cut or damaged at random: a record
// cut inside, or a byte of a record's head (its length or kind) or trailer
// changed. verify must find the damage; salvage must keep exactly the whole
// records before the damaged one, byte for byte, and write a file that
// verifies and whose statistics agree with its records. The records are
// located by an independent walk of the file's bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "inspect.h"
#include "salvage.h"
#include "support/row_writer.h"
#include "support/ts_fixture.h"
#include "support/ts_listing.h"
#include "support/ts_records.h"
#include "zvtrans.h"

namespace {

using zv::trans::testing::FileRecord;
using zv::trans::testing::ReadFileBytes;
using zv::trans::testing::TempDir;

// Standard output sent to /dev/null for the lifetime of the object (the
// commands print a line per run).
class Quiet {
 public:
  Quiet() : saved_(dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  ~Quiet() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

// What verify says of the damaged file, what salvage gives, and what verify
// says of salvage's output, with their lines kept off standard output.
struct Judged {
  int verifiedDamaged = 0;
  uint32_t salvaged = 0;
  int verifiedOut = 0;
};

Judged VerifyAndSalvage(const std::string& damaged, const std::string& out, zvts::SalvageReport* report) {
  Quiet quiet;
  Judged judged;
  judged.verifiedDamaged = zvts::Verify(damaged, false);
  judged.salvaged = zvts::Salvage(damaged, out, report);
  judged.verifiedOut = zvts::Verify(out, false);
  return judged;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
}

// A file of rows of many sizes and of table and process events, with one
// schema, written in a child process (which allocates the transaction cache
// for the modes with id numbers).
std::vector<uint8_t> BaseFile(const TempDir& dir, uint16_t mode) {
  const std::string path = dir.Path("base-" + std::to_string(mode) + ".log");
  const pid_t pid = zv::trans::testing::StartChild([&] {
    zv::trans::testing::CreateTsFile(path, mode);
    zv::trans::testing::RowWriter writer(dir.path(), path, (mode & 2) != 0, mode);
    if (!writer.ok()) return 1;
    for (uint32_t i = 0; i < 40; ++i) {
      const uint32_t rc = i % 7 == 6 ? zvTsWriteEx(writer.table(), 21, nullptr) : writer.Write(5, i, 1 + i % 3);
      if (rc != 0) return 2;
    }
    return static_cast<int>(writer.Close());
  });
  EXPECT_TRUE(zv::trans::testing::ExitedWith0(zv::trans::testing::WaitStatus(pid)));
  return ReadFileBytes(path);
}

std::vector<FileRecord> Records(const std::vector<uint8_t>& bytes) {
  std::vector<FileRecord> records;
  bool torn = false;
  zv::trans::testing::WalkRecords(bytes, &records, &torn);
  return records;
}

uint64_t LengthOf(const FileRecord& r) { return zv::trans::RecordLength(r.head); }

class SalvageVariants : public ::testing::TestWithParam<uint16_t> {};

TEST_P(SalvageVariants, KeepExactlyTheWholeRecordsBeforeTheDamage) {
  const uint16_t mode = GetParam();
  TempDir dir;
  const std::vector<uint8_t> base = BaseFile(dir, mode);
  const std::vector<FileRecord> records = Records(base);
  ASSERT_EQ(records.size(), 40u);
  const std::string damaged = dir.Path("damaged.log");
  const std::string out = dir.Path("salvaged.log");
  std::mt19937_64 rng(0x5A17A6E + mode);
  constexpr int kVariants = 1500;
  int faults = 0;
  for (int variant = 0; variant < kVariants && faults < 5; ++variant) {
    std::vector<uint8_t> bytes = base;
    const size_t k = rng() % records.size();
    const FileRecord& r = records[k];
    const uint64_t length = LengthOf(r);
    std::string how;
    if (rng() % 2 == 0) {
      bytes.resize(r.offset + 1 + rng() % (length - 1));
      how = "cut at " + std::to_string(bytes.size());
    } else {
      // A byte of the head's length or kind, or of the trailer.
      static constexpr uint64_t kHeadBytes[] = {0, 1, 2, 3, 5};
      const uint64_t at = rng() % 2 == 0 ? r.offset + kHeadBytes[rng() % 5] : r.offset + length - 6 + rng() % 6;
      bytes[at] ^= static_cast<uint8_t>(1 + rng() % 255);
      how = "byte " + std::to_string(at) + " changed";
    }
    WriteBytes(damaged, bytes);
    unlink(out.c_str());
    zvts::SalvageReport report;
    const auto [verifiedDamaged, salvaged, verifiedOut] = VerifyAndSalvage(damaged, out, &report);
    std::string wrong;
    const std::vector<uint8_t> outBytes = ReadFileBytes(out);
    const std::vector<FileRecord> kept = Records(outBytes);
    if (verifiedDamaged != 1) {
      wrong = "verify finds no damage";
    } else if (salvaged != 0) {
      wrong = "salvage fails with " + std::to_string(salvaged);
    } else if (!report.damaged || report.offset != r.offset || report.dropped != bytes.size() - r.offset) {
      wrong = "salvage reports offset " + std::to_string(report.offset) + ", " + std::to_string(report.dropped) +
              " bytes";
    } else if (verifiedOut != 0) {
      wrong = "the salvaged file does not verify";
    } else if (kept.size() != k || report.kept != k) {
      wrong = "kept " + std::to_string(kept.size()) + " records";
    } else {
      for (size_t i = 0; i < k && wrong.empty(); ++i) {
        const uint64_t n = LengthOf(records[i]);
        if (LengthOf(kept[i]) != n ||
            std::memcmp(&outBytes[kept[i].offset], &base[records[i].offset], n) != 0) {
          wrong = "record " + std::to_string(i) + " differs";
        }
      }
      if (wrong.empty()) wrong = zv::trans::testing::StatisticsDisagreement(out);
    }
    if (!wrong.empty()) {
      ++faults;
      ADD_FAILURE() << "mode " << mode << ", record " << k << " at " << r.offset << ", " << how << ": " << wrong;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EntiretyModes, SalvageVariants, ::testing::Values(uint16_t{1}, uint16_t{3}));

TsGlobalCfg ModeOneOptions() {
  TsGlobalCfg options = zv::trans::testing::DefaultOptions();
  options.entiretyMode = 1;
  return options;
}

// The base file of mode 1 at `path` with its first `count` items folded
// into a snapshot; *position (when given) is that snapshot's.
void WriteWithSnapshot(const TempDir& dir, const std::string& path, const ::SnapshotOptions& snapshot, int32_t count,
                       SnapshotPosition* position = nullptr) {
  WriteBytes(path, BaseFile(dir, 1));
  const TsGlobalCfg options = ModeOneOptions();
  uint32_t error = 0;
  TsHandle* handle = zvTsOpenExisting(path.c_str(), &options, &error);
  ASSERT_NE(handle, nullptr);
  ::SnapshotHeader header{};
  ASSERT_EQ(zvTsBuildSnapshot(handle, &snapshot, 0, count, &header), 0u);
  if (position != nullptr) {
    ASSERT_EQ(zvTsReadFirstSnapshot(handle, position), 0u);
  }
  ASSERT_EQ(zvTsClose(&handle, &error), 0u);
}

// A whole snapshot is kept (its items folded into a snapshot again), and the
// loose items before a cut.
TEST(Salvage, KeepsWholeSnapshotsAndTheLooseItemsBeforeTheDamage) {
  TempDir dir;
  const std::string path = dir.Path("snapshots.log");
  const TsGlobalCfg options = ModeOneOptions();
  ASSERT_NO_FATAL_FAILURE(WriteWithSnapshot(dir, path, ::SnapshotOptions{0, 0, 4096, "first"}, 10));
  zv::trans::testing::Listing before;
  ASSERT_EQ(zv::trans::testing::ListItems(path, options, &before), "");
  ASSERT_EQ(before.snapshots, 1u);
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  bytes.resize(bytes.size() - 3);  // inside the last record
  WriteBytes(path, bytes);
  const std::string out = dir.Path("salvaged.log");
  zvts::SalvageReport report;
  const Judged judged = VerifyAndSalvage(path, out, &report);
  ASSERT_EQ(judged.verifiedDamaged, 1);
  ASSERT_EQ(judged.salvaged, 0u);
  EXPECT_EQ(judged.verifiedOut, 0);
  EXPECT_EQ(report.snapshots, 1u);
  EXPECT_EQ(report.kept, before.items.size() - 1);
  zv::trans::testing::Listing after;
  ASSERT_EQ(zv::trans::testing::ListItems(out, options, &after), "");
  EXPECT_EQ(after.snapshots, 1u);
  EXPECT_EQ(after.snapshotCount, 1u);
  EXPECT_EQ(after.looseItemCount, after.loose);
  before.items.pop_back();
  EXPECT_EQ(after.items, before.items);
}

// A byte changed inside a compressed page: verify reads every snapshot
// through its cursor, so it finds the damage there (the loose records are
// all whole); salvage drops that snapshot and everything after it.
TEST(Salvage, VerifyFindsDamageInsideASnapshotPage) {
  TempDir dir;
  const std::string path = dir.Path("snapshot-damaged.log");
  SnapshotPosition position{};
  ASSERT_NO_FATAL_FAILURE(WriteWithSnapshot(dir, path, ::SnapshotOptions{0, 1, 4096, "damaged"}, 30, &position));
  {
    Quiet quiet;
    ASSERT_EQ(zvts::Verify(path, false), 0) << "whole before the change";
  }
  // The middle of the snapshot's payload, past its 64-byte header and the
  // 16-byte head of its first page.
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  const uint64_t at = position.offset + 64 + 16 + (position.header.payloadLength - 16) / 2;
  ASSERT_LT(at, position.offset + 64 + position.header.payloadLength);
  bytes[at] ^= 0x5A;
  WriteBytes(path, bytes);
  const std::string out = dir.Path("salvaged.log");
  zvts::SalvageReport report;
  const Judged judged = VerifyAndSalvage(path, out, &report);
  EXPECT_EQ(judged.verifiedDamaged, 1) << "verify finds the damaged page";
  ASSERT_EQ(judged.salvaged, 0u);
  EXPECT_EQ(judged.verifiedOut, 0);
  EXPECT_TRUE(report.damaged);
  EXPECT_EQ(report.offset, position.offset);
  EXPECT_EQ(report.snapshots, 0u);
  EXPECT_EQ(report.kept, 0u);
}

}  // namespace
