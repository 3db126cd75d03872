#include "zv/platform/fold.h"

#include <gtest/gtest.h>

#include <clocale>

namespace zv::platform {
namespace {

TEST(Fold, IgnoresTheHostLocale) {
  // In a Turkish locale the C library folds 'i' to a dotted capital I, which
  // would break keyword matching; the table never looks at the locale.
  const char* previous = std::setlocale(LC_ALL, nullptr);
  std::string saved = previous ? previous : "C";
  std::setlocale(LC_ALL, "tr_TR.ISO-8859-9");
  EXPECT_TRUE(FoldEquals("MIN", "min"));
  EXPECT_TRUE(FoldEquals("distinct", "DISTINCT"));
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(Fold, LettersMapToTheirCapitalsAndBackOtherBytesStay) {
  struct Case {
    unsigned char lower, upper;
  } cases[] = {{'a', 'A'}, {'z', 'Z'}, {0xE0, 0xC0}, {0xFE, 0xDE}, {0x9A, 0x8A}, {0xFF, 0x9F}};
  for (auto c : cases) {
    EXPECT_EQ(FoldUpper(c.lower), c.upper);
    EXPECT_EQ(FoldLower(c.upper), c.lower);
  }
  for (int same : {int{'0'}, int{'_'}, 0xD7, 0xF7, 0xDF}) {
    EXPECT_EQ(FoldUpper(same), same);
    EXPECT_EQ(FoldLower(same), same);
  }
}

TEST(Fold, Compare) {
  EXPECT_EQ(FoldCompare("abc", "ABD"), -1);
  EXPECT_EQ(FoldCompare("abc", "AB"), 1);
  EXPECT_EQ(FoldCompare("", ""), 0);
  EXPECT_EQ(FoldCompare("\xE9", "\xC9"), 0);
  EXPECT_EQ(FoldCompareN("abcX", "ABCy", 3), 0);
  EXPECT_EQ(FoldCompareN("ab", "AB\0z", 4), 0);
  EXPECT_TRUE(AsciiFoldEquals("Section", "SECTION"));
  EXPECT_FALSE(AsciiFoldEquals("\xE9", "\xC9"));
}

}  // namespace
}  // namespace zv::platform
