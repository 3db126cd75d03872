// Runs the zvts tool and checks its exit status and output.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <signal.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zvtrans.h"
#include "zvts_tool_fixture.h"

namespace {

using namespace zvts::testing;

// Runs the zvts binary as a child process and compares its exit status, text and JSON with files
// whose layout is known to the byte. The expected numbers rest on that layout: a new file is an
// 11520-byte header, the rows of AppendRows take 26 bytes each, and snapshots lie between the
// header and the loose items. Several tests damage, cut or bar a file and expect the start of the
// first bad record in the answer. Exit status 0 means success, 1 a failed or damaged result, 2 bad
// usage, and 3 a file that verify cannot open.
TEST(ZvtsTool, HelpAndUsageErrors) {
  // With stderr dropped, the help must arrive on standard output to be seen here.
  const ToolRun help = Zvts("--help 2>/dev/null");
  EXPECT_EQ(help.status, 0);
  for (const char* part : {"create", "FILE", "--page-size B", "4096 to 4294967295", "Exit status:", "2  bad usage",
                           "row-insert"}) {
    EXPECT_TRUE(Has(help.output, part)) << part << "\n" << help.output;
  }
  const ToolRun dumpHelp = Zvts("dump --help 2>/dev/null");
  EXPECT_EQ(dumpHelp.status, 0);
  EXPECT_TRUE(Has(dumpHelp.output, "Usage: zvts dump")) << dumpHelp.output;
  const ToolRun version = Zvts("--version 2>/dev/null");
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(Has(version.output, "zvts (zv) ")) << version.output;
  // No command, an unknown command, commands without their file, and a row count of 0 are all
  // refused before any work, with exit status 2.
  for (const char* bad : {"", "frobnicate", "create", "info", "demo /tmp/x --rows 0"}) {
    const ToolRun run = Zvts(bad);
    EXPECT_EQ(run.status, 2) << bad;
    EXPECT_TRUE(Has(run.output, "zvts: bad usage: ")) << bad << ": " << run.output;
    // The first newline must also be the last byte, so the whole message is one line.
    EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << "one line: " << run.output;
  }
}

// A fresh file is the header alone. headerLength does not count its own 4 bytes, so 11516 + 4 =
// 11520 is both the file size and dataStart.
TEST(ZvtsTool, CreateThenInfoInTextAndJson) {
  ScratchDir dir;
  const std::string file = dir.path() + "/orders.log";
  const ToolRun created = Zvts("create '" + file + "'");
  ASSERT_EQ(created.status, 0) << created.output;
  struct stat info;
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 11520);

  // create refuses a file that exists, and the info calls below still find it as the first call
  // left it.
  const ToolRun again = Zvts("create '" + file + "'");
  EXPECT_EQ(again.status, 1);
  EXPECT_TRUE(Has(again.output, "result 100")) << again.output;
  const ToolRun nowhere = Zvts("create '" + dir.path() + "/missing/x.log'");
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_TRUE(Has(nowhere.output, "result 3 (path not found)")) << nowhere.output;

  const ToolRun text = Zvts("info '" + file + "'");
  ASSERT_EQ(text.status, 0) << text.output;
  for (const char* part : {"headerLength           11516", "entiretyMode           3", "looseItemCount         0",
                           "slotCapacity           20", "dataStart              11520"}) {
    EXPECT_TRUE(Has(text.output, part)) << part << "\n" << text.output;
  }
  const ToolRun json = Zvts("info --json '" + file + "'");
  ASSERT_EQ(json.status, 0) << json.output;
  EXPECT_EQ(json.output.front(), '{');
  // fileName is the last part of the path, without the directory.
  for (const char* part : {"\"headerLength\": 11516", "\"fileName\": \"orders.log\"", "\"looseItemCount\": 0",
                           "\"records\": 0", "\"schemas\": []"}) {
    EXPECT_TRUE(Has(json.output, part)) << part << "\n" << json.output;
  }
  const ToolRun missing = Zvts("info '" + dir.path() + "/none.log'");
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(Has(missing.output, "result 2 (file not found)")) << missing.output;
}

// Rows are counted per process: 3 processes times 1 start, 1 open, 3 rows and 1 close make 18
// items, and the 9 rows divide into 3 inserts, 3 updates and 3 deletes. The log takes its name
// from the directory, hence db/db.log.
TEST(ZvtsTool, DemoLogsFromSeveralProcessesAndReadsBackWhole) {
  ScratchDir dir;
  const ToolRun demo = Zvts("demo '" + dir.path() + "/db' --processes 3 --rows 3");
  ASSERT_EQ(demo.status, 0) << demo.output;
  // Each process: process start, table open, 3 rows, table close.
  EXPECT_TRUE(Has(demo.output, "18 items: 3 row insert, 3 row update, 3 row delete, 3 table open, 3 table close, 3 process start"))
      << demo.output;
  // One run of ids covers all three processes; ids counted by each process for itself would repeat
  // 1..6.
  EXPECT_TRUE(Has(demo.output, "id numbers 1..18 rising in file order; looseItemCount 18")) << demo.output;
  size_t opened = 0;
  // Searching on from at + 1 counts each occurrence once; one is expected per process.
  for (size_t at = demo.output.find("opened table"); at != std::string::npos; at = demo.output.find("opened table", at + 1)) {
    ++opened;
  }
  EXPECT_EQ(opened, 3u) << demo.output;
  const ToolRun json = Zvts("info --json '" + dir.path() + "/db/db.log'");
  ASSERT_EQ(json.status, 0) << json.output;
  EXPECT_TRUE(Has(json.output, "\"looseItemCount\": 18")) << json.output;
  EXPECT_TRUE(Has(json.output, "\"rising\": true")) << json.output;
}

// Whether the bytes are valid UTF-8 (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF), checked here independently of the tool.
bool ValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: C3 gives 2, ED gives 3, F0 gives 4. A lone continuation byte
    // such as 80, and F8 and above, give 0 and fail.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A sequence that runs past the end fails here, before s[i + k] is read.
    if (n == 0 || i + n > s.size()) return false;
    // Keeps the value bits of the lead byte. For n = 2 the mask is 1F, so C3 A9 starts with 3 and
    // ends as 3 << 6 | 0x29 = E9.
    uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    // least[n] is the smallest code point that needs n bytes. C0 80 decodes to 0, below 0x80, so
    // it is overlong; ED A0 80 decodes to D800, a surrogate.
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

// Returns -1 when stat fails, so a missing file differs from an empty one.
off_t FileSize(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

// The five rows start at 11520, 11546, 11572, 11598 and 11624. The test reads them whole first,
// then with a damaged third record, then with a cut fifth one.
TEST(ZvtsTool, DumpAndVerifyThroughThePublicReaders) {
  ScratchDir dir;
  const std::string file = dir.path() + "/rows.log";
  AppendRows(file, 5);
  const ToolRun dump = Zvts("dump '" + file + "'");
  ASSERT_EQ(dump.status, 0) << dump.output;
  EXPECT_EQ(Lines(dump.output), 5u) << dump.output;
  EXPECT_TRUE(Has(dump.output, "offset=11520 kind=1 name=row-insert")) << dump.output;
  const ToolRun json = Zvts("dump --json '" + file + "'");
  ASSERT_EQ(json.status, 0);
  EXPECT_EQ(Lines(json.output), 5u);
  EXPECT_TRUE(ValidUtf8(json.output));
  EXPECT_TRUE(Has(json.output, "\"offset\": 11546, \"kind\": 1")) << json.output;
  // The start is inclusive: the item at 11546 is printed, and only the first of the five is left
  // out.
  EXPECT_EQ(Lines(Zvts("dump --from 11546 '" + file + "'").output), 4u);
  // A kind that no item has gives an empty dump, while an unknown kind name on the next line is
  // bad usage.
  EXPECT_EQ(Lines(Zvts("dump --kind 4 '" + file + "'").output), 0u);
  EXPECT_EQ(Zvts("dump --kind nothing '" + file + "'").status, 2) << "bad usage";

  const ToolRun whole = Zvts("verify '" + file + "'");
  EXPECT_EQ(whole.status, 0) << whole.output;
  EXPECT_TRUE(Has(whole.output, "whole: header, 0 schemas, 5 records")) << whole.output;

  // A trailer that no longer repeats its head: the third record is damaged.
  Corrupt(file, 11520 + 2 * 26 + 25, "\x7f");
  // The changed byte is at 11597, the last of the third record. The report names the start of that
  // record, 11520 + 2 * 26 = 11572, and not the byte.
  const ToolRun bad = Zvts("verify --json '" + file + "'");
  EXPECT_EQ(bad.status, 1) << bad.output;
  EXPECT_TRUE(Has(bad.output, "\"offset\": 11572, \"result\": 171")) << bad.output;
  // Cut inside the last record: the intact prefix, then 218.
  ASSERT_EQ(truncate(file.c_str(), 11520 + 5 * 26 - 1), 0);
  // Puts back the trailer byte changed above. Otherwise verify would stop at 11572 again and not
  // get to the cut record at 11520 + 4 * 26 = 11624.
  Corrupt(file, 11520 + 2 * 26 + 25, "\x01");
  const ToolRun cut = Zvts("verify '" + file + "'");
  EXPECT_EQ(cut.status, 1);
  EXPECT_TRUE(Has(cut.output, "damaged records at offset 11624: result 218")) << cut.output;
  EXPECT_EQ(Lines(Zvts("dump '" + file + "'").output), 5u) << "four items and the line that names the cut";
}

// Leaves 0 to 25 of the 26 bytes of the third record, writing the file anew from the saved bytes
// for each length.
TEST(ZvtsTool, VerifyAtEveryCutOfTheLastRecord) {
  ScratchDir dir;
  const std::string file = dir.path() + "/cut.log";
  AppendRows(file, 3);
  std::string whole;
  {
    FILE* in = std::fopen(file.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) whole.append(buffer, n);
    std::fclose(in);
  }
  // Start of the third record, 11572. The size check that follows guards the 26-byte record length
  // on which the loop depends.
  constexpr long kLast = 11520 + 2 * 26;
  ASSERT_EQ(whole.size(), static_cast<size_t>(kLast + 26));
  for (long length = kLast; length < kLast + 26; ++length) {
    FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(whole.data(), 1, static_cast<size_t>(length), out);
    std::fclose(out);
    const ToolRun run = Zvts("verify --json '" + file + "'");
    // At 11572 the file ends exactly between two records, which is a whole file of 2. From 11573
    // to 11597 the damage is reported at the start of the torn record, not at the end of the file.
    if (length == kLast) {
      EXPECT_EQ(run.status, 0) << run.output;
      EXPECT_TRUE(Has(run.output, "\"records\": 2")) << run.output;
    } else {
      EXPECT_EQ(run.status, 1) << length;
      EXPECT_TRUE(Has(run.output, "\"records\": 2, \"damaged\": \"records\", \"offset\": " +
                                      std::to_string(kLast) + ", \"result\": 218"))
          << length << ": " << run.output;
    }
  }
}

// A header whose section 2 is two bytes shorter than usual (16, which a
// reader accepts) moves everything after it: section 3 starts at 74 and the
// schema directory at 214, not at 76 and 216. The header is built here byte
// by byte; its block B names a next block beyond the end of the file.
std::string ShortSettingsHeader() {
  std::string bytes;
  // Appends the low width bytes of value, lowest first: put(0x00410001, 4) writes 01 00 41 00. The
  // order of the calls is the layout of the file, and width may be at most 8.
  auto put = [&](uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
  };
  constexpr uint64_t kAreas = 318;  // 214 + 8 + two 48-byte descriptors
  // 318 + 16 + 32 + 16 = 382, which is the size of the file and its dataStart.
  constexpr uint64_t kEnd = kAreas + 16 + 32 + 16;  // block B: one slot, 32 name bytes, 16 definition bytes
  put(kEnd - 4, 4);       // headerLength
  put(0x00410001, 4);     // magic
  // The name fills a field of 32 bytes: 9 characters and 23 zeros.
  bytes.append("short.log");
  bytes.append(32 - 9, '\0');
  put(0, 8);              // created
  put(0, 4);              // reserveLength
  put(0, 4);
  // A section length counts the bytes after the length field, here 4 + 2 + 4 + 2 + 2 + 2 = 16, so
  // section 3 starts at 56 + 2 + 16 = 74. A field added to or taken from this section must change
  // the 16 and the offsets after it.
  put(16, 2);             // section 2 at 56: 16 bytes
  put(0, 4);
  put(0, 2);              // logShareMode
  put(0, 4);
  put(1, 2);              // fixedWordB
  put(1, 2);              // entiretyMode 1: trailers
  put(0, 2);
  put(110, 2);            // section 3 at 74
  bytes.append(110, '\0');
  put(24, 4);             // section 4 at 186
  put(1, 4);
  bytes.append(20, '\0');
  // 382 - 218 = 164 bytes: 4 here, two descriptors of 48, and the 64 bytes of the areas.
  put(kEnd - 218, 4);     // section 5 at 214: the bytes after this field
  put(0, 4);
  // Writes 48 bytes: a 2-byte length of 46 and the 46 bytes it counts. The second offset lies 16
  // bytes per slot after the table, so block B has its table at 318 and its names at 334.
  auto descriptor = [&](uint16_t kind, uint32_t slots, uint32_t names, uint32_t room, uint64_t table, uint64_t next) {
    put(46, 2);
    put(0, 2);
    put(kind, 2);
    put(0, 2);            // usedSlots
    put(slots, 4);
    put(names, 4);
    put(room, 4);
    put(0, 4);
    put(table, 8);
    put(table + 16 * slots, 8);
    put(next, 8);
  };
  descriptor(1, 0, 0, 0, kAreas, 270);             // block A at 222: no schemas, then block B
  // Block A has no slots, so both blocks can give 318 as their table without sharing any bytes.
  // The next offset, 2 to the power of 40, is far outside a file of 382 bytes.
  descriptor(2, 1, 32, 16, kAreas, uint64_t{1} << 40);  // block B at 270
  bytes.append(kEnd - kAreas, '\0');
  return bytes;
}

// info can still lay out the sections from their lengths. verify also has to follow the chain of
// schema blocks, which leaves the file after block B, and it reports that at the start of the
// directory, 214, rather than at the block.
TEST(ZvtsTool, OffsetsFollowTheLengthsTheHeaderSectionsCarry) {
  ScratchDir dir;
  const std::string file = dir.path() + "/short.log";
  const std::string header = ShortSettingsHeader();
  ASSERT_EQ(header.size(), 382u);
  FILE* out = std::fopen(file.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite(header.data(), 1, header.size(), out);
  std::fclose(out);

  const ToolRun info = Zvts("info --json '" + file + "'");
  EXPECT_TRUE(Has(info.output, "\"dataStart\": 382")) << info.output;
  EXPECT_TRUE(Has(info.output, "\"offset\": 74")) << "section 3 follows the 16 bytes of section 2\n" << info.output;
  const ToolRun verify = Zvts("verify --json '" + file + "'");
  EXPECT_EQ(verify.status, 1) << verify.output;
  EXPECT_TRUE(Has(verify.output, "\"damaged\": \"schemas\", \"offset\": 214, \"result\": 171")) << verify.output;
}

TEST(ZvtsTool, JsonIsValidUtf8WhateverBytesTheFileHolds) {
  ScratchDir dir;
  const std::string file = dir.path() + "/names.log";
  AppendRows(file, 1);
  // The name starts at 8, after the 4 bytes each of headerLength and magic. The literal is split
  // after 80 because c and a are hex digits and would be read as part of the escape.
  Corrupt(file, 8, "\xFF\xC0\x80\xED\xA0\x80" "caf\xC3\xA9\x01\"\\");  // fileName: bad bytes, then valid ones
  const ToolRun info = Zvts("info --json '" + file + "'");
  ASSERT_EQ(info.status, 0) << info.output;
  EXPECT_TRUE(ValidUtf8(info.output));
  // Each byte outside a valid sequence becomes its own u00XX escape, while the valid pair C3 A9
  // passes through unchanged. The control byte, the quote and the backslash get the usual JSON
  // escapes.
  EXPECT_TRUE(Has(info.output, "\"fileName\": \"\\u00ff\\u00c0\\u0080\\u00ed\\u00a0\\u0080caf\xC3\xA9\\u0001\\\"\\\\\"")) << info.output;
  const ToolRun text = Zvts("info '" + file + "'");
  EXPECT_TRUE(Has(text.output, "\\xff\\xc0")) << text.output;
  const ToolRun dump = Zvts("dump --json '" + file + "'");
  EXPECT_TRUE(ValidUtf8(dump.output));
}

// The follower runs in a child whose standard output is a file, and the test polls that file. Each
// AppendRows opens and closes its own handle in the test process, so the follower has to notice
// growth made by another process: 2 rows, then 5, then 6.
TEST(ZvtsTool, DumpFollowPrintsItemsAppendedByOtherProcessesUntilInterrupted) {
  ScratchDir dir;
  const std::string file = dir.path() + "/follow.log";
  AppendRows(file, 2);
  const std::string out = dir.path() + "/out.txt";
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    execl(ZVTS_TOOL_PATH, "zvts", "dump", "--follow", file.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit ends the child without running the test program's exit
    // handlers or flushing its copied buffers.
    _exit(127);
  }
  // Opens the file anew for each look. A missing file counts as 0 lines, since the child may not
  // have created it yet, and a half-written line does not count until its newline arrives.
  auto lines = [&] {
    FILE* f = std::fopen(out.c_str(), "r");
    std::string text;
    if (f != nullptr) {
      char buffer[4096];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
      std::fclose(f);
    }
    return Lines(text);
  };
  // Waits until the follower has printed n lines; the limit only keeps a
  // broken follower from hanging the test.
  auto waitFor = [&](size_t n) {
    // 3000 looks 20 ms apart give a limit of about 60 seconds.
    for (int i = 0; i < 3000 && lines() < n; ++i) usleep(20 * 1000);
    return lines();
  };
  EXPECT_EQ(waitFor(2), 2u);
  AppendRows(file, 3);
  EXPECT_EQ(waitFor(5), 5u);
  AppendRows(file, 1);
  EXPECT_EQ(waitFor(6), 6u);
  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The tool must catch SIGINT and exit with 0; a child killed by the signal would make WIFEXITED
  // false.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace

namespace {

using namespace zvts::testing;

// snapshot, dump --snapshots and truncate, each through the tool.
TEST(ZvtsTool, SnapshotDumpSnapshotsAndTruncate) {
  ScratchDir dir;
  const std::string file = dir.path() + "/rows.log";
  AppendRows(file, 6);
  // The snapshot takes the first 4 of the 6 rows and leaves 2 loose.
  const ToolRun built = Zvts("snapshot '" + file + "' --count 4 --name nightly --page-size 4096");
  ASSERT_EQ(built.status, 0) << built.output;
  EXPECT_TRUE(Has(built.output, "snapshot 1: 4 items in 3 pages")) << built.output;
  const ToolRun dump = Zvts("dump --snapshots '" + file + "'");
  ASSERT_EQ(dump.status, 0) << dump.output;
  EXPECT_TRUE(Has(dump.output, "record=snapshot offset=11520 sequence=1 name=\"nightly\"")) << dump.output;
  EXPECT_EQ(Lines(dump.output), 1u + 3u + 4u + 2u) << "snapshot, pages, its items, the loose items:\n" << dump.output;
  const ToolRun json = Zvts("dump --snapshots --json '" + file + "'");
  EXPECT_TRUE(ValidUtf8(json.output));
  EXPECT_TRUE(Has(json.output, "\"record\": \"page\"")) << json.output;
  // The first loose item follows the snapshot; truncating there drops both.
  const ToolRun inside = Zvts("truncate '" + file + "' 11584");
  // 11584 is 11520 + 64, just past the snapshot's own header, so it points into the snapshot and
  // not at a loose item.
  EXPECT_EQ(inside.status, 1) << "an id inside the snapshot";
  EXPECT_TRUE(Has(inside.output, "result 102")) << inside.output;
  const ToolRun cut = Zvts("truncate '" + file + "' 0");
  ASSERT_EQ(cut.status, 0) << cut.output;
  EXPECT_TRUE(Has(cut.output, "removed 2 items")) << cut.output;
  // The 10 lines from before without the 2 loose items: truncate leaves the snapshot, its 3 pages
  // and its 4 items alone.
  EXPECT_EQ(Lines(Zvts("dump --snapshots '" + file + "'").output), 8u);
  EXPECT_EQ(Zvts("truncate '" + file + "' 0").status, 1) << "nothing left to cut";
  EXPECT_EQ(Zvts("snapshot '" + file + "' --count 0").status, 2) << "bad usage";
}

// A last snapshot cut short hides none of the whole ones before it.
TEST(ZvtsTool, ACutLastSnapshotLeavesTheWholeOnesBeforeItReadable) {
  ScratchDir dir;
  const std::string file = dir.path() + "/d/d.log";
  // One process with 2 rows writes 5 items: start, open, two rows, close. The first snapshot takes
  // the start and the open, which is why table-open must still be readable after the cut.
  ASSERT_EQ(Zvts("demo '" + dir.path() + "/d' --processes 1 --rows 2").status, 0);
  const ToolRun first = Zvts("snapshot '" + file + "' --count 2");
  ASSERT_EQ(first.status, 0) << first.output;
  unsigned long pages = 0;
  // sscanf returns 1 only when the text before the number matches too, so this also checks the
  // snapshot number, the item count and the page count.
  ASSERT_EQ(std::sscanf(first.output.c_str(), "snapshot 1: 2 items in 2 pages, %lu bytes of pages", &pages), 1)
      << first.output;
  ASSERT_EQ(Zvts("snapshot '" + file + "'").status, 0);
  ASSERT_EQ(truncate(file.c_str(), FileSize(file) - 10), 0);
  // The second snapshot starts after the first one's 64-byte header and
  // its pages.
  const std::string second = std::to_string(11520 + 64 + pages);
  // The 10 bytes cut off belong to the second snapshot, and the report gives the start of that
  // snapshot. If the first had 8192 bytes of pages, that would be 11584 + 8192 = 19776.
  const ToolRun verify = Zvts("verify '" + file + "'");
  EXPECT_EQ(verify.status, 1);
  EXPECT_TRUE(Has(verify.output, "damaged snapshots at offset " + second + ": result 218")) << verify.output;
  EXPECT_TRUE(Has(verify.output, "(after 1 whole snapshots)")) << verify.output;
  const ToolRun dump = Zvts("dump --snapshots '" + file + "'");
  EXPECT_EQ(dump.status, 1);
  EXPECT_TRUE(Has(dump.output, "record=snapshot offset=11520 sequence=1")) << dump.output;
  EXPECT_TRUE(Has(dump.output, "name=table-open")) << dump.output;
  EXPECT_TRUE(Has(dump.output, "stopped at offset " + second)) << dump.output;
  const std::string out = dir.path() + "/out.log";
  const ToolRun salvage = Zvts("salvage '" + file + "' '" + out + "'");
  // salvage succeeds on a damaged input: it copies what comes before the damage, and the new file
  // must then verify as whole.
  ASSERT_EQ(salvage.status, 0) << salvage.output;
  EXPECT_TRUE(Has(salvage.output, "salvaged 2 items (1 snapshots)")) << salvage.output;
  EXPECT_TRUE(Has(salvage.output, "from offset " + second)) << salvage.output;
  const ToolRun kept = Zvts("verify '" + out + "'");
  EXPECT_EQ(kept.status, 0) << kept.output;
  EXPECT_TRUE(Has(kept.output, "1 snapshots of 2 items")) << kept.output;
}

// dump --follow at a record that stays cut: it backs off, and the failure
// log (named after the directory, though the file is named relative to it)
// keeps one record that counts the looks, far under its limit. The suite
// follows for 3 seconds; ZVTS_FOLLOW_SECONDS=600 follows ten minutes.
TEST(ZvtsTool, DumpFollowAtATornTailBacksOffAndTheFailureLogStaysSmall) {
  ScratchDir dir;
  const std::string file = dir.path() + "/follow.log";
  AppendRows(file, 2);
  {
    const int fd = open(file.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    const uint8_t torn[10] = {200, 0, 0, 0, 1, 1, 2, 0, 0, 0};  // the head of a 212-byte record, cut
    ASSERT_EQ(write(fd, torn, sizeof torn), 10);
    close(fd);
  }
  const char* seconds = std::getenv("ZVTS_FOLLOW_SECONDS");
  const int followFor = seconds != nullptr ? std::atoi(seconds) : 3;
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    // With the bare file name the path holds no directory part, so the tool has to find the
    // directory's name itself; a log called just .err would show that it did not.
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    execl(ZVTS_TOOL_PATH, "zvts", "dump", "--follow", "follow.log", static_cast<char*>(nullptr));
    _exit(127);
  }
  sleep(static_cast<unsigned>(followFor));
  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string name = dir.path().substr(dir.path().find_last_of('/') + 1);
  const std::string log = dir.path() + "/" + name + ".err";
  EXPECT_FALSE(FileSize(dir.path() + "/.err") >= 0) << "no nameless log";
  const off_t size = FileSize(log);
  // A missing log has size -1 and fails here as well. The first record starts at byte 48, so the
  // reads below need more than that.
  ASSERT_GT(size, 48) << log;
  // One record: the head, its fixed part, a message "N times", Desc(handle).
  std::FILE* f = std::fopen(log.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
  // The payload length is stored lowest byte first. The top byte is made unsigned before the
  // shift, since as an int it could reach the sign bit.
  const uint32_t payload = bytes[48] | bytes[49] << 8 | bytes[50] << 16 | static_cast<uint32_t>(bytes[51]) << 24;
  // The 6-byte head and the payload must end exactly at the end of the file; a second record would
  // make the file longer.
  EXPECT_EQ(static_cast<off_t>(48 + 6 + payload), size) << "one record";
  // The message has its length in one byte, at 48 + 6 + 22 = 76, and its text from 77 on.
  const size_t messageLength = bytes[48 + 6 + 22];
  const std::string message(bytes.begin() + 48 + 6 + 23, bytes.begin() + 48 + 6 + 23 + static_cast<long>(messageLength));
  unsigned long looks = 0;
  ASSERT_EQ(std::sscanf(message.c_str(), "%lu times", &looks), 1) << message;
  // Backing off from a tenth of a second to five: a handful of looks.
  EXPECT_LE(looks, 8u + static_cast<unsigned long>(followFor) / 5) << message;
  std::printf("followed %d s at a torn tail: failure log %lld bytes, one record of %lu looks\n", followFor,
              static_cast<long long>(size), looks);
}

// ---- Readers that may not write ---------------------------------------------------

// How a reader is kept from writing.
enum class Barrier { kReadOnlyFile, kReadOnlyDirectory, kReadOnlyMount };

// Serves as both user id and group id, so no account has to be looked up.
constexpr uid_t kNobody = 65534;

// Runs zvts with `args` as the unprivileged user (kNobody), or as root on a
// read-only bind mount of `source` at `target` in a mount namespace of its
// own: its exit status and what it printed; status -2 when the machine does
// not allow it.
ToolRun RunBarred(Barrier barrier, const std::string& source, const std::string& target,
                  const std::vector<std::string>& args) {
  int out[2];
  if (pipe(out) != 0) return {-1, ""};
  const pid_t pid = fork();
  if (pid == 0) {
    // Both streams share one pipe, so error messages are part of the compared output.
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    if (barrier == Barrier::kReadOnlyMount) {
      // The order matters. The child first gets its own mount namespace and makes it private, so
      // that nothing mounted here spreads to the rest of the machine. A plain bind mount does not
      // take the read-only flag, so a remount sets it. The mounts go away with the child and need
      // no unmount.
      if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
          mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        _exit(125);
      }
    } else if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
      // The groups are dropped first and the user id last, because after setuid the process may no
      // longer change the others. This takes root to begin with; without it the child ends with
      // 125 and the barrier counts as not possible.
      _exit(125);
    }
    // The pointers lead into args, which lives until execv replaces the process. No shell is
    // involved, so paths are passed without quotes.
    std::vector<char*> argv{const_cast<char*>("zvts")};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(ZVTS_TOOL_PATH, argv.data());
    _exit(127);
  }
  // While the parent holds a write end, read would never report the end of the output. The pipe is
  // emptied before waitpid because a child facing a full pipe would wait forever.
  close(out[1]);
  std::string output;
  char buffer[4096];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // 125 becomes -2, so a barrier that could not be set up is not taken for an answer of the tool.
  // A child ended by a signal gives -1.
  return {code == 125 ? -2 : code, output};
}

// The search goes on after the inserted text, so a replacement that contains from is not replaced
// again. from must not be empty, or the loop would not end.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

std::string BytesOf(const std::string& path) {
  std::string bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    std::fclose(f);
  }
  return bytes;
}

// Splits the output of ls at newlines; a last name without one is still taken. The -A option
// includes names that start with a dot, so hidden files would be noticed too.
std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> names;
  const ToolRun ls = zv::tool_testing::RunTool("/bin/ls", "-A '" + dir + "'");
  for (size_t at = 0; at < ls.output.size();) {
    const size_t end = ls.output.find('\n', at);
    names.push_back(ls.output.substr(at, end - at));
    at = end == std::string::npos ? ls.output.size() : end + 1;
  }
  return names;
}

// info, dump, dump --snapshots, verify and salvage of a file the user may
// read but not write (a 0444 file; a 0644 file of root in a 0555 directory,
// read by an unprivileged user; a file on a read-only bind mount, read by
// root): each answers as on a writable copy, nothing is written, no failure
// log appears (also where a whole record was torn off and the readers
// fail), and salvage writes its output elsewhere.
TEST(ZvtsTool, ReadersWorkOnFilesTheUserMayNotWrite) {
  ScratchDir dir;
  // mkdtemp made the directory with mode 0700; the unprivileged user must be able to pass through
  // it.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string writable = dir.path() + "/writable";
  const std::string outputs = dir.path() + "/outputs";
  ASSERT_EQ(mkdir(writable.c_str(), 0777), 0);
  ASSERT_EQ(mkdir(outputs.c_str(), 0777), 0);
  // The umask may take bits from the mode given to mkdir, so chmod sets them again. The
  // unprivileged user writes the salvage output here.
  ASSERT_EQ(chmod(outputs.c_str(), 0777), 0);
  const std::string whole = writable + "/whole.log";
  AppendRows(whole, 5);
  ASSERT_EQ(Zvts("snapshot '" + whole + "' --count 2").status, 0);
  AppendRows(whole, 2);
  const std::string torn = writable + "/torn.log";
  ASSERT_EQ(zv::tool_testing::RunTool("/bin/cp", "'" + whole + "' '" + torn + "'").status, 0);
  // Takes 7 bytes off the last row's 26, so the readers of torn.log meet a cut record after a
  // snapshot and whole loose items.
  ASSERT_EQ(truncate(torn.c_str(), FileSize(torn) - 7), 0);
  std::remove((writable + "/writable.err").c_str());

  struct Case {
    const char* name;
    Barrier barrier;
  };
  int ran = 0;
  for (const Case& c : {Case{"0444 file", Barrier::kReadOnlyFile}, Case{"0555 directory", Barrier::kReadOnlyDirectory},
                        Case{"read-only bind mount", Barrier::kReadOnlyMount}}) {
    SCOPED_TRACE(c.name);
    const std::string barred = dir.path() + "/barred" + std::to_string(ran);
    const std::string mounted = barred + "-mounted";
    ASSERT_EQ(mkdir(barred.c_str(), 0777), 0);
    // For the 0444 case the directory stays writable, so a failure log could be created there and
    // its absence means something.
    ASSERT_EQ(chmod(barred.c_str(), 0777), 0);
    for (const char* name : {"/whole.log", "/torn.log"}) {
      ASSERT_EQ(zv::tool_testing::RunTool("/bin/cp", "'" + writable + name + "' '" + barred + name + "'").status, 0);
      // The copies belong to the user running the test, so 0644 also keeps the unprivileged user
      // from writing.
      ASSERT_EQ(chmod((barred + name).c_str(), c.barrier == Barrier::kReadOnlyFile ? 0444 : 0644), 0);
    }
    if (c.barrier == Barrier::kReadOnlyDirectory) {
      ASSERT_EQ(chmod(barred.c_str(), 0555), 0);
    }
    if (c.barrier == Barrier::kReadOnlyMount) {
      ASSERT_EQ(mkdir(mounted.c_str(), 0755), 0);
    }
    // The mounted path shows the files only inside the child's namespace, so the test itself
    // compares bytes and names in barred, the source of the mount.
    const std::string readFrom = c.barrier == Barrier::kReadOnlyMount ? mounted : barred;
    const std::vector<std::string> before = NamesIn(barred);
    const std::string wholeBytes = BytesOf(barred + "/whole.log");
    const std::string tornBytes = BytesOf(barred + "/torn.log");
    int command = 0;
    for (const char* file : {"whole.log", "torn.log"}) {
      for (const std::vector<std::string>& args :
           {std::vector<std::string>{"info"}, {"dump"}, {"dump", "--snapshots"}, {"verify"}, {"salvage"}}) {
        // command rises between the two names, so the first salvage writes 0-4.log and its
        // reference is reference-0-5.log. Both become OUT before the comparison.
        const std::string out = outputs + "/" + std::to_string(ran) + "-" + std::to_string(command++) + ".log";
        const std::string reference = outputs + "/reference-" + std::to_string(ran) + "-" + std::to_string(command) + ".log";
        std::vector<std::string> barredArgs = args;
        barredArgs.push_back(readFrom + "/" + file);
        std::string referenceArgs;
        for (const std::string& a : args) referenceArgs += a + " ";
        referenceArgs += "'" + writable + "/" + file + "'";
        if (args[0] == "salvage") {
          barredArgs.push_back(out);
          referenceArgs += " '" + reference + "'";
        }
        // The same command on the writable copy gives the expected answer, so the test holds no
        // fixed output and also covers the failures on torn.log.
        const ToolRun expected = Zvts(referenceArgs);
        const ToolRun got = RunBarred(c.barrier, barred, mounted, barredArgs);
        if (got.status == -2) {
          std::printf("skipped: %s is not possible on this machine\n", c.name);
          // Leaves both loops and skips the checks and the count for this barrier, but still
          // restores the directory mode.
          goto next;
        }
        EXPECT_EQ(got.status, expected.status) << args[0] << " " << file << ": " << got.output;
        // Puts the same words in place of the differing paths: /tmp/x/barred0/whole.log and
        // /tmp/x/writable/whole.log both become DIR/whole.log.
        std::string normal = Replaced(Replaced(got.output, readFrom + "/", "DIR/"), out, "OUT");
        EXPECT_EQ(normal, Replaced(Replaced(expected.output, writable + "/", "DIR/"), reference, "OUT"))
            << args[0] << " " << file;
      }
    }
    EXPECT_EQ(NamesIn(barred), before) << "no failure log, no journal";
    EXPECT_EQ(BytesOf(barred + "/whole.log"), wholeBytes);
    EXPECT_EQ(BytesOf(barred + "/torn.log"), tornBytes);
    ++ran;
  next:
    // Reached after a full run and after a skip. A 0555 directory would keep an ordinary user from
    // removing the files in it when the scratch directory is deleted.
    chmod(barred.c_str(), 0777);
  }
  // A file it may not read at all: verify cannot open it (exit 3), which is
  // no damage and no bad usage.
  const std::string secret = dir.path() + "/secret.log";
  ASSERT_EQ(zv::tool_testing::RunTool("/bin/cp", "'" + whole + "' '" + secret + "'").status, 0);
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  // This barrier only changes the user, so the mount source and target stay empty. The directory
  // can be entered, so it is the 0600 mode of the file that refuses the open.
  const ToolRun closed = RunBarred(Barrier::kReadOnlyFile, "", "", {"verify", secret});
  if (closed.status != -2) {
    EXPECT_EQ(closed.status, 3) << closed.output;
    EXPECT_TRUE(Has(closed.output, "cannot open: result 5 (access denied)")) << closed.output;
  }
  std::printf("read-only readers tried under %d of 3 barriers\n", ran);
  // Skips are allowed, but a run in which no barrier could be tried has checked nothing and fails.
  EXPECT_GE(ran, 1) << "at least the file modes could be tried";
}

}  // namespace
