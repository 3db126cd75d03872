/*
 * Implements a decimal number as a 96-bit whole magnitude, a sign and a scale that counts the
 * digits after the point, so 1.50 is magnitude 150 with scale 2. Arithmetic joins the three 32-bit
 * words into one Uint128 through Magnitude and goes back through FromMagnitude. The scale is part
 * of the value as stored: Parse and ToString keep trailing zeros, while Compare looks only at the
 * numeric value.
 */
#include "zv/managed/decimal.h"

#include "uint128.h"
#include "zv/managed/exceptions.h"

namespace zv::managed {
namespace {

Uint128 Magnitude(const Decimal& d) {
  return (static_cast<Uint128>(d.High()) << 64) | (static_cast<Uint128>(d.Middle()) << 32) | d.Low();
}

// Bits above the 96th are cut off without an error, so callers must keep the magnitude within
// range. The constructor checks the scale.
Decimal FromMagnitude(Uint128 magnitude, bool negative, int scale) {
  return Decimal(static_cast<uint32_t>(magnitude), static_cast<uint32_t>(magnitude >> 32),
                 static_cast<uint32_t>(magnitude >> 64), negative, static_cast<uint8_t>(scale));
}

// Compares a * 10^shift with b, both magnitudes below 2^96 and shift <= 28.
// A product that would pass 2^96 is larger than b, so it is never formed.
int CompareScaled(Uint128 a, int shift, Uint128 b) {
  const Uint128 factor = PowerOfTen(shift);
  if (a > kMaxMagnitude / factor) return 1;
  const Uint128 scaled = a * factor;
  return scaled < b ? -1 : (scaled > b ? 1 : 0);
}

}  // namespace

Decimal::Decimal(uint32_t low, uint32_t middle, uint32_t high, bool is_negative, uint8_t scale)
    : low_(low), middle_(middle), high_(high), scale_(scale), negative_(is_negative) {
  if (scale > kMaxScale) {
    throw ArgumentOutOfRangeException("Decimal's scale value must be between 0 and 28, inclusive.", "scale");
  }
}

// Negating after the cast to unsigned also works for the smallest int64_t, whose magnitude 2^63
// has no positive signed form.
Decimal::Decimal(int64_t value)
    : Decimal(value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value)) {
  negative_ = value < 0;
}

Decimal::Decimal(uint64_t value)
    : low_(static_cast<uint32_t>(value)), middle_(static_cast<uint32_t>(value >> 32)) {}

// Halves round away from zero, since only the magnitude is rounded: 2.345 to two places divides
// 2345 by 10, leaving 234 and remainder 5, and gives 2.35; -2.345 gives -2.35. A value that
// already has few enough places comes back unchanged, without added zeros.
Decimal Decimal::Round(const Decimal& value, int decimals) {
  if (decimals < 0) throw ArgumentOutOfRangeException::ForParameter("decimals");
  if (value.scale_ <= decimals) return value;
  const Uint128 divisor = PowerOfTen(value.scale_ - decimals);
  const Uint128 magnitude = Magnitude(value);
  Uint128 quotient = magnitude / divisor;
  const Uint128 remainder = magnitude % divisor;
  // Half the divisor or more rounds up; the quotient is at most 2^96 / 10,
  // so adding one cannot leave 96 bits.
  if (remainder >= divisor - remainder) ++quotient;
  return FromMagnitude(quotient, value.negative_, decimals);
}

int Decimal::Compare(const Decimal& a, const Decimal& b) {
  const bool a_zero = a.IsZero();
  const bool b_zero = b.IsZero();
  if (a_zero && b_zero) return 0;
  // A zero may carry a minus sign, for instance after -0.4 is rounded to no places, and must still
  // equal plain zero.
  const bool a_negative = a.negative_ && !a_zero;
  const bool b_negative = b.negative_ && !b_zero;
  if (a_negative != b_negative) return a_negative ? -1 : 1;
  int order;
  // The operand with fewer places is scaled up to the other: 1.5 against 1.50 compares 15 * 10
  // with 150 and finds them equal.
  if (a.scale_ <= b.scale_) {
    order = CompareScaled(Magnitude(a), b.scale_ - a.scale_, Magnitude(b));
  } else {
    order = -CompareScaled(Magnitude(b), a.scale_ - b.scale_, Magnitude(a));
  }
  return a_negative ? -order : order;
}

// Stricter than Compare: 1.5 and 1.50 are equal there but differ here, as do 0 and -0.
bool Decimal::IdenticalTo(const Decimal& other) const {
  return low_ == other.low_ && middle_ == other.middle_ && high_ == other.high_ && scale_ == other.scale_ &&
         negative_ == other.negative_;
}

std::string Decimal::ToString() const {
  // Digits from the least significant one, then reversed.
  std::string digits;
  Uint128 magnitude = Magnitude(*this);
  // Runs at least once so that zero yields a digit. The padding below then guarantees a digit
  // before the point: magnitude 5 with scale 3 becomes 0.005.
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  while (digits.size() <= static_cast<size_t>(scale_)) digits.push_back('0');
  std::string text;
  if (negative_) text.push_back('-');
  for (size_t i = digits.size(); i-- > 0;) {
    text.push_back(digits[i]);
    if (i == scale_ && i != 0) text.push_back('.');
  }
  return text;
}

// Takes an optional '-', digits and at most one point; ".5" and "5." are accepted, but '+', spaces
// and group separators are not.
Decimal Decimal::Parse(const std::string& text) {
  size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && text[pos] == '-') {
    negative = true;
    ++pos;
  }
  Uint128 magnitude = 0;
  int scale = 0;
  bool seen_point = false;
  bool seen_digit = false;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c == '.' && !seen_point) {
      seen_point = true;
      continue;
    }
    if (c < '0' || c > '9') throw FormatException("Input string was not in a correct format.");
    seen_digit = true;
    magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
    // Checked after every digit, so the magnitude stays far below 128 bits and the multiplication
    // cannot wrap.
    if (magnitude > kMaxMagnitude) throw OverflowException("Value was either too large or too small for a Decimal.");
    if (seen_point && ++scale > kMaxScale) throw FormatException("Input string was not in a correct format.");
  }
  if (!seen_digit) throw FormatException("Input string was not in a correct format.");
  return FromMagnitude(magnitude, negative, scale);
}

}  // namespace zv::managed
