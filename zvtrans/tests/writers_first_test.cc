// Writers first, with real processes: a writer waiting for the exclusive
// lock counts itself in the writers' word, and readers that come after it
// let it go first, for a bounded time; a writer killed (SIGKILL) while
// counted holds up one reader for that time, once; and while readers hammer
// the shared lock a writer's every append completes.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <cstdlib>
#include <string>
#include <vector>

#include "format/byte_codec.h"
#include "format/header_format.h"
#include "lock/writers_first.h"
#include "support/row_writer.h"
#include "support/ts_records.h"
#include "support/ts_fixture.h"
#include "zv/platform/file.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

using testing::CacheConfig;
using testing::ExitedWith0;
using testing::KilledBySigkill;
using testing::RowWriter;
using testing::StartChild;
using testing::TempDir;
using testing::WaitStatus;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kMode = 3;  // trailers (the last item is read backwards) and id numbers

// A child process that prepares, says so, and goes on when told: its
// handles are opened (which takes the exclusive lock) before anybody holds
// a lock in the way.
class StagedChild {
 public:
  // `prepare` runs first; `go`, once told, gives the exit status.
  StagedChild(const std::function<bool()>& prepare, const std::function<int()>& go) {
    if (pipe(ready_) != 0 || pipe(go_) != 0) return;
    pid_ = StartChild([&] {
      close(ready_[0]);
      close(go_[1]);
      const bool prepared = prepare();
      const char byte = prepared ? 'y' : 'n';
      if (write(ready_[1], &byte, 1) != 1 || !prepared) return 90;
      char word = 0;
      while (read(go_[0], &word, 1) < 0 && errno == EINTR) {
      }
      return go();
    });
  }
  ~StagedChild() {
    // A test that stopped early leaves no child waiting behind it.
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      WaitStatus(pid_);
    }
    for (int* ends : {ready_, go_}) {
      for (int i = 0; i < 2; ++i) {
        if (ends[i] >= 0) close(ends[i]);
      }
    }
  }
  // Whether the child prepared (it said so within 20 s).
  bool AwaitReady() {
    pollfd said{ready_[0], POLLIN, 0};
    char byte = 0;
    return pid_ > 0 && poll(&said, 1, 20'000) == 1 && read(ready_[0], &byte, 1) == 1 && byte == 'y';
  }
  void Go() { (void)!write(go_[1], "g", 1); }
  pid_t pid() const { return pid_; }
  int Wait() {
    waited_ = true;
    return WaitStatus(pid_);
  }

 private:
  pid_t pid_ = -1;
  bool waited_ = false;
  int ready_[2] = {-1, -1};
  int go_[2] = {-1, -1};
};

class WritersFirst : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::CreateTsFile(path_, kMode);
    RowWriter rows(dir_.path(), path_, true, kMode);
    ASSERT_TRUE(rows.ok());
    for (uint32_t i = 0; i < 20; ++i) ASSERT_EQ(rows.Write(1, i), 0u);
  }

  // The writers counted in the writers' word, as the file holds it (the
  // mapping is the file's bytes), and the word's turn.
  uint32_t WritersWord() const { return Word() & 0xFFFF; }
  uint32_t Turn() const { return Word() >> 16; }
  uint32_t Word() const {
    const std::vector<uint8_t> bytes = testing::ReadFileBytes(path_);
    return bytes.size() >= kWritersWordAt + 4 ? GetU32(&bytes[kWritersWordAt]) : 0xFFFFFFFF;
  }

  // Waits (10 s at most) until the word holds `count`.
  bool AwaitWritersWord(uint32_t count) const {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (WritersWord() != count) {
      if (Clock::now() > deadline) return false;
      usleep(1000);
    }
    return true;
  }

  // A child that holds a shared lock over the whole file, as a long reader
  // would, until told to let go.
  std::unique_ptr<StagedChild> HoldShared() {
    auto file = std::make_shared<platform::File>();
    return std::make_unique<StagedChild>(
        [this, file] {
          return platform::File::Open(path_, platform::OpenDisposition::kOpenExisting,
                                      platform::ShareMode::kShareReadWrite, file.get()) == 0 &&
                 file->Lock(0, kWholeFileLockLength, platform::LockKind::kShared) == 0;
        },
        [file] { return file->Unlock(0, kWholeFileLockLength) == 0 ? 0 : 1; });
  }

  // A child that appends one row of writer 2 with its own cache.
  std::unique_ptr<StagedChild> Writer() {
    auto rows = std::make_shared<std::unique_ptr<RowWriter>>();
    return std::make_unique<StagedChild>(
        [this, rows] {
          *rows = std::make_unique<RowWriter>(dir_.path(), path_, true, kMode);
          return (*rows)->ok();
        },
        [rows] { return (*rows)->Write(2, 0) == 0 && (*rows)->Close() == 0 ? 0 : 1; });
  }

  // A child with its own cache and a handle that reads under the shared
  // lock, waiting at most `yieldMs` for counted writers: it steps to the
  // last item and writes its row's writer number to the pipe.
  std::unique_ptr<StagedChild> Reader(int pipeEnd, uint32_t yieldMs) {
    auto handle = std::make_shared<TsHandle*>(nullptr);
    return std::make_unique<StagedChild>(
        [this, handle, yieldMs] {
          SetWriterYieldLimit(yieldMs * 1000);
          const TsConfig config = CacheConfig(dir_.path(), kMode);
          if (zvAllocTransCacheEx(&config) != 0) return false;
          TsGlobalCfg options = testing::DefaultOptions();
          options.entiretyMode = kMode;
          uint32_t error = 0;
          *handle = zvTsOpenExisting(path_.c_str(), &options, &error);
          return *handle != nullptr && (*handle)->interlock != 0;
        },
        [handle, pipeEnd] {
          ItemBuffer buffer{};
          buffer.record = static_cast<uint8_t*>(std::malloc(4096));
          buffer.available = 4096;
          buffer.length = 6;
          StepPosition position{};
          if (zvTsStepLast(*handle, &position, &buffer) != 0) return 3;
          uint32_t writer = 0;
          uint32_t sequence = 0;
          // A backward step leaves the payload length in buffer.length.
          if (!testing::RowOf(buffer.record, 12 + uint64_t{buffer.length}, &writer, &sequence)) return 4;
          const uint8_t byte = static_cast<uint8_t>(writer);
          if (write(pipeEnd, &byte, 1) != 1) return 5;
          std::free(buffer.record);
          uint32_t error = 0;
          zvTsClose(handle.get(), &error);
          return zvFreeTransCache() == 0 ? 0 : 6;
        });
  }

  TempDir dir_;
  std::string path_ = dir_.Path("first.log");
};

// What the reader wrote to the pipe within `ms` (-1: nothing yet).
int ReadWithin(int fd, int ms) {
  pollfd ready{fd, POLLIN, 0};
  uint8_t byte = 0;
  if (poll(&ready, 1, ms) != 1 || read(fd, &byte, 1) != 1) return -1;
  return byte;
}

// A pipe whose ends close with it.
struct Pipe {
  Pipe() { EXPECT_EQ(pipe(ends), 0); }
  ~Pipe() {
    close(ends[0]);
    close(ends[1]);
  }
  int ends[2] = {-1, -1};
};

TEST_F(WritersFirst, AReaderLetsACountedWriterGoFirst) {
  auto writer = Writer();
  Pipe said;
  auto reader = Reader(said.ends[1], 60'000);
  ASSERT_TRUE(writer->AwaitReady() && reader->AwaitReady());
  auto holder = HoldShared();
  ASSERT_TRUE(holder->AwaitReady());
  writer->Go();
  ASSERT_TRUE(AwaitWritersWord(1)) << "the waiting writer counts itself";
  reader->Go();
  // The reader's shared lock would be granted beside the one held: it
  // waits for the writer instead.
  EXPECT_EQ(ReadWithin(said.ends[0], 300), -1) << "the reader went before the counted writer";
  holder->Go();
  EXPECT_EQ(ReadWithin(said.ends[0], 20'000), 2) << "the reader's last item is the writer's row";
  EXPECT_TRUE(ExitedWith0(holder->Wait()));
  EXPECT_TRUE(ExitedWith0(writer->Wait()));
  EXPECT_TRUE(ExitedWith0(reader->Wait()));
  EXPECT_EQ(WritersWord(), 0u) << "the writer took itself off";
}

TEST_F(WritersFirst, AReaderWaitsForACountedWriterNoLongerThanItsLimit) {
  auto writer = Writer();
  Pipe said;
  auto reader = Reader(said.ends[1], 200);
  ASSERT_TRUE(writer->AwaitReady() && reader->AwaitReady());
  auto holder = HoldShared();
  ASSERT_TRUE(holder->AwaitReady());
  writer->Go();
  ASSERT_TRUE(AwaitWritersWord(1));
  const auto start = Clock::now();
  reader->Go();
  // The writer still waits behind the held lock; after its limit the
  // reader reads beside that lock, before the writer.
  EXPECT_EQ(ReadWithin(said.ends[0], 20'000), 1) << "the reader's last item is from before the writer";
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_TRUE(ExitedWith0(reader->Wait()));
  // Having waited its whole limit, the reader cleared the word: the writer
  // lost its turn, and takes nothing off the next one when it is done.
  EXPECT_EQ(WritersWord(), 0u);
  EXPECT_EQ(Turn(), 1u);
  holder->Go();
  EXPECT_TRUE(ExitedWith0(holder->Wait()));
  EXPECT_TRUE(ExitedWith0(writer->Wait()));
  EXPECT_EQ(Word(), 0x10000u);
}

TEST_F(WritersFirst, AWriterKilledWhileCountedHoldsUpOneReaderForItsLimitOnce) {
  auto writer = Writer();
  Pipe said;
  auto first = Reader(said.ends[1], 300);
  auto second = Reader(said.ends[1], 60'000);
  ASSERT_TRUE(writer->AwaitReady() && first->AwaitReady() && second->AwaitReady());
  auto holder = HoldShared();
  ASSERT_TRUE(holder->AwaitReady());
  writer->Go();
  ASSERT_TRUE(AwaitWritersWord(1));
  ASSERT_EQ(kill(writer->pid(), SIGKILL), 0);
  EXPECT_TRUE(KilledBySigkill(writer->Wait()));
  EXPECT_EQ(WritersWord(), 1u) << "the dead writer's count stays";
  // The first reader waits its limit for the dead writer, then reads beside
  // the lock still held and clears the count.
  const auto start = Clock::now();
  first->Go();
  EXPECT_EQ(ReadWithin(said.ends[0], 20'000), 1);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_TRUE(ExitedWith0(first->Wait()));
  EXPECT_EQ(WritersWord(), 0u) << "the reader cleared the dead writer's count";
  // The next one, which would wait a minute for a living writer, reads at
  // once.
  const auto next = Clock::now();
  second->Go();
  EXPECT_EQ(ReadWithin(said.ends[0], 20'000), 1);
  EXPECT_LT(Clock::now() - next, std::chrono::seconds(20));
  EXPECT_TRUE(ExitedWith0(second->Wait()));
  holder->Go();
  EXPECT_TRUE(ExitedWith0(holder->Wait()));
  // And the file takes the next writer as usual.
  auto another = Writer();
  ASSERT_TRUE(another->AwaitReady());
  another->Go();
  EXPECT_TRUE(ExitedWith0(another->Wait()));
  EXPECT_EQ(WritersWord(), 0u);
}

// A header taken as a stream from a file that writers wait on starts a new
// file nobody waits on.
TEST_F(WritersFirst, AHeaderStreamStartsANewFileWithNobodyCounted) {
  {
    platform::File file;
    ASSERT_EQ(platform::File::Open(path_, platform::OpenDisposition::kOpenExisting,
                                   platform::ShareMode::kShareReadWrite, &file),
              0u);
    uint8_t counted[4];
    PutU32(counted, 0x00030002);  // two writers counted in turn 3
    ASSERT_EQ(file.WriteAt(kWritersWordAt, counted, sizeof counted, nullptr), 0u);
  }
  TsGlobalCfg options = testing::DefaultOptions();
  options.entiretyMode = kMode;
  uint32_t error = 0;
  TsHandle* source = zvTsOpenExisting(path_.c_str(), &options, &error);
  ASSERT_NE(source, nullptr);
  TsHeaderStream stream{static_cast<uint8_t*>(std::malloc(4)), 4, 0};
  ASSERT_EQ(zvTsReadHeaderStream(source, 0, &stream), 0u);
  EXPECT_EQ(GetU32(stream.data + kWritersWordAt), 0x00030002u) << "the stream carries the bytes as they are";
  const std::string copyPath = dir_.Path("copy.log");
  TsHandle* copy = zvTsOpen(copyPath.c_str(), nullptr, &options, &error);
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(zvTsWriteHeaderStream(copy, 0, &stream), 0u);
  const std::vector<uint8_t> bytes = testing::ReadFileBytes(copyPath);
  ASSERT_GE(bytes.size(), kWritersWordAt + 4);
  EXPECT_EQ(GetU32(&bytes[kWritersWordAt]), 0u);
  std::free(stream.data);
  zvTsClose(&copy, &error);
  zvTsClose(&source, &error);
}

TEST_F(WritersFirst, EveryAppendCompletesWhileReadersHammerTheSharedLock) {
  constexpr int kReaders = 6;
  constexpr uint32_t kAppends = 200;
  int stop[2];
  ASSERT_EQ(pipe(stop), 0);
  std::vector<pid_t> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.push_back(StartChild([&] {
      close(stop[1]);
      const TsConfig config = CacheConfig(dir_.path(), kMode);
      if (zvAllocTransCacheEx(&config) != 0) return 1;
      TsGlobalCfg options = testing::DefaultOptions();
      options.entiretyMode = kMode;
      uint32_t error = 0;
      TsHandle* handle = zvTsOpenExisting(path_.c_str(), &options, &error);
      if (handle == nullptr) return 2;
      ItemBuffer buffer{};
      buffer.record = static_cast<uint8_t*>(std::malloc(4096));
      buffer.available = 4096;
      buffer.length = 6;
      // Steps back to back until the parent closes the pipe.
      for (pollfd done{stop[0], POLLIN, 0}; poll(&done, 1, 0) == 0;) {
        StepPosition position{};
        for (uint32_t rc = zvTsStepFirst(handle, &position, &buffer); rc == 0;
             rc = zvTsStepNext(handle, &position, &buffer)) {
        }
      }
      std::free(buffer.record);
      zvTsClose(&handle, &error);
      return zvFreeTransCache() == 0 ? 0 : 3;
    }));
  }
  close(stop[0]);
  usleep(50'000);  // the readers under way
  const pid_t writer = StartChild([&] {
    RowWriter rows(dir_.path(), path_, true, kMode);
    for (uint32_t i = 0; rows.ok() && i < kAppends; ++i) {
      if (rows.Write(3, i) != 0) return 1;
    }
    return rows.ok() && rows.Close() == 0 ? 0 : 2;
  });
  // Every append completes, long before the limit.
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(writer, &status, WNOHANG)) == 0 && Clock::now() < deadline) usleep(10'000);
  if (done == 0) kill(writer, SIGKILL);
  close(stop[1]);
  for (const pid_t reader : readers) EXPECT_TRUE(ExitedWith0(WaitStatus(reader)));
  ASSERT_EQ(done, writer) << "the writer did not finish its appends in a minute";
  EXPECT_TRUE(ExitedWith0(status));
  const std::vector<uint8_t> bytes = testing::ReadFileBytes(path_);
  std::vector<testing::FileRecord> records;
  ASSERT_TRUE(testing::WalkRecords(bytes, &records));
  std::vector<bool> seen(kAppends, false);
  for (const testing::FileRecord& r : records) {
    uint32_t w = 0;
    uint32_t sequence = 0;
    if (testing::RowOf(&bytes[r.offset], 12 + uint64_t{r.head.payloadLength}, &w, &sequence) && w == 3 &&
        sequence < kAppends) {
      EXPECT_FALSE(seen[sequence]) << "row " << sequence << " twice";
      seen[sequence] = true;
    }
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), kAppends);
  EXPECT_EQ(WritersWord(), 0u);
}

}  // namespace
}  // namespace zv::trans
