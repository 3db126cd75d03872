// Integer columns: signed 16-, 32- and 64-bit two's complement, big-endian
// (most significant byte first). The unsigned and floating forms have no
// column format and always raise.
#pragma once

#include <cstdint>

#include "Zentrova/Zvfh/ZvIsam/Helper/Bytes.h"
#include "zv/platform/export.h"

namespace Zentrova::Zvfh::ZvIsam::Helper {

class ZV_EXPORT NumberHelper {
 public:
  NumberHelper() = delete;

  // The 2, 4 or 8 bytes at srcPos as a big-endian integer; always true.
  static bool Read(int16_t& dst, Bytes src, int32_t srcPos);
  static bool Read(int32_t& dst, Bytes src, int32_t srcPos);
  static bool Read(int64_t& dst, Bytes src, int32_t srcPos);
  // Each raises Exception naming the type.
  [[noreturn]] static void Read(uint16_t& dst, Bytes src, int32_t srcPos);
  [[noreturn]] static void Read(uint32_t& dst, Bytes src, int32_t srcPos);
  [[noreturn]] static void Read(uint64_t& dst, Bytes src, int32_t srcPos);
  [[noreturn]] static void Read(double& dst, Bytes src, int32_t srcPos);
  [[noreturn]] static void Read(float& dst, Bytes src, int32_t srcPos);

  // src big-endian at dstPos; always true.
  static bool Write(int16_t src, MutableBytes dst, int32_t dstPos);
  static bool Write(int32_t src, MutableBytes dst, int32_t dstPos);
  static bool Write(int64_t src, MutableBytes dst, int32_t dstPos);
  [[noreturn]] static void Write(uint16_t src, MutableBytes dst, int32_t dstPos);
  [[noreturn]] static void Write(uint32_t src, MutableBytes dst, int32_t dstPos);
  [[noreturn]] static void Write(uint64_t src, MutableBytes dst, int32_t dstPos);
  [[noreturn]] static void Write(double src, MutableBytes dst, int32_t dstPos);
  [[noreturn]] static void Write(float src, MutableBytes dst, int32_t dstPos);

  // Truncating division, plus 1 when the remainder is greater than 0:
  // DivCeiling(7, 2) = 4, DivCeiling(-7, 2) = -3.
  static int32_t DivCeiling(int32_t dividend, int32_t divisor);
  // Truncating division: DivFloor(-7, 2) = -3.
  static int32_t DivFloor(int32_t dividend, int32_t divisor);
  // Both raise DivideByZeroException for a divisor of 0 and
  // OverflowException for INT32_MIN / -1.

  // The two ranges aligned at their ends and compared from the last byte
  // backwards as unsigned bytes; equal tails order by length. Neither the
  // big-endian layout nor the sign is taken into account.
  static int32_t Compare(Bytes buf1, int32_t pos1, int32_t size1, Bytes buf2, int32_t pos2, int32_t size2);
  // Always 0.
  static int32_t GetDifferenceSize(Bytes buf1, int32_t pos1, int32_t size1, Bytes buf2, int32_t pos2,
                                   int32_t size2);
};

}  // namespace Zentrova::Zvfh::ZvIsam::Helper
