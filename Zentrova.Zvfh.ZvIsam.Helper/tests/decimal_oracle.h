// A reference for the decimal column codec that works on digit strings only:
// magnitudes are decimal texts, and truncation, rounding and the column
// layout are done on the text. It shares no arithmetic with the codec or with
// the decimal type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Zentrova::Zvfh::ZvIsam::Helper::oracle {

// Digits without leading zeros; "0" for zero.
inline std::string Canonical(std::string digits) {
  const size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? "0" : digits.substr(first);
}

inline int CompareDigits(const std::string& a, const std::string& b) {
  const std::string x = Canonical(a), y = Canonical(b);
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  return x < y ? -1 : (x > y ? 1 : 0);
}

inline std::string Increment(std::string digits) {
  for (size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return digits;
    }
    digits[i] = '0';
  }
  return "1" + digits;
}

inline std::string Double(const std::string& digits, int plus) {
  std::string out(digits.size(), '0');
  int carry = plus;
  for (size_t i = digits.size(); i-- > 0;) {
    const int v = (digits[i] - '0') * 2 + carry;
    out[i] = static_cast<char>('0' + v % 10);
    carry = v / 10;
  }
  return Canonical(carry ? "1" + out : out);
}

// The text of the 96-bit number high:middle:low, bit by bit.
inline std::string WordsToDigits(uint32_t low, uint32_t middle, uint32_t high) {
  std::string digits = "0";
  const uint32_t words[3] = {high, middle, low};
  for (uint32_t word : words) {
    for (int bit = 31; bit >= 0; --bit) digits = Double(digits, (word >> bit) & 1);
  }
  return digits;
}

// The three words of a text below 2^96, digit by digit (word * 10 + digit).
inline void DigitsToWords(const std::string& digits, uint32_t& low, uint32_t& middle, uint32_t& high) {
  uint32_t w[3] = {0, 0, 0};
  for (char c : digits) {
    uint64_t carry = static_cast<uint64_t>(c - '0');
    for (uint32_t& word : w) {
      const uint64_t v = static_cast<uint64_t>(word) * 10 + carry;
      word = static_cast<uint32_t>(v);
      carry = v >> 32;
    }
  }
  low = w[0];
  middle = w[1];
  high = w[2];
}

inline bool FitsIn64Bits(const std::string& digits) { return CompareDigits(digits, "18446744073709551615") <= 0; }

// digits with the last `drop` digits removed.
inline std::string Truncate(const std::string& digits, int drop) {
  if (static_cast<int>(digits.size()) <= drop) return "0";
  return Canonical(digits.substr(0, digits.size() - static_cast<size_t>(drop)));
}

// As Truncate, rounding up when the first removed digit is 5 or more: on a
// magnitude that is a midpoint away from zero.
inline std::string Round(const std::string& digits, int drop) {
  const int size = static_cast<int>(digits.size());
  const char first_dropped = size >= drop ? digits[static_cast<size_t>(size - drop)] : '0';
  const std::string kept = Truncate(digits, drop);
  return first_dropped >= '5' ? Increment(kept) : kept;
}

// The column bytes for a decimal of magnitude `digits`, scale and sign in a
// column (i, f), or nothing when the write must overflow.
inline std::optional<std::string> WriteColumn(std::string digits, int scale, bool negative, int i, int f) {
  digits = Canonical(digits);
  if (!FitsIn64Bits(digits)) {
    if (scale > f) {
      digits = Round(digits, scale - f);
      scale = f;
    }
    if (!FitsIn64Bits(digits)) return std::nullopt;
  }
  if (digits == "0") {
    negative = false;
    scale = 0;
  }
  if (scale > f) {
    digits = Truncate(digits, scale - f);
    scale = f;
  }
  const std::string significant = digits == "0" ? "" : digits;
  if (static_cast<int>(significant.size()) > i + scale) return std::nullopt;
  std::string column = std::string(static_cast<size_t>(i + scale) - significant.size(), '0') + significant +
                       std::string(static_cast<size_t>(f - scale), '0');
  if (negative && !column.empty()) column.back() = static_cast<char>(column.back() | 0x40);
  return column;
}

}  // namespace Zentrova::Zvfh::ZvIsam::Helper::oracle
