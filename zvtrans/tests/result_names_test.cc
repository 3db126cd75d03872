// The names of result codes: every code of the library's result table and
// every operating-system code the file layer reports, in the words the
// tools print.
#include "base/result_names.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "zv/platform/win_error.h"
#include "zvtrans.h"
#include "zvtrans_ext.h"

namespace zv::trans {
namespace {

// Codes 134 and 201 are the library's own and name the system code behind them in brackets, which
// keeps their texts apart from those of the plain system codes 158 and 33 in the next test.
TEST(ResultNames, EveryCodeOfTheResultTable) {
  struct Case {
    uint32_t code;
    const char* meaning;
  } cases[] = {
      {0, "success"},
      {100, "already exists or the file is not empty"},
      {101, "no handle, transaction cache or interlock"},
      {102, "invalid argument"},
      {104, "buffer too small"},
      {105, "configuration file missing or header stream too short"},
      {110, "end of data"},
      {111, "not found"},
      {116, "out of memory or path too long"},
      {131, "schema block full"},
      {132, "item buffer too small"},
      {134, "unlock of a range that is not locked (system code 158)"},
      {171, "malformed header or record"},
      {201, "lock violation (system code 33)"},
      {202, "decompression failed"},
      {205, "tree operation failed"},
      {208, "lock operation failed"},
      {218, "truncated record"},
      {0xFFFFFFFF, "lock, unlock or flush failure"},
  };
  for (const Case& c : cases) EXPECT_EQ(ResultMeaning(c.code), c.meaning) << c.code;
  EXPECT_EQ(DescribeResult(111), "result 111 (not found)");
  // The number is printed as an unsigned decimal, so 0xFFFFFFFF must read 4294967295 and not -1.
  EXPECT_EQ(DescribeResult(0xFFFFFFFF), "result 4294967295 (lock, unlock or flush failure)");
}

TEST(ResultNames, OperatingSystemCodesPassedThrough) {
  namespace we = platform::win_error;
  // The last two rows have no wording of their own: an errno under the kUnmappedErrno bits is
  // printed by number, and 9999, a code without an entry, gets the general text.
  struct Case {
    uint32_t code;
    const char* meaning;
  } cases[] = {
      {2, "file not found"},
      {3, "path not found"},
      {4, "too many open files"},
      {5, "access denied"},
      {6, "invalid handle"},
      {8, "not enough memory"},
      {19, "write protected"},
      {32, "sharing violation"},
      {33, "lock violation"},
      {38, "end of file"},
      {50, "not supported"},
      {80, "file exists"},
      {87, "invalid parameter"},
      {112, "disk full"},
      {126, "library not found"},
      {127, "entry point not found"},
      {158, "range not locked"},
      {170, "busy"},
      {206, "file name too long"},
      {223, "file too large"},
      {1006, "file invalid"},
      {1117, "input/output error"},
      {1921, "file name cannot be resolved"},
      {we::kUnmappedErrno | 18, "system error (errno 18)"},
      {9999, "operating-system error"},
  };
  for (const Case& c : cases) EXPECT_EQ(ResultMeaning(c.code), c.meaning) << c.code;
}

// The extension export gives the same words, sized as zvTsGetTableName
// sizes a name.
TEST(ResultNames, ResultTextThroughTheExport) {
  char out[64] = "unchanged";
  uint32_t needed = 0;
  ASSERT_EQ(zvTsGetResultText(218, out, sizeof out, &needed), 0u);
  EXPECT_STREQ(out, "truncated record");
  // The size counts the closing null: 16 characters and 1 make 17.
  EXPECT_EQ(needed, 17u);
  // "file not found" needs 14 + 1 = 15 bytes, so a capacity of 15 is the tightest that still
  // succeeds.
  ASSERT_EQ(zvTsGetResultText(2, out, 15, &needed), 0u);
  EXPECT_STREQ(out, "file not found");
  // Puts a known text back, so that the next call can be seen to leave the buffer alone when it
  // fails.
  std::strcpy(out, "unchanged");
  // One byte too few gives 104, yet the needed size is still reported, so a caller can allocate
  // and ask again.
  EXPECT_EQ(zvTsGetResultText(2, out, 14, &needed), 104u);
  EXPECT_EQ(needed, 15u);
  EXPECT_STREQ(out, "unchanged");
  EXPECT_EQ(zvTsGetResultText(2, nullptr, 14, &needed), 102u);
  EXPECT_EQ(zvTsGetResultText(2, out, sizeof out, nullptr), 102u);
  ASSERT_EQ(zvTsGetResultText(platform::win_error::kUnmappedErrno | 29, out, sizeof out, &needed), 0u);
  EXPECT_STREQ(out, "system error (errno 29)");
}

TEST(ResultNames, SystemErrorsAsTheFileCallsReportThem) {
  EXPECT_EQ(zvTsSystemResult(ENOENT), 2u);
  EXPECT_EQ(zvTsSystemResult(EACCES), 5u);
  EXPECT_EQ(zvTsSystemResult(ENOSPC), 112u);
  // An errno with no matching system code keeps its number in the low bits: ESPIPE is 29 on Linux,
  // which gives 0x2000001D.
  EXPECT_EQ(zvTsSystemResult(ESPIPE), 0x20000000u | ESPIPE);
}

}  // namespace
}  // namespace zv::trans
