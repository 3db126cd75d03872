/*
 * Checks the year and period codecs against expected column texts, in both directions, and then
 * against values they must refuse. A year takes two characters, a decade character and a digit, or
 * four digits; a period adds a two-digit number, which makes columns of four or six bytes. Where a
 * buffer starts filled with '#', a byte written outside the column, or before a refusal, shows up
 * as a change.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "Zentrova/Zvfh/ZvIsam/Helper/PeriodHelper.h"
#include "Zentrova/Zvfh/ZvIsam/Helper/YearHelper.h"
#include "test_bytes.h"
#include "zv/managed/exceptions.h"

namespace Zentrova::Zvfh::ZvIsam::Helper {
namespace {

using testing::Ascii;
using zv::managed::ArgumentOutOfRangeException;

// The 2-byte form written out by hand from its table.
std::string TwoByteForm(int year) {
  // Years before 1900, negative ones included, share the blank form, so the year itself is lost.
  if (year < 1900) return "  ";
  // 1987 gives 87 / 10 = 8, hence '8' and "87"; 2023 gives 23 / 10 = 2, hence 'C' and "C3". 2259
  // gives 25, hence 'Z', so the letters run out there.
  const char decade = year < 2000 ? static_cast<char>('0' + (year - 1900) / 10)
                                  : static_cast<char>('A' + (year - 2000) / 10);
  return std::string{decade, static_cast<char>('0' + year % 10)};
}

TEST(YearHelper, TwoByteYearsOverTheWholeRange) {
  std::vector<uint8_t> buf(4, '#');
  for (int year = -10; year <= 2259; ++year) {
    YearHelper::Write2BytesYear(year, buf, 1);
    ASSERT_EQ(std::string(buf.begin() + 1, buf.begin() + 3), TwoByteForm(year)) << year;
    // Starting from -1, which is never expected, exposes a reader that leaves its output alone.
    int32_t back = -1;
    YearHelper::Read2BytesYear(back, buf, 1);
    // Blanks read back as 0, so years below 1900 do not survive the round trip.
    ASSERT_EQ(back, year < 1900 ? 0 : year);
  }
  // The same buffer served every year and nothing restored its outer bytes, so one check here
  // covers the whole loop.
  EXPECT_EQ(buf.front(), '#');
  EXPECT_EQ(buf.back(), '#');
}

TEST(YearHelper, TwoByteExamples) {
  struct Case {
    int year;
    const char* form;
  } cases[] = {{1987, "87"}, {2023, "C3"}, {2000, "A0"}, {2259, "Z9"}, {1899, "  "}, {1900, "00"}};
  for (const Case& c : cases) {
    std::vector<uint8_t> buf(2);
    YearHelper::Write2BytesYear(c.year, buf, 0);
    EXPECT_EQ(buf, Ascii(c.form)) << c.year;
  }
  // The reader works on raw byte values: a space before a digit is 10 * 32 +
  // '5' + 1372.
  int32_t year = 0;
  // The sum is 320 + 53 + 1372 = 1745. The 1372 is 1900 less 11 * 48, which removes the '0' from
  // both characters. Two blanks would give 1724 this way, but the range test expects 0 for them,
  // so they are a case of their own.
  YearHelper::Read2BytesYear(year, Ascii(" 5"), 0);
  EXPECT_EQ(year, 1745);
}

TEST(YearHelper, FourByteYearsOverTheWholeRange) {
  std::vector<uint8_t> buf(4);
  char text[5];
  for (int year = 0; year <= 9999; ++year) {
    YearHelper::Write4BytesYear(year, buf, 0);
    std::snprintf(text, sizeof text, "%04d", year);
    ASSERT_EQ(buf, Ascii(std::string_view(text, 4)));  // "%04d" of 0..9999 is four digits
    int32_t back = -1;
    YearHelper::Read4BytesYear(back, buf, 0);
    ASSERT_EQ(back, year);
  }
  int32_t year = 0;
  // '2' is 0x32 and gives 2, while the space (0x20) and 'p' (0x70) both give 0.
  YearHelper::Read4BytesYear(year, Ascii("2 2p"), 0);  // low four bits only
  EXPECT_EQ(year, 2020);
}

TEST(YearHelper, YearsTheFormsCannotHoldAreRefused) {
  struct Case {
    int year;
    bool two_bytes;
    const char* message;
  } cases[] = {
      {2260, true, "Year must less than 2259 when converting to 2 digits year."},
      {INT32_MAX, true, "Year must less than 2259 when converting to 2 digits year."},
      {10000, false, "Year must be between 0 and 9999 when converting to 4 digits year."},
      {-1, false, "Year must be between 0 and 9999 when converting to 4 digits year."},
  };
  // The cases sit just past each limit, plus the largest int. The two-byte form has no negative
  // case, since it writes those years as blanks.
  for (const Case& c : cases) {
    std::vector<uint8_t> buf = Ascii("####");
    try {
      if (c.two_bytes) {
        YearHelper::Write2BytesYear(c.year, buf, 0);
      } else {
        YearHelper::Write4BytesYear(c.year, buf, 0);
      }
      // Reached only when the write returned without throwing.
      ADD_FAILURE() << c.year;
    } catch (const ArgumentOutOfRangeException& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    // The range check has to come before the first byte is stored.
    EXPECT_EQ(buf, Ascii("####"));
  }
  std::vector<uint8_t> short_buf(3);
  // Here the year is valid but the column is not: four bytes do not fit in three, and two bytes
  // from index 2 would need index 3.
  EXPECT_THROW(YearHelper::Write4BytesYear(2000, short_buf, 0), zv::managed::IndexOutOfRangeException);
  int32_t year;
  EXPECT_THROW(YearHelper::Read2BytesYear(year, short_buf, 2), zv::managed::IndexOutOfRangeException);
}

TEST(PeriodHelper, WriteAndRead) {
  struct Case {
    int year, pp, precision;
    const char* column;
  } cases[] = {
      {2023, 7, 4, "C307"}, {2023, 7, 6, "202307"}, {1999, 12, 4, "9912"}, {1850, 1, 4, "  01"},
      {9999, 99, 6, "999999"}, {0, 0, 6, "000000"},
  };
  for (const Case& c : cases) {
    // The column starts at 1, so even at precision 6 the byte after it, index 7, is still inside
    // the buffer. The period number is bounded by its two digits, not by twelve, as 99 shows.
    std::vector<uint8_t> buf(8, '#');
    EXPECT_TRUE(PeriodHelper::Write(Zentrova::Period(c.year, c.pp), buf, 1, c.precision));
    EXPECT_EQ(std::string(buf.begin() + 1, buf.begin() + 1 + c.precision), c.column);
    EXPECT_EQ(buf[static_cast<size_t>(1 + c.precision)], '#');
  }
  struct ReadCase {
    const char* column;
    int precision, year, pp;
  } reads[] = {
      {"202307", 6, 2023, 7}, {"C307", 4, 2023, 7}, {"000000", 6, 1, 1},
      {"0000", 4, 1900, 1},  // "00" is 1900 in the 2-byte form, not 0
      {"    ", 4, 1, 1},      {"201200", 6, 2012, 1},
  };
  // A zero or blank year reads as 1, and so does a zero period number. Thus Period(0, 0) is
  // written as "000000" but comes back as Period(1, 1).
  for (const ReadCase& r : reads) {
    Zentrova::Period period;
    EXPECT_TRUE(PeriodHelper::Read(period, Ascii(r.column), 0, r.precision));
    EXPECT_EQ(period, Zentrova::Period(r.year, r.pp)) << r.column;
  }
}

TEST(PeriodHelper, ValuesTheFormCannotHoldAreRefused) {
  struct Case {
    int year, pp, precision;
  } cases[] = {{2260, 1, 4}, {10000, 1, 6}, {-1, 1, 6}, {2023, 100, 6}, {2023, -1, 4}};
  // The year limit depends on the precision: 2260 is refused in four bytes, while six bytes hold
  // up to 9999. The numbers 100 and -1 do not fit two digits in either form.
  for (const Case& c : cases) {
    std::vector<uint8_t> buf = Ascii("######");
    EXPECT_THROW(PeriodHelper::Write(Zentrova::Period(c.year, c.pp), buf, 0, c.precision),
                 ArgumentOutOfRangeException)
        << c.year << "/" << c.pp;
    EXPECT_EQ(buf, Ascii("######"));  // the year is not written when the period number is refused
  }
  // Only 4 and 6 are accepted. The eight-byte buffer has room for each of these widths, so the
  // exception concerns the format and not the space.
  for (int precision : {0, 5, 8}) {
    std::vector<uint8_t> buf(8);
    try {
      PeriodHelper::GetByteCount(precision);
      ADD_FAILURE();
    } catch (const zv::managed::FormatException& e) {
      EXPECT_STREQ(e.what(), "Unexpected period format!");
    }
    EXPECT_THROW(PeriodHelper::Write(Zentrova::Period(2023, 1), buf, 0, precision), zv::managed::FormatException);
    Zentrova::Period p;
    EXPECT_THROW(PeriodHelper::Read(p, buf, 0, precision), zv::managed::FormatException);
  }
  EXPECT_EQ(PeriodHelper::GetByteCount(4), 4);
  EXPECT_EQ(PeriodHelper::GetByteCount(6), 6);
}

TEST(PeriodHelper, ValidateAndCompare) {
  EXPECT_EQ(PeriodHelper::Validate(Zentrova::Period(2023, 1), 6), 0);
  // An integer with the same digits is still refused, because the value must be a Period.
  EXPECT_EQ(PeriodHelper::Validate(int32_t{202301}, 6), -1);
  EXPECT_NE(PeriodHelper::Compare(Ascii("202301"), 0, 6, Ascii("202302"), 0, 6), 0);
  EXPECT_EQ(PeriodHelper::Compare(Ascii("202301"), 0, 6, Ascii("202301"), 0, 6), 0);
  // The first two bytes compare last byte first: "30" against "21" is
  // decided by 0 < 1.
  EXPECT_EQ(PeriodHelper::Compare(Ascii("3001"), 0, 4, Ascii("2101"), 0, 4), -1);
  // The second pair has equal sizes, but 1 is not a period width, and it raises the same message
  // as unequal sizes.
  for (auto [a, b] : {std::pair{4, 6}, std::pair{1, 1}}) {
    try {
      PeriodHelper::Compare(Ascii("202301"), 0, a, Ascii("202301"), 0, b);
      ADD_FAILURE();
    } catch (const zv::managed::FormatException& e) {
      EXPECT_STREQ(e.what(), "Can't compare two dateTimes because sizes are different");
    }
  }
}

}  // namespace
}  // namespace Zentrova::Zvfh::ZvIsam::Helper
