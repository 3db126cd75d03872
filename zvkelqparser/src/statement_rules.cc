// The rules a statement must keep as a whole, and the rule that links a
// statement to the one before it.
#include <algorithm>
#include <vector>

#include "grammar.h"
#include "statement_parser.h"
#include "zv/platform/fold.h"

namespace zv::kelq {

int CheckStatementRules(WorkingStatement& statement) {
  const auto& aggregates = statement.aggregates;
  auto code_is = [](const WorkingAggregate& a, std::initializer_list<int> codes) {
    return std::find(codes.begin(), codes.end(), a.code) != codes.end();
  };

  if (statement.percent) {
    // Positions count from 0, so this refuses a percent item that comes first in the statement.
    if (statement.percent_position == 0) return kStatusRuleBroken;
    if (aggregates.size() != 1 || aggregates[0].negated) return kStatusRuleBroken;
    if (code_is(aggregates[0], {KELQ_AGG_TOP, KELQ_AGG_BOTTOM})) return kStatusRuleBroken;
  }
  if (statement.conditions.empty() && aggregates.empty()) return kStatusRuleBroken;
  if (aggregates.size() > 1) {
    // These codes allow one aggregate only; others may repeat as long as the code stays the same,
    // as in SUM(a,b).
    if (code_is(aggregates[0], {KELQ_AGG_TOP, KELQ_AGG_BOTTOM, KELQ_AGG_MIN, KELQ_AGG_MAX, KELQ_AGG_COUNT})) {
      return kStatusRuleBroken;
    }
    for (const WorkingAggregate& a : aggregates) {
      if (a.code != aggregates[0].code) return kStatusRuleBroken;
    }
  }
  for (const WorkingAggregate& a : aggregates) {
    if (a.code == KELQ_AGG_COUNT && a.target_column != 0) return kStatusRuleBroken;
  }

  // Two conditions on one column were refused as the second was read.
  for (WorkingCondition& c : statement.conditions) {
    // Clears the values but keeps the condition: its column still counts as constrained in
    // StatementsCompatible, while BuildGroups makes no key range for it.
    if (std::all_of(c.values.begin(), c.values.end(), [](const WorkingValue& v) { return v.AllEmpty(); })) {
      c.values.clear();
    }
  }

  // StatementsCompatible reads aggregates.front() untested and BuildStatement refuses an empty
  // list, so a statement with conditions only gets a blank aggregate.
  if (statement.aggregates.empty()) statement.aggregates.emplace_back(statement.aggregates.get_allocator().resource());
  return kStatusOk;
}

// Both statements must have passed CheckStatementRules. After conditions on columns 2 and 5, the
// next statement may constrain 5 but not 3; a previous statement without conditions limits
// nothing.
bool StatementsCompatible(const WorkingStatement& previous, const WorkingStatement& next) {
  if (!previous.conditions.empty()) {
    std::vector<bool> constrained;
    for (const WorkingCondition& p : previous.conditions) {
      if (p.column >= constrained.size()) constrained.resize(p.column + 1u, false);
      constrained[p.column] = true;
    }
    for (const WorkingCondition& c : next.conditions) {
      if (c.column >= constrained.size() || !constrained[c.column]) return false;
    }
  }
  // Only the first aggregate of each side is compared, and a next statement without an aggregate
  // function fits any previous one.
  const WorkingAggregate& a = next.aggregates.front();
  if (a.code == KELQ_AGG_NONE) return true;
  const WorkingAggregate& b = previous.aggregates.front();
  if (a.code != b.code || a.argument_kind != b.argument_kind) return false;
  if (a.argument_kind == KELQ_ARG_COLUMN) return a.target_column == b.target_column;
  if (a.argument_kind == KELQ_ARG_EXPRESSION) return zv::platform::FoldEquals(a.text, b.text);
  return true;
}

int ParseStatement(const WString& text, const ParseContext& context, WorkingStatement& statement) {
  StatementParser parser(text, context, statement);
  return parser.Parse();
}

}  // namespace zv::kelq
