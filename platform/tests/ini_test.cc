/*
 * Tests IniFile on one text that packs in the awkward cases: odd spacing, quotes, comments,
 * repeated keys and a repeated section. Table rows look up a section and key and compare the
 * result with the expected text or number. A last test loads a real file from disk.
 */
#include "zv/platform/ini.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

#include <string>

namespace zv::platform {
namespace {

// Both "Twice" and the Main section appear two times, differing only in case. The first key wins,
// and "Later" is not found because only the first Main section is searched.
constexpr char kText[] =
    "; a comment line\n"
    "[Main]\r\n"
    "COM DB Path = /data/db  \n"
    "  ; key=not a key\n"
    "Quoted=\"  spaced  \"\n"
    "Single='x'\n"
    "Mismatched=\"x'\n"
    "Empty=\n"
    "Inline=a ; not a comment\n"
    "Twice=first\n"
    "twice=second\n"
    "Number=  -42abc\n"
    "Plus=+7\n"
    "NoDigits=abc\n"
    "Huge=4294967297\n"
    "no equals sign\n"
    "  [ configuration ]  \n"
    "Log Share Mode=2\n"
    "[MAIN]\n"
    "Later=only in the second Main\n";

TEST(Ini, StringsFollowTheProfileRules) {
  const IniFile ini = IniFile::Parse(kText);
  // The size column includes the terminator: size 5 cuts "/data/db" to "/dat", and size 1 leaves
  // an empty string. Trailing blanks are trimmed from fallbacks as well.
  struct Case {
    const char* section;
    const char* key;
    const char* fallback;
    size_t size;
    const char* expected;
  } cases[] = {
      {"Main", "COM DB Path", "", 64, "/data/db"},
      {"main", "com db path", "", 64, "/data/db"},
      {" Main ", "  COM DB Path ", "", 64, "/data/db"},
      {"Main", "Quoted", "", 64, "  spaced  "},
      {"Main", "Single", "", 64, "x"},
      {"Main", "Mismatched", "", 64, "\"x'"},
      {"Main", "Empty", "fallback", 64, ""},
      {"Main", "Inline", "", 64, "a ; not a comment"},
      {"Main", "Twice", "", 64, "first"},
      {"Main", "; key", "none", 64, "none"},
      {"Main", "Later", "absent  ", 64, "absent"},
      {"Main", "Missing", "dflt  \t", 64, "dflt"},
      {"Configuration", "log share mode", "", 64, "2"},
      {"Nowhere", "Key", "orvix.ddf", 64, "orvix.ddf"},
      {"Main", "COM DB Path", "", 5, "/dat"},
      {"Main", "COM DB Path", "", 1, ""},
      {"Main", "no equals sign", "d", 64, "d"},
  };
  for (const Case& c : cases) {
    char buffer[64];
    // Filled with a non-zero byte, so a terminator in the result must have come from GetString.
    std::memset(buffer, '#', sizeof buffer);
    const size_t copied = ini.GetString(c.section, c.key, c.fallback, buffer, c.size);
    EXPECT_STREQ(buffer, c.expected) << c.section << "/" << c.key;
    EXPECT_EQ(copied, std::strlen(c.expected)) << c.section << "/" << c.key;
  }
}

TEST(Ini, IntegersAreSignAndLeadingDigits) {
  const IniFile ini = IniFile::Parse(kText);
  struct Case {
    const char* key;
    int32_t fallback;
    int32_t expected;
  } cases[] = {
      {"Number", 5, -42}, {"Plus", 5, 7}, {"NoDigits", 5, 0}, {"Empty", 5, 0},
      {"Missing", 5, 5},  {"Huge", 5, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(ini.GetInt("Main", c.key, c.fallback), c.expected) << c.key;
}

TEST(Ini, LoadReadsAFileAndRefusesAMissingOne) {
  EXPECT_FALSE(IniFile::Load("/nonexistent/ZvTrans.cfg").has_value());
  char path[] = "/tmp/zvini.XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Starts with a UTF-8 byte order mark and has no final newline; neither may hide the section or
  // the last key.
  const std::string text = "\xEF\xBB\xBF[Snapshot]\nPage Size=4096";
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  const auto ini = IniFile::Load(path);
  unlink(path);
  ASSERT_TRUE(ini.has_value());
  EXPECT_EQ(ini->GetInt("snapshot", "page size", 0), 4096);
}

}  // namespace
}  // namespace zv::platform
