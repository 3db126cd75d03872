#include "Zentrova/Zvfh/ZvIsam/Helper/DecimalHelper.h"

#include <gtest/gtest.h>

#include <random>

#include "decimal_oracle.h"
#include "test_bytes.h"
#include "zv/managed/exceptions.h"

namespace Zentrova::Zvfh::ZvIsam::Helper {
namespace {

using testing::Ascii;
using zv::managed::Decimal;
using zv::managed::OverflowException;

std::string Column(const std::vector<uint8_t>& buf, size_t pos, size_t width) {
  return std::string(buf.begin() + static_cast<std::ptrdiff_t>(pos),
                     buf.begin() + static_cast<std::ptrdiff_t>(pos + width));
}

TEST(DecimalHelper, Validate) {
  EXPECT_EQ(DecimalHelper::Validate(Decimal(1), 5, 2), 0);
  for (const std::any& fits : {std::any(1.5f), std::any(1.5), std::any(uint32_t{1}), std::any(int32_t{1}),
                               std::any(uint16_t{1}), std::any(int16_t{1}), std::any(uint8_t{1}),
                               std::any(int8_t{1})}) {
    EXPECT_EQ(DecimalHelper::Validate(fits, 5, 2), 0) << fits.type().name();
  }
  for (const std::any& other : {std::any(int64_t{1}), std::any(uint64_t{1}), std::any(std::string("1")),
                                std::any(true), std::any(), std::any('1')}) {
    EXPECT_EQ(DecimalHelper::Validate(other, 5, 2), -1) << other.type().name();
  }
  EXPECT_EQ(DecimalHelper::GetByteCount(5, 2), 7);
}

TEST(DecimalHelper, WriteExamples) {
  struct Case {
    const char* value;
    int i, f;
    const char* column;  // nullptr: overflow
  } cases[] = {
      {"123.45", 5, 2, "0012345"},
      {"-123.45", 5, 2, "001234u"},  // last digit 5 stored as 0x75
      {"1.5", 3, 2, "00150"},
      {"1.239", 3, 2, "00123"},      // cut off, not rounded
      {"-0.001", 3, 2, "0000p"},     // digits truncate to zero, the sign stays
      {"1000", 3, 2, nullptr},
      {"0", 2, 2, "0000"},
      {"-0.00", 2, 2, "0000"},       // a zero is written positive
      {"99.999", 2, 2, "9999"},
      {"999", 3, 0, "999"},
      {"-1", 0, 1, nullptr},
      {"0.5", 0, 1, "5"},
      {"-0.5", 0, 1, "u"},
      {"0", 0, 0, ""},
      {"-0.1", 0, 0, ""},            // an empty column takes no sign
      {"18446744073709551615", 20, 0, "18446744073709551615"},
      {"18446744073709551616", 20, 0, nullptr},  // past 64 bits with nothing to round away
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " (" + std::to_string(c.i) + ", " + std::to_string(c.f) + ")");
    const size_t width = static_cast<size_t>(c.i + c.f);
    std::vector<uint8_t> buf(width + 2, '#');
    if (c.column == nullptr) {
      try {
        DecimalHelper::Write(Decimal::Parse(c.value), buf, 1, c.i, c.f);
        ADD_FAILURE() << "no overflow";
      } catch (const OverflowException& e) {
        EXPECT_STREQ(e.what(), "Value of 'data' overflow.");
      }
      EXPECT_EQ(buf, std::vector<uint8_t>(width + 2, '#'));  // the column is left as it was
    } else {
      EXPECT_TRUE(DecimalHelper::Write(Decimal::Parse(c.value), buf, 1, c.i, c.f));
      EXPECT_EQ(Column(buf, 1, width), c.column);
      EXPECT_EQ(buf.front(), '#');
      EXPECT_EQ(buf.back(), '#');
    }
  }
}

TEST(DecimalHelper, ReadExamples) {
  Decimal d;
  EXPECT_TRUE(DecimalHelper::Read(d, Ascii("001234u"), 0, 5, 2));
  EXPECT_TRUE(d.IdenticalTo(Decimal::Parse("-123.45")));
  EXPECT_TRUE(DecimalHelper::Read(d, Ascii("00150"), 0, 3, 2));
  EXPECT_TRUE(d.IdenticalTo(Decimal::Parse("1.50")));
  EXPECT_TRUE(DecimalHelper::Read(d, Ascii("  1 5"), 0, 3, 2));  // spaces read as 0
  EXPECT_TRUE(d.IdenticalTo(Decimal::Parse("1.05")));
  EXPECT_TRUE(DecimalHelper::Read(d, Ascii("000"), 0, 1, 2));
  EXPECT_TRUE(d.IdenticalTo(Decimal::Parse("0.00")));
  EXPECT_TRUE(DecimalHelper::Read(d, Ascii("12z"), 0, 3, 0));  // 0x7A is not a negative digit
  EXPECT_TRUE(d.IdenticalTo(Decimal::Parse("130")));
  EXPECT_THROW(DecimalHelper::Read(d, Ascii("123"), 1, 3, 0), zv::managed::IndexOutOfRangeException);
  EXPECT_THROW(DecimalHelper::Read(d, Ascii("123"), 0, -1, 2), zv::managed::ArgumentOutOfRangeException);
  EXPECT_THROW(DecimalHelper::Read(d, std::vector<uint8_t>(29, '0'), 0, 0, 29),
               zv::managed::ArgumentOutOfRangeException);  // no decimal has scale 29
  EXPECT_TRUE(d.IdenticalTo(Decimal::Parse("130")));
}

// Random 96-bit magnitudes at every scale and sign into every column from
// (0, 0) to (19, 19), each write and read checked against the text oracle.
TEST(DecimalHelper, AgreesWithTheDigitStringOracle) {
  std::mt19937_64 random(2024);
  const std::string max96 = "79228162514264337593543950335";
  int checked_reads = 0, overflows = 0, failures = 0;
  for (int i = 0; i <= 19; ++i) {
    for (int f = 0; f <= 19; ++f) {
      for (int scale = 0; scale <= 28; ++scale) {
        for (int sign = 0; sign < 2; ++sign) {
          for (int sample = 0; sample < 3 && failures < 10; ++sample) {
            std::string digits;
            if (sample == 0) {
              // Random words of a random bit length, as text by doubling.
              const int bits = static_cast<int>(random() % 97);
              uint32_t w[3] = {static_cast<uint32_t>(random()), static_cast<uint32_t>(random()),
                               static_cast<uint32_t>(random())};
              for (int b = bits; b < 96; ++b) w[b / 32] &= ~(1u << (b % 32));
              digits = oracle::WordsToDigits(w[0], w[1], w[2]);
            } else {
              // Random digits around what the column can hold.
              const int length = static_cast<int>(random() % static_cast<uint64_t>(std::min(29, i + scale + 2)));
              for (int k = 0; k < length; ++k) digits += static_cast<char>('0' + random() % 10);
              if (oracle::CompareDigits(digits, max96) > 0) digits = max96;
              digits = oracle::Canonical(digits);
            }
            uint32_t low, middle, high;
            oracle::DigitsToWords(digits, low, middle, high);
            const Decimal value(low, middle, high, sign == 1, static_cast<uint8_t>(scale));
            const std::optional<std::string> expected = oracle::WriteColumn(digits, scale, sign == 1, i, f);

            const size_t width = static_cast<size_t>(i + f);
            std::vector<uint8_t> buf(width + 1, '#');
            bool ok = true;
            try {
              DecimalHelper::Write(value, buf, 1, i, f);
              ok = expected && Column(buf, 1, width) == *expected && buf[0] == '#';
            } catch (const OverflowException&) {
              ok = !expected && buf == std::vector<uint8_t>(width + 1, '#');
              ++overflows;
            }
            if (!ok) {
              ADD_FAILURE() << value.ToString() << " (" << i << ", " << f << "): wrote "
                            << Column(buf, 1, width) << ", oracle " << (expected ? *expected : "overflow");
              ++failures;
              continue;
            }
            if (!expected) continue;
            // Read back: the column's digits with scale f, when they fit the
            // 64 bits the reader accumulates.
            std::string column_digits;
            for (char c : *expected) column_digits += static_cast<char>('0' + (c & 0x0F));
            if (!oracle::FitsIn64Bits(column_digits)) continue;
            uint32_t rl, rm, rh;
            oracle::DigitsToWords(oracle::Canonical(column_digits), rl, rm, rh);
            const bool read_negative = !expected->empty() && (expected->back() & 0x70) == 0x70;
            const Decimal want(rl, rm, rh, read_negative, static_cast<uint8_t>(f));
            Decimal got;
            DecimalHelper::Read(got, buf, 1, i, f);
            ++checked_reads;
            if (!got.IdenticalTo(want)) {
              ADD_FAILURE() << "read " << *expected << " (" << i << ", " << f << "): " << got.ToString() << ", want "
                            << want.ToString();
              ++failures;
            }
          }
        }
      }
    }
  }
  // The samples must exercise both outcomes broadly.
  EXPECT_GT(checked_reads, 20000);
  EXPECT_GT(overflows, 5000);
}

TEST(DecimalHelper, WriteRoundsOnlyPast64Bits) {
  // With the high word set the value is first rounded to f digits, midpoint
  // away from zero; only what still needs 65 bits overflows.
  struct Case {
    const char* value;
    int f;
    const char* column;
  } cases[] = {
      {"1844674407370955161.45", 1, "018446744073709551615"},   // rounds up to 2^64 - 1
      {"1844674407370955161.44", 1, "018446744073709551614"},
      {"-1844674407370955161.45", 1, "01844674407370955161u"},
      {"1844674407370955161.55", 1, nullptr},                   // rounds up to 2^64
      {"1844674407370955161.45", 2, nullptr},                   // nothing to round away
  };
  for (const Case& c : cases) {
    const Decimal value = Decimal::Parse(c.value);
    ASSERT_NE(value.High(), 0u) << c.value;
    std::vector<uint8_t> buf(static_cast<size_t>(20 + c.f), '#');
    if (c.column == nullptr) {
      EXPECT_THROW(DecimalHelper::Write(value, buf, 0, 20, c.f), OverflowException) << c.value;
    } else {
      EXPECT_TRUE(DecimalHelper::Write(value, buf, 0, 20, c.f));
      EXPECT_EQ(Column(buf, 0, buf.size()), c.column) << c.value;
    }
  }
}

// The binary layout: sign byte at offset 3, 32-bit words at 4, 8 and 12.
std::vector<uint8_t> Binary(uint8_t sign, uint32_t w1, uint32_t w2 = 0, uint32_t w3 = 0) {
  std::vector<uint8_t> out(16);
  out[3] = sign;
  const uint32_t words[3] = {w1, w2, w3};
  for (int w = 0; w < 3; ++w) {
    for (int b = 0; b < 4; ++b) out[4 + 4 * w + b] = static_cast<uint8_t>(words[w] >> (8 * b));
  }
  return out;
}

TEST(DecimalHelper, CompareBinaryLayout) {
  struct Case {
    std::vector<uint8_t> a, b;
    int32_t size, order;
  } cases[] = {
      {Binary(0, 5), Binary(0, 7), 9, -1},
      {Binary(0, 0x100), Binary(0, 0xFF), 9, 1},     // words are little-endian: the last byte first
      {Binary(0, 1, 9), Binary(0, 1, 3), 9, 0},      // one word counts up to 9 digits
      {Binary(0, 1, 9), Binary(0, 1, 3), 10, 1},     // two up to 19
      {Binary(0, 1, 1, 9), Binary(0, 1, 1, 3), 19, 0},
      {Binary(0, 1, 1, 9), Binary(0, 1, 1, 3), 28, 1},
      {Binary(0x80, 5), Binary(0x80, 7), 9, 1},      // both negative: inverted
      {Binary(0x80, 9), Binary(0, 1), 9, -1},        // a sign byte that is greater sorts first
      {Binary(0, 1), Binary(0x80, 9), 9, 1},
      {Binary(0x80, 1), Binary(0, 1), 40, -1},       // the sign check comes before the size check
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecimalHelper::Compare(c.a, 0, c.size, c.b, 0, c.size), c.order)
        << testing::Show(c.a) << " vs " << testing::Show(c.b) << " size " << c.size;
  }
  try {
    DecimalHelper::Compare(Binary(0, 1), 0, 29, Binary(0, 1), 0, 29);
    ADD_FAILURE();
  } catch (const zv::managed::FormatException& e) {
    EXPECT_STREQ(e.what(), "Unexpected decimal format!");
  }
  try {
    DecimalHelper::Compare(Binary(0, 1), 0, 9, Binary(0, 1), 0, 10);
    ADD_FAILURE();
  } catch (const zv::managed::Exception& e) {
    EXPECT_STREQ(e.what(), "2 decimals are not same long, can't compare");
  }
  EXPECT_THROW(DecimalHelper::Compare(Binary(0, 1), 4, 28, Binary(0, 1), 0, 28),
               zv::managed::IndexOutOfRangeException);
}

}  // namespace
}  // namespace Zentrova::Zvfh::ZvIsam::Helper
