#include "Zentrova/Zvfh/ZvIsam/Helper/StringHelper.h"

#include <gtest/gtest.h>

#include <random>

#include "test_bytes.h"
#include "zv/managed/exceptions.h"
#include "zv/managed/text.h"

namespace Zentrova::Zvfh::ZvIsam::Helper {
namespace {

using testing::Ascii;
using testing::Hex;
using zv::managed::Encoding;

const Encoding& Cp(int code_page) { return Encoding::GetEncoding(code_page); }

TEST(StringHelper, Validate) {
  EXPECT_EQ(StringHelper::Validate(std::vector<uint8_t>(1), 5), -1);
  EXPECT_EQ(StringHelper::Validate(std::any{}, 5), -1);
  EXPECT_EQ(StringHelper::Validate(std::any{"literal"}, 5), -1);
  EXPECT_EQ(StringHelper::Validate(std::string("abcde"), 5), 0);
  EXPECT_EQ(StringHelper::Validate(std::string("abcdef"), 5), 1);
  // Characters, not bytes: five two-byte UTF-8 characters fit five.
  EXPECT_EQ(StringHelper::Validate(std::string("\u00E9\u00E9\u00E9\u00E9\u00E9"), 5), 0);
  // A character outside the BMP counts two, as the runtime's strings do.
  EXPECT_EQ(StringHelper::Validate(std::string("abcd\U0001F600"), 5), 1);
}

TEST(StringHelper, ByteCounts) {
  EXPECT_EQ(StringHelper::GetByteCount(10, Cp(1252)), 10);
  EXPECT_EQ(StringHelper::GetByteCount(10, Encoding::BigEndianUnicode()), 20);
  EXPECT_EQ(StringHelper::GetByteCount(0, Cp(932)), 0);
  EXPECT_EQ(StringHelper::GetByteCount("\u65E5\u672Ca", Cp(932)), 5);
  EXPECT_EQ(StringHelper::GetByteCount("\u65E5\u672Ca", Encoding::UTF8()), 7);
  EXPECT_THROW(StringHelper::GetByteCount(-1, Cp(1252)), zv::managed::ArgumentOutOfRangeException);
}

TEST(StringHelper, PaddedWriteSingleByte) {
  std::vector<uint8_t> buf = Ascii("#######");
  EXPECT_TRUE(StringHelper::Write("AB", Cp(1252), buf, 1, 5));
  EXPECT_EQ(buf, Ascii("#AB   #"));
  EXPECT_EQ(StringHelper::Read(buf, 1, 5, Cp(1252)), "AB");
}

TEST(StringHelper, PaddedWriteBigEndianUtf16) {
  // The pad unit is stored low byte first, and an odd last byte stays.
  std::vector<uint8_t> buf(5, 0xEE);
  EXPECT_TRUE(StringHelper::Write("A", Encoding::BigEndianUnicode(), buf, 0, 5));
  EXPECT_EQ(buf, Hex({0x00, 0x41, 0x20, 0x00, 0xEE}));
  std::vector<uint8_t> even(8, 0xEE);
  EXPECT_TRUE(StringHelper::Write("A", Encoding::BigEndianUnicode(), even, 0, 8));
  EXPECT_EQ(even, Hex({0x00, 0x41, 0x20, 0x00, 0x20, 0x00, 0x20, 0x00}));
  // 20 00 reads as U+2000, white space, so the padding trims away.
  EXPECT_EQ(StringHelper::Read(even, 0, 8, Encoding::BigEndianUnicode()), "A");
  // Little-endian UTF-16 pads with plain 0x20 bytes like every other
  // encoding; 20 20 reads as U+2020, which is not white space and stays.
  std::vector<uint8_t> little(6, 0xEE);
  EXPECT_TRUE(StringHelper::Write("A", Encoding::Unicode(), little, 0, 6));
  EXPECT_EQ(little, Hex({0x41, 0x00, 0x20, 0x20, 0x20, 0x20}));
  EXPECT_EQ(StringHelper::Read(little, 0, 6, Encoding::Unicode()), "A\u2020\u2020");
}

TEST(StringHelper, FailedWritesChangeNoByte) {
  const std::vector<uint8_t> original = Ascii("0123456789");
  struct Case {
    const char* text;
    int code_page;
    int32_t pos, size;
    bool index_error;
  } cases[] = {
      {"ABCDEF", 1252, 0, 5, false},            // longer than the column
      {"\u65E5\u672C\u8A9E", 932, 0, 5, false},  // six bytes in a five-byte column
      {"ABC", 1201, 0, 5, false},
      {"AB", 1252, 0, -1, false},
      {"AB", 1252, 8, 5, true},  // the column passes the end of the buffer
      {"AB", 1252, -1, 5, true},
      {"", 1252, 11, 0, true},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> buf = original;
    if (c.index_error) {
      EXPECT_THROW(StringHelper::Write(c.text, Cp(c.code_page), buf, c.pos, c.size),
                   zv::managed::IndexOutOfRangeException)
          << c.text;
    } else {
      EXPECT_FALSE(StringHelper::Write(c.text, Cp(c.code_page), buf, c.pos, c.size)) << c.text;
    }
    EXPECT_EQ(buf, original) << c.text;
  }
  std::vector<uint8_t> buf = original;
  EXPECT_FALSE(StringHelper::Write("ABC", Cp(1252), buf, 8));
  EXPECT_EQ(buf, original);
}

// Padded columns read back as the text minus its trailing white space (in
// every encoding but little-endian UTF-16, whose 0x20 0x20 padding reads as
// U+2020; see PaddedWriteBigEndianUtf16).
TEST(StringHelper, PaddedRoundTripInEveryEncoding) {
  struct Alphabet {
    int code_page;
    std::vector<std::string> characters;  // each representable in the code page
  } alphabets[] = {
      {20127, {"a", "Z", "0", " ", "~", "\t"}},
      {1252, {"a", "\u00E9", "\u20AC", "\u00FF", " ", "\u00A0"}},
      {932, {"a", "\u65E5", "\u672C", "\uFF71", " ", "\u3000"}},
      {936, {"a", "\u4E2D", "\u6587", " ", "\u3000"}},
      {949, {"a", "\uD55C", "\uAD6D", "\uB620", " "}},
      {950, {"a", "\u4E2D", "\u6587", " ", "\u3000"}},
      {65001, {"a", "\u00E9", "\U0001F600", " ", "\u2028"}},
      {1201, {"a", "\u00E9", "\U0001F600", " ", "\u3000"}},
  };
  std::mt19937 random(5);
  for (const Alphabet& alphabet : alphabets) {
    const Encoding& encode = Cp(alphabet.code_page);
    for (int round = 0; round < 300; ++round) {
      std::string text;
      for (size_t n = random() % 8; n > 0; --n) text += alphabet.characters[random() % alphabet.characters.size()];
      const int32_t needed = StringHelper::GetByteCount(text, encode);
      // Big-endian UTF-16 columns are whole units wide.
      int32_t extra = static_cast<int32_t>(random() % 6);
      if (alphabet.code_page == 1201) extra &= ~1;
      std::vector<uint8_t> buf(static_cast<size_t>(needed + extra) + 2, 0xEE);
      ASSERT_TRUE(StringHelper::Write(text, encode, buf, 1, needed + extra));
      EXPECT_EQ(buf.front(), 0xEE);
      EXPECT_EQ(buf.back(), 0xEE);
      std::string expected = text;
      zv::managed::TrimEndWhiteSpace(expected);
      ASSERT_EQ(StringHelper::Read(buf, 1, needed + extra, encode), expected) << alphabet.code_page << ": " << text;
    }
  }
}

TEST(StringHelper, ReadForms) {
  const std::vector<uint8_t> buf = Ascii(std::string_view("xAB \t\0 ", 7));
  // NUL is not white space: the trim stops there.
  EXPECT_EQ(StringHelper::Read(buf, 1, 6, Cp(1252)), std::string("AB \t\0", 5));
  EXPECT_EQ(StringHelper::Read(buf, 1, 4, Cp(1252)), "AB");

  std::string out = "unchanged";
  EXPECT_FALSE(StringHelper::Read(out, buf, 2, 6, Cp(1252)));  // one beyond the end
  EXPECT_EQ(out, "unchanged");
  EXPECT_TRUE(StringHelper::Read(out, buf, 2, 5, Cp(1252)));
  EXPECT_EQ(out, std::string("B \t\0", 4));
  EXPECT_FALSE(StringHelper::Read(out, buf, INT32_MAX, 5, Cp(1252)));  // no wrap-around
  EXPECT_THROW(StringHelper::Read(out, buf, -1, 2, Cp(1252)), zv::managed::IndexOutOfRangeException);
  EXPECT_THROW(StringHelper::Read(buf, 5, 3, Cp(1252)), zv::managed::IndexOutOfRangeException);

  // The pointer form does not trim.
  EXPECT_TRUE(StringHelper::Read(out, buf.data() + 1, 4, Cp(1252)));
  EXPECT_EQ(out, "AB \t");
}

TEST(StringHelper, UnpaddedAndNativeWrites) {
  std::vector<uint8_t> buf = Ascii("......");
  EXPECT_TRUE(StringHelper::Write("\u65E5a", Cp(932), buf, 2));
  EXPECT_EQ(buf, Hex({'.', '.', 0x93, 0xFA, 'a', '.'}));

  uint8_t native[4] = {};
  uint8_t* end = nullptr;
  EXPECT_TRUE(StringHelper::Write("\u00E9", Encoding::UTF8(), native, 4, &end));
  EXPECT_EQ(end, native + 2);
  EXPECT_FALSE(StringHelper::Write("abcde", Cp(1252), native, 4, &end));
  EXPECT_THROW(StringHelper::Write("a", Cp(1252), native, -1, &end), zv::managed::ArgumentOutOfRangeException);

  EXPECT_EQ(StringHelper::Write("abc", 3, buf, 0, 3, Cp(1252)), 0);
  EXPECT_EQ(buf, Hex({'.', '.', 0x93, 0xFA, 'a', '.'}));
}

TEST(StringHelper, CompareAndDifferenceAreThoseOfBytes) {
  EXPECT_EQ(StringHelper::Compare(Ascii("ab"), 0, 2, Ascii("abc"), 0, 3), -1);
  EXPECT_EQ(StringHelper::GetDifferenceSize(Ascii("abcd"), 0, 4, Ascii("abXd"), 0, 4), 2);
}

}  // namespace
}  // namespace Zentrova::Zvfh::ZvIsam::Helper
