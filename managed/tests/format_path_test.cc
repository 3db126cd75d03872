/*
 * Checks separate helpers: indexed message formatting, path joining, file existence, exact type
 * tests on std::any and a monotonic counter. The tests share no fixture or state, so they run in
 * any order. The one that needs a file makes and removes its own.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "zv/managed/any_value.h"
#include "zv/managed/counter.h"
#include "zv/managed/exceptions.h"
#include "zv/managed/format.h"
#include "zv/managed/path.h"

namespace zv::managed {
namespace {

TEST(FormatMessage, ReplacesIndexedPlaceholders) {
  EXPECT_EQ(FormatMessage("ColumnCount: {0}, ColumnLimit: {1}", {"256", "255"}), "ColumnCount: 256, ColumnLimit: 255");
  EXPECT_EQ(FormatMessage("{1}{0}{1}", {"a", "b"}), "bab");
  // The doubled braces are escapes around placeholder 0, so the outer pair collapses to single
  // braces and gives {x}.
  EXPECT_EQ(FormatMessage("{{{0}}}", {"x"}), "{x}");
  EXPECT_EQ(FormatMessage("no placeholders ", {}), "no placeholders ");
  // Two arguments are passed, so 2 is the first index out of range; the rest are unclosed,
  // unopened, non-numeric or empty placeholders.
  for (const char* bad : {"{2}", "{", "}", "{a}", "{0", "{}"}) {
    EXPECT_THROW(FormatMessage(bad, {"a", "b"}), FormatException) << bad;
  }
}

TEST(Path, Combine) {
  EXPECT_EQ(PathCombine("data", "t1.dat"), "data/t1.dat");
  EXPECT_EQ(PathCombine("data/", "t1.dat"), "data/t1.dat");
  EXPECT_EQ(PathCombine("data\\", "t1.dat"), "data\\t1.dat");
  EXPECT_EQ(PathCombine("data", "/abs/t1.dat"), "/abs/t1.dat");
  EXPECT_EQ(PathCombine("data", "\\abs"), "\\abs");
  EXPECT_EQ(PathCombine("", "t1.dat"), "t1.dat");
  EXPECT_EQ(PathCombine("data", ""), "data/");
}

TEST(Path, FileExists) {
  char name[] = "/tmp/zv_managed_exists_XXXXXX";
  // mkstemp fills in the X's in place, so name must be a writable array.
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(FileExists(name));
  EXPECT_FALSE(FileExists("/tmp"));
  std::remove(name);
  EXPECT_FALSE(FileExists(name));
  EXPECT_FALSE(FileExists(""));
}

TEST(AnyValue, TypeTestsAreExact) {
  const std::any i32 = int32_t{1};
  EXPECT_TRUE(IsOfType<int32_t>(i32));
  EXPECT_FALSE(IsOfType<int64_t>(i32));
  EXPECT_FALSE(IsOfType<uint32_t>(i32));
  EXPECT_TRUE((IsOfAnyType<int16_t, int32_t>(i32)));
  EXPECT_FALSE(IsOfType<int32_t>(std::any{}));
  EXPECT_FALSE(IsOfType<std::string>(std::any{"literal"}));  // a const char*, not a string
}

TEST(PerformanceCounter, IsMonotonicAtItsFrequency) {
  EXPECT_GE(PerformanceCounter::Frequency(), 1'000'000);
  const int64_t a = PerformanceCounter::Now();
  const int64_t b = PerformanceCounter::Now();
  // Two readings may fall in the same tick, so equality is allowed.
  EXPECT_LE(a, b);
}

}  // namespace
}  // namespace zv::managed
