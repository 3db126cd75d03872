// Date literals: a day, month, year, quarter, half year, week or day number,
// alone or as a range, with patterns after ':'. They become eight-digit
// dates (YYYYMMDD), a value form code and a comparison kind.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "parse_context.h"
#include "text_util.h"

namespace zv::kelq {

// Literal results: above 0 read; 0 not a literal (the grammar reads the
// argument as ordinary values); below 0 the argument is invalid.
inline constexpr int kLiteralNoMatch = -3;        // no descriptor reads a piece
inline constexpr int kLiteralPatternPeriod = -4;  // quarter, week or half year as a pattern
inline constexpr int kLiteralMixedPieces = -5;    // pieces of different kinds
inline constexpr int kLiteralBadOperator = -1;    // '<' or '>' with a range
inline constexpr int kLiteralReversed = -6;       // upper bound before lower bound

struct DateLiteral {
  bool range = false;     // written a..b
  uint8_t form_code = 0;  // from the first piece
  uint8_t comparison = 0;
};

int ReadDateLiteral(std::string_view argument, const DateSettings& settings, std::array<WString, 4>& values,
                    DateLiteral& literal);

// How one piece was written (the descriptor kind that read it).
enum PieceCode : int {
  kPieceYear = 1,
  kPieceMonthYear = 2,
  kPieceFullDate = 3,
  kPieceQuarterUpper = 4,
  kPieceQuarterLower = 5,
  kPieceWeekUpper = 6,
  kPieceWeekLower = 7,
  kPieceHalfUpper = 8,
  kPieceHalfLower = 9,
  kPieceDayNumberUpper = 10,
  kPieceDayNumberLower = 11,
};

// The value form code a literal takes from its first piece's code.
int FormCodeOfPiece(int piece_code);

}  // namespace zv::kelq
