/*
 * Turns the text of a number into a fixed-width key and orders such keys. MakeNumericKey takes off
 * the sign, lets DecomposeNumber find the digits and exponent, places the decimal point and pads
 * both sides with zeros; text that is no number goes in as a pattern. The sign returns last, as a
 * mark on the final character, which IsNegativeKey and CompareSignedKeys read back. Digits line up
 * only between keys built with the same size and scale.
 */
#include "numeric_key.h"

#include <algorithm>
#include <cstring>

namespace zv::kelq {
namespace {

// Splits an unsigned number into its digits and the position of the
// decimal point among them (which may lie outside the digits after an
// exponent). False when the text is not a number.
bool DecomposeNumber(std::string_view text, std::string_view& int_digits, std::string_view& frac_digits,
                     long& exponent) {
  size_t i = 0;
  const size_t n = text.size();
  // Admits "5" and ".5" but not "." or an empty text. It is a quick filter: "x5" gets past it and
  // fails below, where no digits are found on either side of a point.
  bool leading_digit = (n > 0 && IsDigit(text[0])) || (n > 1 && IsDigit(text[1]));
  if (!leading_digit) return false;
  size_t int_end = 0;
  while (int_end < n && IsDigit(text[int_end])) ++int_end;
  int_digits = text.substr(0, int_end);
  i = int_end;
  frac_digits = {};
  if (i < n && text[i] == '.') {
    size_t frac_end = i + 1;
    while (frac_end < n && IsDigit(text[frac_end])) ++frac_end;
    frac_digits = text.substr(i + 1, frac_end - i - 1);
    i = frac_end;
  }
  if (int_digits.empty() && frac_digits.empty()) return false;
  exponent = 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // An exponent letter needs at least one digit after it, so "1e" and "1e+" are not numbers.
    if (i == n) return false;
    // Capping at each step keeps a long run of exponent digits from overflowing the long.
    constexpr long kCap = 1000000;
    for (; i < n; ++i) {
      if (!IsDigit(text[i])) return false;
      exponent = std::min(exponent * 10 + (text[i] - '0'), kCap);
    }
    if (negative) exponent = -exponent;
  }
  // Leftover characters mean this is no number. For "12*" the digit views are already set by now,
  // so callers must ignore them when the result is false.
  return i == n;
}

// A pattern keyed character by character: digits and wildcards ('*' and
// the quoted '*' and '?'), at most one '.', at least one digit or wildcard.
// Any other byte would land in the key, where the negative mark could even
// turn it into a terminator.
bool IsNumericPattern(std::string_view text) {
  bool any = false;
  size_t dots = 0;
  for (char c : text) {
    if (c == '.') {
      ++dots;
    } else if (IsDigit(c) || c == '*' || c == kQuotedStar || c == kQuotedQuestion) {
      any = true;
    } else {
      return false;
    }
  }
  return any && dots <= 1;
}

// Takes off one sign at most. "--5" leaves "-5", which then fails both as a number and as a
// pattern.
std::string_view StripSign(std::string_view text, bool& negative) {
  negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  return text;
}

// The largest key of the given width stands in for a value that does not fit: width 5 gives
// "99999", or "9999y" when negative.
void FillOverflow(WString& key, size_t width, bool negative) {
  key.assign(width, '9');
  if (negative && width > 0) key.back() = static_cast<char>('9' + 64);
}

}  // namespace

bool IsNumberText(std::string_view text) {
  bool negative;
  text = StripSign(text, negative);
  std::string_view int_digits, frac_digits;
  long exponent;
  return DecomposeNumber(text, int_digits, frac_digits, exponent);
}

// With size 3 and scale 2, "-12.5" gives the digits "125" with the point after 2 of them, so
// integer "12" and fraction "5". Padding makes "01250", and the mark turns the last '0' into 'p':
// "0125p".
KeyResult MakeNumericKey(std::string_view text, int size, int scale, WString& key) {
  const size_t s = static_cast<size_t>(std::max(size, 0));
  const size_t d = static_cast<size_t>(std::max(scale, 0));
  if (s + d >= kMaxNumericKeyDigits) return KeyResult::kTooLong;

  bool negative;
  text = StripSign(text, negative);

  // The integer and fraction parts as character runs. For a number they are
  // rebuilt from its digits with the exponent applied to the point.
  WString integer(key.get_allocator());
  WString fraction(key.get_allocator());
  std::string_view int_digits, frac_digits;
  long exponent = 0;
  if (DecomposeNumber(text, int_digits, frac_digits, exponent)) {
    WString digits(int_digits, key.get_allocator());
    digits.append(frac_digits);
    // The point is counted from the start of the joined digits. "1.25e2" has digits "125" and
    // point 1 + 2 = 3, thus no fraction.
    long point = static_cast<long>(int_digits.size()) + exponent;
    size_t lead = 0;
    while (lead < digits.size() && digits[lead] == '0') ++lead;
    // Each dropped zero moves the point one place left: "0.05" becomes digits "5" with point -1.
    digits.erase(0, lead);
    point -= static_cast<long>(lead);
    // A zero has no digits left, and without this reset "0e9" would count as an overflow.
    if (digits.empty()) point = 0;
    if (point > static_cast<long>(s)) {
      FillOverflow(key, s + d, negative);
      return KeyResult::kOverflow;
    }
    if (point > 0) {
      const auto p = static_cast<size_t>(point);
      integer.assign(std::string_view(digits).substr(0, std::min(p, digits.size())));
      // The exponent can put the point beyond the last digit: "12e2" has point 4 and becomes
      // "1200".
      if (integer.size() < p) integer.append(p - integer.size(), '0');
      if (p < digits.size()) fraction.assign(std::string_view(digits).substr(p));
    } else {
      const auto zeros = static_cast<size_t>(-point);
      // One zero more than the scale already pushes the digits out of the key, so a huge negative
      // exponent costs no more memory than that.
      fraction.assign(std::min(zeros, d + 1), '0');
      if (fraction.size() <= d) fraction.append(digits);
    }
  } else {
    if (!IsNumericPattern(text)) return KeyResult::kNotANumber;
    const size_t dot = text.find('.');
    std::string_view int_part = text.substr(0, dot);
    while (!int_part.empty() && int_part.front() == '0') int_part.remove_prefix(1);
    integer.assign(int_part);
    if (dot != std::string_view::npos) fraction.assign(text.substr(dot + 1));
    // In a pattern each wildcard takes one digit place, so with size 3 and scale 2 "1*" is keyed
    // as "01*00".
    if (integer.size() > s) {
      FillOverflow(key, s + d, negative);
      return KeyResult::kOverflow;
    }
  }

  // Both branches returned early when the integer part was longer than s, so this subtraction
  // cannot wrap around.
  key.assign(s - integer.size(), '0');
  key.append(integer);
  if (fraction.size() > d) fraction.resize(d);
  key.append(fraction);
  key.append(d - fraction.size(), '0');

  const bool all_zero = std::all_of(key.begin(), key.end(), [](char c) { return c == '0'; });
  // Tested after the surplus decimals are gone: "-0.001" with scale 2 is all zeros and must equal
  // the key of 0.
  if (negative && !all_zero && !key.empty()) {
    key.back() = static_cast<char>(static_cast<unsigned char>(key.back()) + 64);
  }
  return KeyResult::kOk;
}

// Plain digits and '*' do not sort above '9', while a marked digit starts at 'p'.
bool IsNegativeKey(std::string_view key) {
  return !key.empty() && static_cast<unsigned char>(key.back()) > '9';
}

// When one text is the beginning of the other, the shorter one is smaller.
int CompareBytes(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c < 0 ? -1 : 1;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Different signs decide at once. Between two negative keys the byte order is reversed, since the
// larger magnitude is the smaller number: "0125p" (-12.5) ranks above "0130p" (-13.0).
int CompareSignedKeys(std::string_view a, std::string_view b) {
  const bool a_negative = IsNegativeKey(a);
  const bool b_negative = IsNegativeKey(b);
  if (a_negative != b_negative) return a_negative ? -1 : 1;
  const int bytes = CompareBytes(a, b);
  return a_negative ? -bytes : bytes;
}

}  // namespace zv::kelq
