/*
 * Builds its date arithmetic on one table of month lengths with a leap-year correction for
 * February. Validity checks, day stepping and day-number conversion all go through that table, and
 * the append functions write the fixed-width digits that ReadYmd reads back.
 */
#include "calendar.h"

namespace zv::kelq {

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

CivilDate DayOfYearToDate(int year, int day_of_year) {
  if (day_of_year == 366 && !IsLeapYear(year)) day_of_year = 365;
  CivilDate date{year, 1, day_of_year};
  // Day 60 of 2023 loses 31 for January, and the remaining 29 exceeds February's 28, giving March
  // 1; in 2024 it stops at February 29.
  while (date.month < 12 && date.day > DaysInMonth(year, date.month)) {
    date.day -= DaysInMonth(year, date.month);
    ++date.month;
  }
  return date;
}

int WeekdayOfJanuaryFirst(int year) {
  const int y = year - 1;
  // January counts as belonging to the year before, hence y. For 2001 the sum is 1 + 28 + 5 + 0 +
  // 0 - 40 + 77 = 71, and 71 % 7 = 1, a Monday. Being a multiple of 7, 77 doesn't alter the
  // weekday.
  const int value = 1 + 28 + y / 400 + y % 100 + (y % 100) / 4 - 2 * (y / 100) + 77;
  return ((value % 7) + 7) % 7;
}

bool IsValidDate(const CivilDate& date) {
  return date.month >= 1 && date.month <= 12 && date.day >= 1 && date.day <= DaysInMonth(date.year, date.month);
}

CivilDate NextDay(CivilDate date) {
  if (++date.day > DaysInMonth(date.year, date.month)) {
    date.day = 1;
    if (++date.month > 12) {
      date.month = 1;
      ++date.year;
    }
  }
  return date;
}

CivilDate PreviousDay(CivilDate date) {
  if (--date.day < 1) {
    if (--date.month < 1) {
      date.month = 12;
      --date.year;
    }
    // The month has already been stepped back, so March 1, 2024 becomes February 29.
    date.day = DaysInMonth(date.year, date.month);
  }
  return date;
}

bool ReadYmd(std::string_view text, CivilDate& date) {
  if (text.size() < 8) return false;
  int digits[8];
  for (int i = 0; i < 8; ++i) {
    // Just the digits are checked; "20231399" is accepted, so callers need IsValidDate as well.
    if (!IsDigit(text[static_cast<size_t>(i)])) return false;
    digits[i] = text[static_cast<size_t>(i)] - '0';
  }
  date.year = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
  date.month = digits[4] * 10 + digits[5];
  date.day = digits[6] * 10 + digits[7];
  return true;
}

void AppendTwoDigits(int value, WString& out) {
  out.push_back(static_cast<char>('0' + (value / 10) % 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

void AppendFourDigits(int value, WString& out) {
  AppendTwoDigits(value / 100, out);
  AppendTwoDigits(value % 100, out);
}

void AppendYmd(const CivilDate& date, WString& out) {
  AppendFourDigits(date.year, out);
  AppendTwoDigits(date.month, out);
  AppendTwoDigits(date.day, out);
}

}  // namespace zv::kelq
