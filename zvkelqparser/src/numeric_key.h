// Sortable keys of signed fixed-point numbers. A column with size S (digits
// before the point) and scale D (after it) keys every number as exactly
// S + D digits, most significant first, without sign or point; a negative
// number has 64 added to its last character ('0'..'9' become 'p'..'y').
#pragma once

#include <string_view>

#include "text_util.h"

namespace zv::kelq {

// Keys must stay below this many digits.
inline constexpr size_t kMaxNumericKeyDigits = 2000;

// True for an optional sign, digits with at most one '.' (one of the first
// two characters after the sign a digit) and an optional exponent part.
bool IsNumberText(std::string_view text);

enum class KeyResult {
  kOk,
  kOverflow,  // more integer digits than the column has: the key is all '9'
  kTooLong,   // S + D is 2000 or more
  kNotANumber,  // neither a number nor a pattern of digits and wildcards
};

// Builds the key of `text`. Leading zeros are not integer digits; an
// exponent moves the decimal point; surplus decimal digits are dropped; a
// key of all zeros never carries the negative mark. A text that is not a
// number (patterns) is keyed character by character; it may hold only
// digits, wildcards and one '.', so every key is made of digits, wildcards
// and the negative mark, and never of a byte that ends a string.
KeyResult MakeNumericKey(std::string_view text, int size, int scale, WString& key);

bool IsNegativeKey(std::string_view key);
// Compares two keys as the signed numbers they encode: -1, 0 or 1.
int CompareSignedKeys(std::string_view a, std::string_view b);
// Compares unsigned bytes: -1, 0 or 1.
int CompareBytes(std::string_view a, std::string_view b);

}  // namespace zv::kelq
