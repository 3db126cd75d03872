// zvts on files as they come: cut anywhere in and around two snapshots,
// holding items of a kind without a field layout in every entirety mode,
// with a page whose item count is wrong; the stress test in a used
// directory and the demo past the path limit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zvtrans.h"
#include "zvts_tool_fixture.h"

namespace {

using namespace zvts::testing;

uint32_t U32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

// One record of the item area as the bytes lay it out, found here without
// the library: the header's lengths give the data start (header length at
// 0, reserved length at 48), its snapshot count (offset 108) how many
// snapshot records come first (64 bytes and their payload), then item
// records (a 6-byte head, the payload, a 6-byte trailer for types 1 and 3).
struct Record {
  uint64_t offset, length;
  bool snapshot;
};

std::vector<Record> RecordsOf(const std::string& bytes) {
  std::vector<Record> records;
  uint64_t at = uint64_t{U32(bytes, 0)} + 4 + U32(bytes, 48);
  for (uint32_t i = 0, snapshots = U32(bytes, 108); i < snapshots; ++i) {
    const uint64_t length = 64 + uint64_t{U32(bytes, at)};
    records.push_back({at, length, true});
    at += length;
  }
  while (at + 6 <= bytes.size()) {
    const uint8_t type = static_cast<uint8_t>(bytes[at + 4]);
    const uint64_t length = 6 + uint64_t{U32(bytes, at)} + ((type & 1) != 0 ? 6 : 0);
    records.push_back({at, length, false});
    at += length;
  }
  return records;
}

// A file of 8 rows whose first 2 and next 3 are folded into two snapshots
// (the second compressed), then 3 loose rows.
std::string TwoSnapshots(const ScratchDir& dir) {
  const std::string file = dir.path() + "/two.log";
  AppendRows(file, 8);
  EXPECT_EQ(Zvts("snapshot '" + file + "' --count 2 --name first --no-compress").status, 0);
  EXPECT_EQ(Zvts("snapshot '" + file + "' --count 3 --name second").status, 0);
  return file;
}

// Cut at every byte from the data start to the end: verify names the record
// the cut falls in (snapshot or item) at its own offset, or the snapshot
// the header counts that is not there; salvage keeps everything before it,
// drops the rest from that offset, and writes a file that verifies.
TEST(ZvtsFiles, EveryCutOfAFileWithTwoSnapshotsIsNamedAtItsRecord) {
  ScratchDir dir;
  const std::string whole = ReadBytes(TwoSnapshots(dir));
  const std::vector<Record> records = RecordsOf(whole);
  ASSERT_EQ(records.size(), 2u + 3u);
  ASSERT_TRUE(records[0].snapshot && records[1].snapshot && !records[2].snapshot);
  ASSERT_EQ(records.back().offset + records.back().length, whole.size());
  const std::string cut = dir.path() + "/cut.log";
  const std::string out = dir.path() + "/out.log";
  int wrong = 0;
  for (uint64_t length = records.front().offset; length < whole.size() && wrong < 5; ++length) {
    WriteBytes(cut, whole.substr(0, length));
    // The record the cut is in, or (at a boundary) the snapshot that is
    // missing; none when the cut falls between two loose items.
    const Record* damaged = nullptr;
    size_t before = 0;  // whole records before it
    for (const Record& r : records) {
      if (length < r.offset + r.length && (length > r.offset || r.snapshot)) {
        damaged = &r;
        break;
      }
      ++before;
    }
    const ToolRun verified = Zvts("verify --json '" + cut + "'");
    unlink(out.c_str());
    const ToolRun salvaged = Zvts("salvage '" + cut + "' '" + out + "'");
    const ToolRun again = Zvts("verify '" + out + "'");
    std::string expected;
    std::string expectedSalvage;
    if (damaged == nullptr) {
      expected = "\"whole\": true";
      expectedSalvage = "nothing dropped";
    } else {
      const size_t snapshotsBefore = std::min<size_t>(before, 2);
      expected = std::string("\"snapshots\": ") + std::to_string(damaged->snapshot ? before : 2) +
                 ", \"snapshotItems\": " +
                 std::to_string(snapshotsBefore == 0   ? 0
                                : snapshotsBefore == 1 ? 2
                                                       : 5) +
                 ", \"records\": " + std::to_string(damaged->snapshot ? 0 : before - 2) + ", \"damaged\": \"" +
                 (damaged->snapshot ? "snapshots" : "records") + "\", \"offset\": " + std::to_string(damaged->offset);
      expectedSalvage = "(" + std::to_string(snapshotsBefore) + " snapshots) into " + out + "; dropped " +
                        std::to_string(length - damaged->offset) + " bytes from offset " +
                        std::to_string(damaged->offset) + ": result 218 (truncated record)";
    }
    const bool right = verified.status == (damaged == nullptr ? 0 : 1) && Has(verified.output, expected) &&
                       salvaged.status == 0 && Has(salvaged.output, expectedSalvage) && again.status == 0;
    if (!right) {
      ++wrong;
      ADD_FAILURE() << "cut at " << length << ": expected " << expected << " and " << expectedSalvage << "\n"
                    << verified.output << salvaged.output << again.output;
    }
  }
}

// Records of kind 13 (no field layout) appended unchanged in each entirety
// mode: every command takes them as items of kind "other", whole, and
// salvage copies them byte for byte (raising the id counter to the last id
// number, 2^62 + 9, at once).
TEST(ZvtsFiles, AKindWithoutALayoutIsAnOtherItemInEveryMode) {
  for (const uint16_t mode : {0, 1, 2, 3}) {
    SCOPED_TRACE("entirety mode " + std::to_string(mode));
    ScratchDir dir;
    const std::string file = dir.path() + "/other.log";
    const TsGlobalCfg options = ModeOptions(mode);
    SchemaList none{};
    uint32_t error = 0;
    TsHandle* handle = zvTsOpen(file.c_str(), &none, &options, &error);
    ASSERT_NE(handle, nullptr) << error;
    // Type = mode (a built item's requested type 2 in this mode); id 7.
    const bool id = mode >= 2, trailer = (mode & 1) != 0;
    std::string record(6, '\0');
    std::string payload = {static_cast<char>(id ? 3 : 2), 0};
    if (id) payload += std::string("\x07\0\0\0\0\0\0\0", 8);
    payload += "extra";
    record[0] = static_cast<char>(payload.size());
    record[4] = static_cast<char>(mode);
    record[5] = 13;
    record += payload;
    if (trailer) record += record.substr(0, 6);
    for (int i = 0; i < 3; ++i) {
      std::string bytes = record;
      if (id) bytes[8] = static_cast<char>(7 + i);  // rising id numbers,
      if (id && i == 2) bytes[15] = 0x40;           // the last near 2^62
      Item item{};
      item.buffer = reinterpret_cast<uint8_t*>(bytes.data());
      item.bufferSize = item.length = static_cast<uint32_t>(bytes.size());
      ASSERT_EQ(zvTsWriteEx2(handle, &item), 0u);
    }
    ASSERT_EQ(zvTsClose(&handle, &error), 0u);

    const ToolRun dump = Zvts("dump '" + file + "'");
    EXPECT_EQ(dump.status, 0) << dump.output;
    EXPECT_EQ(Lines(dump.output), 3u) << dump.output;
    EXPECT_TRUE(Has(dump.output, "offset=11520 kind=13 name=other")) << dump.output;
    const ToolRun info = Zvts("info '" + file + "'");
    EXPECT_TRUE(Has(info.output, "3 other")) << info.output;
    EXPECT_TRUE(Has(info.output, "whole                  yes")) << info.output;
    const ToolRun verified = Zvts("verify '" + file + "'");
    EXPECT_EQ(verified.status, 0) << verified.output;
    EXPECT_TRUE(Has(verified.output, "whole: header, 0 schemas, 3 records")) << verified.output;
    const std::string out = dir.path() + "/out.log";
    const ToolRun salvaged = Zvts("salvage '" + file + "' '" + out + "'");
    EXPECT_EQ(salvaged.status, 0) << salvaged.output;
    EXPECT_TRUE(Has(salvaged.output, "salvaged 3 items (0 snapshots)")) << salvaged.output;
    EXPECT_TRUE(Has(salvaged.output, "nothing dropped")) << salvaged.output;
    const std::string original = ReadBytes(file), copy = ReadBytes(out);
    ASSERT_EQ(copy.size(), original.size());
    EXPECT_EQ(copy.substr(11520), original.substr(11520)) << "the records byte for byte";
  }
}

// A page header whose item count is one too many: the cursor reads the page
// whole, so only the count gives it away.
TEST(ZvtsFiles, VerifyChecksTheItemCountOfEveryPage) {
  ScratchDir dir;
  const std::string file = TwoSnapshots(dir);
  const std::vector<Record> records = RecordsOf(ReadBytes(file));
  // The first snapshot's pages are uncompressed: its second page follows the
  // first (a 16-byte head and the one record it holds).
  const uint64_t firstPage = records[0].offset + 64;
  const uint32_t firstStored = U32(ReadBytes(file), firstPage);
  const uint64_t secondPage = firstPage + 16 + firstStored;
  ASSERT_EQ(U32(ReadBytes(file), secondPage + 12), 1u);
  Corrupt(file, static_cast<long>(secondPage + 12), std::string("\x02", 1));
  const ToolRun verified = Zvts("verify '" + file + "'");
  EXPECT_EQ(verified.status, 1) << verified.output;
  EXPECT_TRUE(Has(verified.output, "damaged snapshots at offset " + std::to_string(records[0].offset) +
                                       " (its page at " + std::to_string(secondPage) +
                                       "): result 171 (malformed header or record)"))
      << verified.output;
}

// A second stress test in the same directory would judge the first one's
// files by its own acknowledgements: it is refused, and the files stay.
TEST(ZvtsFiles, StressRefusesAUsedDirectory) {
  ScratchDir dir;
  const std::string stressDir = dir.path() + "/stress";
  const ToolRun first = Zvts("stress '" + stressDir + "' --rounds 1 --processes 1 --seed 5");
  ASSERT_EQ(first.status, 0) << first.output;
  EXPECT_TRUE(Has(first.output, "--rounds 1 --seed 5 --processes 1 in a new directory repeats the run"))
      << first.output;
  const std::string before = ReadBytes(stressDir + "/stress-mode1.log");
  const ToolRun second = Zvts("stress '" + stressDir + "' --rounds 1 --processes 1");
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.output, "zvts: cannot run the stress test in " + stressDir +
                               ": the directory is not empty (give a new or empty one)\n");
  EXPECT_EQ(ReadBytes(stressDir + "/stress-mode1.log"), before);
}

// A demo directory whose configuration path would not fit the cache's
// settings is named with the limit, and nothing is created.
TEST(ZvtsFiles, TheDemoNamesThePathLimit) {
  ScratchDir dir;
  std::string deep = dir.path();
  while (deep.size() < 300) deep += "/" + std::string(60, 'd');
  ASSERT_EQ(std::system(("mkdir -p '" + deep + "'").c_str()), 0);
  const std::string demoDir = deep + "/demo";
  const ToolRun run = Zvts("demo '" + demoDir + "'");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(Has(run.output, "zvts: cannot run the demo in " + demoDir + ": " + demoDir + "/ZvTrans.cfg is "))
      << run.output;
  EXPECT_TRUE(Has(run.output, "over the 260-byte path limit of the transaction cache")) << run.output;
  EXPECT_EQ(Lines(run.output), 1u) << run.output;
  struct stat info;
  EXPECT_NE(stat(demoDir.c_str(), &info), 0) << "nothing created";
}

}  // namespace
