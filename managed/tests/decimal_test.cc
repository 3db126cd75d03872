/*
 * Pins down a decimal made of a 96-bit magnitude, a sign and a scale from 0 to 28, through its
 * text form, rounding and comparison. Most values are written as text and read by Parse, so the
 * rounding and comparison tests depend on parsing being right. Equality comes in two strengths:
 * Compare and == look at the number alone, while IdenticalTo also tells 1.5 from 1.50.
 */
#include "zv/managed/decimal.h"

#include <gtest/gtest.h>

#include <random>

#include "zv/managed/exceptions.h"

namespace zv::managed {
namespace {

Decimal D(const char* text) { return Decimal::Parse(text); }

TEST(Decimal, Words) {
  // Three different words would reveal a swap, and 28 is the largest scale accepted.
  const Decimal d(0x11111111, 0x22222222, 0x33333333, true, 28);
  EXPECT_EQ(d.Low(), 0x11111111u);
  EXPECT_EQ(d.Middle(), 0x22222222u);
  EXPECT_EQ(d.High(), 0x33333333u);
  EXPECT_TRUE(d.IsNegative());
  EXPECT_EQ(d.Scale(), 28);
  EXPECT_THROW(Decimal(1, 0, 0, false, 29), ArgumentOutOfRangeException);
}

TEST(Decimal, FromIntegers) {
  // INT64_MIN has no positive counterpart in int64_t, so negating it as a signed value would
  // overflow.
  EXPECT_EQ(Decimal(int64_t{INT64_MIN}).ToString(), "-9223372036854775808");
  EXPECT_EQ(Decimal(uint64_t{UINT64_MAX}).ToString(), "18446744073709551615");
  EXPECT_EQ(Decimal(-5).ToString(), "-5");
}

TEST(Decimal, TextForm) {
  struct Case {
    Decimal value;
    const char* text;
  } cases[] = {
      {Decimal(12345, 0, 0, false, 2), "123.45"},
      {Decimal(5, 0, 0, true, 3), "-0.005"},
      {Decimal(0, 0, 0, false, 2), "0.00"},
      {Decimal(0, 0, 0, true, 0), "-0"},
      {Decimal(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, false, 0), "79228162514264337593543950335"},
      {Decimal(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, true, 28), "-7.9228162514264337593543950335"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.ToString(), c.text);
    // IdenticalTo is stricter than == here: "0.00" has to come back with scale 2, not merely as
    // zero.
    EXPECT_TRUE(Decimal::Parse(c.text).IdenticalTo(c.value)) << c.text;
  }
  // The last entry has one decimal place too many, which is a format error and is not rounded
  // away.
  for (const char* bad : {"", "-", "1.2.3", "1e5", " 1", "0.00000000000000000000000000001"}) {
    EXPECT_THROW(Decimal::Parse(bad), FormatException) << bad;
  }
  // This is 2^96, one more than the largest magnitude; well-formed text that is too large raises a
  // different exception.
  EXPECT_THROW(Decimal::Parse("79228162514264337593543950336"), OverflowException);
}

TEST(Decimal, RoundsMidpointsAwayFromZero) {
  struct Case {
    const char* value;
    int decimals;
    const char* rounded;
  } cases[] = {
      {"1.25", 1, "1.3"},   {"-1.25", 1, "-1.3"}, {"1.249", 1, "1.2"},  {"2.5", 0, "3"},
      {"-2.5", 0, "-3"},    {"0.5", 0, "1"},      {"1.5", 3, "1.5"},    {"9.99", 1, "10.0"},
      {"0.04", 1, "0.0"},   {"-0.04", 1, "-0.0"},
      {"79228162514264337593543950.335", 2, "79228162514264337593543950.34"},
      {"7.9228162514264337593543950335", 0, "8"},
  };
  // A carry may lengthen the number, as 9.99 becomes 10.0, while 1.5 asked for three places keeps
  // its single one.
  for (const Case& c : cases) {
    const Decimal rounded = Decimal::Round(D(c.value), c.decimals);
    EXPECT_EQ(rounded.ToString(), c.rounded) << c.value << " to " << c.decimals;
  }
  EXPECT_THROW(Decimal::Round(D("1"), -1), ArgumentOutOfRangeException);
}

TEST(Decimal, ComparesAcrossScales) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"1.5", "1.50", 0},
      {"-0", "0.000", 0},
      {"1", "2", -1},
      {"-1", "-2", 1},
      {"-1", "0.5", -1},
      {"0.0000000000000000000000000001", "0", 1},
      // The one with scale 0 would need 10^28 times its magnitude: far past
      // 96 bits. The comparison must not overflow.
      {"79228162514264337593543950335", "7.9228162514264337593543950335", 1},
      {"7.9228162514264337593543950335", "7.9228162514264337593543950334", 1},
      {"7.9228162514264337593543950335", "8", -1},
      {"-7.9228162514264337593543950335", "-8", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decimal::Compare(D(c.a), D(c.b)), c.order) << c.a << " vs " << c.b;
    // Swapping the operands must flip the sign, which also puts the larger scale on the other
    // side.
    EXPECT_EQ(Decimal::Compare(D(c.b), D(c.a)), -c.order) << c.b << " vs " << c.a;
  }
  EXPECT_TRUE(D("1.5") == D("1.50"));
  EXPECT_FALSE(D("1.5").IdenticalTo(D("1.50")));
  EXPECT_TRUE(D("-1") < D("0"));
}

TEST(Decimal, RandomTextRoundTrip) {
  // The fixed seed repeats the same values on each run.
  std::mt19937_64 random(7);
  for (int i = 0; i < 2000; ++i) {
    const auto low = static_cast<uint32_t>(random());
    const auto middle = static_cast<uint32_t>(random());
    const auto high = static_cast<uint32_t>(random() >> (random() % 33));
    const Decimal d(low, middle, high, random() % 2 == 0, static_cast<uint8_t>(random() % 29));
    EXPECT_TRUE(Decimal::Parse(d.ToString()).IdenticalTo(d)) << d.ToString();
  }
}

}  // namespace
}  // namespace zv::managed
