// Time literals on time columns: hours and minutes (form 108), hours,
// minutes and seconds (form 109, and form 110 whose milliseconds are 000),
// with AM/PM, ranges, '<' and '>' and '?' patterns. A time becomes four,
// six or nine digits.
#pragma once

#include <array>
#include <string_view>

#include "text_util.h"

namespace zv::kelq {

// Returns 1 with the values and the range mark filled, or 0 when the text
// is not a time literal.
int ReadTimeLiteral(std::string_view argument, int form_code, std::array<WString, 4>& values, bool& range);

// Reads one time ("10:30", "2:30 PM", "<9:15:00", "1?:3?") into `out`.
bool ReadTimePiece(std::string_view piece, int form_code, WString& out);

}  // namespace zv::kelq
