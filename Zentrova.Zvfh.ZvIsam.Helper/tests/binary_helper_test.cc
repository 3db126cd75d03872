/*
 * Fixes how BinaryHelper behaves on byte ranges, whole arrays, native buffers and plain values.
 * Most cases turn on one distinction: a valid position with too little room gives false, while a
 * position outside the buffer raises an index error. In both outcomes the tests expect the target
 * to keep its contents. The remaining tests cover ordering, the size of a difference and stepping
 * a position by the size of a value.
 */
#include "Zentrova/Zvfh/ZvIsam/Helper/BinaryHelper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "test_bytes.h"

namespace Zentrova::Zvfh::ZvIsam::Helper {
namespace {

using testing::Ascii;
using zv::managed::IndexOutOfRangeException;

// The result is -1 for anything but a vector of uint8_t, including an empty std::any and a vector
// of char, 0 for a length within the limit and 1 for a longer one.
TEST(BinaryHelper, Validate) {
  EXPECT_EQ(BinaryHelper::Validate(std::string("abc"), 10), -1);
  EXPECT_EQ(BinaryHelper::Validate(std::any{}, 10), -1);
  EXPECT_EQ(BinaryHelper::Validate(std::vector<char>(3), 10), -1);
  EXPECT_EQ(BinaryHelper::Validate(std::vector<uint8_t>(10), 10), 0);
  EXPECT_EQ(BinaryHelper::Validate(std::vector<uint8_t>(10), 9), 1);
  // Even an empty array is too long for a limit of -1. A comparison in unsigned arithmetic would
  // turn the limit into a huge number and give 0.
  EXPECT_EQ(BinaryHelper::Validate(std::vector<uint8_t>(), -1), 1);
}

TEST(BinaryHelper, CalculateSize) {
  const std::vector<uint8_t> stream(10);
  EXPECT_EQ(BinaryHelper::CalculateSize(stream, 0), 10u);
  // The position just past the last byte is still valid and leaves 0 bytes; one further is an
  // error.
  EXPECT_EQ(BinaryHelper::CalculateSize(stream, 10), 0u);
  EXPECT_THROW(BinaryHelper::CalculateSize(stream, 11), IndexOutOfRangeException);
  EXPECT_THROW(BinaryHelper::CalculateSize(stream, -1), IndexOutOfRangeException);
}

TEST(BinaryHelper, CopyRangeFitsOrNothingIsCopied) {
  const std::vector<uint8_t> src = Ascii("abcdef");
  // The destination has five bytes. Six bytes at 0 and two bytes at 4 do not fit and give false,
  // while zero bytes at position 5 count as a successful copy.
  struct Case {
    int32_t src_pos, size, dst_pos;
    bool copied;
    const char* dst_after;
  } cases[] = {
      {0, 3, 0, true, "abc.."},  {2, 4, 1, true, ".cdef"}, {0, 5, 0, true, "abcde"},
      {0, 6, 0, false, "....."}, {0, 2, 4, false, "....."}, {0, 0, 5, true, "....."},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> dst = Ascii(".....");
    EXPECT_EQ(BinaryHelper::Copy(src, c.src_pos, c.size, dst, c.dst_pos), c.copied) << c.src_pos << "," << c.size;
    // The whole destination is compared, so a partial copy before a false result would show up.
    EXPECT_EQ(dst, Ascii(c.dst_after));
  }
}

TEST(BinaryHelper, PositionsOutsideABufferAreAnIndexError) {
  const std::vector<uint8_t> src = Ascii("abcdef");
  std::vector<uint8_t> dst = Ascii(".....");
  // A source range that passes the end is an error, not a false result. For the five-byte
  // destination position 6 is outside, whereas 5 is its end and still valid.
  const std::function<void()> calls[] = {
      [&] { BinaryHelper::Copy(src, 4, 3, dst, 0); },    // source range passes the end
      [&] { BinaryHelper::Copy(src, -1, 1, dst, 0); },
      [&] { BinaryHelper::Copy(src, 0, -1, dst, 0); },
      [&] { BinaryHelper::Copy(src, 0, 1, dst, -1); },
      [&] { BinaryHelper::Copy(src, 0, 1, dst, 6); },
      [&] { BinaryHelper::Copy(src, dst, 6); },
      [&] { BinaryHelper::Move(src, INT32_MAX, 2, dst, 0); },  // a sum that would wrap in 32 bits
      [&] { BinaryHelper::Compare(src, 0, 7, src, 0, 1); },
      [&] { BinaryHelper::Compare(src, 5, 2, src, 0, 1); },
      [&] { BinaryHelper::GetDifferenceSize(src, 0, 1, src, -2, 1); },
      [&] {
        int64_t v;
        // Position 7 lies beyond the end of the six source bytes; a read at position 6 would
        // return false instead.
        BinaryHelper::Read(v, src, 7);
      },
      [&] { BinaryHelper::Write(int16_t{1}, dst, -1); },
  };
  for (size_t i = 0; i < std::size(calls); ++i) {
    EXPECT_THROW(calls[i](), IndexOutOfRangeException) << "call " << i;
    // The calls share one destination, so it must be intact after each exception.
    EXPECT_EQ(dst, Ascii(".....")) << "call " << i;
  }
}

TEST(BinaryHelper, CopyWholeArrays) {
  std::vector<uint8_t> dst = Ascii(".....");
  EXPECT_TRUE(BinaryHelper::Copy(Ascii("xy"), dst, 3));
  EXPECT_EQ(dst, Ascii("...xy"));
  // Three bytes at position 3 would need six, one more than the array has.
  EXPECT_FALSE(BinaryHelper::Copy(Ascii("xyz"), dst, 3));
  EXPECT_EQ(dst, Ascii("...xy"));
  EXPECT_TRUE(BinaryHelper::Copy(Ascii(""), dst, 5));

  EXPECT_FALSE(BinaryHelper::Copy(Ascii("abcd"), dst));  // lengths differ: nothing copied
  EXPECT_EQ(dst, Ascii("...xy"));
  EXPECT_TRUE(BinaryHelper::Copy(Ascii("abcde"), dst));
  EXPECT_EQ(dst, Ascii("abcde"));
}

TEST(BinaryHelper, CopyToNativeBuffer) {
  uint8_t native[4] = {'.', '.', '.', '.'};
  uint8_t* offset = nullptr;
  EXPECT_TRUE(BinaryHelper::Copy(Ascii("ab"), native, 4, &offset));
  // A successful copy sets the offset to the byte after the last one written.
  EXPECT_EQ(offset, native + 2);
  EXPECT_EQ(std::string(native, native + 4), "ab..");

  // An empty copy succeeds even with a size of 0, but it does not write the offset, so the pointer
  // keeps the value set here.
  uint8_t* untouched = native + 3;
  EXPECT_TRUE(BinaryHelper::Copy(Ascii(""), native, 0, &untouched));
  EXPECT_EQ(untouched, native + 3);

  EXPECT_FALSE(BinaryHelper::Copy(Ascii("abcde"), native, 4, &offset));
  EXPECT_EQ(std::string(native, native + 4), "ab..");
  EXPECT_THROW(BinaryHelper::Copy(Ascii("a"), nullptr, 4, &offset), zv::managed::ArgumentNullException);
}

TEST(BinaryHelper, MoveOverlapping) {
  std::vector<uint8_t> buf = Ascii("abcdef");
  // The target overlaps the end of the source. A plain copy from front to back would overwrite
  // bytes before reading them and give ababab.
  EXPECT_TRUE(BinaryHelper::Move(buf, 0, 4, buf, 2));
  EXPECT_EQ(buf, Ascii("ababcd"));
  // Here the target starts before the source, the case that a copy from back to front would spoil.
  EXPECT_TRUE(BinaryHelper::Move(buf, 2, 4, buf, 0));
  EXPECT_EQ(buf, Ascii("abcdcd"));
}

TEST(BinaryHelper, CompareRanges) {
  struct Case {
    const char* a;
    const char* b;
    int32_t order;
  } cases[] = {
      {"ab", "abc", -1}, {"abd", "abc", 1}, {"", "", 0},     {"abc", "abc", 0},
      {"b", "abc", 1},   {"abc", "", 1},    {"\x80", "\x7F", 1},  // unsigned bytes
  };
  for (const Case& c : cases) {
    // Embedded in larger buffers at different positions.
    const std::vector<uint8_t> a = Ascii(std::string("xx") + c.a + "zz");
    // The two arrays have different lead bytes, and the first one also has trailing bytes, so a
    // comparison that ignored a position or a size would give a wrong order.
    const std::vector<uint8_t> b = Ascii(std::string("y") + c.b);
    const auto size_a = static_cast<int32_t>(std::strlen(c.a));
    const auto size_b = static_cast<int32_t>(std::strlen(c.b));
    EXPECT_EQ(BinaryHelper::Compare(a, 2, size_a, b, 1, size_b), c.order) << c.a << " vs " << c.b;
    // Swapping the operands must reverse the sign.
    EXPECT_EQ(BinaryHelper::Compare(b, 1, size_b, a, 2, size_a), -c.order) << c.b << " vs " << c.a;
  }
}

TEST(BinaryHelper, CompareWholeArrays) {
  EXPECT_EQ(BinaryHelper::Compare(Ascii("abc"), Ascii("abd")), -1);
  EXPECT_EQ(BinaryHelper::Compare(Ascii("abc"), Ascii("abc")), 0);
  // Whole arrays of different length raise an exception, unlike ranges, where a shorter prefix
  // sorts first. ADD_FAILURE catches the case where nothing is thrown.
  try {
    BinaryHelper::Compare(Ascii("ab"), Ascii("abc"));
    ADD_FAILURE();
  } catch (const zv::managed::Exception& e) {
    EXPECT_STREQ(e.what(), "The length of two arrays is not equal");
  }
}

// The size runs from the first differing byte to the end of the longer range. For abcd and abXd
// that is 4 - 2 = 2, although the last bytes agree; for Xbcd and ab it is 4 - 0 = 4.
TEST(BinaryHelper, DifferenceSize) {
  struct Case {
    const char* a;
    const char* b;
    int32_t size;
  } cases[] = {
      {"abcd", "abXd", 2}, {"abc", "abcde", 2}, {"abcd", "abcd", 0}, {"abcd", "abce", 1},
      {"ab", "abcd", 2},   {"Xbcd", "ab", 4},   {"ab", "Xbcd", 4},   {"", "", 0},
  };
  for (const Case& c : cases) {
    const auto size_a = static_cast<int32_t>(std::strlen(c.a));
    const auto size_b = static_cast<int32_t>(std::strlen(c.b));
    EXPECT_EQ(BinaryHelper::GetDifferenceSize(Ascii(c.a), 0, size_a, Ascii(c.b), 0, size_b), c.size)
        << c.a << " vs " << c.b;
  }
}

TEST(BinaryHelper, PlainValuesInNativeOrder) {
  std::vector<uint8_t> buf(6, 0xEE);
  EXPECT_TRUE(BinaryHelper::Write(int32_t{0x01020304}, buf, 1));
  // The expected bytes have the lowest one first, so the test assumes a little-endian machine. The
  // 0xEE bytes on both sides show that exactly four bytes were written.
  EXPECT_EQ(buf, testing::Hex({0xEE, 0x04, 0x03, 0x02, 0x01, 0xEE}));
  int32_t back = 0;
  EXPECT_TRUE(BinaryHelper::Read(back, buf, 1));
  EXPECT_EQ(back, 0x01020304);

  EXPECT_FALSE(BinaryHelper::Write(int32_t{7}, buf, 3));  // two bytes short
  EXPECT_EQ(buf[3], 0x02);
  int32_t unchanged = 99;
  EXPECT_FALSE(BinaryHelper::Read(unchanged, buf, 3));
  EXPECT_EQ(unchanged, 99);
  // Position 6 is the end of the buffer, so it is valid but leaves no bytes to read: false and no
  // exception.
  EXPECT_FALSE(BinaryHelper::Read(unchanged, buf, 6));

  struct Pair {
    uint32_t a, b;
  } pair{0x11111111, 0x22222222};
  uint64_t converted = 0;
  BinaryHelper::Convert(pair, converted);
  // The first member of the pair lands in the low half of the integer, again because of the
  // little-endian order.
  EXPECT_EQ(converted, 0x2222222211111111u);
  try {
    // Four source bytes cannot fill an eight-byte target. The trailing space in the expected
    // message is part of the text.
    BinaryHelper::Convert(int32_t{1}, converted);
    ADD_FAILURE();
  } catch (const zv::managed::FormatException& e) {
    EXPECT_STREQ(e.what(), "dst size is greater than src size ");
  }
}

// The second argument matters only for its size: int64_t adds 8 to 10, and int16_t takes 2 from
// 18.
TEST(BinaryHelper, AddAndMinusStepOverAValue) {
  int32_t pos = 10;
  BinaryHelper::Add(pos, int64_t{});
  EXPECT_EQ(pos, 18);
  BinaryHelper::Minus(pos, int16_t{});
  EXPECT_EQ(pos, 16);
  pos = INT32_MAX - 3;
  // INT32_MAX - 3 + 8 is out of range, and the position must be unchanged after the exception.
  EXPECT_THROW(BinaryHelper::Add(pos, int64_t{}), zv::managed::OverflowException);
  EXPECT_EQ(pos, INT32_MAX - 3);
  pos = INT32_MIN + 1;
  EXPECT_THROW(BinaryHelper::Minus(pos, int16_t{}), zv::managed::OverflowException);
}

}  // namespace
}  // namespace Zentrova::Zvfh::ZvIsam::Helper
