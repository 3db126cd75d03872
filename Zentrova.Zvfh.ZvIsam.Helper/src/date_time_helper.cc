/*
 * Reads and writes a DateTime as a character column of digits: a year of two or four bytes, two
 * bytes each for month and day, then as much of hour, minute, second and millisecond as the time
 * precision covers. Read and Write first work out the column's width and check it against the
 * buffer, then hand each part to a helper with a pointer to its first byte. The month, day and
 * time helpers check no range themselves, so that check must come first.
 */
#include "Zentrova/Zvfh/ZvIsam/Helper/DateTimeHelper.h"

#include "digits.h"
#include "prefix_compare.h"
#include "year_forms.h"
#include "zv/managed/any_value.h"
#include "zv/managed/exceptions.h"

namespace Zentrova::Zvfh::ZvIsam::Helper {
namespace {

using zv::managed::DateTime;

// Bytes of the year part; FormatException for a date precision other than
// 6 or 8.
int YearWidth(int32_t datePrecision) {
  if (datePrecision == 6) return 2;
  if (datePrecision == 8) return 4;
  throw zv::managed::FormatException("Unexpected date time format!");
}

// Bytes Write puts after the day for a time precision: the precision itself,
// at most 9, none when it is not positive.
int TimeWidthWritten(int32_t timePrecision) { return timePrecision <= 0 ? 0 : (timePrecision > 9 ? 9 : timePrecision); }

// Bytes Read takes after the day: only whole parts count.
int TimeWidthRead(int32_t timePrecision) {
  // A precision between two steps falls back to the lower one: 7 takes 6 bytes here, while
  // TimeWidthWritten gives 7.
  if (timePrecision >= 9) return 9;
  if (timePrecision >= 6) return 6;
  if (timePrecision >= 4) return 4;
  if (timePrecision >= 2) return 2;
  return 0;
}

}  // namespace

int32_t DateTimeHelper::Validate(const std::any& data, int32_t, int32_t) {
  return zv::managed::IsOfType<DateTime>(data) ? kFits : kNotOfColumnType;
}

int32_t DateTimeHelper::GetByteCount(int32_t datePrecision, int32_t timePrecision) {
  // The 4 is two bytes of month and two of day, so date precision 8 with time precision 9 gives 4
  // + 4 + 9 = 17.
  const int32_t base = YearWidth(datePrecision) + 4;
  switch (timePrecision) {
    case 0:
    case 2:
    case 4:
    case 6:
    case 9: return base + timePrecision;
    default: throw zv::managed::FormatException("Unexpected date time format!");
  }
}

bool DateTimeHelper::Read(DateTime& rtnData, Bytes src, int32_t srcPos, int32_t datePrecision,
                          int32_t timePrecision) {
  const int year_width = YearWidth(datePrecision);
  detail::CheckRange(src.size(), srcPos, year_width + 4 + TimeWidthRead(timePrecision));
  const uint8_t* column = src.data() + srcPos;
  int year = GetYear(column, year_width);
  int month, day, hour, minute, second, millisecond;
  ReadMonthDay(column + year_width, month, day);
  ReadTime(column + year_width + 4, timePrecision, hour, minute, second, millisecond);
  // DateTime has no year, month or day 0, and blank month or day bytes read as 0, so zeros become
  // 1. Other values go to the constructor as they are.
  if (year == 0) year = 1;
  if (month == 0) month = 1;
  if (day == 0) day = 1;
  rtnData = DateTime(year, month, day, hour, minute, second, millisecond);
  return true;
}

bool DateTimeHelper::Write(const DateTime& srcData, MutableBytes dst, int32_t dstPos, int32_t datePrecision,
                           int32_t timePrecision) {
  const int year_width = YearWidth(datePrecision);
  detail::CheckRange(dst.size(), dstPos, year_width + 4 + TimeWidthWritten(timePrecision));
  int year, month, day;
  srcData.GetDate(year, month, day);
  // The year is checked before the first byte is written, so a refused year leaves the column
  // unchanged.
  CheckYear(year, year_width);
  uint8_t* column = dst.data() + dstPos;
  PutYear(year, year_width, column);
  WriteMonthDay(month, day, column + year_width);
  WriteTime(srcData, timePrecision, column + year_width + 4);
  return true;
}

int32_t DateTimeHelper::Compare(Bytes buf1, int32_t pos1, int32_t size1, Bytes buf2, int32_t pos2, int32_t size2) {
  return ComparePrefixed(buf1, pos1, size1, buf2, pos2, size2);
}

void DateTimeHelper::WriteMonthDay(int month, int day, uint8_t* column) {
  WriteTwoDigits(month, column);
  WriteTwoDigits(day, column + 2);
}

void DateTimeHelper::WriteTime(const DateTime& value, int32_t timePrecision, uint8_t* column) {
  // Each part is written when the precision covers it whole; bytes of a part
  // the precision only reaches into are '0'.
  const int width = TimeWidthWritten(timePrecision);
  // With precision 7, 12:34:56.789 becomes 1234560: three whole parts, then one '0' from the last
  // loop.
  int written = 0;
  if (width >= 2) {
    WriteTwoDigits(value.Hour(), column);
    written = 2;
  }
  if (width >= 4) {
    WriteTwoDigits(value.Minute(), column + 2);
    written = 4;
  }
  if (width >= 6) {
    WriteTwoDigits(value.Second(), column + 4);
    written = 6;
  }
  if (width >= 9) {
    const int ms = value.Millisecond();
    // 789 ms splits into 789 / 100 = 7, 789 / 10 % 10 = 8 and 789 % 10 = 9.
    column[6] = DigitByte(ms / 100);
    column[7] = DigitByte(ms / 10 % 10);
    column[8] = DigitByte(ms % 10);
    written = 9;
  }
  for (int i = written; i < width; ++i) column[i] = DigitByte(0);
}

void DateTimeHelper::ReadMonthDay(const uint8_t* column, int& month, int& day) {
  month = ReadTwoDigits(column);
  day = ReadTwoDigits(column + 2);
}

void DateTimeHelper::ReadTime(const uint8_t* column, int32_t timePrecision, int& hour, int& minute, int& second,
                              int& millisecond) {
  // These thresholds match TimeWidthRead, which sized the range that Read checked. Lowering one
  // here alone would read bytes outside that range.
  hour = timePrecision >= 2 ? ReadTwoDigits(column) : 0;
  minute = timePrecision >= 4 ? ReadTwoDigits(column + 2) : 0;
  second = timePrecision >= 6 ? ReadTwoDigits(column + 4) : 0;
  millisecond =
      timePrecision >= 9 ? 100 * DigitOf(column[6]) + 10 * DigitOf(column[7]) + DigitOf(column[8]) : 0;
}

}  // namespace Zentrova::Zvfh::ZvIsam::Helper
