// ZvTrans.cfg, the configuration views and the names of log files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "cache/config.h"
#include "support/ts_fixture.h"
#include "zv/platform/exe_path.h"
#include "zvtrans.h"

namespace zv::trans {
namespace {

using testing::ScopedTransCache;
using testing::TempDir;

// Checks how the text of ZvTrans.cfg becomes a TsConfig, how the view calls hand cached settings
// to a caller, and how log file names are formed. The loading tests write a real file and read it
// back with zvLoadTsConfig, mostly through LoadText, then compare fields. The view and path tests
// skip the file and edit the config inside a ScopedTransCache, which zvGetTransCache finds while
// that object is in scope. Checks that expect no cache therefore have to run where no such object
// is alive.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Each call gets a directory of its own, so no text carries over from one case to the next. The
// start value matters where the loader leaves a field alone: what the caller put there then shows
// in the result.
TsConfig LoadText(const std::string& text, const TsConfig& start = TsConfig{}) {
  TempDir dir;
  const std::string path = dir.Path("ZvTrans.cfg");
  WriteText(path, text);
  TsConfig config = start;
  EXPECT_EQ(zvLoadTsConfig(path.c_str(), &config), ZVTS_OK);
  return config;
}

// A file without the other sections still loads with ZVTS_OK, and each missing key gets its
// default. Nonzero defaults such as entiretyMode 3 or pageSize 10485760 (10 * 1024 * 1024) show
// that the loader fills them in.
TEST(TsConfigLoad, MainOnlyGivesTheDefaults) {
  const TsConfig c = LoadText("[Main]\nCOM DB Path=C:\\db\\\n");
  EXPECT_STREQ(c.comDbPath, "C:\\db\\");
  EXPECT_STREQ(c.orvixFilePath, "orvix.ddf");
  EXPECT_EQ(c.logShareMode, 0);
  EXPECT_EQ(c.fixedWordA, 0);
  EXPECT_EQ(c.fixedWordB, 1);
  EXPECT_EQ(c.dateSuffix, 0);
  EXPECT_EQ(c.entiretyMode, 3);
  EXPECT_EQ(c.fixedSize, 10240u);
  EXPECT_EQ(c.logOpenTableEventMode, 1);
  EXPECT_EQ(c.tableEventFlags1, 0x21);
  EXPECT_EQ(c.tableEventFlags2, 0x23);
  EXPECT_EQ(c.tableEventFlags3, 0x01);
  // 0x25 is 0x21 plus the time bit 0x04, which a later row of the key table clears again.
  EXPECT_EQ(c.rowEventFlags, 0x25) << "time is on by default";
  EXPECT_EQ(c.eventSetting6, 5);
  EXPECT_EQ(c.eventSetting7, 1);
  EXPECT_EQ(c.readWithoutLock, 1);
  EXPECT_EQ(c.enableDatFileMapping, 0);
  EXPECT_EQ(c.datFileMappingSize, 1048576u);
  EXPECT_EQ(c.compressMode, 1u);
  EXPECT_EQ(c.pageSize, 10485760u);
  EXPECT_EQ(c.outputToExternalFile, 0u);
}

TEST(TsConfigLoad, KeysAsATable) {
  // The check is a function because the rows look at different fields, some at several. Values
  // that should fall back to a default sit beside values that should be taken, so a key that is
  // ignored altogether fails one of them. Boolean keys go by a leading word in either case:
  // "falsehood" counts as false and "TRUEX" as true, while "fal" and "tru" are too short and leave
  // the default.
  struct Case {
    const char* text;
    std::function<void(const TsConfig&)> check;
  } cases[] = {
      {"[Configuration]\nRead Without Lock=no", [](const TsConfig& c) { EXPECT_EQ(c.readWithoutLock, 1); }},
      {"[Configuration]\nRead Without Lock=falsehood", [](const TsConfig& c) { EXPECT_EQ(c.readWithoutLock, 0); }},
      {"[Configuration]\nRead Without Lock=FALSE", [](const TsConfig& c) { EXPECT_EQ(c.readWithoutLock, 0); }},
      {"[Configuration]\nRead Without Lock=fal", [](const TsConfig& c) { EXPECT_EQ(c.readWithoutLock, 1); }},
      {"[Snapshot]\nPage Size=0", [](const TsConfig& c) { EXPECT_EQ(c.pageSize, 10485760u); }},
      {"[Snapshot]\nPage Size=-4", [](const TsConfig& c) { EXPECT_EQ(c.pageSize, 10485760u); }},
      {"[Snapshot]\nPage Size=4096", [](const TsConfig& c) { EXPECT_EQ(c.pageSize, 4096u); }},
      {"[Snapshot]\nCompress Mode=0\nOutput To External File=True",
       [](const TsConfig& c) {
         // Zero is a real value for this key, unlike Page Size, where 0 and -4 both fall back to
         // 10485760.
         EXPECT_EQ(c.compressMode, 0u);
         EXPECT_EQ(c.outputToExternalFile, 1u);
       }},
      {"[Configuration]\nDate Suffix=TRUEX", [](const TsConfig& c) { EXPECT_EQ(c.dateSuffix, 1); }},
      {"[Configuration]\nDate Suffix=tru", [](const TsConfig& c) { EXPECT_EQ(c.dateSuffix, 0); }},
      {"[Configuration]\nDAT File Mapping Size=0\nEnable DAT File Mapping=true",
       [](const TsConfig& c) {
         // A size of 0 falls back to 1048576 even though mapping is enabled in the same section.
         EXPECT_EQ(c.datFileMappingSize, 1048576u);
         EXPECT_EQ(c.enableDatFileMapping, 1);
       }},
      {"[Configuration]\nLog Share Mode=2\n[Event Setting]\nLog Table Event With ClassID=TRUE",
       [](const TsConfig& c) {
         // With Log Share Mode 2 the ClassID key has no effect: the flags stay at 0x21 and 0x01,
         // where the next row, without that mode, gets 0x23 and 0x03.
         EXPECT_EQ(c.tableEventFlags1, 0x21);
         EXPECT_EQ(c.tableEventFlags3, 0x01);
       }},
      {"[Event Setting]\nLog Table Event With ClassID=TRUE",
       [](const TsConfig& c) {
         // The key adds bit 0x02 to the first and third flags. The second has that bit by default,
         // so it stays 0x23.
         EXPECT_EQ(c.tableEventFlags1, 0x23);
         EXPECT_EQ(c.tableEventFlags2, 0x23);
         EXPECT_EQ(c.tableEventFlags3, 0x03);
       }},
      {"[Event Setting]\nLog Table Event With Thread ID=true\nLog Table Event With Process ID=true",
       [](const TsConfig& c) {
         // The two keys together add 0x0C to the first and third flags (0x21 becomes 0x2D, 0x01
         // becomes 0x0D), but the second takes just 0x04 of it and becomes 0x27.
         EXPECT_EQ(c.tableEventFlags1, 0x2D);
         EXPECT_EQ(c.tableEventFlags2, 0x27);
         EXPECT_EQ(c.tableEventFlags3, 0x0D);
       }},
      {"[Event Setting]\nLog Row Event With Thread ID=true\nLog Row Event With Time=no",
       [](const TsConfig& c) { EXPECT_EQ(c.rowEventFlags, 0x29); }},
      {"[Event Setting]\nLog Open Table Event Mode=258", [](const TsConfig& c) { EXPECT_EQ(c.logOpenTableEventMode, 2); }},
      {"[configuration]\nentirety mode = 1 ", [](const TsConfig& c) { EXPECT_EQ(c.entiretyMode, 1); }},
  };
  // The trace prints the configuration text with a failure, since the line number inside a lambda
  // does not show what was loaded.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    c.check(LoadText(c.text));
  }
}

// The two paths treat bad values differently. An empty or overlong COM DB Path leaves an empty
// string, while the same value for Orvix File Path leaves what the caller had. 259 characters, 260
// bytes with the terminator, still fit; 260 do not.
TEST(TsConfigLoad, PathsOutsideTheirLimitsKeepTheCallersText) {
  TsConfig start{};
  std::strcpy(start.comDbPath, "caller-db");
  std::strcpy(start.orvixFilePath, "caller.ddf");
  struct Case {
    std::string value;
    // A null expectation in either path column means the value itself must come back, which spares
    // repeating the 259 characters.
    const char* comDbPath;
    const char* orvixFilePath;
  } cases[] = {
      {"/ok/path", "/ok/path", "/ok/path"},
      {"", "", "caller.ddf"},
      {std::string(259, 'p'), nullptr, nullptr},  // the longest kept
      {std::string(260, 'p'), "", "caller.ddf"},
      {std::string(600, 'p'), "", "caller.ddf"},  // cut to 511 by the reader
  };
  for (const Case& c : cases) {
    const TsConfig loaded =
        LoadText("[Main]\nCOM DB Path=" + c.value + "\nOrvix File Path=" + c.value + "\n", start);
    // Turning both sides into text matters here: comparing with a std::string compares characters,
    // not the addresses of the arrays.
    const std::string expectedDb = c.comDbPath != nullptr ? c.comDbPath : c.value;
    const std::string expectedOrvix = c.orvixFilePath != nullptr ? c.orvixFilePath : c.value;
    EXPECT_EQ(loaded.comDbPath, expectedDb) << c.value.size();
    EXPECT_EQ(loaded.orvixFilePath, expectedOrvix) << c.value.size();
  }
}

TEST(TsConfigLoad, MissingFileWritesNothing) {
  TsConfig config{};
  std::strcpy(config.comDbPath, "untouched");
  // The marker text proves that a failed open leaves the caller's struct as it was, with no
  // defaults written.
  EXPECT_EQ(zvLoadTsConfig("/nonexistent/dir/ZvTrans.cfg", &config), ZVTS_MISSING);
  EXPECT_STREQ(config.comDbPath, "untouched");
  // The file is missing here too, so the result shows that the null struct is reported ahead of
  // the missing file.
  EXPECT_EQ(zvLoadTsConfig("/nonexistent/ZvTrans.cfg", nullptr), ZVTS_INVALID_ARGUMENT);
}

TEST(TsConfigLoad, DefaultPathIsBesideTheExecutable) {
  const std::string exe = platform::ExecutablePath();
  const std::string path = std::string(DirectoryPrefix(exe)) + "ZvTrans.cfg";
  EXPECT_EQ(DefaultConfigPath(), path);
  TsConfig config{};
  // This needs a directory with no ZvTrans.cfg beside the test program; one left there would make
  // the call succeed.
  EXPECT_EQ(zvLoadTsConfig(nullptr, &config), ZVTS_MISSING);
  WriteText(path, "[Configuration]\nEntirety Mode=2\n");
  // EXPECT rather than ASSERT, so that a failure still reaches the unlink below and the file does
  // not stay for later runs.
  EXPECT_EQ(zvLoadTsConfig(nullptr, &config), ZVTS_OK);
  unlink(path.c_str());
  EXPECT_EQ(config.entiretyMode, 2);
}

// ---- Views -------------------------------------------------------------------------

TEST(TsConfigViews, WithoutACacheTheyAnswer101AfterTheirPresets) {
  // A cache still alive from elsewhere would make all the answers below meaningless, so the test
  // stops here in that case.
  ASSERT_EQ(zvGetTransCache(), nullptr);
  EXPECT_EQ(zvTsIsEnable(), 0u);
  TsGlobalCfg global{};
  EXPECT_EQ(zvTsGetGlobalCfg(&global), ZVTS_NO_HANDLE);
  EXPECT_EQ(global.readWithoutLock, 1);
  // The sevens are neither preset nor default, so the values below must have been written by the
  // call although it returns ZVTS_NO_HANDLE.
  TsCommonCfg common{7, 7, 7};
  EXPECT_EQ(zvTsGetCommonCfg(&common), ZVTS_NO_HANDLE);
  // The preset here is 0, while the global view presets its field of the same name to 1.
  EXPECT_EQ(common.readWithoutLock, 0);
  EXPECT_EQ(common.enableDatFileMapping, 0);
  EXPECT_EQ(common.datFileMappingSize, 1048576u);
  TsTBGlobalCfg events{};
  EXPECT_EQ(zvTsGetTBGlobalCfg(&events), ZVTS_NO_HANDLE);
  // A null destination is reported as a bad argument even with no cache, so that check comes
  // first.
  EXPECT_EQ(zvTsGetGlobalCfg(nullptr), ZVTS_INVALID_ARGUMENT);
  EXPECT_EQ(zvTsGetCommonCfg(nullptr), ZVTS_INVALID_ARGUMENT);
  EXPECT_EQ(zvTsGetTBGlobalCfg(nullptr), ZVTS_INVALID_ARGUMENT);
  EXPECT_EQ(zvAddAutoLog(0, reinterpret_cast<TsHandle*>(8)), ZVTS_NO_HANDLE);
  EXPECT_EQ(zvGetAutoLog(0), nullptr);
}

TEST(TsConfigViews, CopyTheCachedSettings) {
  ScopedTransCache cache;
  // This is a reference into the live cache: a change made through it shows in the next view call
  // without loading anything.
  TsConfig& c = cache->config;
  c.logShareMode = 1;
  c.dateSuffix = 1;
  c.entiretyMode = 2;
  c.readWithoutLock = 0;
  c.enableDatFileMapping = 1;
  c.datFileMappingSize = 4096;
  EXPECT_EQ(zvTsIsEnable(), 1u);
  EXPECT_EQ(zvGetTransCache(), cache.get());
  TsGlobalCfg global{};
  // These two fields are set beforehand because the view does not fill them; they must survive the
  // call.
  global.deferHeaderUpdate = 1;
  global.openExclusive = 1;
  ASSERT_EQ(zvTsGetGlobalCfg(&global), ZVTS_OK);
  EXPECT_EQ(global.logShareMode, 1);
  EXPECT_EQ(global.fixedWordB, 1);
  EXPECT_EQ(global.dateSuffix, 1);
  EXPECT_EQ(global.entiretyMode, 2);
  EXPECT_EQ(global.fixedSize, 10240u);
  EXPECT_EQ(global.readWithoutLock, 0);
  EXPECT_EQ(global.deferHeaderUpdate, 1) << "the caller's bytes stay";
  EXPECT_EQ(global.openExclusive, 1);
  // The view derives fixedSize from this word: it gives 10240 while the word is 1 and 0 once it is
  // 2. The struct is reused, so the old 10240 has to be overwritten.
  c.fixedWordB = 2;
  ASSERT_EQ(zvTsGetGlobalCfg(&global), ZVTS_OK);
  EXPECT_EQ(global.fixedSize, 0u);
  TsCommonCfg common{};
  ASSERT_EQ(zvTsGetCommonCfg(&common), ZVTS_OK);
  EXPECT_EQ(common.readWithoutLock, 0);
  EXPECT_EQ(common.enableDatFileMapping, 1);
  EXPECT_EQ(common.datFileMappingSize, 4096u);

  // An address that is stored and compared but belongs to no real handle, so nothing here may
  // dereference it.
  auto* log = reinterpret_cast<TsHandle*>(0x1000);
  EXPECT_EQ(zvAddAutoLog(0, nullptr), ZVTS_INVALID_ARGUMENT);
  EXPECT_EQ(zvAddAutoLog(0, log), ZVTS_OK);
  EXPECT_EQ(zvGetAutoLog(0), log);
}

// Two rules meet in the view. Unless logShareMode is 2, an open mode of 0 is raised to 1; then a
// nonzero open mode adds 0x02 to the row flags. So {0, 2, 0x25} gives 2 and 0x27, while {2, 0,
// 0x21} passes through unchanged.
TEST(TsConfigViews, TableEventBytes) {
  struct Case {
    uint16_t logShareMode;
    uint8_t openMode;
    uint8_t rowFlags;
    uint8_t expectedOpenMode;
    uint8_t expectedRowFlags;
  } cases[] = {
      {0, 0, 0x21, 1, 0x23}, {0, 2, 0x25, 2, 0x27}, {1, 0, 0x21, 1, 0x23},
      {2, 0, 0x21, 0, 0x21}, {2, 1, 0x21, 1, 0x23}, {2, 2, 0x23, 2, 0x23},
  };
  ScopedTransCache cache;
  for (const Case& c : cases) {
    TsConfig& config = cache->config;
    config.logShareMode = c.logShareMode;
    config.logOpenTableEventMode = c.openMode;
    config.tableEventFlags1 = 0x21;
    config.tableEventFlags2 = 0x23;
    config.tableEventFlags3 = 0x01;
    config.rowEventFlags = c.rowFlags;
    config.eventSetting6 = 5;
    config.eventSetting7 = 1;
    TsTBGlobalCfg out{};
    ASSERT_EQ(zvTsGetTBGlobalCfg(&out), ZVTS_OK);
    // The cast makes the byte print as a number instead of a character.
    EXPECT_EQ(out.logOpenTableEventMode, c.expectedOpenMode) << c.logShareMode << "/" << int(c.openMode);
    EXPECT_EQ(out.rowEventFlags, c.expectedRowFlags) << c.logShareMode << "/" << int(c.openMode);
    EXPECT_EQ(out.tableEventFlags2, 0x23);
    EXPECT_EQ(out.eventSetting6, 5);
    // The added 0x02 belongs to the caller's copy alone; stored back, it would outlast a later
    // change of mode.
    EXPECT_EQ(config.rowEventFlags, c.rowFlags) << "the cache itself is not changed";
  }
}

// ---- Log paths ------------------------------------------------------------------------

struct LogPathCase {
  // Kind 0 takes its name from the cache's logBasePath and ignores this, so null is allowed there
  // but not for kind 1.
  const char* path;
  uint16_t kind;
  bool dateSuffix;
  const char* expected;  // "{date}" stands for ".YYYYMMDD"
  uint32_t result = ZVTS_OK;
};

// Builds the expected name from the current day. The suffix ends in ".log", and dropping those 4
// characters leaves the date part, because the patterns carry their own ".log".
std::string Expand(const char* pattern) {
  std::string text = pattern;
  const std::string today = LogSuffix(true, platform::LocalNow());  // ".YYYYMMDD.log"
  const size_t at = text.find("{date}");
  if (at != std::string::npos) text.replace(at, 6, today.substr(0, today.size() - 4));
  return text;
}

// Kind 1 names the log after the directory holding the table, so "/data/comp/table.dat" gives
// "comp.log" there. Either slash separates, but the directory's name needs one before it:
// "comp/table.dat" yields "comp/.log". With no separator at all, ".log" is appended to the whole
// path.
TEST(TsLogPath, NamesAsATable) {
  // Kind 2 replaces a final ".dat", matched with case, so "table.DAT" becomes "table.DAT.log". A
  // name that is nothing but ".dat" keeps it.
  const LogPathCase cases[] = {
      {"/data/comp/table.dat", 1, false, "/data/comp/comp.log"},
      {"C:\\data\\comp\\table.dat", 1, false, "C:\\data\\comp\\comp.log"},
      {"/data/comp/table.dat", 2, false, "/data/comp/table.log"},
      {"/data/comp/table.dat", 2, true, "/data/comp/table{date}.log"},
      {"/data/comp/table.dat", 1, true, "/data/comp/comp{date}.log"},
      {"/data/comp/table.DAT", 2, false, "/data/comp/table.DAT.log"},
      {".dat", 2, false, ".dat.log"},
      {"a.dat", 2, false, "a.log"},
      {"table.dat", 1, false, "table.dat.log"},
      {"comp/table.dat", 1, false, "comp/.log"},
      {"/table.dat", 1, false, "/.log"},
      {"/data\\comp/t", 1, false, "/data\\comp/comp.log"},
      {nullptr, 0, false, "/data/db/db.log"},
      {"ignored", 0, true, "/data/db/db{date}.log"},
      {nullptr, 1, false, "", ZVTS_INVALID_ARGUMENT},
      {"x", 3, false, "", ZVTS_INVALID_ARGUMENT},
  };
  ScopedTransCache cache;
  for (const LogPathCase& c : cases) {
    SCOPED_TRACE(c.path != nullptr ? c.path : "(null)");
    cache->config.dateSuffix = c.dateSuffix ? 1 : 0;
    // With dates on, the base has no extension and the call appends date and ".log"; with dates
    // off, the base is already the finished name.
    std::strcpy(cache->logBasePath, c.dateSuffix ? "/data/db/db" : "/data/db/db.log");
    char out[300];
    uint32_t needed = 0;
    EXPECT_EQ(zvTsGetLogPath(c.path, c.kind, out, sizeof out, &needed), c.result);
    if (c.result != ZVTS_OK) {
      EXPECT_EQ(needed, 0xFFFFFFFFu);
      // The buffer was never initialised, so there is no text to compare after a failure.
      continue;
    }
    const std::string expected = Expand(c.expected);
    EXPECT_EQ(out, expected);
    // The size includes the terminator: "/data/comp/comp.log" has 19 characters and needs 20.
    EXPECT_EQ(needed, expected.size() + 1);
  }
}

TEST(TsLogPath, BufferSizesAndMissingCache) {
  char out[64];
  uint32_t needed = 0;
  // These first calls depend on running before the cache below exists.
  EXPECT_EQ(zvTsGetLogPath(nullptr, 0, out, sizeof out, &needed), ZVTS_INVALID_ARGUMENT) << "kind 0 needs a cache";
  EXPECT_EQ(zvTsGetLogPath("/a/b/c.dat", 2, out, sizeof out, &needed), ZVTS_OK);
  EXPECT_STREQ(out, "/a/b/c.log") << "without a cache no date is used";
  EXPECT_EQ(zvTsGetLogPath("/a/b/c.dat", 2, nullptr, 64, &needed), ZVTS_INVALID_ARGUMENT);
  EXPECT_EQ(zvTsGetLogPath("/a/b/c.dat", 2, out, 0, &needed), ZVTS_INVALID_ARGUMENT);
  EXPECT_EQ(zvTsGetLogPath("/a/b/c.dat", 2, out, sizeof out, nullptr), ZVTS_INVALID_ARGUMENT);

  ScopedTransCache cache;
  cache->config.dateSuffix = 1;
  std::strcpy(cache->logBasePath, "/data/db/db");  // 11 characters
  std::memset(out, '#', sizeof out);
  // 11 characters of base and 13 of ".YYYYMMDD.log" make 24, so a buffer of 24 lacks room for the
  // terminator and the call asks for 25.
  EXPECT_EQ(zvTsGetLogPath(nullptr, 0, out, 24, &needed), ZVTS_BUFFER_TOO_SMALL);
  EXPECT_EQ(needed, 25u);
  EXPECT_EQ(out[0], '#') << "nothing is written";
  EXPECT_EQ(zvTsGetLogPath(nullptr, 0, out, 25, &needed), ZVTS_OK);
  EXPECT_EQ(std::strlen(out), 24u);
}

}  // namespace
}  // namespace zv::trans
