// The aggregates of a statement over the rows it selected: sums, counts,
// averages, extremes and the top or bottom rows, each over a column or an
// arithmetic expression of number columns (the parser's postfix tokens).
//
// SUMP and SUMN sum the positive and the negative values. Expressions are
// evaluated in long double; a division by zero fails the query.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "row.h"
#include "zvkelqparser.h"

namespace zvledger {

struct AggregateResult {
  std::string function;              // "SUM", "COUNT", ...
  std::string argument;              // as written: a column, an expression, r
  std::optional<long double> value;  // absent for AVG, MIN or MAX of no rows, and for TOP and BOTTOM
  int scale = 0;                     // digits after the point worth printing
  std::vector<const uint8_t*> rows;  // TOP and BOTTOM: the rows, best first
  std::vector<long double> rowValues;
};

// Why the ledger cannot evaluate the aggregate, or nothing when it can.
std::optional<std::string> UnsupportedAggregate(const KelqAggregate& aggregate);

// rows: the statement's rows in id order. noteCipher is not needed: the
// expressions take number columns only.
AggregateResult Aggregate(const KelqAggregate& aggregate, const RowCodec& codec, const std::vector<const uint8_t*>& rows);

}  // namespace zvledger
