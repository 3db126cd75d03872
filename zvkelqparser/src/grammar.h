// The statement grammar: reads one prepared statement text into a working
// statement, and decides whether a statement may follow another in a chain.
#pragma once

#include "parse_context.h"
#include "working_records.h"

namespace zv::kelq {

// Parser status codes (callers of the exports only ever see 0 or 1).
inline constexpr int kStatusOk = 1;
inline constexpr int kStatusSyntax = 0;
inline constexpr int kStatusRuleBroken = -40;
inline constexpr int kStatusValueTooLong = -43;
inline constexpr int kStatusMissingInput = -1;
inline constexpr int kStatusFault = 0x8008;

// Parses a prepared statement text. Returns kStatusOk with `statement`
// filled, or the status that failed it.
int ParseStatement(const WString& text, const ParseContext& context, WorkingStatement& statement);

// True when `next` may follow `previous` in a chain: its conditions only on
// columns `previous` constrains too, and, with an aggregate, the same
// aggregate over the same column or expression.
bool StatementsCompatible(const WorkingStatement& previous, const WorkingStatement& next);

// The rules a whole statement must keep; kStatusOk or kStatusRuleBroken.
// Adds the code 1 aggregate to a statement without aggregates.
int CheckStatementRules(WorkingStatement& statement);

}  // namespace zv::kelq
