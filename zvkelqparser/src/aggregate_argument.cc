// Aggregate items: SUM(a*b), COUNT(r), TOP(5, x) and the like. Each pass over
// an aggregate item gives one aggregate; SUM(a,b) is read as two passes.
#include <limits>

#include "expression.h"
#include "names.h"
#include "statement_parser.h"
#include "value_reader.h"
#include "zv/platform/fold.h"

namespace zv::kelq {
namespace {

constexpr size_t kArgumentBuffer = 60000;
constexpr size_t kExpressionBuffer = 2000;
constexpr size_t kValueBuffer = 2000;
constexpr int32_t kDefaultRowCount = 10;

// The row count of TOP and BOTTOM: an optional sign and digits; -1 for
// anything else, a value beyond 32 bits included.
int64_t ParseRowCount(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  long value;
  if (!ParseDigits(text, std::numeric_limits<int32_t>::max(), value)) return -1;
  return negative ? -value : value;
}

bool AcceptsAnyColumn(int code) { return code == KELQ_AGG_COUNT || code == KELQ_AGG_TOP || code == KELQ_AGG_BOTTOM; }

}  // namespace

int StatementParser::ReadAggregateArgument(Item& item, size_t argument_start, int& end) {
  const int code = item.aggregate_code;
  const bool rows = code == KELQ_AGG_TOP || code == KELQ_AGG_BOTTOM;
  const std::string_view rest = std::string_view(text_).substr(std::min(argument_start, text_.size()));

  // The argument runs to the parenthesis that closes the item; for all but
  // TOP and BOTTOM a ',' before it ends it too, and the item is read again
  // for what follows the ','.
  bool complete = rest.size() < kArgumentBuffer;
  bool comma = false;
  size_t stop = std::string_view::npos;
  int depth = 0;
  for (size_t i = 0; i < rest.size() && complete; ++i) {
    const char c = rest[i];
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth == 0) {
        stop = i;
        break;
      }
      --depth;
    } else if (c == ',' && !rows) {
      stop = i;
      comma = true;
      break;
    }
  }
  if (stop == std::string_view::npos || stop >= kExpressionBuffer) complete = false;

  int32_t row_count = rows ? kDefaultRowCount : 0;
  WString expression(memory_);
  if (complete) {
    std::string_view argument = rest.substr(0, stop);
    if (rows) {
      if (const size_t separator = argument.find(','); separator != std::string_view::npos) {
        const std::string_view head = TrimmedViewWithLineEnds(argument.substr(0, separator));
        argument.remove_prefix(separator + 1);
        if (!head.empty()) {
          const int64_t count = ParseRowCount(head);
          if (count < 0) return kStatusSyntax;
          if (count > 0) row_count = static_cast<int32_t>(count);
        }
      }
    }
    expression.assign(TrimmedView(argument));
  }

  auto resume_after_argument = [&] {
    if (comma) {
      // The next pass of the item loop reads this aggregate item again and
      // takes the argument after the ','.
      resume_pending_ = true;
      resume_item_start_ = item.start;
      resume_position_ = argument_start + stop + 1;
    } else {
      scanner_.SetPosition(argument_start + stop + 1);
    }
    end = ')';
  };

  ParsedExpression parsed(memory_);
  const int parsed_result = complete ? ParseExpression(expression, context_, parsed) : kExpressionSyntaxError;
  if (complete && parsed_result == 1) {
    resume_after_argument();
    const uint8_t kind = parsed.infix_count == 1 ? KELQ_ARG_COLUMN : KELQ_ARG_EXPRESSION;
    return AddAggregate(item, kind, parsed.postfix, expression, expression, row_count);
  }

  WVector<KelqExprToken> no_tokens(memory_);
  if (complete && parsed_result == kExpressionSyntaxError && code != KELQ_AGG_COUNT) {
    resume_after_argument();
    return AddAggregate(item, KELQ_ARG_COLUMN, no_tokens, {}, expression, row_count);
  }
  // Read the argument again as one plain value (COUNT(r), COUNT(a), names
  // that are not columns, unfinished arguments).
  scanner_.SetPosition(argument_start);
  WString value(memory_);
  const ValueRead read = ReadValue(scanner_, value, kValueBuffer, ":),|&^", false);
  end = read.end;
  TrimBlanks(value);
  return AddAggregate(item, KELQ_ARG_COLUMN, no_tokens, {}, value, row_count);
}

int StatementParser::AddAggregate(const Item& item, uint8_t argument_kind, WVector<KelqExprToken>& tokens,
                                  std::string_view expression_text, std::string_view argument_text,
                                  int32_t row_count) {
  if (statement_.aggregates.size() >= std::numeric_limits<uint16_t>::max()) return kStatusSyntax;
  const int code = item.aggregate_code;
  WorkingAggregate aggregate(memory_);
  aggregate.code = static_cast<uint8_t>(code);
  aggregate.negated = item.markers.negated ? 1 : 0;
  aggregate.row_count = row_count;

  if (argument_kind == KELQ_ARG_EXPRESSION) {
    uint16_t target = 0;
    if (ChooseTargetColumn(tokens, context_, target) != 1) return kStatusSyntax;
    if (code == KELQ_AGG_AVG || code == KELQ_AGG_MAX || code == KELQ_AGG_MIN) return kStatusSyntax;
    aggregate.argument_kind = KELQ_ARG_EXPRESSION;
    aggregate.target_column = target;
    aggregate.tokens.swap(tokens);
    aggregate.text.assign(expression_text);
    aggregate.has_text = true;
  } else if (code == KELQ_AGG_COUNT && zv::platform::FoldEquals(argument_text, "r")) {
    aggregate.argument_kind = KELQ_ARG_ROWS;
  } else if (code == KELQ_AGG_COUNT && zv::platform::FoldEquals(argument_text, "a")) {
    aggregate.argument_kind = KELQ_ARG_ALL;
  } else {
    const ContextColumn* column = nullptr;
    uint16_t target = 0;
    if (argument_text.empty()) {
      column = context_.FirstVisibleColumn();
    } else if (const auto match = context_.FindColumn(argument_text)) {
      column = match->column;
      target = match->index;
    }
    if (column == nullptr) return kStatusSyntax;
    if (!AcceptsAnyColumn(code) && !IsNumericType(column->type)) return kStatusSyntax;
    aggregate.target_column = target;
    aggregate.argument_kind = code == KELQ_AGG_COUNT ? KELQ_ARG_ALL : KELQ_ARG_COLUMN;
  }
  if (aggregate.argument_kind == KELQ_ARG_ALL && statement_.conditions.empty()) return kStatusRuleBroken;
  statement_.aggregates.push_back(std::move(aggregate));
  return kStatusOk;
}

}  // namespace zv::kelq
