// Value normalization: numeric keys, patterns, year-month and date texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory_resource>
#include <random>
#include <string>

#include "key_ranges.h"
#include "normalize.h"
#include "numeric_key.h"

namespace {

using namespace zv::kelq;

// Checks the functions that turn query texts into fixed-width keys whose order matches the order
// of the values. Numbers go through MakeNumericKey and are compared with CompareSignedKeys or
// CompareKeys, while KeyLimitsOf gives the smallest and largest key of a column type. Year-month
// and date texts become bounds or patterns according to a FormatMode, and SegmentPattern splits a
// wildcard pattern into pieces. Mostly these are tables of cases, with one randomized test that
// compares key order against integer arithmetic.
std::pmr::memory_resource* Memory() { return std::pmr::new_delete_resource(); }

// A key has size integer digits followed by scale fraction digits, without a point. A negative
// number is marked in its last byte, where '0' to '9' become 'p' to 'y': -12.3 with size 5 and
// scale 2 is 0001230, then 000123p. Surplus fraction digits are cut off, not rounded, and too many
// integer digits give the largest key of that sign.
TEST(NumericKeyTest, DigitsAlignOnTheScaleAndOverflowSaturates) {
  struct Case {
    const char* text;
    int size, scale;
    // An overflow still yields a usable, saturated key; kTooLong is the one result whose key is
    // not compared.
    KeyResult result;
    const char* key;
  } cases[] = {
      {"12.3", 5, 2, KeyResult::kOk, "0001230"},
      {"-12.3", 5, 2, KeyResult::kOk, "000123p"},
      {"123456", 5, 2, KeyResult::kOverflow, "9999999"},
      {"-123456", 5, 2, KeyResult::kOverflow, "999999y"},
      {"000012345.678", 5, 2, KeyResult::kOk, "1234567"},  // leading zeros are no integer digits
      {"-0", 5, 2, KeyResult::kOk, "0000000"},            // an all-zero key is never negative
      {"-0.001", 5, 2, KeyResult::kOk, "0000000"},
      {"1.5e2", 5, 2, KeyResult::kOk, "0015000"},         // the exponent moves the point
      {"15E-1", 5, 2, KeyResult::kOk, "0000150"},
      {"-2.5e+1", 3, 1, KeyResult::kOk, "025p"},
      {"1e5", 5, 0, KeyResult::kOverflow, "99999"},
      {"1e4", 5, 0, KeyResult::kOk, "10000"},
      {"1e-999999999", 3, 2, KeyResult::kOk, "00000"},
      {"7e999999999", 3, 2, KeyResult::kOverflow, "99999"},
      {".5", 2, 1, KeyResult::kOk, "005"},
      {"+9.", 2, 1, KeyResult::kOk, "090"},
      {"5", 0, 2, KeyResult::kOverflow, "99"},
      {"0.25", 0, 2, KeyResult::kOk, "25"},
      {"1", 1999, 1, KeyResult::kTooLong, ""},
  };
  for (const Case& c : cases) {
    WString key(Memory());
    EXPECT_EQ(MakeNumericKey(c.text, c.size, c.scale, key), c.result) << c.text;
    if (c.result != KeyResult::kTooLong) {
      EXPECT_EQ(key, c.key) << c.text;
    }
  }
}

// A number needs a digit on at least one side of the point, and an exponent needs an integer with
// at least one digit, so "5." and ".5" pass while "." and "1e+" fail.
TEST(NumericKeyTest, NumberSyntax) {
  for (const char* good : {"1", "-1", "+1.5", ".5", "5.", "1e5", "1.5E-3", "-.5e+2", "007"}) {
    EXPECT_TRUE(IsNumberText(good)) << good;
  }
  for (const char* bad : {"", "-", ".", "..5", "1.2.3", "1e", "1e+", "e5", "abc", "1,5", "--1", "1 2", "1e5.5"}) {
    EXPECT_FALSE(IsNumberText(bad)) << bad;
  }
}

// Keys sort like the numbers they stand for, truncated to the scale.
TEST(NumericKeyTest, RandomPairsSortLikeTheirNumbers) {
  // The fixed seed gives the same pairs on each run, so a failure can be reproduced.
  std::mt19937_64 random(20240611);
  for (int round = 0; round < 20000; ++round) {
    const int size = static_cast<int>(random() % 10);
    const int scale = static_cast<int>(random() % 6);
    // Builds a random number text and stores in scaled the integer its key should sort like,
    // computed without the code under test.
    auto make = [&](int64_t& scaled) {
      const bool negative = random() % 2 == 0;
      // At most size integer digits are drawn, so no number can overflow and the asserts below may
      // demand kOk.
      const int int_digits = static_cast<int>(random() % (size + 1));
      // Up to two digits more than the scale are drawn, so truncation is exercised as well.
      const int frac_digits = static_cast<int>(random() % (scale + 3));
      std::string text = negative ? "-" : (random() % 3 == 0 ? "+" : "");
      std::string digits;
      for (int i = 0; i < int_digits; ++i) digits.push_back(static_cast<char>('0' + random() % 10));
      // A text such as "-.5" would be valid, but stoll below needs at least one digit.
      if (digits.empty()) digits = "0";
      if (random() % 4 == 0) digits.insert(0, "00");  // leading zeros count for nothing
      text += digits;
      std::string frac;
      for (int i = 0; i < frac_digits; ++i) frac.push_back(static_cast<char>('0' + random() % 10));
      if (!frac.empty()) text += "." + frac;
      int64_t value = std::stoll(digits);
      // Shifts in one fraction digit per scale position and pads with zeros: "12.3" at scale 2
      // goes 12, 123, 1230. Digits past the scale are never read, which matches the truncation in
      // the key.
      for (int i = 0; i < scale; ++i) value = value * 10 + (i < frac_digits ? frac[i] - '0' : 0);
      // A negative zero, or a negative number truncated to zero, gives 0 here and must compare
      // equal to plain zero.
      scaled = negative ? -value : value;
      return text;
    };
    int64_t x, y;
    const std::string a = make(x), b = make(y);
    WString ka(Memory()), kb(Memory());
    ASSERT_EQ(MakeNumericKey(a, size, scale, ka), KeyResult::kOk) << a;
    ASSERT_EQ(MakeNumericKey(b, size, scale, kb), KeyResult::kOk) << b;
    // The width depends on the column alone, since keys of different lengths could not be compared
    // position by position.
    ASSERT_EQ(ka.size(), static_cast<size_t>(size + scale));
    const int expected = x < y ? -1 : x > y ? 1 : 0;
    ASSERT_EQ(CompareSignedKeys(ka, kb), expected) << a << " vs " << b << " (" << size << "," << scale << ")";
    // Type 17 must select the signed order; a plain byte comparison would put 000123p after
    // 0000001.
    ASSERT_EQ(CompareKeys(17, ka, kb), expected);
  }
}

TEST(NumericKeyTest, LimitsBracketEveryKey) {
  const auto limits = KeyLimitsOf(18, 5, 2);
  ASSERT_TRUE(limits);
  EXPECT_EQ(limits->lowest, "999999y");
  EXPECT_EQ(limits->highest, "9999999");
  // The outermost numbers produce exactly the limit keys, so the comparisons have to allow
  // equality.
  for (const char* number : {"-99999.99", "-1", "0", "1", "99999.99"}) {
    WString key(Memory());
    ASSERT_EQ(MakeNumericKey(number, 5, 2, key), KeyResult::kOk);
    EXPECT_LE(CompareSignedKeys(limits->lowest, key), 0) << number;
    EXPECT_GE(CompareSignedKeys(limits->highest, key), 0) << number;
  }
}

// Limits depend on size and scale as well as on the type. Type 16 covers dates and, with size 0,
// times, whose scale gives the number of digits: scale 4 ends at 2359 and scale 9 at 235959999.
TEST(KeyLimitsTest, PerType) {
  struct Case {
    int type, size, scale;
    const char* lowest;
    const char* highest;
  } cases[] = {
      {15, 6, 0, "000101", "999999"},     {15, 4, 0, "0001", "9999"},      {16, 8, 0, "00010101", "99991231"},
      {16, 6, 2, "000101", "999912"},     {16, 0, 4, "0000", "2359"},      {16, 0, 6, "000000", "235959"},
      {16, 0, 9, "000000000", "235959999"}, {17, 2, 1, "99y", "999"},
  };
  for (const Case& c : cases) {
    const auto limits = KeyLimitsOf(c.type, c.size, c.scale);
    ASSERT_TRUE(limits) << c.type;
    EXPECT_EQ(limits->lowest, c.lowest) << c.type << "/" << c.size << "/" << c.scale;
    EXPECT_EQ(limits->highest, c.highest) << c.type << "/" << c.size << "/" << c.scale;
  }
  // Text has no largest character to rely on, so its upper limit is the highest byte value
  // repeated for the column size.
  EXPECT_EQ(KeyLimitsOf(12, 3, 0)->highest, "\xFF\xFF\xFF");
  // A type without limits gives an empty result, which callers must test before using it.
  EXPECT_FALSE(KeyLimitsOf(13, 4, 0));
}

TEST(PatternTest, SegmentsAndStoredForm) {
  SegmentTable segments(Memory());
  WString stored(Memory());
  ASSERT_TRUE(SegmentPattern("A*?*B", segments, &stored, 6, '?'));
  EXPECT_EQ(stored, "A*?*B?");
  const int expected[][3] = {{1, 0, 1}, {3, 1, 1}, {2, 2, 1}, {3, 3, 1}, {1, 4, 1}};
  ASSERT_EQ(segments.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(segments[i].kind, expected[i][0]);
    EXPECT_EQ(segments[i].offset, expected[i][1]);
    EXPECT_EQ(segments[i].length, expected[i][2]);
  }
  // The table still holds five segments from the first pattern; the count of four below shows that
  // a call replaces them.
  ASSERT_TRUE(SegmentPattern("ab***??c", segments, &stored, 8, ' '));
  EXPECT_EQ(stored, "ab*??c  ");
  ASSERT_EQ(segments.size(), 4u);
  EXPECT_EQ(segments[2].kind, 2);
  EXPECT_EQ(segments[2].offset, 3);
  EXPECT_EQ(segments[2].length, 2);
  EXPECT_EQ(segments[3].offset, 5);
}

// A year alone covers months 01 to 99, so its bounds are 201901 and 201999. Strict operators swap
// the ends, because "greater than 2019" has to pass the entire year: comparison 6 turns the lower
// bound into 201999, and comparison 5 turns the upper bound into 201901.
TEST(YearMonthTest, TextBecomesSixDigitBoundsOrPatterns) {
  struct Case {
    const char* text;
    FormatMode mode;
    int comparison;
    // Null means the text must be refused.
    const char* result;
  } cases[] = {
      {"2019", FormatMode::kLower, 1, "201901"},  {"2019", FormatMode::kUpper, 1, "201999"},
      {"2019", FormatMode::kLower, 6, "201999"},  {"2019", FormatMode::kUpper, 5, "201901"},
      {"3/2019", FormatMode::kLower, 1, "201903"}, {"03/2019", FormatMode::kUpper, 1, "201903"},
      {"99/2019", FormatMode::kUpper, 1, "201999"}, {"?/2019", FormatMode::kPattern3, 0, "2019??"},
      {"??", FormatMode::kPattern3, 0, "??????"},  {"1?9?", FormatMode::kPattern4, 0, "1?9???"},
      {"1899", FormatMode::kLower, 1, nullptr},    {"2100", FormatMode::kLower, 1, nullptr},
      {"0/2019", FormatMode::kLower, 1, nullptr},  {"100/2019", FormatMode::kLower, 1, nullptr},
      {"?/2019", FormatMode::kLower, 1, nullptr},  {"2?19", FormatMode::kPattern3, 0, nullptr},
  };
  for (const Case& c : cases) {
    WString out(Memory());
    EXPECT_EQ(FormatYearMonth(c.text, c.mode, c.comparison, out), c.result != nullptr) << c.text;
    if (c.result) {
      EXPECT_EQ(out, c.result) << c.text;
    }
  }
}

// Missing parts are filled with the first or last possible day, following the Gregorian leap rule:
// February 1900 ends on the 28th and February 2000 on the 29th. Slashed dates put the day first,
// so 5/6/2019 is 5 June. The lettered form ignores case and blanks but needs two digits for month
// and day.
TEST(DateTextTest, TextBecomesEightDigitBoundsOrPatterns) {
  struct Case {
    const char* text;
    FormatMode mode;
    const char* result;
  } cases[] = {
      {"2019", FormatMode::kLower, "20190101"},      {"2019", FormatMode::kUpper, "20191231"},
      {"2/2020", FormatMode::kUpper, "20200229"},    {"2/2019", FormatMode::kUpper, "20190228"},
      {"2/1900", FormatMode::kUpper, "19000228"},    {"2/2000", FormatMode::kUpper, "20000229"},
      {"5/6/2019", FormatMode::kLower, "20190605"},  {"2019", FormatMode::kPattern3, "2019????"},
      {"31/4/2019", FormatMode::kLower, nullptr},    {"29/2/2019", FormatMode::kLower, nullptr},
      {"1/13/2019", FormatMode::kLower, nullptr},    {"Y2019M06D05", FormatMode::kLower, "20190605"},
      {"y 2019 m 06 d 05", FormatMode::kUpper, "20190605"}, {"Y2019M6D5", FormatMode::kLower, nullptr},
      {"1.5", FormatMode::kLower, nullptr},
  };
  for (const Case& c : cases) {
    WString out(Memory());
    EXPECT_EQ(FormatDate(c.text, c.mode, out), c.result != nullptr) << c.text;
    if (c.result) {
      EXPECT_EQ(out, c.result) << c.text;
    }
  }
}

}  // namespace
