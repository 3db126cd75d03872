// The fixed vocabulary of the language: aggregate names and codes, column
// type groups and the value form code of a date column.
#pragma once

#include <cstdint>
#include <string_view>

namespace zv::kelq {

// The aggregate code of an aggregate name ("SUM" 2 ... "BOTTOM" 12), compared
// through the system fold table; 0 for any other name.
int AggregateCodeOf(std::string_view name);

inline bool IsNumericType(int type) { return type == 17 || type == 18 || type == 19; }

// The value form code a date column (type 16) takes from its size and scale,
// 0 when the pair has none.
int DateFormCode(int size, int scale);

// Type codes whose arguments go to the literal parsers first, and of those
// the ones read as times (times to milliseconds are written as hours,
// minutes and seconds).
inline bool IsLiteralTypeCode(int code) {
  return code == 16 || code == 100 || code == 101 || (code >= 103 && code <= 106) || (code >= 108 && code <= 110);
}
inline bool IsTimeLiteralCode(int code) { return code == 108 || code == 109 || code == 110; }

// A date column of size 0 holds a time of day only.
inline bool IsTimeColumn(int type, int size) { return type == 16 && size == 0; }

}  // namespace zv::kelq
