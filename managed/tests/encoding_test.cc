/*
 * Checks encodings by their exact bytes: UTF-16 against a test oracle on random input, the others
 * against fixed tables. The code page tests go from well-formed text through unmappable characters
 * and invalid bytes to the numbers that can be opened at all. Encoding substitutes a question mark
 * for what the target lacks, and decoding substitutes U+FFFD, except that ASCII uses the question
 * mark both ways. The default code page is process-wide state, so its tests run in child processes
 * and report through the exit code.
 */
#include "zv/managed/encoding.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "utf_oracle.h"
#include "zv/managed/exceptions.h"

namespace zv::managed {
namespace {

// Takes ints and keeps the low eight bits, so numbers and character literals can mix in one table
// row.
std::vector<uint8_t> B(std::initializer_list<int> bytes) {
  std::vector<uint8_t> out;
  for (int b : bytes) out.push_back(static_cast<uint8_t>(b));
  return out;
}

// Chooses among four ranges first, so that ASCII and code points above U+FFFF each make up about a
// quarter of the output. The ranges leave out D800 to DFFF, because surrogates cannot be carried
// by UTF-8 and would not survive the round trip.
char32_t RandomCodePoint(std::mt19937& random) {
  switch (random() % 4) {
    case 0: return random() % 0x80;
    case 1: return 0x80 + random() % (0xD800 - 0x80);
    case 2: return 0xE000 + random() % (0x10000 - 0xE000);
    default: return 0x10000 + random() % (0x110000 - 0x10000);
  }
}

TEST(Utf16, EncodesAgainstTheOracle) {
  std::mt19937 random(11);
  for (int round = 0; round < 3000; ++round) {
    std::u32string code_points;
    // The length runs from 0 to 11, so empty text is covered as well.
    for (size_t n = random() % 12; n > 0; --n) code_points += RandomCodePoint(random);
    const std::string text = oracle::Utf8(code_points);
    for (bool big_endian : {true, false}) {
      const Encoding& encoding = big_endian ? Encoding::BigEndianUnicode() : Encoding::Unicode();
      const std::vector<uint8_t> expected = oracle::Bytes(oracle::Utf16Units(code_points), big_endian);
      ASSERT_EQ(encoding.GetBytes(text), expected);
      // The count is checked against the real size, so it must allow four bytes for each code
      // point above U+FFFF.
      ASSERT_EQ(encoding.GetByteCount(text), expected.size());
      ASSERT_EQ(encoding.GetString(expected), text);
    }
  }
}

TEST(Utf16, DecodesLoneSurrogatesAsReplacement) {
  std::mt19937 random(12);
  // Purely random units would be surrogates only about once in 32, so half the draws come from
  // this list. It holds the edges of both surrogate ranges, and D83D with DE00, the pair for
  // U+1F600.
  const uint16_t interesting[] = {0x0041, 0x00E9, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xD83D, 0xDE00, 0xFFFD, 0xFFFF};
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint16_t> units;
    for (size_t n = random() % 10; n > 0; --n) {
      units.push_back(random() % 2 ? interesting[random() % std::size(interesting)]
                                   : static_cast<uint16_t>(random()));
    }
    const std::string expected = oracle::Utf8(oracle::FromUnits(units));
    for (bool big_endian : {true, false}) {
      const Encoding& encoding = big_endian ? Encoding::BigEndianUnicode() : Encoding::Unicode();
      // Lone halves decode to U+FFFD, so these units would not encode back to themselves and only
      // decoding is tested.
      ASSERT_EQ(encoding.GetString(oracle::Bytes(units, big_endian)), expected);
    }
  }
}

TEST(Utf16, NoByteOrderMark) {
  EXPECT_EQ(Encoding::BigEndianUnicode().GetBytes("A"), B({0x00, 0x41}));
  EXPECT_EQ(Encoding::Unicode().GetBytes("A"), B({0x41, 0x00}));
  // A leading FE FF is a character like any other.
  EXPECT_EQ(Encoding::BigEndianUnicode().GetString(B({0xFE, 0xFF, 0x00, 0x41})), "\uFEFFA");
  // An odd last byte is an incomplete unit.
  EXPECT_EQ(Encoding::BigEndianUnicode().GetString(B({0x00, 0x41, 0x20})), "A\uFFFD");
}

TEST(Utf8, IllFormedInputReadsAsReplacement) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"a\xC3", "a\uFFFD"},
      {"\xE2\x82", "\uFFFD"},  // one maximal subpart
      {"\xE2\x82\xAC", "\u20AC"},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
      {"\xC0\xAF", "\uFFFD\uFFFD"},
      {"\xF0\x9F\x98", "\uFFFD"},
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xEF\xBF\xBD", "\uFFFD"},
  };
  // ED A0 80 gives three replacements because A0 is outside the 80 to 9F allowed after ED. The
  // lead fails alone, and then each of the two continuation bytes fails as a lead.
  for (const Case& c : cases) {
    // Encoding to UTF-8 is no plain copy: ill-formed input is repaired in this direction exactly
    // as in GetString.
    const std::vector<uint8_t> bytes = Encoding::UTF8().GetBytes(c.input);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.expected) << c.input;
    EXPECT_EQ(Encoding::UTF8().GetString(reinterpret_cast<const uint8_t*>(c.input), std::strlen(c.input)),
              c.expected);
  }
  // A surrogate can never reach UTF-16 from ill-formed UTF-8.
  EXPECT_EQ(Encoding::BigEndianUnicode().GetBytes("\xED\xA0\x80"), B({0xFF, 0xFD, 0xFF, 0xFD, 0xFF, 0xFD}));
}

TEST(Ascii, UnmappableBecomesQuestionMark) {
  // U+1F600 becomes one question mark, not one for each half of its UTF-16 pair.
  EXPECT_EQ(Encoding::ASCII().GetBytes("a\u00E9\U0001F600z"), B({'a', '?', '?', 'z'}));
  EXPECT_EQ(Encoding::ASCII().GetByteCount("a\u00E9\U0001F600z"), 4u);
  EXPECT_EQ(Encoding::ASCII().GetString(B({'a', 0x80, 0xFF, 0x7F})), "a??\x7F");
}

// Known answers from the code pages' published tables.
TEST(CodePages, KnownAnswers) {
  struct Case {
    int code_page;
    const char* text;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {1252, "A\u20AC\u00E9\u0178\u2019", B({0x41, 0x80, 0xE9, 0x9F, 0x92})},
      {932, "\u65E5\u672C\uFF71\uFF5E\uFF0D", B({0x93, 0xFA, 0x96, 0x7B, 0xB1, 0x81, 0x60, 0x81, 0x7C})},
      {936, "\u4E2D\u6587\u20AC", B({0xD6, 0xD0, 0xCE, 0xC4, 0x80})},
      {949, "\uD55C\uAD6D\uB620", B({0xC7, 0xD1, 0xB1, 0xB9, 0x8C, 0x63})},
      {950, "\u4E2D\u6587\u20AC", B({0xA4, 0xA4, 0xA4, 0xE5, 0xA3, 0xE1})},
      // Four bytes for n = U+1F600 - U+10000: 0x90 + n / 12600, 0x30 + n / 1260 % 10,
      // 0x81 + n / 10 % 126, 0x30 + n % 10.
      {54936, "\U0001F600", B({0x94, 0x39, 0xFC, 0x36})},
      {28591, "\u00FF", B({0xFF})},
      {37, "A1", B({0xC1, 0xF1})},
      {20866, "\u0416", B({0xF6})},
      {50220, "\u65E5\u672C", B({0x1B, 0x24, 0x42, 0x46, 0x7C, 0x4B, 0x5C, 0x1B, 0x28, 0x42})},
      {12001, "\U0001F600", B({0x00, 0x01, 0xF6, 0x00})},
  };
  // In the 54936 row n is 62976, so the bytes are 0x90 + 4, 0x30 + 9, 0x81 + 123 and 0x30 + 6,
  // which is 94 39 FC 36.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code_page);
    const Encoding& encoding = Encoding::GetEncoding(c.code_page);
    EXPECT_EQ(encoding.CodePage(), c.code_page);
    // The 50220 text ends in JIS mode, so the closing 1B 28 42 has to be written after the last
    // character, and GetByteCount has to include it.
    EXPECT_EQ(encoding.GetBytes(c.text), c.bytes);
    EXPECT_EQ(encoding.GetByteCount(c.text), c.bytes.size());
    EXPECT_EQ(encoding.GetString(c.bytes), c.text);
  }
}

TEST(CodePages, UnmappableAndInvalid) {
  struct Case {
    int code_page;
    const char* text;
    std::vector<uint8_t> bytes;
  } unmappable[] = {
      {1252, "a\u65E5b\U0001F600", B({'a', '?', 'b', '?'})},
      {932, "\u65E5\U0001F600", B({0x93, 0xFA, '?'})},
      {936, "\U0001F600\u4E2D", B({'?', 0xD6, 0xD0})},
      {949, "\u0E01", B({'?'})},
      {950, "\u0E01x", B({'?', 'x'})},
      {37, "A\u20AC", B({0xC1, 0x6F})},  // the EBCDIC question mark
      // Back to ASCII for the '?' and into JIS again.
      {50220, "\u65E5\U0001F600\u672C",
       B({0x1B, 0x24, 0x42, 0x46, 0x7C, 0x1B, 0x28, 0x42, '?', 0x1B, 0x24, 0x42, 0x4B, 0x5C, 0x1B, 0x28, 0x42})},
  };
  // Each unmappable character costs one substitute, and conversion resumes right behind it. Only
  // this direction is checked, since the original character is lost.
  for (const Case& c : unmappable) {
    EXPECT_EQ(Encoding::GetEncoding(c.code_page).GetBytes(c.text), c.bytes) << c.code_page;
  }
  struct Invalid {
    int code_page;
    std::vector<uint8_t> bytes;
    const char* text;
  } invalid[] = {
      {1252, B({'a', 0x81, 'b'}), "a\uFFFDb"},
      {932, B({'a', 0x93}), "a\uFFFD"},  // a lead byte with nothing after it
      {932, B({0xFF, 'x'}), "\uFFFDx"},
      {936, B({0xD6}), "\uFFFD"},
  };
  // A lead byte cut off by the end of input yields one U+FFFD and is not dropped. After a bad byte
  // such as FF, decoding goes on with the next one, so the 'x' survives.
  for (const Invalid& c : invalid) {
    EXPECT_EQ(Encoding::GetEncoding(c.code_page).GetString(c.bytes), c.text) << c.code_page;
  }
}

TEST(CodePages, EveryMappedCodePageOpens) {
  // The numbers the conversion table knows must all be served by the C
  // library's converters; a Debian libc6 carries every one of them.
  for (int code_page : {37,    437,   500,   737,   775,   850,   852,   855,   857,   860,   861,   862,
                        863,   864,   865,   866,   869,   874,   875,   932,   936,   949,   950,   1026,
                        1047,  1140,  1141,  1142,  1143,  1144,  1145,  1146,  1147,  1148,  1149,  1250,
                        1251,  1252,  1253,  1254,  1255,  1256,  1257,  1258,  1361,  10000, 10007, 12000,
                        12001, 20273, 20277, 20278, 20280, 20284, 20285, 20297, 20866, 20871, 20932, 21866,
                        28591, 28592, 28593, 28594, 28595, 28596, 28597, 28598, 28599, 28603, 28605, 50220,
                        50225, 51932, 51936, 51949, 54936, 20127, 65001, 1200,  1201}) {
    // Converting a short text goes further than looking up the number: a page that is found but
    // cannot convert fails too.
    EXPECT_NO_THROW(Encoding::GetEncoding(code_page).GetBytes("abc")) << code_page;
  }
}

TEST(CodePages, UnknownNumberIsNotSupported) {
  // 65000 is a real Windows number, that of UTF-7, and is refused like the others.
  for (int code_page : {0, -1, 1, 12345, 65000, 99999}) {
    try {
      Encoding::GetEncoding(code_page);
      // Reached only when nothing was thrown; the failure is recorded and the loop goes on to the
      // next number.
      ADD_FAILURE() << code_page;
    } catch (const NotSupportedException& e) {
      EXPECT_EQ(std::string(e.what()), "No data is available for encoding " + std::to_string(code_page) + ".");
    }
  }
}

// The default code page is read from the environment once per process, so
// each case runs in a fresh process of its own.
class DefaultCodePage : public testing::Test {
 protected:
  // The threadsafe style runs the test binary again for the child instead of continuing from a
  // fork, so the child does not inherit a default that the parent has already read.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Runs inside the child process and returns its exit code: the result of check, or 100 for
// NotSupportedException, which keeps a refusal apart from the 0 and 1 of the checks. The
// environment has to be set before check first asks for the default, because later changes would
// go unseen.
int CheckInChild(const char* environment, int (*check)()) {
  if (environment) {
    setenv("ZV_DEFAULT_CODE_PAGE", environment, 1);
  } else {
    // The variable may be present in the environment the tests were started from, so leaving it
    // alone would not do.
    unsetenv("ZV_DEFAULT_CODE_PAGE");
  }
  try {
    return check();
  } catch (const NotSupportedException&) {
    return 100;
  }
}

TEST_F(DefaultCodePage, IsUtf8WhenNotSet) {
  EXPECT_EXIT(std::exit(CheckInChild(nullptr, [] { return Encoding::Default().CodePage() == 65001 ? 0 : 1; })),
              testing::ExitedWithCode(0), "");
}

TEST_F(DefaultCodePage, ComesFromTheEnvironment) {
  EXPECT_EXIT(std::exit(CheckInChild("1252", [] { return Encoding::Default().CodePage() == 1252 ? 0 : 1; })),
              testing::ExitedWithCode(0), "");
}

TEST_F(DefaultCodePage, UnusableSettingIsNotSupported) {
  // Here the code page itself is the exit code. Exit codes keep eight bits, so a silent fallback
  // to 65001 would end with 233 and fail the test.
  EXPECT_EXIT(std::exit(CheckInChild("abc", [] { return Encoding::DefaultCodePage(); })),
              testing::ExitedWithCode(100), "");
  // A well-formed number that names no known code page is refused as well.
  EXPECT_EXIT(std::exit(CheckInChild("12345", [] { return Encoding::Default().CodePage() == 12345 ? 0 : 1; })),
              testing::ExitedWithCode(100), "");
}

TEST_F(DefaultCodePage, SetOverridesTheEnvironment) {
  EXPECT_EXIT(std::exit(CheckInChild("1252",
                                     [] {
                                       Encoding::SetDefaultCodePage(932);
                                       bool refused = false;
                                       try {
                                         // The refused call must leave 932 in force, which the
                                         // return value checks together with the exception.
                                         Encoding::SetDefaultCodePage(12345);
                                       } catch (const NotSupportedException&) {
                                         refused = true;
                                       }
                                       return refused && Encoding::Default().CodePage() == 932 ? 0 : 1;
                                     })),
              testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zv::managed
