// Ownership of the native records: engine-built records are copied,
// changed and freed; every allocation of a construction or a setter is
// failed in turn, and the failed call must leave nothing allocated (the
// sanitizer build's leak check) and the record it changes as it was. The
// stand-ins count memo buffers and file handles.
#include <gtest/gtest.h>

#include <functional>
#include <new>

#include "Zentrova/Zvfh/ZvIsam/Header.h"
#include "Zentrova/Zvfh/ZvIsam/IsamFile.h"
#include "Zentrova/Zvfh/ZvIsam/ZvMemory.h"
#include "native_memory.h"
#include "support/key_block.h"
#include "support/record_builder.h"
#include "zvisam/zvisam.h"

namespace Zentrova::Zvfh::ZvIsam {
namespace {

using zv::platform::ScopedFault;

// An engine-built header with five columns, two keys, encryption settings and three user fields.
// The object must not be copied: keys points into its own key0 and key1, and the destructor frees
// record.
struct EngineHeader {
  rb_column columns[5] = {{0, 8, 0, 8, "id", 0},
                          {17, 256, 8, 4, "memo", 0},
                          {2, 4, 12, 4, "n", 0},
                          {21, 64, 16, 4, "AID_", 0},
                          {6, 10, 20, 10, "w", 0}};
  uint8_t key0[2] = {0, 2};
  uint8_t key1[3] = {4, 2, 0};
  const uint8_t* keys[2] = {key0, key1};
  uint8_t parts[2] = {2, 3};
  DATHDR* record;

  EngineHeader() {
    const uint8_t key[] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t iv[] = {8, 7, 6, 5, 4, 3, 2, 1};
    const uint8_t user[] = {'u', 0, 's', 0};
    const char* names[] = {"ClassID", "Owner", "Mapping"};
    const char* data[] = {"C1", "me", "m"};
    record = rb_header(0x5A, 1005, rb_schema(columns, 5, keys, parts, 2, "DS"),
                       rb_encrypt(2, 0x41, key, 8, iv, 8, user, 4), rb_fields(names, data, 3));
    // Column 3 is the one named "AID_"; the setter test later checks that a failed rename leaves
    // this index alone.
    record->tableInfo->rowSchema->identifierColumn = 3;
  }
  // The pointer is null here when a test has already freed the record and cleared it, as
  // EngineRecordsCopiedChangedAndFreed does.
  ~EngineHeader() { rb_free_header(record); }
};

// Runs call with its nth record allocation failing, for n = 1, 2, ... until
// a run needs fewer allocations than n; returns the number of failed runs.
// Each failed run must raise std::bad_alloc; after it, check() must hold.
int FailEachAllocation(const std::function<void()>& call, const std::function<void()>& check = [] {}) {
  // With a call that makes three allocations, rounds 1 to 3 fail, round 4 sees three calls and
  // returns 3. That last round succeeds, so a setter passed in has taken effect once this function
  // returns, and later checks in a test must allow for it.
  int failed = 0;
  for (uint64_t n = 1;; ++n) {
    ScopedFault fault(detail::RecordAllocationFaults());
    fault.schedule().FailNth(n);
    try {
      call();
    } catch (const std::bad_alloc&) {
      ++failed;
      // Disarmed before check(), so that the checks themselves cannot run into the injected
      // failure.
      fault.schedule().Disarm();
      check();
      continue;
    }
    // Fewer than n calls means the nth allocation was never reached and the run was a genuine
    // success. Otherwise the failure was injected but swallowed by the call, which is reported as
    // an error.
    if (fault.schedule().Calls() < n) return failed;
    ADD_FAILURE() << "allocation " << n << " failed without an error";
    return failed;
  }
}

TEST(Ownership, EngineRecordsCopiedChangedAndFreed) {
  EngineHeader engine;
  {
    Header header;
    header.SetDetails(engine.record, 2);
    // The source is freed before the copy is edited, so a pointer still shared with it would show
    // up as a use after free or a double free.
    rb_free_header(engine.record);
    engine.record = nullptr;
    auto& schema = dynamic_cast<RowSchema&>(header.ISchema());
    schema.SetColumnName(1, "renamed");
    schema.SetKeyColumnCount(1, 2);
    schema.SetKeyColumnIndex(1, 1, 3);
    schema.SetDataSetName("NEW");
    Encrypt& encrypt = dynamic_cast<Encrypt&>(header.IEncryptInfo());
    encrypt.SetKey(std::vector<uint8_t>(24, 1));
    auto& fields = dynamic_cast<UserDefinedFieldSet&>(header.IUserDefinedFieldCollection());
    fields.Add(std::make_unique<UserDefinedField>("Owner", "you"));
    EXPECT_TRUE(fields.Remove("ClassID"));
    // Three fields came from the engine. Adding a second "Owner" makes four, since a duplicate
    // name does not replace the first, and removing "ClassID" leaves three.
    EXPECT_EQ(fields.Count(), 3);
    // The engine may free or reallocate a buffer a record points to.
    DATROWSCHEMA* record = schema.NativePointer();
    // This works only because the record's buffers come from the malloc family; memory from new[]
    // could not be passed to realloc or to the engine's free.
    record->dataSetName = static_cast<char*>(std::realloc(record->dataSetName, 100));
    // The source is the header's own current record, so the new copy has to be finished before the
    // old one is released.
    header.SetDetails(header.TableInfoPtr(), 4);
  }
}

// When a constructor throws, the object's own destructor does not run, so whatever was allocated
// up to that point has to be released by the constructor or by members already built.
TEST(Ownership, FailedConstructionsLeakNothing) {
  EngineHeader engine;
  const std::vector<uint8_t> block = zv_tests::SerializeKeyBlock(
      {zv_tests::KeyModel{1, {{0x01, 0, 4}, {0x02, 4, 8}}}, zv_tests::KeyModel{2, {{0xE0, 12, 2}}}});
  struct Case {
    const char* what;
    std::function<void()> construct;
  } cases[] = {
      {"header copy", [&] { DatHeader h(engine.record); }},
      {"schema copy", [&] { RowSchema s(engine.record->tableInfo->rowSchema); }},
      {"empty schema", [] { RowSchema s(20, 8); }},
      {"encryption copy", [&] { Encrypt e(engine.record->tableInfo->encrypt); }},
      {"field set copy", [&] { UserDefinedFieldSet f(engine.record->tableInfo->userFields); }},
      {"field", [] { UserDefinedField f("Owner", "data"); }},
      {"key set from a block", [&] { KeyDefSet k{std::span<const uint8_t>(block)}; }},
      {"key set from a schema", [&] { KeyDefSet k(engine.record->tableInfo->rowSchema, 2); }},
      {"empty key set", [] { KeyDefSet k(uint16_t{5}); }},
      {"index set", [&] { IndexSet i(block.data()); }},
      {"file information", [] { IsamFileInfo i("data", "t.dat"); }},
  };
  // A count of 0 would mean that the construction never went through the fault-injected allocator
  // and the row tested nothing.
  for (const Case& c : cases) EXPECT_GT(FailEachAllocation(c.construct), 0) << c.what;
}

TEST(Ownership, FailedSettersLeaveTheRecord) {
  EngineHeader engine;
  Header header;
  header.SetDetails(engine.record, 2);
  // An unchanged address shows that the old record was not swapped out, and flags of 2 instead of
  // 8 show that the key set was not replaced ahead of the header.
  const DATHDR* before = header.TableInfoPtr();
  EXPECT_GT(FailEachAllocation([&] { header.SetDetails(engine.record, 8); },
                               [&] {
                                 EXPECT_EQ(header.TableInfoPtr(), before);
                                 EXPECT_EQ(header.KeyDefSetPtr()->Set()->keys[0]->flags, 2);
                               }),
            0);

  Encrypt encrypt(engine.record->tableInfo->encrypt);
  Security::Cryptography::DataEncryptor aes(AlgorithmID::AES, "a");
  aes.SetKey(std::vector<uint8_t>(16, 9));
  aes.SetIV(std::vector<uint8_t>(16, 8));
  // The old settings are DES with an 8-byte key and vector, the new ones AES with 16 bytes each,
  // so a half-finished change would show in one of the three checks.
  EXPECT_GT(FailEachAllocation([&] { encrypt.SetEncryptor(aes); },
                               [&] {
                                 EXPECT_EQ(encrypt.Method(), AlgorithmID::DES);
                                 EXPECT_EQ(encrypt.Key().size(), 8u);
                                 EXPECT_EQ(encrypt.InitialVector()->size(), 8u);
                               }),
            0);

  RowSchema schema(engine.record->tableInfo->rowSchema);
  // Key 1 grows from three parts to five and needs a new column array; until that exists, the old
  // one starting with column 4 must stay.
  EXPECT_GT(FailEachAllocation([&] { schema.SetKeyColumnCount(1, 5); },
                               [&] { EXPECT_EQ(schema.GetKeyColumnIndex(1, 0), 4); }),
            0);
  // Naming column 0 "AID_" would also move the identifier column from 3 to 0. The two changes
  // belong together, so a failed name allocation must leave both undone.
  EXPECT_GT(FailEachAllocation([&] { schema.SetColumnName(0, "AID_"); },
                               [&] {
                                 EXPECT_EQ(schema.GetColumnName(0), "id");
                                 EXPECT_EQ(schema.IdentifierColumn(), 3);
                               }),
            0);

  IsamFileInfo info("data", "t1.dat");
  EXPECT_GT(FailEachAllocation([&] { info.SetFileName("t2.dat"); },
                               [&] { EXPECT_STREQ(info.FilePathPtr(), "data/t1.dat"); }),
            0);
}

TEST(Ownership, EveryMemoBufferAndHandleIsFreed) {
  // Counts are compared with these starting values instead of zero, so buffers or handles held
  // elsewhere in the process do not matter.
  const int64_t memos = zvisam_LiveMemoCount();
  const int64_t handles = zvfh_LiveHandleCount();
  {
    EngineHeader engine;
    RowSchema schema(engine.record->tableInfo->rowSchema);
    ZvMemorySet set(schema);
    ZvMemorySet clone(CloneOf{}, set);
    ZvMemorySet again(CloneOf{}, clone);
    again.Dispose();
    clone.GetMemory(1).GetBuffer(10000);
    IsamFileInfo info("d", "f");
    IsamFileHandle a(info), b(info);
    b.Dispose();
    // Each set on this schema holds two memo buffers. With again disposed, set and clone account
    // for the four, and enlarging a buffer in clone adds none. Of the two handles, b is already
    // closed.
    EXPECT_EQ(zvisam_LiveMemoCount(), memos + 4);
    EXPECT_EQ(zvfh_LiveHandleCount(), handles + 1);
    // An engine failing a clone part way: the clones made are given back.
    zvisam_FailAllocation(2);
    // The second allocation fails, so one buffer has already been cloned when the error is raised;
    // the unchanged count below shows it was returned.
    EXPECT_THROW(ZvMemorySet(CloneOf{}, set), std::bad_alloc);
    // Zero switches the injection off again, before it can affect other engine calls.
    zvisam_FailAllocation(0);
    EXPECT_EQ(zvisam_LiveMemoCount(), memos + 4);
  }
  // The inner scope has ended, so the destructors have run. The objects disposed by hand were
  // destroyed a second time, which must not release anything twice or push the counts below their
  // start.
  EXPECT_EQ(zvisam_LiveMemoCount(), memos);
  EXPECT_EQ(zvfh_LiveHandleCount(), handles);
}

}  // namespace
}  // namespace Zentrova::Zvfh::ZvIsam
