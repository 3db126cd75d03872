// Date and time literals and the post-processing of date conditions.
#include <gtest/gtest.h>

#include <array>
#include <memory_resource>
#include <string>

#include "date_literal.h"
#include "kelq_session.h"
#include "parse_context.h"
#include "period.h"
#include "time_literal.h"

namespace {

using namespace zv::kelq;
using zv::kelq::testing::KelqSession;
using zv::kelq::testing::ParsedChain;

// Runs tables of literals through ReadDateLiteral and ReadTimeLiteral, then checks how
// PostProcessPeriod turns the day values of a date condition into bounds with a time of day. The
// readers fill an array of four strings with a lower bound, an upper bound and a pattern, in that
// order, and PostProcessPeriod rewrites the first two along with the comparison code. The last
// test sends a whole query through KelqSession to show that the reading and the rewriting happen
// together.
std::pmr::memory_resource* Memory() { return std::pmr::new_delete_resource(); }

// The strings are returned by value and start out empty, so a case that leaves a slot unset is
// seen as "" and not as a leftover from the previous row.
std::array<WString, 4> Values() { return {WString(Memory()), WString(Memory()), WString(Memory()), WString(Memory())}; }

// A literal naming a period is read as its first and last day, so W1/2019 runs from 20190101 to
// Saturday 20190105 and D060/2020 is 29 February, 31 + 29 days in. Strict operators are not
// resolved here: ">2019" keeps the first day, 20190101, with comparison 6, and "<2019" keeps the
// last day, 20191231, with comparison 5. PostProcessPeriod moves them later.
TEST(DateLiteralTest, ResultsAndValues) {
  struct Case {
    const char* text;
    int result;
    const char* v1;
    const char* v2;
    const char* v3;
    int form;
    // Codes 1 and 2 are a single day and a closed range, 3 and 4 the ranges open at the start and
    // at the end, 5 and 6 the strict operators; 0 goes with a literal that has just a pattern.
    int comparison;
  } cases[] = {
      {"31/12/2019", 1, "20191231", "", "", 103, 1},
      {"Q2/2019", 1, "20190401", "20190630", "", 111, 2},
      {"q2/19", 1, "20190401", "20190630", "", 103, 2},
      {"H1/2019", 1, "20190101", "20190630", "", 113, 2},
      {"2019", 1, "20190101", "20191231", "", 100, 2},
      {"feb/2020", 1, "20200201", "20200229", "", 101, 2},
      {"FEBRUARY/2019", 1, "20190201", "20190228", "", 101, 2},
      {"W1/2019", 1, "20190101", "20190105", "", 112, 2},
      {"D060/2020", 1, "20200229", "", "", 114, 1},
      {">2019", 1, "20190101", "", "", 100, 6},
      {"<2019", 1, "", "20191231", "", 100, 5},
      {"2019..", 1, "20190101", "", "", 100, 4},
      {"..2019", 1, "", "20191231", "", 100, 3},
      {"1/2019..2/2019", 1, "20190101", "20190228", "", 101, 2},
      {":?\?/?\?/2019", 1, "", "", "2019????", 103, 0},
      {"2019:20??", 1, "20190101", "20191231", "20??????", 100, 2},
      {"2020..2019", kLiteralReversed, "", "", "", 0, 0},
      {"Q1/2019..W3/2019", kLiteralMixedPieces, "", "", "", 0, 0},
      {"2019:Q1/2019", kLiteralPatternPeriod, "", "", "", 0, 0},
      {"abc", kLiteralNoMatch, "", "", "", 0, 0},
      {"31/2/2019", kLiteralNoMatch, "", "", "", 0, 0},
      {"?/1/2019", kLiteralNoMatch, "", "", "", 0, 0},
      {"2019..>2020", kLiteralNoMatch, "", "", "", 0, 0},
      {">2019..2020", kLiteralBadOperator, "", "", "", 0, 0},
      {"1.5", 0, "", "", "", 0, 0},
      {"2019:2019:2019:2019", 0, "", "", "", 0, 0},
      {"12345678901234567890", 0, "", "", "", 0, 0},
      {"", 0, "", "", "", 0, 0},
  };
  const DateSettings settings;
  for (const Case& c : cases) {
    auto values = Values();
    DateLiteral literal;
    const int result = ReadDateLiteral(c.text, settings, values, literal);
    EXPECT_EQ(result, c.result) << c.text;
    // For a refused literal the result code alone is checked; the remaining columns of such rows
    // are fillers.
    if (result != 1) continue;
    EXPECT_EQ(values[0], c.v1) << c.text;
    EXPECT_EQ(values[1], c.v2) << c.text;
    EXPECT_EQ(values[2], c.v3) << c.text;
    EXPECT_EQ(literal.form_code, c.form) << c.text;
    EXPECT_EQ(literal.comparison, c.comparison) << c.text;
  }
}

// Here the form is an input that fixes the fields required: 108 takes hours and minutes, while 109
// and 110 need seconds too, so "10:30" fails under 109. Form 110 also appends three zeros, giving
// 103015000 for 10:30:15. AM and PM are folded into 24 hours: 12:15 AM becomes 0015 and 2:30 PM
// becomes 1430.
TEST(TimeLiteralTest, HoursMinutesSecondsAndRangesReadPerForm) {
  struct Case {
    const char* text;
    int form;
    int result;
    // A strict operator stays in the text itself, as in "<0905", because this reader has no
    // comparison output.
    const char* v1;
    const char* v2;
    const char* v3;
    // True also for a range with one open side, where the missing bound is an empty string.
    bool range;
  } cases[] = {
      {"10:30", 108, 1, "1030", "", "", false},
      {"2:30 PM", 108, 1, "1430", "", "", false},
      {"12:15 AM", 108, 1, "0015", "", "", false},
      {"12:15 pm", 108, 1, "1215", "", "", false},
      {"10:00..11:00", 108, 1, "1000", "1100", "", true},
      {"10:00..", 108, 1, "1000", "", "", true},
      {"..11:00", 108, 1, "", "1100", "", true},
      {"<9:05", 108, 1, "<0905", "", "", false},
      {"1?:3?", 108, 1, "103?", "", "", false},  // an hour mark after a digit is not kept
      {"??:30", 108, 1, "??30", "", "", false},
      {"10:00:1?:??", 108, 1, "1000", "", "10??", false},
      {"10:00:??:?5", 108, 1, "1000", "", "???5", false},
      {"10:30:15", 109, 1, "103015", "", "", false},
      {"10:30:15..11:00:00", 110, 1, "103015000", "110000000", "", true},
      {"1:02:03 PM..23:59:59", 109, 1, "130203", "235959", "", true},
      {"10:30..09:00", 108, 0, "", "", "", false},
      {"??:00..12:00", 108, 0, "", "", "", false},
      {"24:00", 108, 0, "", "", "", false},
      {"10:60", 108, 0, "", "", "", false},
      {"10", 108, 0, "", "", "", false},
      {"10:30:", 108, 0, "", "", "", false},
      {"10:30", 109, 0, "", "", "", false},
      {"10:30.11:00", 108, 0, "", "", "", false},
      {"?:30", 108, 0, "", "", "", false},
      {"10:00..>11:00", 108, 0, "", "", "", false},
  };
  for (const Case& c : cases) {
    auto values = Values();
    bool range = false;
    EXPECT_EQ(ReadTimeLiteral(c.text, c.form, values, range), c.result) << c.text;
    if (c.result != 1) continue;
    EXPECT_EQ(values[0], c.v1) << c.text;
    EXPECT_EQ(values[1], c.v2) << c.text;
    EXPECT_EQ(values[2], c.v3) << c.text;
    EXPECT_EQ(range, c.range) << c.text;
  }
}

// A strict comparison excludes the whole period its form names. With form 101, "before" a bound of
// 20190131 skips all of January and ends at 20181231235959000; with form 100, "after" 20190101
// skips the year and starts at 20200101000000000. Comparison 5 becomes 3 and 6 becomes 4, and a
// single day becomes a range from midnight to 23:59:59.
TEST(PeriodTest, StrictBoundsBecomeInclusiveNeighbours) {
  struct Case {
    int form;
    int comparison;
    const char* v1;
    const char* v2;
    int result;
    int new_comparison;
    const char* new_v1;
    const char* new_v2;
  } cases[] = {
      {103, 1, "20191231", "", 1, 2, "20191231000000000", "20191231235959000"},
      {103, 5, "", "20200301", 1, 3, "", "20200229235959000"},
      {103, 6, "20191231", "", 1, 4, "20200101000000000", ""},
      {101, 5, "", "20190131", 1, 3, "", "20181231235959000"},
      {101, 6, "20191201", "", 1, 4, "20200101000000000", ""},
      {100, 5, "", "20191231", 1, 3, "", "20181231235959000"},
      {100, 6, "20190101", "", 1, 4, "20200101000000000", ""},
      {114, 6, "20201231", "", 1, 4, "20210101000000000", ""},
      {103, 2, "20190101", "20190105", 1, 2, "20190101000000000", "20190105235959000"},
      {103, 1, "20191332", "", 0, 0, nullptr, nullptr},
      {111, 5, "", "20190630", 0, 0, nullptr, nullptr},  // a quarter bound it cannot move
  };
  for (const Case& c : cases) {
    WorkingCondition condition(Memory());
    // Type 16 with size 8 is a date; the next test shows that the same type with size 0 is left
    // alone.
    condition.type = 16;
    condition.size = 8;
    condition.form_code = static_cast<uint8_t>(c.form);
    // This refers to the element stored in the condition, so the checks below read what
    // PostProcessPeriod wrote back in place.
    WorkingValue& value = condition.values.emplace_back(Memory());
    value.SetTexts(std::array<std::string_view, 4>{c.v1, c.v2, "", ""});
    value.comparison = static_cast<uint8_t>(c.comparison);
    EXPECT_EQ(PostProcessPeriod(condition), c.result) << c.form << "/" << c.v1 << c.v2;
    // Refused rows hold null expected texts, which must not reach the string comparisons.
    if (c.result != 1) continue;
    EXPECT_EQ(value.comparison, c.new_comparison);
    EXPECT_EQ(value.text(0), c.new_v1);
    EXPECT_EQ(value.text(1), c.new_v2);
  }
}

// Three conditions are passed over: a text column, a time of day, which shares type 16 with dates
// but has size 0, and a date condition without values. The time value must also keep its text.
TEST(PeriodTest, OnlyDateConditionsAreTouched) {
  WorkingCondition text(Memory());
  text.type = 12;
  text.values.emplace_back(Memory()).SetTexts(std::array<std::string_view, 4>{"x", "", "", ""});
  EXPECT_EQ(PostProcessPeriod(text), kPeriodNotApplicable);
  WorkingCondition time(Memory());
  time.type = 16;
  time.size = 0;
  time.scale = 4;
  time.form_code = 108;
  WorkingValue& value = time.values.emplace_back(Memory());
  value.SetTexts(std::array<std::string_view, 4>{"1030", "", "", ""});
  value.comparison = 1;
  EXPECT_EQ(PostProcessPeriod(time), kPeriodNotApplicable);
  EXPECT_EQ(value.text(0), "1030");
  WorkingCondition empty(Memory());
  empty.type = 16;
  empty.size = 8;
  EXPECT_EQ(PostProcessPeriod(empty), kPeriodNotApplicable);
}

// Every statement of a chain gets precise date bounds, not only the first.
TEST(PeriodTest, LaterStatementsOfAChainArePostProcessedToo) {
  KelqSession session("d:16:8:0:8 a:17:3:0:3");
  ParsedChain chain(session.Parse("{d(2019)a(1)} in d(>31/12/2019)"));
  ASSERT_TRUE(chain);
  // The checks below dereference the second statement, so the test has to stop here if there is
  // none.
  ASSERT_NE(chain->next, nullptr);
  const KelqConditionValue& first = chain->conditions[0].values[0];
  EXPECT_STREQ(first.value1, "20190101000000000");
  // The literal is read as comparison 6 on 20191231, and the rewriting moves it to the start of
  // the next day. The length of 17 is eight date digits plus nine time digits.
  const KelqConditionValue& later = chain->next->conditions[0].values[0];
  EXPECT_EQ(later.comparison, KELQ_CMP_FROM);
  EXPECT_STREQ(later.value1, "20200101000000000");
  EXPECT_EQ(later.length1, 17);
}

}  // namespace
