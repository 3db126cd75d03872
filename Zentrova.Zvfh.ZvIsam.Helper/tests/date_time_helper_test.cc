/*
 * Exercises a codec that stores a DateTime as a fixed-width column of ASCII characters, with the
 * width set by a date precision of 6 or 8 and a time precision. A parameterised sweep builds the
 * expected text for each day from std::chrono, writes the same moment through the codec between
 * two '#' guard bytes, and reads the column back. Whatever the time precision cuts off must come
 * back as zero. The plain tests after it cover what the sweep leaves out: byte counts, odd
 * precisions, invalid columns, failed calls that must change nothing, and the ordering of raw
 * columns.
 */
#include "Zentrova/Zvfh/ZvIsam/Helper/DateTimeHelper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "test_bytes.h"
#include "zv/managed/exceptions.h"

namespace Zentrova::Zvfh::ZvIsam::Helper {
namespace {

namespace chrono = std::chrono;
using testing::Ascii;
using zv::managed::DateTime;

// Fills from the right, so a short value gets leading zeros: 89 at width 3 becomes "089". No
// terminator is written, and digits beyond the width are dropped.
void PutDigits(char* at, int value, int width) {
  for (int i = width - 1; i >= 0; --i, value /= 10) at[i] = static_cast<char>('0' + value % 10);
}

struct PrecisionPair {
  int date_precision, time_precision;
};

class EveryDay : public ::testing::TestWithParam<PrecisionPair> {};

// Every day of years 1 to 9999, each with a different time of day, written
// and read at one accepted precision pair. The expected bytes come from the
// standard library's calendar, not from DateTime.
TEST_P(EveryDay, AgreesWithTheStandardCalendar) {
  const int date_precision = GetParam().date_precision;
  const int t = GetParam().time_precision;
  const int year_width = date_precision == 8 ? 4 : 2;
  // The 4 is for month and day: the pair (6, 4) gives 2 + 4 + 4 = 10 bytes.
  const size_t width = static_cast<size_t>(year_width + 4 + t);
  const chrono::sys_days first = chrono::year{1} / chrono::January / 1;
  const chrono::sys_days last = chrono::year{9999} / chrono::December / 31;
  // One guard byte on each side of the column, which is why the calls below pass offset 1.
  std::vector<uint8_t> buf(width + 2);
  int failures = 0;
  int refused_years = 0;
  int64_t index = 0;
  // The index advances in the loop header, so the continue for refused years still moves it on.
  // Ten failures end the sweep, which keeps one systematic error from reporting millions of days.
  for (chrono::sys_days day = first; day <= last && failures < 10; day += chrono::days{1}, ++index) {
    const chrono::year_month_day ymd(day);
    const int y = static_cast<int>(ymd.year());
    const int m = static_cast<int>(static_cast<unsigned>(ymd.month()));
    const int d = static_cast<int>(static_cast<unsigned>(ymd.day()));
    const int hour = static_cast<int>(index % 24);
    // 7 and 13 share no factor with 60, nor 37 with 1000, so each field runs through its whole
    // range. Day 25 gets 01:55:25.925.
    const int minute = static_cast<int>(index * 7 % 60);
    const int second = static_cast<int>(index * 13 % 60);
    const int ms = static_cast<int>(index * 37 % 1000);
    // Tick 0 is midnight on 1 January of year 1, so the day distance from first converts directly
    // to ticks.
    const int64_t midnight = (day - first).count() * DateTime::kTicksPerDay;
    const int64_t ticks = midnight + hour * DateTime::kTicksPerHour + minute * DateTime::kTicksPerMinute +
                          second * DateTime::kTicksPerSecond + ms * DateTime::kTicksPerMillisecond +
                          index % 10000;  // below a millisecond: never written
    const DateTime value(ticks);

    // The column from the calendar's fields: yyyyMMddHHmmssfff, with the
    // 2-byte year form in front when date_precision is 6.
    char text[18];
    // The digits fill all of text[0] to text[16], so later uses must pass a length instead of
    // relying on a terminator.
    PutDigits(text, y, 4);
    PutDigits(text + 4, m, 2);
    PutDigits(text + 6, d, 2);
    PutDigits(text + 8, hour, 2);
    PutDigits(text + 10, minute, 2);
    PutDigits(text + 12, second, 2);
    PutDigits(text + 14, ms, 3);
    const char* expected = text;
    int read_year = y;
    if (date_precision == 6) {
      // The decade letter ends here: (2259 - 2000) / 10 is 25, and 'A' + 25 is 'Z'.
      if (y > 2259) {
        // Refused; checked on the first day of each year only, since a throw
        // per day would make the test slow.
        if (m == 1 && d == 1) {
          // Refilled because the previous day's column may still be in the buffer; the comparison
          // below shows that a refused write stores nothing.
          buf.assign(buf.size(), '#');
          EXPECT_THROW(DateTimeHelper::Write(value, buf, 1, 6, t), zv::managed::ArgumentOutOfRangeException);
          EXPECT_EQ(buf, std::vector<uint8_t>(buf.size(), '#'));
          ++refused_years;
        }
        continue;
      }
      expected = text + 2;
      if (y < 1900) {
        text[2] = text[3] = ' ';
        read_year = 1;  // two spaces read as year 0, which becomes 1
      } else {
        // 1987 becomes "87" and 2024 becomes "C4": a digit for the decade means the 1900s, a
        // letter the years from 2000.
        text[2] = static_cast<char>(y < 2000 ? '0' + (y - 1900) / 10 : 'A' + (y - 2000) / 10);
        text[3] = static_cast<char>('0' + y % 10);
      }
    }

    buf.assign(buf.size(), '#');
    DateTimeHelper::Write(value, buf, 1, date_precision, t);
    const bool bytes_ok = std::memcmp(buf.data() + 1, expected, width) == 0 && buf[0] == '#' && buf[width + 1] == '#';
    bool read_ok;
    DateTime back;
    // The year survived the column, so ticks can be compared directly. Year 1 in the 2-byte form
    // also comes here, since its two spaces read back as year 1.
    if (read_year == y) {
      DateTimeHelper::Read(back, buf, 1, date_precision, t);
      // Only parts that fit whole into t digits are kept: t = 4 keeps hour and minute, and seconds
      // and milliseconds read as zero.
      const int64_t kept = midnight + (t >= 2 ? hour * DateTime::kTicksPerHour : 0) +
                           (t >= 4 ? minute * DateTime::kTicksPerMinute : 0) +
                           (t >= 6 ? second * DateTime::kTicksPerSecond : 0) +
                           (t >= 9 ? ms * DateTime::kTicksPerMillisecond : 0);
      read_ok = back.Ticks() == kept;
    } else if (m == 2 && d == 29) {
      // A leap day before 1900 in the 2-byte form lands in year 1, which has
      // no 29 February.
      try {
        DateTimeHelper::Read(back, buf, 1, date_precision, t);
        read_ok = false;
      } catch (const zv::managed::DateTimeConstructionException&) {
        read_ok = true;
      }
    } else {
      DateTimeHelper::Read(back, buf, 1, date_precision, t);
      read_ok = back == DateTime(read_year, m, d, t >= 2 ? hour : 0, t >= 4 ? minute : 0, t >= 6 ? second : 0,
                                 t >= 9 ? ms : 0);
    }
    if (!bytes_ok || !read_ok) {
      ADD_FAILURE() << std::string(text, 17) << " at (" << date_precision << ", " << t << "): wrote "
                    << std::string(buf.begin() + 1, buf.begin() + 1 + static_cast<std::ptrdiff_t>(width))
                    << (read_ok ? "" : ", read back wrong");
      ++failures;
    }
  }
  // One refusal is counted for each year from 2260 to 9999, 7740 in all. A sweep cut short by
  // failures would miss this number too.
  EXPECT_EQ(refused_years, date_precision == 6 ? 9999 - 2259 : 0);
}

INSTANTIATE_TEST_SUITE_P(DateTimeHelper, EveryDay,
                         ::testing::Values(PrecisionPair{6, 0}, PrecisionPair{6, 2}, PrecisionPair{6, 4},
                                           PrecisionPair{6, 6}, PrecisionPair{6, 9}, PrecisionPair{8, 0},
                                           PrecisionPair{8, 2}, PrecisionPair{8, 4}, PrecisionPair{8, 6},
                                           PrecisionPair{8, 9}),
                         [](const ::testing::TestParamInfo<PrecisionPair>& pair) {
                           // Test name suffixes may hold only letters, digits and underscores,
                           // hence Date6Time9 and no separators.
                           return "Date" + std::to_string(pair.param.date_precision) + "Time" +
                                  std::to_string(pair.param.time_precision);
                         });

TEST(DateTimeHelper, ByteCounts) {
  EXPECT_EQ(DateTimeHelper::GetByteCount(8, 9), 17);
  EXPECT_EQ(DateTimeHelper::GetByteCount(6, 0), 6);
  EXPECT_EQ(DateTimeHelper::GetByteCount(6, 6), 12);
  // GetByteCount is stricter than Write: it refuses (8, 1) and (8, 10), while the next test writes
  // columns at time precisions 1 and 12.
  for (auto [d, t] : {std::pair{6, 3}, std::pair{8, 1}, std::pair{8, 10}, std::pair{7, 0}, std::pair{4, 2}}) {
    try {
      DateTimeHelper::GetByteCount(d, t);
      ADD_FAILURE() << d << "," << t;
    } catch (const zv::managed::FormatException& e) {
      EXPECT_STREQ(e.what(), "Unexpected date time format!");
    }
  }
}

TEST(DateTimeHelper, WriteExamplesAndOddPrecisions) {
  const DateTime value(2024, 2, 29, 13, 45, 7, 89);
  // An odd precision writes the whole parts that fit and fills the rest with '0', not with the
  // next part's leading digits. At t = 8 the 89 milliseconds give "00", not "08".
  struct Case {
    int d, t;
    const char* column;
  } cases[] = {
      {8, 9, "20240229134507089"}, {6, 4, "C402291345"}, {8, 0, "20240229"},
      {8, 7, "202402291345070"},   {8, 1, "202402290"},  {8, 3, "20240229130"},
      {8, 5, "2024022913450"},     {8, 8, "2024022913450700"},
      {8, 12, "20240229134507089"},  // above 9: the same 9 time bytes
      {8, -3, "20240229"},
  };
  for (const Case& c : cases) {
    const size_t width = std::strlen(c.column);
    std::vector<uint8_t> buf(width + 1, '#');
    EXPECT_TRUE(DateTimeHelper::Write(value, buf, 0, c.d, c.t));
    EXPECT_EQ(std::string(buf.begin(), buf.end() - 1), c.column) << c.d << "," << c.t;
    EXPECT_EQ(buf.back(), '#') << c.d << "," << c.t;
  }
  std::vector<uint8_t> buf(20, '#');
  EXPECT_THROW(DateTimeHelper::Write(value, buf, 0, 7, 0), zv::managed::FormatException);
  // 17 bytes from offset 4 would need 21 and the buffer has 20. The check after it shows the range
  // is tested before the first byte is stored.
  EXPECT_THROW(DateTimeHelper::Write(value, buf, 4, 8, 9), zv::managed::IndexOutOfRangeException);
  EXPECT_EQ(buf, std::vector<uint8_t>(20, '#'));
}

TEST(DateTimeHelper, ReadExamples) {
  DateTime value;
  EXPECT_TRUE(DateTimeHelper::Read(value, Ascii("20240229"), 0, 8, 0));
  EXPECT_EQ(value, DateTime(2024, 2, 29));
  EXPECT_TRUE(DateTimeHelper::Read(value, Ascii("        "), 0, 8, 0));
  EXPECT_EQ(value, DateTime(1, 1, 1));
  EXPECT_TRUE(DateTimeHelper::Read(value, Ascii("          "), 0, 6, 4));
  EXPECT_EQ(value, DateTime(1, 1, 1));
  // An odd precision reads whole parts only: t = 7 reads the seconds.
  EXPECT_TRUE(DateTimeHelper::Read(value, Ascii("202402291345079"), 0, 8, 7));
  EXPECT_EQ(value, DateTime(2024, 2, 29, 13, 45, 7));
  // Read needs only the bytes of whole parts.
  EXPECT_TRUE(DateTimeHelper::Read(value, Ascii("2024022913"), 0, 8, 3));
  EXPECT_EQ(value, DateTime(2024, 2, 29, 13));

  // In order: month 13, 29 February outside a leap year, 31 April, hour 24, minute 60 and second
  // 60.
  for (const char* bad : {"20241301", "20230229", "20240431", "2024010124", "202401010060", "20240101000060"}) {
    // The digits after the 8-byte date give the time precision, so each text is read to its end.
    const int t = static_cast<int>(std::strlen(bad)) - 8;
    EXPECT_THROW(DateTimeHelper::Read(value, Ascii(bad), 0, 8, t), zv::managed::DateTimeConstructionException)
        << bad;
  }
  EXPECT_EQ(value, DateTime(2024, 2, 29, 13));  // unchanged by the failures
  EXPECT_THROW(DateTimeHelper::Read(value, Ascii("2024022"), 0, 8, 0), zv::managed::IndexOutOfRangeException);
  EXPECT_THROW(DateTimeHelper::Read(value, Ascii("20240229"), 0, 9, 0), zv::managed::FormatException);
}

TEST(DateTimeHelper, ValidateAndCompare) {
  EXPECT_EQ(DateTimeHelper::Validate(DateTime(2024, 1, 1), 8, 0), 0);
  // The type decides, not the content: a string holding a valid date is still refused.
  EXPECT_EQ(DateTimeHelper::Validate(std::string("20240101"), 8, 0), -1);
  EXPECT_EQ(DateTimeHelper::Validate(std::any{}, 8, 0), -1);

  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"20240229", "20240301", -1},
      {"20240229", "20240229", 0},
      // The first two bytes are compared last byte first: "19" against "20"
      // is decided by 9 > 0.
      {"19991231", "20000101", 1},
      {"C40229", "C40301", -1},
  };
  for (const Case& c : cases) {
    const auto size = static_cast<int32_t>(std::strlen(c.a));
    EXPECT_EQ(DateTimeHelper::Compare(Ascii(c.a), 0, size, Ascii(c.b), 0, size), c.order) << c.a << " vs " << c.b;
  }
  // Equal sizes are not enough: columns of 1 or 0 bytes raise the same exception as sizes that
  // differ.
  for (auto [a, b] : {std::pair{8, 6}, std::pair{1, 1}, std::pair{0, 0}}) {
    try {
      DateTimeHelper::Compare(Ascii("20240229"), 0, a, Ascii("20240229"), 0, b);
      ADD_FAILURE();
    } catch (const zv::managed::FormatException& e) {
      EXPECT_STREQ(e.what(), "Can't compare two dateTimes because sizes are different");
    }
  }
}

}  // namespace
}  // namespace Zentrova::Zvfh::ZvIsam::Helper
