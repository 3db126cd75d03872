// Arithmetic expressions over numeric columns and numbers, the arguments of
// aggregates: tokenized, unary signs rewritten, converted to postfix order.
#pragma once

#include <string_view>

#include "parse_context.h"
#include "working_records.h"

namespace zv::kelq {

inline constexpr int kExpressionSyntaxError = 0;
inline constexpr int kExpressionUnknownName = -1;
inline constexpr int kTargetNoColumn = -17;
inline constexpr int kTargetNotNumeric = -11;

struct ParsedExpression {
  explicit ParsedExpression(std::pmr::memory_resource* memory) : postfix(memory) {}
  WVector<KelqExprToken> postfix;
  size_t infix_count = 0;  // tokens before the conversion (rewrites included)
};

// Returns 1 with the postfix tokens, kExpressionSyntaxError (a non-numeric
// column counts as one) or kExpressionUnknownName.
int ParseExpression(std::string_view text, const ParseContext& context, ParsedExpression& out);

// The column an aggregate over an expression targets: the column operand of
// greatest size, then greatest scale, then the earliest. Returns 1 with
// `column` set, kTargetNoColumn or kTargetNotNumeric.
int ChooseTargetColumn(const WVector<KelqExprToken>& postfix, const ParseContext& context, uint16_t& column);

}  // namespace zv::kelq
