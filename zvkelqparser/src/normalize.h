// Turns the values of an argument into the forms the caller compares with
// stored keys: text padded to the column length, numbers as sortable keys,
// year-month and date values as digit strings, patterns cut into segments.
#pragma once

#include <string_view>

#include "argument_state.h"
#include "parse_context.h"

namespace zv::kelq {

// Status results of normalization.
inline constexpr int kStatusInvalid = 0;
inline constexpr int kStatusTooLong = -43;

// Normalizes the four values of `argument` for `column` in place; may change
// the comparison kind. Returns 1, kStatusInvalid or kStatusTooLong.
int NormalizeValues(ArgumentState& argument, const ContextColumn& column);

// Cuts a pattern into segments: '*' (further '*' right after it dropped), a
// run of '?', a run of other characters. With `stored` the pattern is also
// written there, filled up to `width` with `fill`. False when the pattern
// needs more segments than a table holds.
bool SegmentPattern(std::string_view pattern, SegmentTable& segments, WString* stored = nullptr, size_t width = 0,
                    char fill = '?');

// Formatting modes of one value.
enum class FormatMode { kLower = 1, kUpper = 2, kPattern3 = 3, kPattern4 = 4 };

// A year-month value ("YYYYMM") from month/year or a year alone; false when
// invalid.
bool FormatYearMonth(std::string_view text, FormatMode mode, int comparison, WString& out);
// A date value ("YYYYMMDD") from day/month/year, month/year, a year alone or
// the form Y<year>M<month>D<day>; false when invalid.
bool FormatDate(std::string_view text, FormatMode mode, WString& out);

}  // namespace zv::kelq
