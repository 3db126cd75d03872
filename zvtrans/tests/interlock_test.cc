// The interlock file, its slots, the per-file registry and the identifiers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "format/byte_codec.h"
#include "format/statistics_rule.h"
#include "interlock/count_guard.h"
#include "interlock/interlock.h"
#include "interlock/interlock_registry.h"
#include "process/current_cache.h"
#include "support/ts_fixture.h"
#include "zv/platform/file.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

using testing::OpenHandle;
using testing::ReadFileBytes;
using testing::ScopedTransCache;
using testing::TempDir;
using testing::WriteTsFile;

// Opens or creates the file, writes from byte 0 and then cuts it to size. The ASSERT macros return
// from this helper alone, so after a failure the calling test records the error and still runs on.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  platform::File file;
  ASSERT_EQ(platform::File::Open(path, platform::OpenDisposition::kOpenOrCreate, platform::ShareMode::kShareReadWrite,
                                 &file),
            0u);
  ASSERT_EQ(file.WriteAt(0, bytes.data(), bytes.size(), nullptr), 0u);
  // Without the cut, a shorter write over an existing longer file would leave the old tail behind,
  // and tests that depend on the exact file length would check the wrong thing.
  ASSERT_EQ(file.Truncate(bytes.size()), 0u);
}

// Reads one slot for use inside an expectation. EXPECT is needed here because ASSERT cannot be
// used in a function that returns a value; a failed read is reported with the slot number and the
// test goes on.
uint64_t Slot(InterlockFile* interlock, int slot) {
  uint64_t value = 0;
  EXPECT_EQ(SlotRead(interlock, slot, &value), ZVTS_OK) << slot;
  return value;
}

// ---- Generic interlocks -------------------------------------------------------

TEST(Interlock, TwoSlotsOverSixteenBytes) {
  TempDir dir;
  const std::string path = dir.Path("sixteen");
  std::vector<uint8_t> bytes(16, 0);
  PutU64(&bytes[0], 5);
  PutU32(&bytes[8], 7);
  WriteBytes(path, bytes);
  // Slot 0 is a type 0 counter in bytes 0 to 7, slot 1 a type 2 counter in bytes 8 to 11. They
  // start at 5 and 7, so a step applied to the wrong slot shows up in the numbers.
  const SlotDesc slots[] = {{0, 0}, {2, 8}};
  const InterlockSpec request{path.c_str(), nullptr, 16, slots, 2};
  InterlockFile* interlock = zvCreateInterlockFile(&request);
  ASSERT_NE(interlock, nullptr);
  EXPECT_EQ(interlock->ownsHandle, 1);
  EXPECT_EQ(interlock->slotCount, 2);
  EXPECT_EQ(interlock->mapSize, 16u);
  EXPECT_EQ(interlock->slots[1]->address, interlock->view + 8);

  uint64_t wide = 0;
  ASSERT_EQ(zvSlotIncrement(interlock, 0, &wide), ZVTS_OK);
  EXPECT_EQ(wide, 6u);
  // The new count is flushed before the file is read back by name, so the next check looks at the
  // file itself and not just at the mapped view.
  ASSERT_EQ(zvFlushInterlockFile(interlock), ZVTS_OK);
  EXPECT_EQ(GetU64(ReadFileBytes(path).data()), 6u) << "the file's first eight bytes";
  // With two slots the valid indexes are 0 and 1. The pair of calls tests the first index past the
  // end and the first one below zero.
  EXPECT_EQ(zvSlotGet(interlock, 2, &wide), ZVTS_INVALID_ARGUMENT);
  EXPECT_EQ(zvSlotGet(interlock, -1, &wide), ZVTS_INVALID_ARGUMENT);

  uint32_t narrow = 0;
  // Both directions lower a type 2 slot: the increment takes 7 to 6 and the decrement that follows
  // takes 6 to 5. Slot 0, of type 0, goes up to 6 and back down to 5.
  ASSERT_EQ(zvSlotIncrement(interlock, 1, &narrow), ZVTS_OK);
  EXPECT_EQ(narrow, 6u) << "a type 2 slot's increment decrements";
  ASSERT_EQ(zvSlotDecrement(interlock, 1, &narrow), ZVTS_OK);
  EXPECT_EQ(narrow, 5u);
  ASSERT_EQ(zvSlotDecrement(interlock, 0, &wide), ZVTS_OK);
  EXPECT_EQ(wide, 5u);
  const uint64_t big = 0x8877665544332211;
  ASSERT_EQ(zvSlotSet(interlock, 0, &big), ZVTS_OK);
  ASSERT_EQ(zvSlotGet(interlock, 0, &wide), ZVTS_OK);
  EXPECT_EQ(wide, big);
  const uint32_t small = 0xDEADBEEF;
  ASSERT_EQ(zvSlotSet(interlock, 1, &small), ZVTS_OK);
  // Starts at zero so that the upper half is known before the 4-byte read. A sign-extended result
  // would come back as 0xFFFFFFFFDEADBEEF and fail the comparison.
  uint64_t both = 0;
  ASSERT_EQ(zvSlotGet(interlock, 1, &both), ZVTS_OK);
  EXPECT_EQ(both, 0xDEADBEEFu) << "a 32-bit slot stores 4 bytes only";
  // This entry point takes the interlock handle as two 32-bit halves, the low one first. It must
  // reach the same slot as the call by pointer, so it is expected to return the value set above.
  ASSERT_EQ(zvGetSlotValue(static_cast<uint32_t>(InterlockHandle(interlock)),
                           static_cast<uint32_t>(static_cast<uint64_t>(InterlockHandle(interlock)) >> 32), 0, &wide),
            ZVTS_OK);
  EXPECT_EQ(wide, big);

  EXPECT_EQ(zvSlotGet(nullptr, 0, &wide), ZVTS_INVALID_ARGUMENT);
  EXPECT_EQ(zvSlotGet(interlock, 0, nullptr), ZVTS_INVALID_ARGUMENT);
  EXPECT_EQ(zvSlotSet(interlock, 0, nullptr), ZVTS_INVALID_ARGUMENT);
  EXPECT_EQ(zvSlotIncrement(interlock, 0, nullptr), ZVTS_INVALID_ARGUMENT);
  EXPECT_EQ(zvFlushInterlockFile(nullptr), ZVTS_INVALID_ARGUMENT);

  // Destroying takes the address of the pointer and clears it. That is what makes the second call,
  // now on a null pointer, harmless; a null address is accepted as well.
  EXPECT_EQ(zvDestoryInterlockFile(&interlock), ZVTS_OK);
  EXPECT_EQ(interlock, nullptr);
  EXPECT_EQ(zvDestoryInterlockFile(&interlock), ZVTS_OK);
  EXPECT_EQ(zvDestoryInterlockFile(nullptr), ZVTS_OK);
}

// Each refused case breaks one condition. An 8-byte counter at 12 ends at 20, past a 16-byte map.
// One at 200 lies inside a 352-byte map but past the 200-byte file. With the whole file mapped,
// bytes 60 to 67 and 62 to 65 fit, yet both straddle the cache line boundary at 64.
TEST(Interlock, CreationRefusesWhatItCannotMapSafely) {
  TempDir dir;
  const std::string path = dir.Path("refuse");
  WriteBytes(path, std::vector<uint8_t>(200, 0));
  const std::string empty = dir.Path("empty");
  WriteBytes(empty, {});
  const SlotDesc fine[] = {{0, 0}};
  const SlotDesc pastMap[] = {{0, 12}};
  const SlotDesc pastFile[] = {{1, 200}};
  const SlotDesc crossing[] = {{0, 60}};
  const SlotDesc crossing32[] = {{1, 62}};
  struct Case {
    const char* name;
    InterlockSpec request;
    bool created;
  } cases[] = {
      {"plain", {path.c_str(), nullptr, 16, fine, 1}, true},
      {"counter past mapSize", {path.c_str(), nullptr, 16, pastMap, 1}, false},
      {"counter past the end of the file", {path.c_str(), nullptr, 352, pastFile, 1}, false},
      {"64-bit counter across a cache line", {path.c_str(), nullptr, 200, crossing, 1}, false},
      {"32-bit counter across a cache line", {path.c_str(), nullptr, 200, crossing32, 1}, false},
      {"no file", {nullptr, nullptr, 16, fine, 1}, false},
      {"missing file", {"/nonexistent/file", nullptr, 16, fine, 1}, false},
      {"empty file", {empty.c_str(), nullptr, 16, fine, 1}, false},
      {"mapSize 0", {path.c_str(), nullptr, 0, fine, 1}, false},
      {"no descriptors", {path.c_str(), nullptr, 16, nullptr, 1}, false},
      {"slot count 0", {path.c_str(), nullptr, 16, fine, 0}, false},
  };
  for (const Case& c : cases) {
    InterlockFile* interlock = zvCreateInterlockFile(&c.request);
    EXPECT_EQ(interlock != nullptr, c.created) << c.name;
    // Runs for the refused cases too, where the pointer is null and the call has nothing to
    // release.
    zvDestoryInterlockFile(&interlock);
  }
  EXPECT_EQ(zvCreateInterlockFile(nullptr), nullptr);
}

// A count kept under the guard word (it crosses a cache line) saturates
// like any other: the statistics rule's step is applied inside the guard.
TEST(Interlock, ACountAcrossACacheLineStopsBelowTheCeilingToo) {
  TempDir dir;
  const std::string path = dir.Path("crossing");
  std::vector<uint8_t> bytes(128, 0);
  // The count starts one step below the ceiling: the first update moves 0x7FFFFFFD to 0x7FFFFFFE,
  // and the second must leave it there.
  PutU32(&bytes[62], 0x7FFFFFFD);
  WriteBytes(path, bytes);
  const SlotDesc slots[] = {{1, 62}};
  const InterlockSpec request{path.c_str(), nullptr, 128, slots, 1};
  // The same 4-byte counter at 62 that zvCreateInterlockFile refuses is accepted here, because the
  // second argument names byte 0 as the place of a guard word. The first bytes of the file must
  // therefore be kept free of other data.
  InterlockFile* interlock = CreateInterlock(request, 0);
  ASSERT_NE(interlock, nullptr);
  // SlotUpdate hands the step a 64-bit count whatever the width of the slot, so the value is
  // narrowed before the 32-bit rule is applied and widened again on return.
  auto once = [](uint64_t count) -> uint64_t { return CountAfter(static_cast<uint32_t>(count), 1); };
  uint64_t value = 0;
  ASSERT_EQ(SlotUpdate(interlock, 0, once, &value), ZVTS_OK);
  EXPECT_EQ(value, 0x7FFFFFFEu);
  ASSERT_EQ(SlotUpdate(interlock, 0, once, &value), ZVTS_OK);
  EXPECT_EQ(value, 0x7FFFFFFEu) << "at the ceiling it stays";
  EXPECT_EQ(GetU32(&ReadFileBytes(path)[62]), 0x7FFFFFFEu);
  // An even guard word means that no update is in progress. An odd one left behind would show that
  // the update had not finished its work on the guard.
  EXPECT_EQ(GetU32(&ReadFileBytes(path)[0]) % 2, 0u) << "the guard is left free";
  DestroyInterlock(interlock);
}

// Creation checks where a slot lies but not its type, so type 7 still gives an interlock. The type
// is judged on access, and get, set and increment each refuse it.
TEST(Interlock, UnknownSlotTypesAnswer102) {
  TempDir dir;
  const std::string path = dir.Path("types");
  WriteBytes(path, std::vector<uint8_t>(16, 0));
  const SlotDesc slots[] = {{7, 0}};
  const InterlockSpec request{path.c_str(), nullptr, 16, slots, 1};
  InterlockFile* interlock = zvCreateInterlockFile(&request);
  ASSERT_NE(interlock, nullptr);
  uint64_t value = 0;
  EXPECT_EQ(zvSlotGet(interlock, 0, &value), ZVTS_INVALID_ARGUMENT);
  EXPECT_EQ(zvSlotSet(interlock, 0, &value), ZVTS_INVALID_ARGUMENT);
  EXPECT_EQ(zvSlotIncrement(interlock, 0, &value), ZVTS_INVALID_ARGUMENT);
  zvDestoryInterlockFile(&interlock);
}

TEST(Interlock, AnOpenFileCanBeGivenInsteadOfAName) {
  TempDir dir;
  const std::string path = dir.Path("given");
  WriteBytes(path, std::vector<uint8_t>(16, 0));
  platform::File file;
  ASSERT_EQ(platform::File::Open(path, platform::OpenDisposition::kOpenExisting, platform::ShareMode::kShareReadWrite,
                                 &file),
            0u);
  const SlotDesc slots[] = {{1, 4}};
  // With no name, the interlock works on the caller's File and records that it does not own it.
  // The File has to outlive the interlock, which keeps a pointer to it.
  const InterlockSpec request{nullptr, &file, 16, slots, 1};
  InterlockFile* interlock = zvCreateInterlockFile(&request);
  ASSERT_NE(interlock, nullptr);
  EXPECT_EQ(interlock->ownsHandle, 0);
  EXPECT_EQ(interlock->fileHandle, &file);
  uint32_t value = 0;
  zvSlotIncrement(interlock, 0, &value);
  zvDestoryInterlockFile(&interlock);
  EXPECT_TRUE(file.is_open()) << "a handle the interlock does not own stays open";
  // Read through the caller's own handle after the interlock is gone. This shows both that the
  // handle still works and that the increment from 0 to 1 reached bytes 4 to 7 of the file.
  uint8_t back[4];
  ASSERT_EQ(file.ReadAt(4, back, 4, nullptr), 0u);
  EXPECT_EQ(GetU32(back), 1u);
}

// ---- The Ts slot table ------------------------------------------------------------

TEST(TsSlots, TableFollowsTheSectionLengths) {
  // The slots lie end to end: type 0 takes 8 bytes and type 1 takes 4. So 84 is followed by 92,
  // 100 and 108, then the two narrow slots at 108 and 112 lead to 116.
  const uint32_t offsets[] = {84, 92, 100, 108, 112, 116, 124, 132, 136, 140, 148, 156, 164, 172, 180};
  const uint32_t types[] = {0, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0};
  const std::vector<SlotDesc> full = TsSlotTable(18, 110);
  ASSERT_EQ(full.size(), 15u);
  for (size_t i = 0; i < full.size(); ++i) {
    EXPECT_EQ(full[i].slotOffset, offsets[i]) << i;
    EXPECT_EQ(full[i].slotType, types[i]) << i;
  }
  struct Case {
    uint16_t l2;
    uint16_t l3;
    size_t slots;
  } cases[] = {{18, 110, 15}, {18, 62, 8}, {18, 60, 8}, {18, 63, 9}, {18, 100, 13}, {18, 50, 6}, {16, 110, 15}};
  // The section 3 length decides how many slots exist, with 62 and 63 marking the edge between 8
  // and 9. The section 2 length only shifts the table: 18 puts the first slot at 84, and 16 puts
  // it at 82 with the same 15 slots.
  for (const Case& c : cases) {
    const std::vector<SlotDesc> table = TsSlotTable(c.l2, c.l3);
    EXPECT_EQ(table.size(), c.slots) << c.l2 << "/" << c.l3;
    EXPECT_EQ(table[0].slotOffset, c.l2 + 66u);
  }
  // The guard word sits in the place of slot 1, which is why the slot calls refuse to change that
  // slot in a Ts file.
  EXPECT_EQ(TsGuardOffset(18), 92u);
}

// ---- The per-file registry --------------------------------------------------------

class InterlockRegistryTest : public ::testing::Test {
 protected:
  // Writes two separate files with the same helper, so that tests can tell one counter per file
  // from one counter per process.
  void SetUp() override {
    a_ = dir_.Path("a.log");
    b_ = dir_.Path("b.log");
    WriteTsFile(a_);
    WriteTsFile(b_);
  }
  TempDir dir_;
  std::string a_;
  std::string b_;
};

TEST_F(InterlockRegistryTest, OneInterlockPerFileSharedByItsHandles) {
  ScopedTransCache cache;
  const std::string alias = dir_.Path("alias.log");
  // A hard link gives one file a second path. A registry keyed by path would create a third
  // interlock here, and two mappings would then count for the same file; the count of 2 below
  // rules that out.
  ASSERT_EQ(link(a_.c_str(), alias.c_str()), 0);
  auto a1 = OpenHandle(a_);
  auto a2 = OpenHandle(alias);
  auto b = OpenHandle(b_);
  ASSERT_TRUE(a1 && a2 && b);
  a1->interlock = static_cast<uint64_t>(zvAddInterlockFile(a_.c_str(), a1.get()));
  a2->interlock = static_cast<uint64_t>(zvAddInterlockFile(alias.c_str(), a2.get()));
  b->interlock = static_cast<uint64_t>(zvAddInterlockFile(b_.c_str(), b.get()));
  ASSERT_NE(a1->interlock, 0u);
  EXPECT_EQ(a2->interlock, a1->interlock) << "the same file under another name";
  EXPECT_NE(b->interlock, a1->interlock);
  EXPECT_EQ(static_cast<uint64_t>(zvGetInterlockFile()), a1->interlock) << "the first one created";
  EXPECT_EQ(cache->interlock, InterlockFromHandle(a1->interlock));
  EXPECT_EQ(InterlockCount(), 2u);

  uint64_t id = 0;
  // The ids come from the shared slot 2, at byte 100. Handles a1 and a2 draw 1 and 2 from the same
  // counter, while file b starts again at 1.
  ASSERT_EQ(zvGenerateTsChecksum(a1.get(), &id), ZVTS_OK);
  EXPECT_EQ(id, 1u);
  ASSERT_EQ(zvGenerateTsChecksum(a2.get(), &id), ZVTS_OK);
  EXPECT_EQ(id, 2u);
  ASSERT_EQ(zvGenerateTsChecksum(b.get(), &id), ZVTS_OK);
  EXPECT_EQ(id, 1u) << "file b counts its own ids";
  EXPECT_EQ(GetU64(&ReadFileBytes(a_)[100]), 2u) << "the counters are the file's own bytes";
  EXPECT_EQ(GetU64(&ReadFileBytes(b_)[100]), 1u);

  // Releasing empties the registry and also clears the cache's pointer to the first interlock,
  // which would otherwise point at a destroyed object.
  ReleaseAllInterlocks();
  EXPECT_EQ(InterlockCount(), 0u);
  EXPECT_EQ(cache->interlock, nullptr);
}

TEST_F(InterlockRegistryTest, NoInterlockWithoutCacheHeaderOrForTheAutomaticLog) {
  auto a = OpenHandle(a_);
  ASSERT_TRUE(a);
  // This call has to come before the ScopedTransCache is constructed, because the missing cache is
  // the condition under test.
  EXPECT_EQ(zvAddInterlockFile(a_.c_str(), a.get()), 0) << "no transaction cache";
  ScopedTransCache cache;
  EXPECT_EQ(zvGetInterlockFile(), 0);
  EXPECT_EQ(zvAddInterlockFile(nullptr, a.get()), 0);
  EXPECT_EQ(zvAddInterlockFile(a_.c_str(), nullptr), 0);
  // The file gets a complete header, so the name is the only reason left for the refusal. The
  // mixed case shows that the comparison ignores case.
  const std::string autoLog = dir_.Path("Process.AUTO.LOG");
  WriteTsFile(autoLog);
  auto log = OpenHandle(autoLog);
  ASSERT_TRUE(log);
  EXPECT_EQ(zvAddInterlockFile(autoLog.c_str(), log.get()), 0) << "auto.log in any case";
  const std::string empty = dir_.Path("empty.log");
  {
    // The file is created but never written, so it has zero length. Opening a handle on it still
    // succeeds, with an empty header, and the refusal comes from the registry.
    platform::File file;
    ASSERT_EQ(platform::File::Open(empty, platform::OpenDisposition::kOpenOrCreate,
                                   platform::ShareMode::kShareReadWrite, &file),
              0u);
  }
  auto fresh = OpenHandle(empty);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->header->empty());
  EXPECT_EQ(zvAddInterlockFile(empty.c_str(), fresh.get()), 0) << "a file without header yet";
  EXPECT_EQ(InterlockCount(), 0u);
}

TEST_F(InterlockRegistryTest, TheGuardSlotIsReadOnly) {
  ScopedTransCache cache;
  auto a = OpenHandle(a_);
  ASSERT_TRUE(a);
  InterlockFile* interlock = InterlockFromHandle(static_cast<uint64_t>(zvAddInterlockFile(a_.c_str(), a.get())));
  ASSERT_NE(interlock, nullptr);
  ASSERT_EQ(interlock->slotCount, 15);
  uint64_t value = 3;
  // Reading slot 1 is allowed, while set, increment and decrement are refused. A direct write
  // would disturb the word that coordinates updates of the slot crossing a cache line.
  EXPECT_EQ(zvSlotGet(interlock, 1, &value), ZVTS_OK);
  EXPECT_EQ(zvSlotSet(interlock, 1, &value), ZVTS_INVALID_ARGUMENT);
  EXPECT_EQ(zvSlotIncrement(interlock, 1, &value), ZVTS_INVALID_ARGUMENT);
  EXPECT_EQ(zvSlotDecrement(interlock, 1, &value), ZVTS_INVALID_ARGUMENT);
  // Slot 6 (bytes 124..131) crosses a cache line and still works.
  const uint64_t offset = 0x0000000A00000000ull | 0xFFFFFFFF;
  // The cache line boundary at 128 falls exactly between the two halves of this slot, and the
  // increment must carry across it: 0x0000000AFFFFFFFF becomes 0x0000000B00000000. A lost carry
  // would leave 0x0000000A00000000.
  ASSERT_EQ(zvSlotSet(interlock, 6, &offset), ZVTS_OK);
  ASSERT_EQ(zvSlotIncrement(interlock, 6, &value), ZVTS_OK);
  EXPECT_EQ(value, 0x0000000B00000000ull);
  EXPECT_EQ(GetU64(&ReadFileBytes(a_)[124]), 0x0000000B00000000ull);
}

// Slot 6 is changed only under the file's lock: when the lock cannot be
// had, the call fails and the counter is left as it was.
TEST_F(InterlockRegistryTest, ACrossingSlotIsNotChangedWhenTheFileLockFails) {
  ScopedTransCache cache;
  auto a = OpenHandle(a_);
  ASSERT_TRUE(a);
  InterlockFile* interlock = InterlockFromHandle(static_cast<uint64_t>(zvAddInterlockFile(a_.c_str(), a.get())));
  ASSERT_NE(interlock, nullptr);
  // Both words are taken straight from the mapped view, so the comparison at the end does not
  // depend on the slot calls being tested.
  const uint64_t before = GetU64(interlock->view + 124);
  const uint64_t guardBefore = GetU64(interlock->view + TsGuardOffset(18));
  // Starts from the system's calls and replaces just the lock, so other file operations keep
  // working. The replacement fails blocking requests for a write lock and passes the remaining
  // lock requests through.
  platform::FileSystemCalls failing = platform::SystemFileCalls();
  failing.lock = [](int fd, int command, struct flock* range) {
    if (command == F_OFD_SETLKW && range->l_type == F_WRLCK) {
      errno = ENOLCK;
      return -1;
    }
    return platform::SystemFileCalls().lock(fd, command, range);
  };
  // Installed after the interlock exists, so that opening the file and creating the interlock
  // still get their locks and the failure hits only the three slot calls below.
  platform::ScopedFileCalls scoped(failing);
  const uint64_t value = 0x2D00;
  uint64_t out = 0;
  EXPECT_NE(zvSlotSet(interlock, 6, &value), ZVTS_OK);
  EXPECT_NE(zvSlotIncrement(interlock, 6, &out), ZVTS_OK);
  EXPECT_NE(zvSlotDecrement(interlock, 6, &out), ZVTS_OK);
  EXPECT_EQ(GetU64(interlock->view + 124), before);
  // An unchanged guard shows that the lock is taken before the guard is touched. In the other
  // order, a failed lock could leave the guard busy with no writer behind it.
  EXPECT_EQ(GetU64(interlock->view + TsGuardOffset(18)), guardBefore) << "no commit was begun";
}

TEST_F(InterlockRegistryTest, AGuardLeftBusyByADeadWriterNeitherBlocksReadersNorTheNextLockHolder) {
  ScopedTransCache cache;
  auto a = OpenHandle(a_);
  ASSERT_TRUE(a);
  InterlockFile* interlock = InterlockFromHandle(static_cast<uint64_t>(zvAddInterlockFile(a_.c_str(), a.get())));
  ASSERT_NE(interlock, nullptr);
  uint8_t* guard = interlock->view + TsGuardOffset(18);
  const uint64_t previous = 0x2D00;
  PutU64(interlock->view + 124, previous);
  // As if a writer had died inside its commit (or a file written before
  // this guard came with a busy word of its own).
  for (const uint64_t left : {CountGuard::Counting(4, 2), CountGuard::Placing(previous), uint64_t{7} | uint64_t{1234} << 32}) {
    // Written through the view, since the slot calls refuse to change the guard. The three words
    // are a commit in its counting phase, one in its placing phase, and a word in a different
    // layout with 7 in the low half and 1234 in the high half.
    PutU64(guard, left);
    uint64_t back = 0;
    ASSERT_EQ(zvSlotGet(interlock, 6, &back), ZVTS_OK);
    EXPECT_EQ(back, previous) << "readers get the last finished value at once";
    const uint64_t value = 0x0102030405060708;
    // Holding the file lock proves that no live writer is at work, so the set may take over a busy
    // guard instead of waiting for it. Waiting would never end, as the owner is gone.
    ASSERT_EQ(zvSlotSet(interlock, 6, &value), ZVTS_OK) << "the next lock holder is not kept waiting";
    ASSERT_EQ(zvSlotGet(interlock, 6, &back), ZVTS_OK);
    EXPECT_EQ(back, value);
    EXPECT_EQ(CountGuard(GetU64(guard)).phase(), CountGuard::Phase::kIdle);
    // Puts the old value back for the next round: the placing word is built from it and the first
    // read of each round expects it.
    PutU64(interlock->view + 124, previous);
  }
}

// ---- Statistics updates -----------------------------------------------------------

class InterlockUpdate : public InterlockRegistryTest {
 protected:
  // The base SetUp must run first, because it creates the file opened here. ASSERT is used so that
  // a failed setup keeps the test body from running with a null interlock.
  void SetUp() override {
    InterlockRegistryTest::SetUp();
    handle_ = OpenHandle(a_);
    ASSERT_TRUE(handle_);
    handle_->interlock = static_cast<uint64_t>(zvAddInterlockFile(a_.c_str(), handle_.get()));
    interlock_ = InterlockFromHandle(handle_->interlock);
    ASSERT_NE(interlock_, nullptr);
  }
  // Splits the stored handle into its low and high halves as the call expects. The payload depends
  // on the kind: for 0 and 1 it is the value itself, for 11 the address of an ItemStatistics.
  uint32_t Update(uint32_t kind, uintptr_t payload) {
    return zvUpdateInterlockFile(static_cast<uint32_t>(handle_->interlock),
                                 static_cast<uint32_t>(handle_->interlock >> 32), kind, payload);
  }
  // Declared before the handle on purpose to be kept in this order: members are destroyed in
  // reverse, so the handle goes first while the cache still exists.
  ScopedTransCache cache_;
  std::unique_ptr<TsHandle> handle_;
  InterlockFile* interlock_ = nullptr;
};

TEST_F(InterlockUpdate, Kind0StoresTheWholeTicks) {
  // Bit 31 is set here, so a detour through a signed 32-bit value would store 0xFFFFFFFF80000000.
  // The second value needs more than 32 bits and would expose a cut to the low half.
  EXPECT_EQ(Update(0, 0x80000000u), ZVTS_OK);
  EXPECT_EQ(Slot(interlock_, kSlotLastModified), 0x80000000u) << "not sign-extended from 32 bits";
  EXPECT_EQ(Update(0, 0x08D9ABCD12345678u), ZVTS_OK);
  EXPECT_EQ(Slot(interlock_, kSlotLastModified), 0x08D9ABCD12345678u);
  EXPECT_EQ(GetU64(&ReadFileBytes(a_)[116]), 0x08D9ABCD12345678u);
}

TEST_F(InterlockUpdate, Kind1SetsHistory1) {
  // The payload arrives as 0xFFFFFFFB and is stored as 0xFFFFFFFFFFFFFFFB. Kind 1 thus widens with
  // the sign, unlike kind 0 above.
  EXPECT_EQ(Update(1, static_cast<uint32_t>(-5)), ZVTS_OK);
  EXPECT_EQ(Slot(interlock_, kSlotHistory1), static_cast<uint64_t>(-5)) << "the signed value, sign-extended";
  EXPECT_EQ(GetU64(&ReadFileBytes(a_)[180]), static_cast<uint64_t>(-5));
}

TEST_F(InterlockUpdate, Kind11AppliesTheItemStatistics) {
  // These counters belong to the process and other tests may have moved them already, so the
  // checks below compare against the values read here rather than fixed numbers.
  const uint32_t items = zvTsDebugGet(1);
  const uint32_t updates = zvTsDebugGet(2);
  ItemStatistics row{};
  row.itemOffset = 11520;
  row.itemKind = 1;
  row.itemIdNumber = 77;
  // The row works in both directions: its offset, kind and id go into the slots, and the new
  // counts come back in it. Kind 1 is an update item, so the update count and last update id
  // change along with the loose item count.
  ASSERT_EQ(Update(11, reinterpret_cast<uintptr_t>(&row)), ZVTS_OK);
  EXPECT_EQ(row.looseItemCount, 1u);
  EXPECT_EQ(row.updateItemCount, 1u);
  EXPECT_EQ(Slot(interlock_, kSlotLooseItems), 1u);
  EXPECT_EQ(Slot(interlock_, kSlotLastItemOffset), 11520u);
  EXPECT_EQ(Slot(interlock_, kSlotLastItemKind), 1u);
  EXPECT_EQ(Slot(interlock_, kSlotUpdateItems), 1u);
  EXPECT_EQ(Slot(interlock_, kSlotLastUpdateItemId), 77u);
  EXPECT_EQ(zvTsDebugGet(1), items + 1);
  EXPECT_EQ(zvTsDebugGet(2), updates + 1);

  ItemStatistics start{};
  start.itemOffset = 12000;
  start.itemKind = 21;
  start.processStartValue = 0x99;
  // Kind 21 is not an update item. The loose count goes on to 2, but the row's update count stays
  // 0 even though the slot still holds 1: it is filled in only when the item counts as an update.
  ASSERT_EQ(Update(11, reinterpret_cast<uintptr_t>(&start)), ZVTS_OK);
  EXPECT_EQ(start.looseItemCount, 2u);
  EXPECT_EQ(start.updateItemCount, 0u);
  EXPECT_EQ(Slot(interlock_, kSlotProcessStart), 0x99u);
  EXPECT_EQ(Slot(interlock_, kSlotUpdateItems), 1u);
  EXPECT_EQ(zvTsDebugGet(2), updates + 1);

  ItemStatistics schema{};
  schema.itemOffset = 13000;
  schema.itemKind = 26;
  schema.schemaItemOffset = 13000;
  ASSERT_EQ(Update(11, reinterpret_cast<uintptr_t>(&schema)), ZVTS_OK);
  EXPECT_EQ(Slot(interlock_, kSlotLastSchemaItem), 13000u);
  EXPECT_EQ(Slot(interlock_, kSlotLastItemKind), 26u);

  EXPECT_EQ(Update(11, 0), ZVTS_INVALID_ARGUMENT);
  EXPECT_EQ(Update(5, 0), ZVTS_INVALID_ARGUMENT);
  EXPECT_EQ(zvUpdateInterlockFile(0, 0, 0, 1), ZVTS_INVALID_ARGUMENT);
}

TEST(InterlockShortHeader, EightSlotsLeaveWhatFollowsSectionThreeAlone) {
  TempDir dir;
  const std::string path = dir.Path("short.log");
  // A header whose statistics section holds 60 bytes: slots 0 to 7 only.
  TsHeaderImage image = DefaultHeaderImage(testing::DefaultOptions());
  image.statistics.length = 60;
  image.section5Length = 100;
  // The first length is provisional, taken from the encoded prefix. After padding to 400 bytes the
  // length becomes 396, four less than the file, and the prefix is encoded again and copied over
  // the start so that the header matches the real size.
  image.section1.headerLength = static_cast<uint32_t>(EncodeHeaderPrefix(image).size() - 4);
  std::vector<uint8_t> bytes = EncodeHeaderPrefix(image);
  bytes.resize(400, 0);
  image.section1.headerLength = static_cast<uint32_t>(bytes.size() - 4);
  std::vector<uint8_t> prefix = EncodeHeaderPrefix(image);
  std::copy(prefix.begin(), prefix.end(), bytes.begin());
  WriteBytes(path, bytes);
  ScopedTransCache cache;
  auto handle = OpenHandle(path);
  ASSERT_TRUE(handle);
  InterlockFile* interlock = InterlockFromHandle(static_cast<uint64_t>(zvAddInterlockFile(path.c_str(), handle.get())));
  ASSERT_NE(interlock, nullptr);
  EXPECT_EQ(interlock->slotCount, 8);
  ItemStatistics row{};
  row.itemOffset = 400;
  // Kind 2 is an update item, so with a full table it would also raise the update count. Here the
  // zero in the row comes from the missing slot, not from the kind.
  row.itemKind = 2;
  row.itemIdNumber = 5;
  ASSERT_EQ(zvUpdateInterlockFile(static_cast<uint32_t>(InterlockHandle(interlock)),
                                  static_cast<uint32_t>(static_cast<uint64_t>(InterlockHandle(interlock)) >> 32), 11,
                                  reinterpret_cast<uintptr_t>(&row)),
            ZVTS_OK);
  EXPECT_EQ(Slot(interlock, kSlotLooseItems), 1u);
  EXPECT_EQ(Slot(interlock, kSlotLastItemOffset), 400u);
  EXPECT_EQ(Slot(interlock, kSlotLastItemKind), 2u);
  EXPECT_EQ(row.updateItemCount, 0u) << "slot 8 does not exist";
  const std::vector<uint8_t> after = ReadFileBytes(path);
  // Slot 8 would take bytes 136 to 139 and so run past byte 138, where the short section 3 ends.
  // Comparing from there on catches a write to a slot the table does not have.
  EXPECT_EQ(std::vector<uint8_t>(after.begin() + 138, after.begin() + 320),
            std::vector<uint8_t>(bytes.begin() + 138, bytes.begin() + 320))
      << "sections 4 and 5 after the short section 3 are untouched";
  TsHeaderImage reread;
  EXPECT_EQ(ParseHeader(std::span(after).first(kHeaderReadSize), after.size(), &reread), ZVTS_OK);
}

// ---- Identifiers ------------------------------------------------------------------

TEST_F(InterlockRegistryTest, IdentifiersComeFromTheFilesInterlock) {
  ScopedTransCache cache;
  auto handle = OpenHandle(a_);
  ASSERT_TRUE(handle);
  uint64_t id = 0;
  // Without an interlock, schema ids and checksums have no counter to draw on and fail. Table ids
  // fall back to a number with the recorded process id in the upper 32 bits and a running count
  // below it.
  EXPECT_EQ(zvGenerateSchemaId(handle.get(), &id), ZVTS_NO_HANDLE);
  EXPECT_EQ(zvGenerateTsChecksum(handle.get(), &id), ZVTS_NO_HANDLE);
  RecordProcessId(0x4321);
  ASSERT_EQ(zvGenerateTableId(handle.get(), &id), ZVTS_OK);
  EXPECT_EQ(id >> 32, 0x4321u) << "the recorded process id in the high word";
  uint64_t next = 0;
  ASSERT_EQ(zvGenerateTableId(handle.get(), &next), ZVTS_OK);
  EXPECT_EQ(next, id + 1);

  // Once the interlock is attached, table ids come from the file's own counter and start at 1,
  // with no process id in the high word. Table and schema ids count separately, so the first
  // schema id is 1 after two table ids.
  handle->interlock = static_cast<uint64_t>(zvAddInterlockFile(a_.c_str(), handle.get()));
  ASSERT_EQ(zvGenerateTableId(handle.get(), &id), ZVTS_OK);
  EXPECT_EQ(id, 1u);
  ASSERT_EQ(zvGenerateTableId(handle.get(), &id), ZVTS_OK);
  EXPECT_EQ(id, 2u);
  ASSERT_EQ(zvGenerateSchemaId(handle.get(), &id), ZVTS_OK);
  EXPECT_EQ(id, 1u) << "above the schemas of block A (none here)";
  EXPECT_EQ(zvGenerateTableId(nullptr, &id), ZVTS_INVALID_ARGUMENT);
  EXPECT_EQ(zvGenerateTableId(handle.get(), nullptr), ZVTS_INVALID_ARGUMENT);
  EXPECT_EQ(zvGenerateSchemaId(nullptr, &id), ZVTS_INVALID_ARGUMENT);
  EXPECT_EQ(zvGenerateTsChecksum(handle.get(), nullptr), ZVTS_INVALID_ARGUMENT);
}

TEST(ProcessCounters, DebugCountersAndTheStartEvent) {
  EXPECT_EQ(zvIsLogStartProcessEvent(), 0u) << "no transaction cache";
  ScopedTransCache cache;
  // The start event is due only while counter 1 is still zero. Earlier tests in the same process
  // may have raised it, so the expected answer is computed from the counter.
  EXPECT_EQ(zvIsLogStartProcessEvent(), zvTsDebugGet(1) == 0 ? 1u : 0u);
  const uint32_t before = zvTsDebugGet(1);
  EXPECT_EQ(zvTsDebugIncrement(1), before + 1);
  EXPECT_EQ(zvIsLogStartProcessEvent(), 0u);
  const uint32_t updates = zvTsDebugIncrement(2);
  EXPECT_EQ(updates, zvTsDebugGet(2));
  // Indexes 1 and 2 are the counters in use here; reading 3 or incrementing 0 answers 0.
  EXPECT_EQ(zvTsDebugGet(3), 0u);
  EXPECT_EQ(zvTsDebugIncrement(0), 0u);
  cache->config.logShareMode = 1;
  EXPECT_EQ(zvIsLogStartProcessEvent(), 0u);
  // The range starts below zero and runs past the highest update kind, 12, so that the gaps at 4
  // and 8 to 10 and the values outside the list are checked as well.
  for (int32_t kind = -1; kind <= 30; ++kind) {
    const bool update = kind == 1 || kind == 2 || kind == 3 || kind == 5 || kind == 6 || kind == 7 || kind == 11 ||
                        kind == 12;
    EXPECT_EQ(zvIsUpdateItem(kind), update ? 1u : 0u) << kind;
  }
}

}  // namespace
}  // namespace zv::trans
