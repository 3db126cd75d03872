#include "Zentrova/Zvfh/ZvIsam/Helper/DecimalHelper.h"

#include <cstring>
#include <limits>

#include "Zentrova/Zvfh/ZvIsam/Helper/NumberHelper.h"
#include "digits.h"
#include "zv/managed/any_value.h"
#include "zv/managed/exceptions.h"

namespace Zentrova::Zvfh::ZvIsam::Helper {
namespace {

using zv::managed::Decimal;

constexpr char kOverflow[] = "Value of 'data' overflow.";
// The sign bit of a negative column's last byte.
constexpr uint8_t kNegative = 0x40;

// The column width; precisions are counts of digits and cannot be negative.
int64_t Width(int32_t integralPrecision, int32_t decimalPrecision) {
  if (integralPrecision < 0) throw zv::managed::ArgumentOutOfRangeException::ForParameter("integralPrecision");
  if (decimalPrecision < 0) throw zv::managed::ArgumentOutOfRangeException::ForParameter("decimalPrecision");
  return static_cast<int64_t>(integralPrecision) + decimalPrecision;
}

// m / 10^n, truncated; 0 once 10^n passes 64 bits.
uint64_t DivideByPowerOfTen(uint64_t m, int n) {
  if (n > 19) return 0;
  uint64_t divisor = 1;
  for (int i = 0; i < n; ++i) divisor *= 10;
  return m / divisor;
}

int CountDigits(uint64_t m) {
  int digits = 0;
  for (; m != 0; m /= 10) ++digits;
  return digits;
}

}  // namespace

int32_t DecimalHelper::Validate(const std::any& data, int32_t, int32_t) {
  return zv::managed::IsOfAnyType<Decimal, float, double, uint32_t, int32_t, uint16_t, int16_t, uint8_t, int8_t>(data)
             ? kFits
             : kNotOfColumnType;
}

int32_t DecimalHelper::GetByteCount(int32_t integralPrecision, int32_t decimalPrecision) {
  const int64_t width = Width(integralPrecision, decimalPrecision);
  if (width > std::numeric_limits<int32_t>::max()) throw zv::managed::OverflowException();
  return static_cast<int32_t>(width);
}

bool DecimalHelper::Read(Decimal& rtnData, Bytes src, int32_t srcPos, int32_t integralPrecision,
                         int32_t decimalPrecision) {
  const int64_t width = Width(integralPrecision, decimalPrecision);
  // The result's scale is the column's decimal precision.
  if (decimalPrecision > Decimal::kMaxScale) {
    throw zv::managed::ArgumentOutOfRangeException::ForParameter("decimalPrecision");
  }
  detail::CheckRange(src.size(), srcPos, width);
  const uint8_t* column = src.data() + srcPos;
  uint64_t value = 0;
  for (int64_t i = 0; i < width; ++i) value = value * 10 + static_cast<uint64_t>(DigitOf(column[i]));
  const bool negative = width > 0 && column[width - 1] >= 0x70 && column[width - 1] <= 0x79;
  rtnData = Decimal(static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32), 0, negative,
                    static_cast<uint8_t>(decimalPrecision));
  return true;
}

bool DecimalHelper::Write(const Decimal& srcData, MutableBytes dst, int32_t dstPos, int32_t integralPrecision,
                          int32_t decimalPrecision) {
  const int64_t width = Width(integralPrecision, decimalPrecision);
  detail::CheckRange(dst.size(), dstPos, width);

  Decimal value = srcData;
  if (value.High() != 0) {
    value = Decimal::Round(value, decimalPrecision);
    if (value.High() != 0) throw zv::managed::OverflowException(kOverflow);
  }
  uint64_t m = (static_cast<uint64_t>(value.Middle()) << 32) | value.Low();
  int scale = value.Scale();
  bool negative = value.IsNegative();
  if (m == 0) {
    negative = false;
    scale = 0;
  }
  if (scale > decimalPrecision) {
    // Surplus fractional digits are cut off; the sign stays even when
    // nothing else does.
    m = DivideByPowerOfTen(m, scale - decimalPrecision);
    scale = decimalPrecision;
  }
  // The digits end at the column's decimal point shifted by the scale; the
  // integral part must fit in front of it. Checked before any byte is
  // written, so an overflow leaves the column as it was.
  const int64_t room = static_cast<int64_t>(integralPrecision) + scale;
  if (CountDigits(m) > room) throw zv::managed::OverflowException(kOverflow);

  uint8_t* column = dst.data() + dstPos;
  std::memset(column, '0', static_cast<size_t>(width));
  for (int64_t at = room - 1; m != 0; --at) {
    column[at] = DigitByte(static_cast<int>(m % 10));
    m /= 10;
  }
  if (negative && width > 0) column[width - 1] |= kNegative;
  return true;
}

int32_t DecimalHelper::Compare(Bytes buf1, int32_t pos1, int32_t size1, Bytes buf2, int32_t pos2, int32_t size2) {
  if (size1 != size2) throw zv::managed::Exception("2 decimals are not same long, can't compare");
  // The sign byte is the fourth byte of each operand.
  detail::CheckRange(buf1.size(), pos1, 4);
  detail::CheckRange(buf2.size(), pos2, 4);
  const uint8_t sign1 = buf1[static_cast<size_t>(pos1) + 3];
  const uint8_t sign2 = buf2[static_cast<size_t>(pos2) + 3];
  if (sign1 > sign2) return -1;
  if (sign1 < sign2) return 1;
  int words;
  if (size1 <= 9) {
    words = 1;
  } else if (size1 <= 19) {
    words = 2;
  } else if (size1 <= 28) {
    words = 3;
  } else {
    throw zv::managed::FormatException("Unexpected decimal format!");
  }
  detail::CheckRange(buf1.size(), pos1, 4 + 4 * words);
  detail::CheckRange(buf2.size(), pos2, 4 + 4 * words);
  int32_t result = 0;
  for (int w = 0; w < words && result == 0; ++w) {
    result = NumberHelper::Compare(buf1, pos1 + 4 + 4 * w, 4, buf2, pos2 + 4 + 4 * w, 4);
  }
  return sign1 != 0 ? -result : result;
}

}  // namespace Zentrova::Zvfh::ZvIsam::Helper
