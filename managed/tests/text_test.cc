/*
 * Pins how trailing white space is cut from UTF-8 text, which code points count as white space,
 * and how many UTF-16 units a string takes.
 */
#include "zv/managed/text.h"

#include <gtest/gtest.h>

namespace zv::managed {
namespace {

TEST(Text, TrimEndRemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string input;
    std::string trimmed;
  } cases[] = {
      {"AB   ", "AB"},
      {"AB\t\n\v\f\r", "AB"},
      {"AB\u0085\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000", "AB"},
      {"AB\u200B", "AB\u200B"},  // zero-width space is not white space
      {std::string("AB\0", 3), std::string("AB\0", 3)},
      {"  A B  ", "  A B"},
      {"   ", ""},
      {"", ""},
      {"A \xE2\x80", "A \xE2\x80"},  // stops at an ill-formed tail
      {"\u00E9 ", "\u00E9"},
  };
  for (Case& c : cases) {
    // The trim works in place, so each case runs on a copy.
    std::string text = c.input;
    TrimEndWhiteSpace(text);
    EXPECT_EQ(text, c.trimmed);
  }
}

TEST(Text, WhiteSpaceTable) {
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\x85', U'\xA0', U'\x1680', U'\x2000', U'\x2005',
                     U'\x200A', U'\x2028', U'\x2029', U'\x202F', U'\x205F', U'\x3000'}) {
    EXPECT_TRUE(IsWhiteSpace(c)) << static_cast<uint32_t>(c);
  }
  // Many of these sit right beside a white-space value: U+0084 and U+0086 enclose U+0085, and
  // U+200B follows U+200A.
  for (char32_t c : {U'\0', U'\x08', U'\x0E', U'\x1F', U'a', U'\x84', U'\x86', U'\x200B', U'\x180E', U'\xFEFF',
                     U'\x2030', U'\xFFFD'}) {
    EXPECT_FALSE(IsWhiteSpace(c)) << static_cast<uint32_t>(c);
  }
}

TEST(Text, Utf16Length) {
  EXPECT_EQ(Utf16Length(""), 0u);
  EXPECT_EQ(Utf16Length("abc"), 3u);
  EXPECT_EQ(Utf16Length("\u00E9\u65E5"), 2u);
  // A code point above U+FFFF needs a surrogate pair, so four UTF-8 bytes count as 2.
  EXPECT_EQ(Utf16Length("\U0001F600"), 2u);
  // The lone lead byte still counts as one unit: 1 + 1 = 2.
  EXPECT_EQ(Utf16Length("a\xC3"), 2u);
}

}  // namespace
}  // namespace zv::managed
