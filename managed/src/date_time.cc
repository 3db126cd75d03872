/*
 * Converts between a single tick count, starting at 0001-01-01, and calendar parts. The
 * constructors validate their input and store only ticks_, so every part is computed again when
 * asked for. GetDate turns the whole days back into year, month and day, and Year, Month, Day and
 * ToString all rely on it.
 */
#include "zv/managed/date_time.h"

#include "zv/managed/exceptions.h"

namespace zv::managed {
namespace {

// Days before the first day of each month in a common year.
constexpr int kDaysBeforeMonth[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

constexpr int kDaysPer400Years = 146'097;
constexpr int kDaysPer100Years = 36'524;
constexpr int kDaysPer4Years = 1'461;

// Days from 0001-01-01 to the first day of year.
int64_t DaysBeforeYear(int year) {
  // Full years before this one, each 365 days plus its leap days. For 2001 that is 730000 + 500 -
  // 20 + 5 = 730485, and for year 1 it is 0.
  const int64_t y = year - 1;
  return y * 365 + y / 4 - y / 100 + y / 400;
}

// Fills from the right, so 7 in width 2 gives "07". Digits beyond width are dropped, width must
// not exceed the 8-character buffer, and value must not be negative.
void AppendPadded(std::string& out, int value, int width) {
  char digits[8];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, static_cast<size_t>(width));
}

}  // namespace

// Zero and kMaxTicks themselves are accepted. GetDate depends on the lower bound, because its
// divisions are right only for non-negative days.
DateTime::DateTime(int64_t ticks) : ticks_(ticks) {
  if (ticks < 0 || ticks > kMaxTicks) {
    throw ArgumentOutOfRangeException("Ticks must be between DateTime.MinValue.Ticks and DateTime.MaxValue.Ticks.",
                                      "ticks");
  }
}

DateTime::DateTime(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  // The order matters: DaysInMonth raises its own exception for a bad year or month, so both are
  // checked before it is called.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour < 0 ||
      hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 || millisecond > 999) {
    throw DateTimeConstructionException();
  }
  int64_t days = DaysBeforeYear(year) + kDaysBeforeMonth[month - 1] + (day - 1);
  if (month > 2 && IsLeapYear(year)) ++days;
  ticks_ = days * kTicksPerDay + hour * kTicksPerHour + minute * kTicksPerMinute + second * kTicksPerSecond +
           millisecond * kTicksPerMillisecond;
}

bool DateTime::IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DateTime::DaysInMonth(int year, int month) {
  if (year < 1 || year > 9999 || month < 1 || month > 12) {
    throw ArgumentOutOfRangeException::ForParameter(month < 1 || month > 12 ? "month" : "year");
  }
  // The table's thirteenth entry makes this work for December: 365 - 334 = 31.
  const int days = kDaysBeforeMonth[month] - kDaysBeforeMonth[month - 1];
  return month == 2 && IsLeapYear(year) ? days + 1 : days;
}

void DateTime::GetDate(int& year, int& month, int& day) const {
  // Counted in a calendar whose years begin on 1 March, so that the leap day
  // is the last day of a year: days since 0000-03-01, whole 400-year eras,
  // then the year, day and month within the era without a loop.
  const int z = static_cast<int>(ticks_ / kTicksPerDay) + 306;
  const int era = z / kDaysPer400Years;
  const int day_of_era = z - era * kDaysPer400Years;
  // Removes the leap days before dividing by 365, so that a leap day stays in its own year. For
  // 2024-02-29 day_of_era is 8765: (8765 - 6) / 365 gives 23, where a plain division would give
  // 24.
  const int year_of_era = (day_of_era - day_of_era / (kDaysPer4Years - 1) + day_of_era / kDaysPer100Years -
                           day_of_era / (kDaysPer400Years - 1)) /
                          365;
  const int day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // From March on, month lengths repeat in groups of five totalling 153 days (31, 30, 31, 30, 31),
  // which this line and the next invert. Day 365 gives month 11 and then day 365 - 337 + 1 = 29.
  const int shifted_month = (5 * day_of_year + 2) / 153;  // 0 is March
  day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  // January and February close the shifted year, so they belong to the next calendar year: 5 * 400
  // + 23 + 1 = 2024.
  year = era * 400 + year_of_era + (month <= 2 ? 1 : 0);
}

int DateTime::Year() const {
  int y, m, d;
  GetDate(y, m, d);
  return y;
}

int DateTime::Month() const {
  int y, m, d;
  GetDate(y, m, d);
  return m;
}

int DateTime::Day() const {
  int y, m, d;
  GetDate(y, m, d);
  return d;
}

// Replaces the known fields from left to right and copies everything else, including shorter runs
// such as "yy" or a single "M". Case matters: "MM" is the month and "mm" the minute. There is no
// escape for literal text that contains a field.
std::string DateTime::ToString(std::string_view pattern) const {
  int year, month, day;
  GetDate(year, month, day);
  std::string out;
  size_t i = 0;
  while (i < pattern.size()) {
    const std::string_view rest = pattern.substr(i);
    if (rest.starts_with("yyyy")) {
      AppendPadded(out, year, 4);
      i += 4;
    } else if (rest.starts_with("fff")) {
      AppendPadded(out, Millisecond(), 3);
      i += 3;
    } else if (rest.starts_with("MM")) {
      AppendPadded(out, month, 2);
      i += 2;
    } else if (rest.starts_with("dd")) {
      AppendPadded(out, day, 2);
      i += 2;
    } else if (rest.starts_with("HH")) {
      AppendPadded(out, Hour(), 2);
      i += 2;
    } else if (rest.starts_with("mm")) {
      AppendPadded(out, Minute(), 2);
      i += 2;
    } else if (rest.starts_with("ss")) {
      AppendPadded(out, Second(), 2);
      i += 2;
    } else {
      out.push_back(pattern[i]);
      ++i;
    }
  }
  return out;
}

}  // namespace zv::managed
