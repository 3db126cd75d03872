/*
 * Pins the byte order, bounds checks, rounding and comparison order of the static NumberHelper
 * functions. Signed integers are written into a byte vector at varying offsets, checked byte by
 * byte and read back, while unsigned and floating arguments must throw and leave the vector alone.
 * The division and comparison tests are tables of operands with their expected results, so a new
 * case is a new row. The tests share no state; inside a test, one buffer carries over from call to
 * call.
 */
#include "Zentrova/Zvfh/ZvIsam/Helper/NumberHelper.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>

#include "test_bytes.h"
#include "zv/managed/exceptions.h"

namespace Zentrova::Zvfh::ZvIsam::Helper {
namespace {

using testing::Hex;

TEST(NumberHelper, BigEndianLayout) {
  std::vector<uint8_t> buf(8, 0xEE);
  // Bytes outside the four written must keep their 0xEE fill, which shows that a write touches
  // exactly the width of its type.
  EXPECT_TRUE(NumberHelper::Write(int32_t{0x01020304}, buf, 2));
  EXPECT_EQ(buf, Hex({0xEE, 0xEE, 0x01, 0x02, 0x03, 0x04, 0xEE, 0xEE}));
  EXPECT_TRUE(NumberHelper::Write(int16_t{-2}, buf, 0));
  EXPECT_EQ(buf[0], 0xFF);
  EXPECT_EQ(buf[1], 0xFE);
  EXPECT_TRUE(NumberHelper::Write(int64_t{1}, buf, 0));
  EXPECT_EQ(buf, Hex({0, 0, 0, 0, 0, 0, 0, 1}));
  int64_t back = 0;
  EXPECT_TRUE(NumberHelper::Read(back, buf, 0));
  EXPECT_EQ(back, 1);
}

// The three spare bytes let offsets 0 to 3 fit for each width, so unaligned positions are covered.
// Offset 4 is then one byte too far: for int16_t the buffer has 5 bytes and a read at 4 would need
// 6.
template <typename T>
void RoundTrips(std::mt19937_64& random) {
  std::vector<uint8_t> buf(sizeof(T) + 3);
  const T extremes[] = {std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), T{0}, T{-1}};
  for (int i = 0; i < 1000; ++i) {
    // The first four rounds take the extremes, which random values would hardly hit; the rest are
    // random bits cut to the width of T.
    const T value = i < 4 ? extremes[i] : static_cast<T>(random());
    const int32_t pos = i % 4;
    ASSERT_TRUE(NumberHelper::Write(value, buf, pos));
    // Most significant byte first.
    auto magnitude = static_cast<std::make_unsigned_t<T>>(value);
    // Walks from the last byte to the first, comparing the low byte and shifting it out. The
    // unsigned copy makes the shift bring in zeros instead of the sign.
    for (size_t k = sizeof(T); k-- > 0;) {
      ASSERT_EQ(buf[static_cast<size_t>(pos) + k], static_cast<uint8_t>(magnitude));
      magnitude = static_cast<std::make_unsigned_t<T>>(magnitude >> 8);
    }
    T back{};
    ASSERT_TRUE(NumberHelper::Read(back, buf, pos));
    ASSERT_EQ(back, value);
  }
  T unused{};
  EXPECT_THROW(NumberHelper::Read(unused, buf, 4), zv::managed::IndexOutOfRangeException);
  EXPECT_THROW(NumberHelper::Write(T{1}, buf, -1), zv::managed::IndexOutOfRangeException);
}

TEST(NumberHelper, RoundTripsEveryWidth) {
  // The fixed seed makes a failing value come back on the next run.
  std::mt19937_64 random(3);
  RoundTrips<int16_t>(random);
  RoundTrips<int32_t>(random);
  RoundTrips<int64_t>(random);
}

TEST(NumberHelper, UnsignedAndFloatingFormsAreRefused) {
  std::vector<uint8_t> buf(8);
  uint16_t u16;
  uint32_t u32;
  uint64_t u64;
  double f64;
  float f32;
  struct Case {
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {[&] { NumberHelper::Read(u16, buf, 0); }, "Not supprt big endian unsigned short"},
      {[&] { NumberHelper::Write(uint16_t{1}, buf, 0); }, "Not support big endian unsigned short"},
      {[&] { NumberHelper::Read(u32, buf, 0); }, "Not support big endian unsigned int"},
      {[&] { NumberHelper::Write(uint32_t{1}, buf, 0); }, "Not support big endian unsigned int"},
      {[&] { NumberHelper::Read(u64, buf, 0); }, "Not support big endian unsigned __int64"},
      {[&] { NumberHelper::Write(uint64_t{1}, buf, 0); }, "Not support big endian unsigned __int64"},
      {[&] { NumberHelper::Read(f64, buf, 0); }, "Not support big endian double"},
      {[&] { NumberHelper::Write(1.0, buf, 0); }, "Not support big endian double"},
      {[&] { NumberHelper::Read(f32, buf, 0); }, "Not support big endian float"},
      {[&] { NumberHelper::Write(1.0f, buf, 0); }, "Not support big endian float"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.message;
    } catch (const zv::managed::Exception& e) {
      EXPECT_STREQ(e.what(), c.message);
      // The cast must give null: the error is caught as a managed Exception but must not be of the
      // SystemException branch.
      EXPECT_EQ(dynamic_cast<const zv::managed::SystemException*>(&e), nullptr) << "a general error";
    }
  }
  // None of the refused writes may have stored a byte before throwing.
  EXPECT_EQ(buf, std::vector<uint8_t>(8));
}

TEST(NumberHelper, TruncatingDivision) {
  // DivFloor gives the quotient truncated toward zero, and DivCeiling adds one when the remainder
  // is positive. So -7 / 2 has quotient -3 and remainder -1 and both give -3, while 7 / -2 has
  // quotient -3 and remainder 1, giving -2 and -3.
  struct Case {
    int32_t dividend, divisor, ceiling, floor;
  } cases[] = {
      {7, 2, 4, 3},   {-7, 2, -3, -3}, {6, 2, 3, 3},  {0, 5, 0, 0},
      {1, 3, 1, 0},   {-1, 3, 0, 0},   {7, -2, -2, -3},  // remainder 1 > 0 adds one
      {INT32_MIN, 1, INT32_MIN, INT32_MIN}, {INT32_MAX, 2, 1073741824, 1073741823},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NumberHelper::DivCeiling(c.dividend, c.divisor), c.ceiling) << c.dividend << "/" << c.divisor;
    EXPECT_EQ(NumberHelper::DivFloor(c.dividend, c.divisor), c.floor) << c.dividend << "/" << c.divisor;
  }
  EXPECT_THROW(NumberHelper::DivCeiling(1, 0), zv::managed::DivideByZeroException);
  EXPECT_THROW(NumberHelper::DivFloor(1, 0), zv::managed::DivideByZeroException);
  // The quotient 2147483648 does not fit in int32_t, and dividing anyway is undefined in C++, so
  // this pair has to be caught before the division.
  EXPECT_THROW(NumberHelper::DivCeiling(INT32_MIN, -1), zv::managed::OverflowException);
  EXPECT_THROW(NumberHelper::DivFloor(INT32_MIN, -1), zv::managed::OverflowException);
}

TEST(NumberHelper, CompareFromTheLastByteBackwards) {
  struct Case {
    std::vector<uint8_t> a, b;
    int32_t order;
  } cases[] = {
      // 01 00 is the larger big-endian number, but the last bytes decide.
      {Hex({0x01, 0x00}), Hex({0x00, 0x01}), -1},
      {Hex({0x00, 0x02}), Hex({0x05, 0x01}), 1},
      {Hex({0x12, 0x34}), Hex({0x12, 0x34}), 0},
      // Aligned at the ends: 34 vs 34, then the length decides.
      {Hex({0x12, 0x34}), Hex({0x34}), 1},
      {Hex({0x34}), Hex({0xFF, 0x33}), 1},
      {Hex({0xFF}), Hex({0x01}), 1},  // no sign
      {Hex({}), Hex({}), 0},
  };
  for (const Case& c : cases) {
    const auto sa = static_cast<int32_t>(c.a.size());
    const auto sb = static_cast<int32_t>(c.b.size());
    EXPECT_EQ(NumberHelper::Compare(c.a, 0, sa, c.b, 0, sb), c.order)
        << testing::Show(c.a) << " vs " << testing::Show(c.b);
    // Swapping the operands must flip the sign, which also runs each unequal-length case with the
    // shorter range first.
    EXPECT_EQ(NumberHelper::Compare(c.b, 0, sb, c.a, 0, sa), -c.order);
  }
  EXPECT_EQ(NumberHelper::GetDifferenceSize(Hex({1}), 0, 1, Hex({2}), 0, 1), 0);
  EXPECT_THROW(NumberHelper::Compare(Hex({1}), 0, 2, Hex({1}), 0, 1), zv::managed::IndexOutOfRangeException);
}

}  // namespace
}  // namespace Zentrova::Zvfh::ZvIsam::Helper
