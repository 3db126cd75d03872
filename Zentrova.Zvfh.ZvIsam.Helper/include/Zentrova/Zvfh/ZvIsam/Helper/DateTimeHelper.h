// Date-time columns of datePrecision d and timePrecision t: the year (2 bytes
// when d = 6, 4 when d = 8), month and day as two digits each, then by t the
// time HH (t >= 2), MM (t >= 4), SS (t >= 6) and mmm milliseconds (t >= 9),
// 24-hour clock. The accepted pairs are d in {6, 8} and t in {0, 2, 4, 6, 9}.
#pragma once

#include <any>
#include <cstdint>

#include "Zentrova/Zvfh/ZvIsam/Helper/Bytes.h"
#include "zv/managed/date_time.h"
#include "zv/platform/export.h"

namespace Zentrova::Zvfh::ZvIsam::Helper {

class ZV_EXPORT DateTimeHelper {
 public:
  DateTimeHelper() = delete;

  // 0 when data holds a date-time, else -1.
  static int32_t Validate(const std::any& data, int32_t datePrecision, int32_t timePrecision);

  // d + t; FormatException "Unexpected date time format!" for any other
  // pair.
  static int32_t GetByteCount(int32_t datePrecision, int32_t timePrecision);

  // Parts the column does not hold are 0; a year, month or day of 0 reads as
  // 1, so an all-blank column is 0001-01-01 00:00:00.000. Parts out of range
  // raise DateTimeConstructionException. Always true.
  static bool Read(zv::managed::DateTime& rtnData, Bytes src, int32_t srcPos, int32_t datePrecision,
                   int32_t timePrecision);

  // timePrecision is not checked: an odd one writes the zero-filled form
  // (t = 7 gives HHMMSS0), one above 9 the same 9 bytes as 9. Always true.
  static bool Write(const zv::managed::DateTime& srcData, MutableBytes dst, int32_t dstPos, int32_t datePrecision,
                    int32_t timePrecision);

  // Equal sizes of at least 2: the first 2 bytes with NumberHelper::Compare
  // (last byte first), then the rest with BinaryHelper::Compare.
  // FormatException "Can't compare two dateTimes because sizes are different"
  // otherwise.
  static int32_t Compare(Bytes buf1, int32_t pos1, int32_t size1, Bytes buf2, int32_t pos2, int32_t size2);

 private:
  static void WriteMonthDay(int month, int day, uint8_t* column);
  static void WriteTime(const zv::managed::DateTime& value, int32_t timePrecision, uint8_t* column);
  static void ReadMonthDay(const uint8_t* column, int& month, int& day);
  static void ReadTime(const uint8_t* column, int32_t timePrecision, int& hour, int& minute, int& second,
                       int& millisecond);
};

}  // namespace Zentrova::Zvfh::ZvIsam::Helper
