// The managed runtime's decimal number: a 96-bit unsigned magnitude held as
// three 32-bit words (low, middle, high), a sign and a scale of 0 to 28 (the
// number of digits after the decimal point). The value is
// (-1)^sign * magnitude / 10^scale; a zero may carry either sign and any scale.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "zv/platform/export.h"

namespace zv::managed {

class ZV_EXPORT Decimal {
 public:
  static constexpr int kMaxScale = 28;

  // Zero, positive, scale 0.
  constexpr Decimal() = default;
  // Raises ArgumentOutOfRangeException when scale is above 28.
  Decimal(uint32_t low, uint32_t middle, uint32_t high, bool is_negative, uint8_t scale);
  explicit Decimal(int64_t value);
  explicit Decimal(uint64_t value);
  explicit Decimal(int32_t value) : Decimal(static_cast<int64_t>(value)) {}

  uint32_t Low() const { return low_; }
  uint32_t Middle() const { return middle_; }
  uint32_t High() const { return high_; }
  bool IsNegative() const { return negative_; }
  int Scale() const { return scale_; }
  bool IsZero() const { return low_ == 0 && middle_ == 0 && high_ == 0; }

  // Rounds to `decimals` fractional digits, a midpoint away from zero. A
  // value with no more than that many fractional digits is returned as it is.
  // Raises ArgumentOutOfRangeException for a negative count.
  static Decimal Round(const Decimal& value, int decimals);

  // Numeric order across scales (1.5 equals 1.50, -0 equals 0); exact for
  // every pair, whatever their scales.
  static int Compare(const Decimal& a, const Decimal& b);
  friend bool operator==(const Decimal& a, const Decimal& b) { return Compare(a, b) == 0; }
  friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) { return Compare(a, b) <=> 0; }

  // Same sign, magnitude and scale: 1.5 and 1.50 are equal but not identical.
  bool IdenticalTo(const Decimal& other) const;

  // Invariant text: an optional '-', the integral digits (at least one), and
  // when the scale is not 0 a '.' followed by exactly scale digits.
  std::string ToString() const;
  // The inverse of ToString: [-]digits[.digits], at most 28 fractional digits
  // and a magnitude below 2^96. Raises FormatException for malformed text and
  // OverflowException for a value too large.
  static Decimal Parse(const std::string& text);

 private:
  uint32_t low_ = 0;
  uint32_t middle_ = 0;
  uint32_t high_ = 0;
  uint8_t scale_ = 0;
  bool negative_ = false;
};

}  // namespace zv::managed
