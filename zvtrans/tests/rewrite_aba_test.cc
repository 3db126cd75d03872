// A writer that appended, then saw a truncation or a snapshot build bring
// the same end of the file and the same last item back with other bytes
// behind them (a later writer's shorter record, then a dead writer's
// fragment or whole record), must not trust its memory of the file: its
// next append counts every record and lands after the last whole one.
// Every step runs in a process of its own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "format/byte_codec.h"
#include "support/row_writer.h"
#include "support/ts_fixture.h"
#include "support/ts_listing.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

using testing::CacheConfig;
using testing::ExitedWith0;
using testing::ListItems;
using testing::Listing;
using testing::StartChild;
using testing::TempDir;
using testing::WaitStatus;

// A whole record of exactly `length` bytes (type 1, kind 4: a trailer, no
// id number, so that a writer without the interlock may append it too),
// its data bytes `tag`, which compress well.
std::vector<uint8_t> RecordOf(uint32_t length, uint8_t tag) {
  std::vector<uint8_t> record(length, tag);
  PutU32(&record[0], length - 12);
  record[4] = 1;
  record[5] = 4;
  record[6] = 2;
  record[7] = 0;
  std::copy(record.begin(), record.begin() + 6, record.end() - 6);
  return record;
}

uint64_t SizeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

void AppendByHand(const std::string& path, const std::vector<uint8_t>& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

TsGlobalCfg OptionsFor(bool withCache) {
  TsGlobalCfg options = testing::DefaultOptions();
  options.entiretyMode = withCache ? 3 : 1;
  return options;
}

// A process of its own with a handle on the file (and its own transaction
// cache when asked): runs `body` on the handle, exits with its result.
int InChild(const std::string& dir, const std::string& path, bool withCache,
            const std::function<uint32_t(TsHandle*)>& body) {
  return WaitStatus(StartChild([&] {
    if (withCache) {
      const TsConfig config = CacheConfig(dir, 3);
      if (zvAllocTransCacheEx(&config) != 0) return 90;
    }
    const TsGlobalCfg options = OptionsFor(withCache);
    uint32_t error = 0;
    TsHandle* handle = zvTsOpenExisting(path.c_str(), &options, &error);
    if (handle == nullptr || (handle->interlock != 0) != withCache) return 91;
    const uint32_t rc = body(handle);
    zvTsClose(&handle, &error);
    if (withCache) zvFreeTransCache();
    return static_cast<int>(rc);
  }));
}

uint32_t Append(TsHandle* handle, std::vector<uint8_t> record) { return testing::AppendPrepared(handle, &record); }

// Writer A: a process that keeps its handle open and appends a record of
// the length it is sent (0 ends it), answering each with the result.
class HeldWriter {
 public:
  HeldWriter(const std::string& dir, const std::string& path, bool withCache) {
    if (pipe(orders_) != 0 || pipe(answers_) != 0) return;
    pid_ = StartChild([&] {
      close(orders_[1]);
      close(answers_[0]);
      return InChildLoop(dir, path, withCache);
    });
    close(orders_[0]);
    close(answers_[1]);
  }
  ~HeldWriter() {
    Append(0);
    close(orders_[1]);
    close(answers_[0]);
    if (pid_ > 0) status_ = WaitStatus(pid_);
  }
  HeldWriter(const HeldWriter&) = delete;
  HeldWriter& operator=(const HeldWriter&) = delete;

  // Appends a record of `length` bytes through A's handle: its result.
  uint32_t Append(uint32_t length) {
    if (write(orders_[1], &length, sizeof length) != sizeof length) return 0xDEAD;
    uint32_t rc = 0xDEAD;
    if (length != 0 && read(answers_[0], &rc, sizeof rc) != sizeof rc) return 0xDEAD;
    return rc;
  }

 private:
  int InChildLoop(const std::string& dir, const std::string& path, bool withCache) {
    uint32_t tag = 0;
    return InChild(dir, path, withCache, [&](TsHandle* handle) -> uint32_t {
      uint32_t length = 0;
      while (read(orders_[0], &length, sizeof length) == sizeof length && length != 0) {
        const uint32_t rc = zv::trans::Append(handle, RecordOf(length, static_cast<uint8_t>(0xA0 + tag++)));
        if (write(answers_[1], &rc, sizeof rc) != sizeof rc) return 92;
      }
      return 0;
    });
  }

  int orders_[2] = {-1, -1};
  int answers_[2] = {-1, -1};
  pid_t pid_ = -1;
  int status_ = 0;
};

enum class Rewrite { kTruncate, kSnapshot };
enum class Left { kFragment, kWholeRecord };

struct Case {
  const char* name;
  Rewrite rewrite;
  Left left;
  bool withCache;
};

class RewriteAba : public ::testing::TestWithParam<Case> {};

TEST_P(RewriteAba, TheNextAppendCountsEveryRecordAndLandsAfterTheLastWholeOne) {
  const Case c = GetParam();
  TempDir dir;
  const std::string path = dir.Path("orders.log");
  testing::CreateTsFile(path, OptionsFor(c.withCache).entiretyMode);
  const uint64_t dataStart = SizeOf(path);
  constexpr uint32_t kR1 = 146;
  constexpr uint32_t kR2 = 106;
  constexpr uint32_t kGap = kR1 - kR2;  // what B's record leaves of A's end
  uint32_t expected = 0;
  {
    HeldWriter a(dir.path(), path, c.withCache);
    // Two large, well compressible records a snapshot shrinks, then r1.
    ASSERT_EQ(a.Append(4000), 0u);
    ASSERT_EQ(a.Append(4000), 0u);
    const uint64_t l = SizeOf(path);
    ASSERT_EQ(a.Append(kR1), 0u);
    const uint64_t e = SizeOf(path);
    ASSERT_EQ(e, l + kR1);

    if (c.rewrite == Rewrite::kTruncate) {
      ASSERT_EQ(InChild(dir.path(), path, c.withCache, [&](TsHandle* h) {
                  uint32_t removed = 0;
                  const uint32_t rc = zvTsTruncate(h, l, &removed);
                  return rc != 0 ? rc : (removed == 1 ? 0u : 93u);
                }),
                0);
      expected = 2;
    } else {
      ASSERT_EQ(InChild(dir.path(), path, c.withCache, [&](TsHandle* h) {
                  ::SnapshotHeader header{};
                  return zvTsBuildSnapshot(h, nullptr, 0, 2, &header);
                }),
                0);
      // r1 moved down behind the snapshot; B's filler takes the file back
      // to r1's old offset.
      const uint64_t shrunk = SizeOf(path);
      ASSERT_LT(shrunk + 200, l) << "the snapshot shrank the item area";
      ASSERT_EQ(InChild(dir.path(), path, c.withCache,
                        [&](TsHandle* h) { return Append(h, RecordOf(static_cast<uint32_t>(l - shrunk), 0x33)); }),
                0);
      expected = 2 + 1 + 1;  // the snapshot's two, r1 and the filler
    }
    ASSERT_EQ(SizeOf(path), l);
    // Writer B's shorter record at r1's old offset.
    ASSERT_EQ(InChild(dir.path(), path, c.withCache, [&](TsHandle* h) { return Append(h, RecordOf(kR2, 0x22)); }),
              0);
    ++expected;
    // What a dead writer left: the first bytes of a longer record (killed
    // inside its write) or a whole record it never counted.
    const std::vector<uint8_t> longer = RecordOf(c.left == Left::kFragment ? 300 : kGap, 0x44);
    AppendByHand(path, std::vector<uint8_t>(longer.begin(), longer.begin() + kGap));
    if (c.left == Left::kWholeRecord) ++expected;
    // The same end and the same last item as A last saw them.
    ASSERT_EQ(SizeOf(path), e);
    ASSERT_EQ(a.Append(kR1), 0u);
    ++expected;
    const uint64_t r3At = l + kR2 + (c.left == Left::kWholeRecord ? kGap : 0);
    EXPECT_EQ(SizeOf(path), r3At + kR1) << "r3 follows the last whole record";
  }
  Listing listing;
  EXPECT_EQ(ListItems(path, OptionsFor(c.withCache), &listing), "") << "every record is reachable";
  EXPECT_EQ(listing.items.size(), expected);
  EXPECT_EQ(listing.looseItemCount, listing.loose) << "the counters equal the records";
  EXPECT_EQ(listing.lastItemOffset, listing.lastLoose);
  EXPECT_GE(dataStart, 11520u);
}

INSTANTIATE_TEST_SUITE_P(
    Variants, RewriteAba,
    ::testing::Values(Case{"TruncationFragment", Rewrite::kTruncate, Left::kFragment, true},
                      Case{"TruncationWholeRecord", Rewrite::kTruncate, Left::kWholeRecord, true},
                      Case{"SnapshotFragment", Rewrite::kSnapshot, Left::kFragment, true},
                      Case{"SnapshotWholeRecord", Rewrite::kSnapshot, Left::kWholeRecord, true},
                      Case{"TruncationFragmentWithoutCache", Rewrite::kTruncate, Left::kFragment, false},
                      Case{"TruncationWholeRecordWithoutCache", Rewrite::kTruncate, Left::kWholeRecord, false},
                      Case{"SnapshotFragmentWithoutCache", Rewrite::kSnapshot, Left::kFragment, false},
                      Case{"SnapshotWholeRecordWithoutCache", Rewrite::kSnapshot, Left::kWholeRecord, false}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace zv::trans
