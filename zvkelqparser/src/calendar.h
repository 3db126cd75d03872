// Gregorian calendar arithmetic on plain year, month and day numbers, and
// the eight-digit form YYYYMMDD the parser writes dates in.
#pragma once

#include <string_view>

#include "text_util.h"

namespace zv::kelq {

struct CivilDate {
  int year = 0;
  int month = 0;
  int day = 0;
};

// Divisible by 4 and not by 100, or divisible by 400.
bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
// Day number 1..366 of the year to month and day; 366 in a common year
// counts as 365.
CivilDate DayOfYearToDate(int year, int day_of_year);
// Weekday of January 1 (0 Sunday .. 6 Saturday).
int WeekdayOfJanuaryFirst(int year);

bool IsValidDate(const CivilDate& date);
CivilDate NextDay(CivilDate date);
CivilDate PreviousDay(CivilDate date);

// Reads eight digits YYYYMMDD (more characters may follow); false when the
// first eight are not all digits.
bool ReadYmd(std::string_view text, CivilDate& date);
void AppendYmd(const CivilDate& date, WString& out);
void AppendTwoDigits(int value, WString& out);
void AppendFourDigits(int value, WString& out);

}  // namespace zv::kelq
