/*
 * Computes one aggregate over rows that are already selected. The argument becomes an Expression,
 * a postfix token list that is walked once per row for the value and once overall for the number
 * of digits to print. Aggregate then takes one of three ways: COUNT uses only the number of rows,
 * TOP and BOTTOM rank the rows, and the others reduce the list of values to one number. Rows are
 * passed as raw pointers and TOP and BOTTOM hand the same pointers back, so the row memory must
 * outlive the result.
 */
#include "aggregates.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "errors.h"

namespace zvledger {
namespace {

// The most digits after the point that a result reports, whatever its expression would add up to.
constexpr int kMaxScale = 6;

const char* FunctionName(uint8_t code) {
  switch (code) {
    case KELQ_AGG_SUM: return "SUM";
    case KELQ_AGG_AVG: return "AVG";
    case KELQ_AGG_MAX: return "MAX";
    case KELQ_AGG_MIN: return "MIN";
    case KELQ_AGG_COUNT: return "COUNT";
    case KELQ_AGG_SUMP: return "SUMP";
    case KELQ_AGG_SUMN: return "SUMN";
    case KELQ_AGG_SUMAP: return "SUMAP";
    case KELQ_AGG_SUMAN: return "SUMAN";
    case KELQ_AGG_TOP: return "TOP";
    case KELQ_AGG_BOTTOM: return "BOTTOM";
    default: return "?";
  }
}

long double PowerOfTen(int exponent) { return std::pow(10.0L, exponent); }

// A number in key form: digits, the last raised by 64 when negative.
long double KeyValue(const std::string& key, int scale) {
  // With scale 2 the key "12u" gives -1.25: 'u' is '5' raised by 64, so the digits read 125, the
  // division makes 1.25 and the last character sets the sign.
  long double value = 0;
  for (size_t i = 0; i < key.size(); ++i) {
    const char c = i + 1 == key.size() && key[i] > '9' ? static_cast<char>(key[i] - 64) : key[i];
    value = value * 10 + (c - '0');
  }
  value /= PowerOfTen(scale);
  return !key.empty() && key.back() > '9' ? -value : value;
}

// An aggregate's argument: one column, or the parser's postfix tokens.
class Expression {
 public:
  // A single column becomes a one-token expression, so Value and Scale need no special case for
  // it. Other argument kinds, such as r, leave the list empty, which yields value 0 and scale 0.
  Expression(const KelqAggregate& aggregate, const RowCodec& codec) : codec_(codec) {
    if (aggregate.argumentKind == KELQ_ARG_EXPRESSION) {
      tokens_.assign(aggregate.tokens, aggregate.tokens + aggregate.tokenCount);
    } else if (aggregate.argumentKind == KELQ_ARG_COLUMN) {
      KelqExprToken column{};
      column.column = aggregate.targetColumn;
      column.fracDigits = static_cast<int16_t>(Place(column).back);
      tokens_.push_back(column);
    }
  }

  // Operands are pushed, and an operator replaces the top two by its result. The tokens 10 4 - 2 *
  // leave 10 and 4, then 6, then 6 and 2, then 12. Each operator needs two operands before it, as
  // well-formed postfix gives.
  long double Value(const uint8_t* row) const {
    std::vector<long double> stack;
    for (const KelqExprToken& token : tokens_) {
      if (!token.isOperator) {
        stack.push_back(token.operandKind == 0 ? ColumnValue(row, token) : NumberValue(token));
        continue;
      }
      // The right operand is copied before the pop, and the left one is then changed in place as
      // the new top.
      const long double right = stack.back();
      stack.pop_back();
      long double& left = stack.back();
      switch (token.op) {
        case '+': left += right; break;
        case '-': left -= right; break;
        case '*': left *= right; break;
        case '/':
          // One zero divisor ends the whole query instead of leaving the row out, and the message
          // names the order that caused it.
          if (right == 0) throw LedgerError("division by zero at order " + std::to_string(codec_.Id(Whole(row))));
          left /= right;
          break;
      }
    }
    return stack.empty() ? 0 : stack.back();
  }

  // Digits after the point the value carries: a product adds its factors',
  // a quotient gets the most that is printed.
  int Scale() const {
    // This is the same walk as in Value, with digit counts in place of numbers, so no row is
    // needed.
    std::vector<int> stack;
    for (const KelqExprToken& token : tokens_) {
      if (!token.isOperator) {
        stack.push_back(token.operandKind == 0 ? Place(token).back : token.fracDigits);
        continue;
      }
      const int right = stack.back();
      stack.pop_back();
      int& left = stack.back();
      // Two decimals times two decimals gives 4, and adding a whole number to that keeps 4. A
      // quotient counts as 6 whatever its operands have.
      left = token.op == '*' ? left + right : token.op == '/' ? kMaxScale : std::max(left, right);
    }
    // The cap comes last, so a product of 4 and 4 digits is counted as 8 inside the walk and
    // reported as 6.
    return std::min(stack.empty() ? 0 : stack.back(), kMaxScale);
  }

 private:
  const ColumnPlace& Place(const KelqExprToken& token) const { return codec_.Columns().at(token.column); }
  Row Whole(const uint8_t* row) const { return Row(row, static_cast<size_t>(codec_.RowLength())); }

  long double ColumnValue(const uint8_t* row, const KelqExprToken& token) const {
    const ColumnPlace& place = Place(token);
    // key_ is a buffer reused from row to row, mutable because Value is const. One Expression must
    // therefore not be evaluated by two threads at once.
    codec_.KeyInto(Whole(row), place, nullptr, key_);
    return KeyValue(key_, place.type == IsamDataType::Decimal ? place.back : 0);
  }

  static long double NumberValue(const KelqExprToken& token) {
    // The sign, then every digit without the point.
    const std::string_view text(token.number);
    if (text.empty()) return 0;
    long double value = 0;
    // The first character is skipped as the sign, so it must be there: "+1250" with two fraction
    // digits reads as 1250 and becomes 12.50.
    for (const char c : text.substr(1)) value = value * 10 + (c - '0');
    value /= PowerOfTen(token.fracDigits);
    return text.front() == '-' ? -value : value;
  }

  const RowCodec& codec_;
  std::vector<KelqExprToken> tokens_;
  mutable std::string key_;
};

std::string Argument(const KelqAggregate& aggregate, const RowCodec& codec) {
  switch (aggregate.argumentKind) {
    case KELQ_ARG_EXPRESSION: return aggregate.expressionText != nullptr ? aggregate.expressionText : "";
    case KELQ_ARG_COLUMN: return codec.Columns().at(aggregate.targetColumn).name;
    case KELQ_ARG_ROWS: return "r";
    default: return "";
  }
}

void TopRows(const KelqAggregate& aggregate, const Expression& expression, const RowCodec& codec,
             const std::vector<const uint8_t*>& rows, AggregateResult& result) {
  // Keeping the value beside the row means the expression is evaluated once per row and not again
  // in each comparison.
  struct Ranked {
    long double value;
    int64_t id;
    const uint8_t* row;
  };
  std::vector<Ranked> ranked;
  for (const uint8_t* row : rows)
    ranked.push_back({expression.Value(row), codec.Id(Row(row, static_cast<size_t>(codec.RowLength()))), row});
  const bool top = aggregate.code == KELQ_AGG_TOP;
  // Ties go to the smaller id, so that the answer does not depend on the scan.
  std::stable_sort(ranked.begin(), ranked.end(), [top](const Ranked& a, const Ranked& b) {
    if (a.value != b.value) return top ? a.value > b.value : a.value < b.value;
    return a.id < b.id;
  });
  // A negative count is taken as 0, and a count above the number of rows returns all of them.
  ranked.resize(std::min(ranked.size(), static_cast<size_t>(std::max(aggregate.rowCount, 0))));
  for (const Ranked& entry : ranked) {
    result.rows.push_back(entry.row);
    result.rowValues.push_back(entry.value);
  }
}

}  // namespace

// Gives the reason as text so that a caller can refuse a statement before any row is read.
std::optional<std::string> UnsupportedAggregate(const KelqAggregate& aggregate) {
  if (aggregate.negated) return "'!' on an aggregate has no meaning here";
  if (aggregate.code == KELQ_AGG_SUMAP || aggregate.code == KELQ_AGG_SUMAN) return "SUMAP and SUMAN are not supported";
  return std::nullopt;
}

AggregateResult Aggregate(const KelqAggregate& aggregate, const RowCodec& codec,
                          const std::vector<const uint8_t*>& rows) {
  AggregateResult result;
  result.function = FunctionName(aggregate.code);
  result.argument = Argument(aggregate, codec);
  // The count is put in front of the argument, so a TOP of 3 over a column named amount shows as
  // "3,amount".
  if (aggregate.code == KELQ_AGG_TOP || aggregate.code == KELQ_AGG_BOTTOM)
    result.argument = std::to_string(aggregate.rowCount) + "," + result.argument;
  const Expression expression(aggregate, codec);
  result.scale = expression.Scale();
  // COUNT returns before any value is computed, so a division by zero in its argument cannot fail
  // it.
  if (aggregate.code == KELQ_AGG_COUNT) {
    result.value = static_cast<long double>(rows.size());
    result.scale = 0;
    return result;
  }
  if (aggregate.code == KELQ_AGG_TOP || aggregate.code == KELQ_AGG_BOTTOM) {
    TopRows(aggregate, expression, codec, rows, result);
    return result;
  }
  std::vector<long double> values;
  values.reserve(rows.size());
  for (const uint8_t* row : rows) values.push_back(expression.Value(row));
  // The predicate picks the values that count. With no rows the sum is 0, so SUM, SUMP and SUMN
  // have a value even then.
  const auto sumOf = [&values](auto keep) {
    long double sum = 0;
    for (const long double v : values)
      if (keep(v)) sum += v;
    return sum;
  };
  switch (aggregate.code) {
    case KELQ_AGG_SUM: result.value = sumOf([](long double) { return true; }); break;
    case KELQ_AGG_SUMP: result.value = sumOf([](long double v) { return v > 0; }); break;
    case KELQ_AGG_SUMN: result.value = sumOf([](long double v) { return v < 0; }); break;
    case KELQ_AGG_AVG:
      if (!values.empty()) result.value = sumOf([](long double) { return true; }) / static_cast<long double>(values.size());
      // An average gets two digits more than its argument, still within the cap: 2 becomes 4, and
      // 5 becomes 6.
      result.scale = std::min(result.scale + 2, kMaxScale);
      break;
    case KELQ_AGG_MAX:
      if (!values.empty()) result.value = *std::max_element(values.begin(), values.end());
      break;
    case KELQ_AGG_MIN:
      if (!values.empty()) result.value = *std::min_element(values.begin(), values.end());
      break;
    // SUMAP, SUMAN and codes without a case end here if the caller did not ask
    // UnsupportedAggregate first.
    default: throw LedgerError(std::string(result.function) + " is not supported");
  }
  return result;
}

}  // namespace zvledger
