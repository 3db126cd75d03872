// File paths and handles for the file handler, memo buffers of the engine;
// the stand-ins count what is allocated and freed.
#include <gtest/gtest.h>

#include <cstring>

#include "Zentrova/Zvfh/ZvIsam/IsamFile.h"
#include "Zentrova/Zvfh/ZvIsam/ZvMemory.h"
#include "zv/managed/exceptions.h"
#include "zvisam/zvisam.h"

namespace Zentrova::Zvfh::ZvIsam {
namespace {

namespace m = zv::managed;

// The path buffer as the engine reads it: the bytes up to and with the NUL.
std::string Buffer(const IsamFileInfo& info) {
  // The extra 1 takes in the terminator, so a comparison also covers it. The path must not be null
  // here, because strlen would read through it; do not call this after Dispose.
  return std::string(info.FilePathPtr(), std::strlen(info.FilePathPtr()) + 1);
}

TEST(IsamFileInfo, JoinsAndRebuildsTheBuffer) {
  IsamFileInfo info("data", "t1.dat");
  EXPECT_EQ(info.FilePath(), "data/t1.dat");
  // Eleven path characters and the NUL make 12. The explicit length is needed because a plain
  // literal would stop at the NUL.
  EXPECT_EQ(Buffer(info), std::string("data/t1.dat\0", 12));
  EXPECT_EQ(info.FileDirectory(), "data");
  EXPECT_EQ(info.FileName(), "t1.dat");
  info.SetFileName("t2.dat");
  EXPECT_EQ(Buffer(info), std::string("data/t2.dat\0", 12));
  EXPECT_EQ(info.FileName(), "t2.dat");

  // The rows fix the joining rules: a trailing slash is not doubled, an absolute name replaces the
  // directory, and an empty directory adds no separator. The UTF-8 literals are split after \xA9
  // because the following e is a hex digit and would be read as part of the escape.
  struct Case {
    const char* directory;
    const char* name;
    const char* path;
  } cases[] = {
      {"/var/db/", "t.dat", "/var/db/t.dat"},
      {"/var/db", "/abs/t.dat", "/abs/t.dat"},
      {"", "t.dat", "t.dat"},
      {"dir\\sub", "t.dat", "dir\\sub/t.dat"},  // '\' is part of a name here
      {"d", "\\t.dat", "d/\\t.dat"},
      {"donn\xC3\xA9" "es", "\xE6\x97\xA5.dat", "donn\xC3\xA9" "es/\xE6\x97\xA5.dat"},  // UTF-8 kept
  };
  for (const Case& c : cases) {
    IsamFileInfo i(c.directory, c.name);
    EXPECT_EQ(i.FilePath(), c.path);
    EXPECT_STREQ(i.FilePathPtr(), c.path);
  }
}

TEST(IsamFileInfo, RefusesNulAndKeepsTheOldPath) {
  using namespace std::string_literals;
  // The s suffix keeps the bytes after the NUL. As a plain C string the argument would arrive as
  // "da" and there would be nothing to refuse.
  EXPECT_THROW(IsamFileInfo("da\0ta"s, "t.dat"), m::ArgumentException);
  EXPECT_THROW(IsamFileInfo("data", "t\0.dat"s), m::ArgumentException);
  IsamFileInfo info("data", "t1.dat");
  const char* before = info.FilePathPtr();
  EXPECT_THROW(info.SetFileName("x\0y"s), m::ArgumentException);
  // Comparing addresses, not text, shows that the name is checked before the buffer is replaced.
  EXPECT_EQ(info.FilePathPtr(), before);
  EXPECT_EQ(info.FileName(), "t1.dat");
  info.Dispose();
  EXPECT_EQ(info.FilePathPtr(), nullptr);
  EXPECT_THROW(info.FilePath(), m::NullReferenceException);
  // A disposed object gets no new buffer.
  EXPECT_THROW(info.SetFileName("t2.dat"), m::NullReferenceException);
  EXPECT_EQ(info.FilePathPtr(), nullptr);
}

TEST(IsamFileHandle, OwnershipByConstructor) {
  // Counts are compared with this starting value, so handles left alive elsewhere do not disturb
  // the test.
  const int64_t live = zvfh_LiveHandleCount();
  {
    IsamFileInfo info("data", "t.dat");
    // This constructor allocates the handle and frees it later, but only borrows info, which
    // therefore has to outlive it.
    IsamFileHandle owned(info);
    EXPECT_NE(owned.FilePtr(), nullptr);
    EXPECT_EQ(owned.FileInfo(), &info);
    EXPECT_EQ(zvfh_LiveHandleCount(), live + 1);

    // Wrapping a handle does not free it.
    {
      IsamFileHandle wrapped(owned.FilePtr());
      EXPECT_EQ(wrapped.FileInfo(), nullptr);
      // Given a directory and a name, the wrapper has a FileInfo of its own while the handle still
      // belongs to owned.
      IsamFileHandle named("dir", "n.dat", owned.FilePtr());
      EXPECT_EQ(named.FileInfo()->FilePath(), "dir/n.dat");
    }
    EXPECT_EQ(zvfh_LiveHandleCount(), live + 1);
    owned.Dispose();
    EXPECT_EQ(owned.FilePtr(), nullptr);
    EXPECT_EQ(zvfh_LiveHandleCount(), live);
    // A second Dispose must do nothing; freeing again would take the live count below its start.
    owned.Dispose();
    EXPECT_EQ(info.FilePath(), "data/t.dat");  // not owned, not disposed
  }
  EXPECT_EQ(zvfh_LiveHandleCount(), live);
}

TEST(ZvMemory, OwnedSharedAndCloned) {
  const int64_t live = zvisam_LiveMemoCount();
  // Allocated after the count was taken, so this block is the 1 in live + 1 further down.
  MEMOMEM* engine = memoalloc(7, 16);
  {
    ZvMemory shared(engine);
    shared.SetDataSize(3);
    std::memcpy(shared.GetBuffer(), "abc", 3);
    // The size set through the wrapper shows up in the engine's block, so shared works on that
    // block and not on a copy.
    EXPECT_EQ(engine->dataSize, 3u);

    ZvMemory clone(CloneOf{}, shared);
    EXPECT_EQ(clone.GetDataSize(), 3u);
    EXPECT_NE(clone.GetBuffer(), shared.GetBuffer());
    EXPECT_EQ(std::memcmp(clone.GetBuffer(), "abc", 3), 0);

    ZvMemory owned(2, 10);
    EXPECT_EQ(owned.NativePointer()->columnIndex, 2);
    EXPECT_GE(owned.NativePointer()->stream->capacity, 10u);
    // Three blocks are alive: the engine's, the clone's and the owned one. The shared wrapper adds
    // none.
    EXPECT_EQ(zvisam_LiveMemoCount(), live + 3);
  }
  EXPECT_EQ(zvisam_LiveMemoCount(), live + 1);  // the engine's stays
  memofree(engine);
  EXPECT_EQ(zvisam_LiveMemoCount(), live);
}

TEST(ZvMemory, GetBufferGrowsOnlyPastTheCapacity) {
  ZvMemory memory(0, 8);
  std::memcpy(memory.GetBuffer(), "12345678", 8);
  const int64_t calls = zvisam_ReallocCount();
  EXPECT_EQ(memory.GetBuffer(8), memory.GetBuffer());
  EXPECT_EQ(zvisam_ReallocCount(), calls);
  // Growing may move the block, so the bytes are checked through the returned pointer and not
  // through one fetched earlier.
  uint8_t* grown = memory.GetBuffer(100);
  EXPECT_EQ(zvisam_ReallocCount(), calls + 1);
  EXPECT_GE(memory.NativePointer()->stream->capacity, 100u);
  EXPECT_EQ(std::memcmp(grown, "12345678", 8), 0);
  memory.Dispose();
  memory.Dispose();
  EXPECT_THROW(memory.GetBuffer(), m::NullReferenceException);
  EXPECT_THROW(memory.GetDataSize(), m::NullReferenceException);
}

TEST(ZvMemorySet, FromARowSchema) {
  RowSchema schema(4, 0);
  const IsamDataType types[] = {IsamDataType::Char, IsamDataType::Memo, IsamDataType::Int32, IsamDataType::Json};
  for (uint8_t c = 0; c < 4; ++c) {
    schema.SetColumnType(c, types[c]);
    // The sizes are 100, 200, 300 and 400. Only columns 1 (Memo) and 3 (Json) get a buffer, so set
    // index 1 stands for column 3 and needs at least 400 bytes.
    schema.SetColumnFrontSize(c, static_cast<int16_t>(100 * (c + 1)));
  }
  const int64_t live = zvisam_LiveMemoCount();
  {
    ZvMemorySet set(schema);
    ASSERT_EQ(set.Count(), 2);
    EXPECT_EQ(set.GetMemory(0).NativePointer()->columnIndex, 1);
    EXPECT_EQ(set.GetMemory(1).NativePointer()->columnIndex, 3);
    EXPECT_GE(set.GetMemory(1).NativePointer()->stream->capacity, 400u);
    EXPECT_THROW(set.GetMemory(2), m::ArgumentOutOfRangeException);
    EXPECT_THROW(set.GetMemory(-1), m::ArgumentOutOfRangeException);

    ZvMemorySet clone(CloneOf{}, set);
    EXPECT_EQ(clone.Count(), 2);
    EXPECT_NE(clone.GetMemory(0).NativePointer(), set.GetMemory(0).NativePointer());
    // Two buffers in the set and two in its clone; sharing them would give live + 2 and a double
    // free at the end of the scope.
    EXPECT_EQ(zvisam_LiveMemoCount(), live + 4);
  }
  EXPECT_EQ(zvisam_LiveMemoCount(), live);

  // A negative size is refused before any buffer is made.
  schema.SetColumnFrontSize(3, -1);
  EXPECT_THROW(ZvMemorySet{schema}, m::ArgumentOutOfRangeException);
  EXPECT_EQ(zvisam_LiveMemoCount(), live);

  // The engine failing the second buffer: the first is given back.
  schema.SetColumnFrontSize(3, 10);
  zvisam_FailAllocation(2);
  EXPECT_THROW(ZvMemorySet{schema}, std::bad_alloc);
  // The failure setting is global to the process, so it is cleared before other tests allocate.
  zvisam_FailAllocation(0);
  EXPECT_EQ(zvisam_LiveMemoCount(), live);
}

TEST(ZvMemorySet, SharesTheEnginesSet) {
  MEMOMEM* memos[] = {memoalloc(1, 4), memoalloc(5, 4)};
  MEMOMEMSET engine{2, memos};
  // Taken after both memos exist, so an unchanged count means that the set freed neither of them.
  const int64_t live = zvisam_LiveMemoCount();
  {
    ZvMemorySet set(&engine);
    ASSERT_EQ(set.Count(), 2);
    EXPECT_EQ(set.GetMemory(1).NativePointer(), memos[1]);
    set.Dispose();
    EXPECT_EQ(set.Count(), 0);
  }
  EXPECT_EQ(zvisam_LiveMemoCount(), live);
  memofree(memos[0]);
  memofree(memos[1]);
  // The cast gives the null a type, which selects the constructor taking the engine's set.
  EXPECT_THROW(ZvMemorySet{static_cast<const MEMOMEMSET*>(nullptr)}, m::ArgumentNullException);
}

}  // namespace
}  // namespace Zentrova::Zvfh::ZvIsam
