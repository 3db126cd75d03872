// Year forms of the date-time and period columns.
//
// 4 bytes: four ASCII digits, thousands first.
// 2 bytes: below 1900 two spaces; 1900-1999 the decade digit 0-9 and the last
// digit; 2000-2259 the decade letter A-Z and the last digit (1987 is 87,
// 2023 is C3, 2259 is Z9); above 2259 refused.
#pragma once

#include <cstdint>

#include "Zentrova/Zvfh/ZvIsam/Helper/Bytes.h"
#include "zv/platform/export.h"

namespace Zentrova::Zvfh::ZvIsam::Helper {

class ZV_EXPORT YearHelper {
 public:
  YearHelper() = delete;

  // ArgumentOutOfRangeException (nothing written) for a year outside 0..9999.
  static void Write4BytesYear(int32_t year, MutableBytes dst, int32_t dstPos);
  // ArgumentOutOfRangeException "Year must less than 2259 when converting to
  // 2 digits year." (nothing written) for a year above 2259.
  static void Write2BytesYear(int32_t year, MutableBytes dst, int32_t dstPos);

  // 1000 * d0 + 100 * d1 + 10 * d2 + d3 from the low four bits of each byte.
  static void Read4BytesYear(int32_t& year, Bytes src, int32_t srcPos);
  // Two spaces read as 0; otherwise from the raw byte values: 10 * b0 + b1
  // + 1372 when b0 is below 'A', else 10 * b0 + b1 + 1302.
  static void Read2BytesYear(int32_t& year, Bytes src, int32_t srcPos);
};

}  // namespace Zentrova::Zvfh::ZvIsam::Helper
