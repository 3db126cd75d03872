// Every date literal form checked against the calendar of the standard
// library (std::chrono) over the years 1900 to 2099.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory_resource>
#include <string>

#include "date_literal.h"
#include "kelq_session.h"
#include "parse_context.h"
#include "time_literal.h"

namespace {

using namespace std::chrono;
using namespace zv::kelq;
using zv::kelq::testing::KelqSession;
using zv::kelq::testing::ParsedChain;

// Years outside these two are expected to be refused: 31/12/1899 and 1/1/2100 both give -3.
constexpr int kFirstYear = 1900;
constexpr int kLastYear = 2099;

std::string Ymd(const year_month_day& date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d%02u%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()));
  return text;
}

// "Q3/2019" and the like: a period letter, its number within the year, the year.
std::string PeriodOfYear(char letter, int number, int year_number) {
  std::string text(1, letter);
  text += std::to_string(number);
  text += '/';
  text += std::to_string(year_number);
  return text;
}

// Compares the literal readers with dates worked out by std::chrono. Read flattens a result into
// one string, so that a single comparison covers the first two values, the comparison code and the
// form code, and a refusal can be compared in the same way. Range builds the string expected for a
// period, whose comparison code is 2.
class DateOracle : public ::testing::Test {
 protected:
  // Reads a literal; returns "v1|v2|kind|form" or "error N".
  std::string Read(const std::string& text) {
    std::array<WString, 4> values{WString(&memory_), WString(&memory_), WString(&memory_), WString(&memory_)};
    DateLiteral literal;
    const int result = ReadDateLiteral(text, settings_, values, literal);
    if (result != 1) return "error " + std::to_string(result);
    return std::string(values[0]) + "|" + std::string(values[1]) + "|" + std::to_string(literal.comparison) + "|" +
           std::to_string(literal.form_code);
  }
  static std::string Range(const year_month_day& from, const year_month_day& to, int form) {
    return Ymd(from) + "|" + Ymd(to) + "|2|" + std::to_string(form);
  }

  std::pmr::unsynchronized_pool_resource memory_;
  DateSettings settings_;
};

// Stepping through sys_days leaves month lengths and leap days to the library and visits all 73049
// days. A single day has an empty second value and comparison code 1.
TEST_F(DateOracle, EveryDayAsDayMonthYear) {
  for (sys_days day = sys_days{year{kFirstYear} / January / 1}; day <= sys_days{year{kLastYear} / December / 31};
       day += days{1}) {
    const year_month_day date{day};
    const int y = static_cast<int>(date.year());
    const unsigned m = static_cast<unsigned>(date.month()), d = static_cast<unsigned>(date.day());
    const std::string expected = Ymd(date) + "||1|103";
    ASSERT_EQ(Read(std::to_string(d) + "/" + std::to_string(m) + "/" + std::to_string(y)), expected);
    char padded[16];
    std::snprintf(padded, sizeof padded, "%02u/%02u/%02d", d, m, y % 100);
    // Two-digit years 00 to 50 mean 2000 to 2050, and 51 to 99 mean 1951 to 1999. Other years are
    // left out because their last two digits name another century: 1950 written as 50 would be
    // read as 2050.
    const bool two_digit_year_is_this_one = (y % 100 <= 50) == (y >= 2000) && y <= 2050 && y >= 1951;
    if (two_digit_year_is_this_one) {
      ASSERT_EQ(Read(padded), expected) << padded;
    }
  }
}

TEST_F(DateOracle, DaysThatDoNotExistAreRefused) {
  for (int y = kFirstYear; y <= kLastYear; ++y) {
    const bool leap = year{y}.is_leap();
    // Century years matter here: 1900 is no leap year and 2000 is one, so 29/2 must fail for the
    // first and pass for the second.
    EXPECT_EQ(Read("29/2/" + std::to_string(y)).substr(0, 5) == "error", !leap) << y;
    for (unsigned m = 1; m <= 12; ++m) {
      const unsigned last_day = static_cast<unsigned>(year_month_day_last{year{y} / month{m} / std::chrono::last}.day());
      EXPECT_EQ(Read(std::to_string(last_day + 1) + "/" + std::to_string(m) + "/" + std::to_string(y)), "error -3");
    }
  }
  EXPECT_EQ(Read("31/12/1899"), "error -3");
  EXPECT_EQ(Read("1/1/2100"), "error -3");
}

TEST_F(DateOracle, MonthsNumericAndByName) {
  static const char* kShort[] = {"jan", "Feb", "MAR", "apr", "May", "jun", "JUL", "aug", "sep", "Oct", "nov", "dec"};
  static const char* kLong[] = {"January", "february", "MARCH",   "April",   "may",      "June",
                                "july",    "August",   "sePTember", "october", "November", "DECEMBER"};
  for (int y = kFirstYear; y <= kLastYear; ++y) {
    for (unsigned m = 1; m <= 12; ++m) {
      const year_month_day first{year{y} / month{m} / 1};
      // The constant is qualified because the variable being declared, also named last, would hide
      // it in its own initialiser.
      const year_month_day last{year_month_day_last{year{y} / month{m} / std::chrono::last}};
      // The spellings 7/2019, 07/2019, JUL/2019 and july/2019 must all give 20190701 to 20190731
      // with form 101.
      const std::string expected = Range(first, last, 101);
      const std::string ys = std::to_string(y);
      ASSERT_EQ(Read(std::to_string(m) + "/" + ys), expected);
      char two[8];
      std::snprintf(two, sizeof two, "%02u/", m);
      ASSERT_EQ(Read(two + ys), expected);
      ASSERT_EQ(Read(std::string(kShort[m - 1]) + "/" + ys), expected);
      ASSERT_EQ(Read(std::string(kLong[m - 1]) + "/" + ys), expected);
    }
  }
}

TEST_F(DateOracle, QuartersAndHalfYears) {
  for (int y = kFirstYear; y <= kLastYear; ++y) {
    for (unsigned q = 1; q <= 4; ++q) {
      // Quarter q covers months 3q-2 to 3q, so Q3 runs from July to September.
      const year_month_day first{year{y} / month{3 * q - 2} / 1};
      const year_month_day last{year_month_day_last{year{y} / month{3 * q} / std::chrono::last}};
      // The case of the letter changes only the form code: Q gives 111 and q gives 103 for the
      // same dates.
      ASSERT_EQ(Read(PeriodOfYear('Q', q, y)), Range(first, last, 111));
      ASSERT_EQ(Read(PeriodOfYear('q', q, y)), Range(first, last, 103));
    }
    for (unsigned h = 1; h <= 2; ++h) {
      const year_month_day first{year{y} / month{6 * h - 5} / 1};
      const year_month_day last{year_month_day_last{year{y} / month{6 * h} / std::chrono::last}};
      ASSERT_EQ(Read(PeriodOfYear('H', h, y)), Range(first, last, 113));
    }
  }
}

// Week n runs from the Sunday of week n (counted from the week holding
// January 1) to the Saturday after it, both kept inside the year.
TEST_F(DateOracle, Weeks) {
  for (int y = kFirstYear; y <= kLastYear; ++y) {
    const sys_days january_first{year{y} / January / 1};
    const sys_days december_last{year{y} / December / 31};
    // Sunday is encoded as 0, so this steps back to the Sunday on or before January 1. In 2019
    // January 1 is a Tuesday, which gives December 30, 2018; W1 is then cut to January 1 to 5, and
    // W2 runs from January 6 to 12.
    const sys_days first_sunday = january_first - days{weekday{january_first}.c_encoding()};
    for (int n = 1; n <= 53; ++n) {
      const sys_days start = std::max(first_sunday + weeks{n - 1}, january_first);
      const sys_days end = std::min(first_sunday + weeks{n - 1} + days{6}, december_last);
      if (start > december_last) continue;
      ASSERT_EQ(Read(PeriodOfYear('W', n, y)),
                Range(year_month_day{start}, year_month_day{end}, 112))
          << "W" << n << "/" << y;
    }
  }
}

TEST_F(DateOracle, DayNumbers) {
  for (int y = kFirstYear; y <= kLastYear; ++y) {
    const sys_days january_first{year{y} / January / 1};
    const int days_in_year = year{y}.is_leap() ? 366 : 365;
    for (int n = 1; n <= 366; ++n) {
      // Day 366 of a common year falls back to December 31, so D366/2019 is expected as 20191231;
      // 367 is refused in every year.
      const year_month_day date{january_first + days{std::min(n, days_in_year) - 1}};
      char token[8];
      // Odd numbers are written plain and even ones padded to three digits, as in D1 and D002, so
      // both spellings are read.
      std::snprintf(token, sizeof token, n % 2 ? "D%d" : "D%03d", n);
      ASSERT_EQ(Read(std::string(token) + "/" + std::to_string(y)), Ymd(date) + "||1|114") << token << "/" << y;
    }
    ASSERT_EQ(Read("D367/" + std::to_string(y)), "error -3");
  }
}

TEST_F(DateOracle, YearsWithTwoAndFourDigits) {
  for (int y = kFirstYear; y <= kLastYear; ++y) {
    const std::string expected = Range(year{y} / January / 1, year{y} / December / 31, 100);
    ASSERT_EQ(Read(std::to_string(y)), expected);
    if (y >= 1951 && y <= 2050) {
      char two[4];
      std::snprintf(two, sizeof two, "%02d", y % 100);
      ASSERT_EQ(Read(two), expected);
    }
  }
}

// Strict bounds after the post-processing: the neighbouring day, month or
// year, with the times attached.
TEST_F(DateOracle, StrictBoundsMoveToTheNeighbouringPeriod) {
  KelqSession session("d:16:8:0:8");
  // Joins both values after the comparison code, so the check does not depend on which of them
  // holds the bound. A null value adds nothing. The text is built before chain, which v refers
  // into, goes out of scope.
  auto bound = [&](const std::string& text) -> std::string {
    ParsedChain chain(session.Parse(("d(" + text + ")").c_str()));
    if (!chain) return "failed";
    const KelqConditionValue& v = chain->conditions[0].values[0];
    return std::to_string(v.comparison) + ":" + (v.value1 ? v.value1 : "") + (v.value2 ? v.value2 : "");
  };
  // Running from 1901 to 2098 keeps the neighbouring day, month and year within 1900 to 2099. A
  // step of 13 days is shorter than a month and shares no factor with 7, so each month is sampled
  // and the weekdays vary.
  for (sys_days day = sys_days{year{1901} / January / 1}; day <= sys_days{year{2098} / December / 31};
       day += days{13}) {
    const year_month_day date{day};
    const std::string dmy = std::to_string(static_cast<unsigned>(date.day())) + "/" +
                            std::to_string(static_cast<unsigned>(date.month())) + "/" +
                            std::to_string(static_cast<int>(date.year()));
    // The day after counts from its first moment, the day before up to its last second: for
    // 5/3/2019, '>' expects 20190306000000000 and '<' expects 20190304235959000.
    ASSERT_EQ(bound(">" + dmy), "4:" + Ymd(year_month_day{day + days{1}}) + "000000000");
    ASSERT_EQ(bound("<" + dmy), "3:" + Ymd(year_month_day{day - days{1}}) + "235959000");
    const std::string my = std::to_string(static_cast<unsigned>(date.month())) + "/" +
                           std::to_string(static_cast<int>(date.year()));
    // A year_month holds no day, so moving it by a month cannot land on a date that does not
    // exist, and December rolls into the next year: >12/2019 expects 20200101, <3/2020 expects
    // 20200229.
    const year_month this_month = date.year() / date.month();
    ASSERT_EQ(bound(">" + my), "4:" + Ymd((this_month + months{1}) / 1) + "000000000");
    ASSERT_EQ(bound("<" + my),
              "3:" + Ymd(year_month_day{year_month_day_last{(this_month - months{1}) / last}}) + "235959000");
  }
  for (int y = 1901; y <= 2098; ++y) {
    ASSERT_EQ(bound(">" + std::to_string(y)), "4:" + Ymd(year{y + 1} / January / 1) + "000000000");
    ASSERT_EQ(bound("<" + std::to_string(y)), "3:" + Ymd(year{y - 1} / December / 31) + "235959000");
  }
}

TEST_F(DateOracle, TimesOfDay) {
  std::array<WString, 4> values{WString(&memory_), WString(&memory_), WString(&memory_), WString(&memory_)};
  bool range;
  for (int minute_of_day = 0; minute_of_day < 24 * 60; ++minute_of_day) {
    const hh_mm_ss<minutes> time{minutes{minute_of_day}};
    const int h = static_cast<int>(time.hours().count()), m = static_cast<int>(time.minutes().count());
    char expected[8], text[16];
    std::snprintf(expected, sizeof expected, "%02d%02d", h, m);
    std::snprintf(text, sizeof text, "%d:%02d", h, m);
    ASSERT_EQ(ReadTimeLiteral(text, 108, values, range), 1) << text;
    ASSERT_EQ(values[0], expected) << text;
    // The same time on a twelve-hour clock.
    const hours twelve = make12(time.hours());
    std::snprintf(text, sizeof text, "%d:%02d %s", static_cast<int>(twelve.count()), m,
                  is_pm(time.hours()) ? "PM" : "am");
    ASSERT_EQ(ReadTimeLiteral(text, 108, values, range), 1) << text;
    ASSERT_EQ(values[0], expected) << text;
    // The seconds repeat the minutes: minute 754 is written 12:34:34 and expected as 123434. Hours
    // are padded here but not above, so 9:05 and 09:05:05 are both read.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", h, m, minute_of_day % 60);
    std::snprintf(expected, sizeof expected, "%02d%02d%02d", h, m, minute_of_day % 60);
    ASSERT_EQ(ReadTimeLiteral(text, 109, values, range), 1) << text;
    ASSERT_EQ(values[0], expected) << text;
  }
}

}  // namespace
