/*
 * Converts between Zentrova::Period and a column of year bytes followed by two bytes for PP.
 * YearWidth turns the precision into the year width, from which Read and Write derive both the
 * column size and the position of PP, so a column must be read with the precision it was written
 * with. Compare works on the stored bytes without decoding them.
 */
#include "Zentrova/Zvfh/ZvIsam/Helper/PeriodHelper.h"

#include "digits.h"
#include "prefix_compare.h"
#include "year_forms.h"
#include "zv/managed/any_value.h"
#include "zv/managed/exceptions.h"

namespace Zentrova::Zvfh::ZvIsam::Helper {
namespace {

// Bytes of the year part; FormatException for a precision other than 4 or 6.
int YearWidth(int32_t precision) {
  if (precision == 4) return 2;
  if (precision == 6) return 4;
  throw zv::managed::FormatException("Unexpected period format!");
}

void CheckPeriodNumber(int32_t pp) {
  if (pp < 0 || pp > 99) {
    throw zv::managed::ArgumentOutOfRangeException(
        "Period number must be between 0 and 99 when converting to 2 digits.", "PP");
  }
}

}  // namespace

int32_t PeriodHelper::Validate(const std::any& data, int32_t) {
  // Only the type is examined; a period that passes here can still be refused by Write for its
  // Year or PP.
  return zv::managed::IsOfType<Zentrova::Period>(data) ? kFits : kNotOfColumnType;
}

// Precision 4 gives 2 + 2 = 4 bytes, precision 6 gives 4 + 2 = 6.
int32_t PeriodHelper::GetByteCount(int32_t precision) { return YearWidth(precision) + 2; }

bool PeriodHelper::Read(Zentrova::Period& rtnData, Bytes src, int32_t srcPos, int32_t precision) {
  const int year_width = YearWidth(precision);
  detail::CheckRange(src.size(), srcPos, year_width + 2);
  const uint8_t* column = src.data() + srcPos;
  const int32_t year = GetYear(column, year_width);
  int32_t pp;
  Read2BytesPP(pp, column + year_width);
  // A part that decodes to 0 is returned as 1, so the PP value 0 that Write accepts does not come
  // back as 0.
  rtnData.Year = year == 0 ? 1 : year;
  rtnData.PP = pp == 0 ? 1 : pp;
  return true;
}

bool PeriodHelper::Write(const Zentrova::Period& srcData, MutableBytes dst, int32_t dstPos, int32_t precision) {
  const int year_width = YearWidth(precision);
  detail::CheckRange(dst.size(), dstPos, year_width + 2);
  // Both parts are checked before either is written.
  CheckYear(srcData.Year, year_width);
  CheckPeriodNumber(srcData.PP);
  uint8_t* column = dst.data() + dstPos;
  PutYear(srcData.Year, year_width, column);
  Write2BytesPP(srcData.PP, column + year_width);
  return true;
}

int32_t PeriodHelper::Compare(Bytes buf1, int32_t pos1, int32_t size1, Bytes buf2, int32_t pos2, int32_t size2) {
  return ComparePrefixed(buf1, pos1, size1, buf2, pos2, size2);
}

void PeriodHelper::Read2BytesPP(int32_t& pp, const uint8_t* column) { pp = ReadTwoDigits(column); }

void PeriodHelper::Write2BytesPP(int32_t pp, uint8_t* column) { WriteTwoDigits(pp, column); }

}  // namespace Zentrova::Zvfh::ZvIsam::Helper
