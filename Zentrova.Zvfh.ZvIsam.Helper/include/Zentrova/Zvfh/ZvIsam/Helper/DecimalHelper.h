// Decimal columns: integralPrecision + decimalPrecision ASCII digits, most
// significant first, with an implied decimal point before the last
// decimalPrecision digits. A negative value has bit 0x40 set in its last
// byte (digits p to y instead of 0 to 9). 123.45 with (5, 2) is 0012345.
#pragma once

#include <any>
#include <cstdint>

#include "Zentrova/Zvfh/ZvIsam/Helper/Bytes.h"
#include "zv/managed/decimal.h"
#include "zv/platform/export.h"

namespace Zentrova::Zvfh::ZvIsam::Helper {

class ZV_EXPORT DecimalHelper {
 public:
  DecimalHelper() = delete;

  // 0 when data holds a decimal, float, double, uint32, int32, uint16,
  // int16, uint8 or int8 value; -1 otherwise (64-bit integers included).
  // The precisions are not checked.
  static int32_t Validate(const std::any& data, int32_t integralPrecision, int32_t decimalPrecision);

  static int32_t GetByteCount(int32_t integralPrecision, int32_t decimalPrecision);

  // The column as a decimal of scale decimalPrecision; only the low four
  // bits of each byte count, so a space reads as 0. At most 19 digits have a
  // defined value; a decimalPrecision above 28 (no decimal has that scale)
  // raises ArgumentOutOfRangeException. Always true otherwise.
  static bool Read(zv::managed::Decimal& rtnData, Bytes src, int32_t srcPos, int32_t integralPrecision,
                   int32_t decimalPrecision);

  // Surplus fractional digits are cut off, not rounded; a zero is written
  // positive. OverflowException "Value of 'data' overflow." when the value
  // does not fit 64 bits after rounding to decimalPrecision, or its integral
  // part does not fit integralPrecision digits; the column is then left as
  // it was. Always true otherwise.
  static bool Write(const zv::managed::Decimal& srcData, MutableBytes dst, int32_t dstPos,
                    int32_t integralPrecision, int32_t decimalPrecision);

  // Orders two decimals in their binary layout (sign byte at offset 3, then
  // 32-bit words at offsets 4, 8 and 12, each compared with
  // NumberHelper::Compare); size is the precision in digits and picks how
  // many words count: 1 up to 9, 2 up to 19, 3 up to 28.
  static int32_t Compare(Bytes buf1, int32_t pos1, int32_t size1, Bytes buf2, int32_t pos2, int32_t size2);
};

}  // namespace Zentrova::Zvfh::ZvIsam::Helper
