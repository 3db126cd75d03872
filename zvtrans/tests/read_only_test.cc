// A Ts file the caller may read but not write (the system refuses write
// access: EACCES, or EROFS on a read-only mount): it opens for reading,
// every reader answers as on a writable copy, every writer returns the
// refusal's Windows code, nothing is written, no failure log appears, and a
// rewrite that waits for its repair is answered with the refusal code
// instead of being repaired.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "format/byte_codec.h"
#include "lock/rewrite_journal.h"
#include "support/row_writer.h"
#include "support/ts_fixture.h"
#include "support/ts_listing.h"
#include "zv/platform/file.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

using testing::FilesOf;
using testing::ListItems;
using testing::Listing;
using testing::ReadFileBytes;
using testing::TempDir;

// The system refuses opens for writing of the files in one directory.
std::string g_refusedDir;
std::atomic<int> g_refusal{EACCES};

const platform::FileSystemCalls& RefusingWrites() {
  static const platform::FileSystemCalls calls = [] {
    platform::FileSystemCalls t = platform::SystemFileCalls();
    t.open = [](const char* path, int flags, mode_t mode) {
      const bool forWriting = (flags & (O_WRONLY | O_RDWR | O_CREAT)) != 0;
      if (forWriting && std::string(path).compare(0, g_refusedDir.size(), g_refusedDir) == 0) {
        errno = g_refusal.load();
        return -1;
      }
      return platform::SystemFileCalls().open(path, flags, mode);
    };
    return t;
  }();
  return calls;
}

TsGlobalCfg Mode1() {
  TsGlobalCfg options = testing::DefaultOptions();
  options.entiretyMode = 1;
  return options;
}

// Six records, a snapshot of the first two, two more.
void WriteFile(const std::string& path) {
  testing::CreateTsFile(path, 1);
  const TsGlobalCfg options = Mode1();
  uint32_t error = 0;
  TsHandle* handle = zvTsOpenExisting(path.c_str(), &options, &error);
  ASSERT_NE(handle, nullptr);
  for (uint32_t i = 0; i < 6; ++i) {
    std::vector<uint8_t> record = testing::PreparedRecord(i);
    ASSERT_EQ(testing::AppendPrepared(handle, &record), 0u);
  }
  ::SnapshotHeader header{};
  ASSERT_EQ(zvTsBuildSnapshot(handle, nullptr, 0, 2, &header), 0u);
  for (uint32_t i = 6; i < 8; ++i) {
    std::vector<uint8_t> record = testing::PreparedRecord(i);
    ASSERT_EQ(testing::AppendPrepared(handle, &record), 0u);
  }
  ASSERT_EQ(zvTsClose(&handle, &error), 0u);
}

struct Refusal {
  const char* name;
  int error;
  uint32_t code;  // its Windows code
};

class ReadOnly : public ::testing::TestWithParam<Refusal> {
 protected:
  void SetUp() override {
    WriteFile(path_);
    std::remove(dir_.Path(std::string(LastComponent(dir_.path())) + ".err").c_str());
    ASSERT_EQ(ListItems(path_, Mode1(), &writable_), "");
    g_refusedDir = dir_.path() + "/";
    g_refusal = GetParam().error;
  }
  TempDir dir_;
  std::string path_ = dir_.Path("rows.log");
  Listing writable_;
};

TEST_P(ReadOnly, ReadersAnswerAsOnAWritableCopyAndWritersGetTheRefusal) {
  const auto before = FilesOf(dir_.path());
  const uint32_t refused = GetParam().code;
  {
    platform::ScopedFileCalls calls(RefusingWrites());
    Listing readOnly;
    ASSERT_EQ(ListItems(path_, Mode1(), &readOnly), "");
    EXPECT_EQ(readOnly.items, writable_.items);
    EXPECT_EQ(readOnly.snapshots, 1u);
    EXPECT_EQ(readOnly.looseItemCount, writable_.looseItemCount);

    const TsGlobalCfg options = Mode1();
    uint32_t error = 0;
    TsHandle* handle = zvTsOpen(path_.c_str(), nullptr, &options, &error);
    ASSERT_NE(handle, nullptr) << error;
    EXPECT_EQ(handle->interlock, 0u);
    uint64_t size = 0;
    EXPECT_EQ(zvTsFileSize(handle, &size), 0u);
    uint64_t count = 0;
    EXPECT_EQ(zvTsGetItemsCount(handle, &count), 6);
    TsFileHeader header{};
    EXPECT_EQ(zvTsReadHeader(handle, &header), 0u);

    std::vector<uint8_t> record = testing::PreparedRecord(9);
    EXPECT_EQ(testing::AppendPrepared(handle, &record), refused);
    ::SnapshotHeader snapshot{};
    EXPECT_EQ(zvTsBuildSnapshot(handle, nullptr, 0, -1, &snapshot), refused);
    uint32_t removed = 0;
    EXPECT_EQ(zvTsTruncate(handle, 0, &removed), refused);
    EXPECT_EQ(zvTsLockFile(handle), refused);
    EXPECT_EQ(zvTsSetHistory(handle, 1, 5), refused);
    char late[] = "late";
    uint8_t definition[] = {1};
    SchemaDef schema{};
    schema.name = late;
    schema.definition = definition;
    schema.definitionLength = 1;
    EXPECT_EQ(zvTsAddSchema(handle, &schema), refused);
    TableOptions table = testing::RowOnlyOptions(0x21);
    table.openTableLogMode = 2;
    TableHandle* opened = nullptr;
    EXPECT_EQ(zvTsOpenTable(handle, &table, &opened), refused);
    EXPECT_EQ(zvTsClose(&handle, &error), 0u);
  }
  EXPECT_EQ(FilesOf(dir_.path()), before) << "nothing written, no failure log";
}

// A rewrite that waits for its repair: the reader that may not write
// answers with the refusal and repairs nothing; once a writer repaired it,
// the reader reads the file whole. A rewrite whose journal was neutralised
// (the word left odd) reads as it is.
TEST_P(ReadOnly, ARewriteWaitingForItsRepairIsAnsweredNotRepaired) {
  const pid_t child = fork();
  if (child == 0) {
    SetRewriteStepHook([](int step) {
      if (step == 2) raise(SIGKILL);  // the first page written
    });
    const TsGlobalCfg options = Mode1();
    uint32_t error = 0;
    TsHandle* handle = zvTsOpenExisting(path_.c_str(), &options, &error);
    ::SnapshotHeader header{};
    zvTsBuildSnapshot(handle, nullptr, 0, -1, &header);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  const auto interrupted = FilesOf(dir_.path());
  const uint32_t refused = GetParam().code;
  {
    platform::ScopedFileCalls calls(RefusingWrites());
    const TsGlobalCfg options = Mode1();
    uint32_t error = 0;
    TsHandle* handle = zvTsOpenExisting(path_.c_str(), &options, &error);
    ASSERT_NE(handle, nullptr) << error;
    uint64_t size = 0;
    EXPECT_EQ(zvTsFileSize(handle, &size), refused);
    ::SnapshotPosition position{};
    EXPECT_EQ(zvTsReadFirstSnapshot(handle, &position), refused);
    EXPECT_EQ(zvTsClose(&handle, &error), 0u);
  }
  EXPECT_EQ(FilesOf(dir_.path()), interrupted) << "nothing repaired";
  Listing repaired;
  ASSERT_EQ(ListItems(path_, Mode1(), &repaired), "");  // a writable handle repairs
  EXPECT_EQ(repaired.items, writable_.items);
  // The word odd again, no journal: neutralised, the file whole.
  {
    std::vector<uint8_t> bytes = ReadFileBytes(path_);
    const uint64_t generation = GetU64(&bytes[172]);
    platform::File file;
    ASSERT_EQ(platform::File::Open(path_, platform::OpenDisposition::kOpenExisting,
                                   platform::ShareMode::kShareReadWrite, &file),
              0u);
    uint8_t odd[8];
    PutU64(odd, generation | 1);
    ASSERT_EQ(file.WriteAt(172, odd, sizeof odd, nullptr), 0u);
  }
  platform::ScopedFileCalls calls(RefusingWrites());
  Listing readOnly;
  ASSERT_EQ(ListItems(path_, Mode1(), &readOnly), "");
  EXPECT_EQ(readOnly.items, writable_.items);
}

INSTANTIATE_TEST_SUITE_P(Refusals, ReadOnly,
                         ::testing::Values(Refusal{"AccessDenied", EACCES, 5}, Refusal{"ReadOnlyMount", EROFS, 19}),
                         [](const ::testing::TestParamInfo<Refusal>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace zv::trans
