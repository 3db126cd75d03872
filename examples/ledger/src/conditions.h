// What the parser's conditions mean for one row. The parser only describes
// a query; these are the ledger's readings of its records:
//
// - A condition holds when one of its OR-groups holds, a group when each of
//   its ANDed values holds; '!' on the item negates the condition, and a
//   condition without values holds for every row.
// - A value compares the column's key with its bounds (kinds 1 to 6; < and
//   > are strict). Date-time keys are compared over the length of the bound,
//   so a date bound covers its whole day.
// - Patterns (after ':') match the column's text from its first byte: '?'
//   one character, '*' any run; unquoted patterns leave the rest of the text
//   free, E'...' patterns demand that only blanks follow.
// - '@??n' compares the n characters after the two skipped ones.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zvkelqparser.h"

namespace zvledger {

bool ConditionHolds(const KelqCondition& condition, std::string_view key);

// Why the ledger cannot evaluate the condition, or nothing when it can.
std::optional<std::string> UnsupportedCondition(const KelqCondition& condition);

// The bounds of a key range: the rows a condition can hold for lie in it.
struct KeyRange {
  std::string low;
  std::string high;
};

// The ranges of the condition's OR-groups (from the parser's key-range
// summary), each narrowed by the group's leading pattern literals; none
// when the condition cannot narrow a scan (negated, without values, or on
// an '@' part). An empty list means that no row can meet it.
std::optional<std::vector<KeyRange>> ConditionRanges(const KelqCondition& condition);

}  // namespace zvledger
