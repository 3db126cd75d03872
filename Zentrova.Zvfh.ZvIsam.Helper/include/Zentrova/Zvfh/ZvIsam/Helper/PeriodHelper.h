// Period columns of precision p: the year (2 bytes when p = 4, 4 bytes when
// p = 6) followed by the period number PP as two digits.
#pragma once

#include <any>
#include <cstdint>

#include "Zentrova/Period.h"
#include "Zentrova/Zvfh/ZvIsam/Helper/Bytes.h"
#include "zv/platform/export.h"

namespace Zentrova::Zvfh::ZvIsam::Helper {

class ZV_EXPORT PeriodHelper {
 public:
  PeriodHelper() = delete;

  // 0 when data holds a Zentrova::Period, else -1.
  static int32_t Validate(const std::any& data, int32_t precision);

  // 4 or 6; FormatException "Unexpected period format!" for any other
  // precision (also from Read and Write).
  static int32_t GetByteCount(int32_t precision);

  // A year or PP of 0 reads as 1. Always true.
  static bool Read(Zentrova::Period& rtnData, Bytes src, int32_t srcPos, int32_t precision);

  // ArgumentOutOfRangeException (nothing written) for a year the form cannot
  // hold or a PP outside 0..99. Always true otherwise.
  static bool Write(const Zentrova::Period& srcData, MutableBytes dst, int32_t dstPos, int32_t precision);

  // As DateTimeHelper::Compare, with the same error.
  static int32_t Compare(Bytes buf1, int32_t pos1, int32_t size1, Bytes buf2, int32_t pos2, int32_t size2);

 private:
  static void Read2BytesPP(int32_t& pp, const uint8_t* column);
  static void Write2BytesPP(int32_t pp, uint8_t* column);
};

}  // namespace Zentrova::Zvfh::ZvIsam::Helper
