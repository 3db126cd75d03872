/*
 * Turns an arithmetic text into postfix tokens in two passes, then lets a caller pick the column
 * that stands for the whole expression. The first pass pulls tokens one at a time, checks each
 * against a mask set by the token before it, and builds an infix list in which a unary sign has
 * become an ordinary binary operation. The second pass reorders that list with an operator stack
 * and relies on the first for balanced parentheses. ChooseTargetColumn works on the postfix
 * tokens, whose column indexes hold only for the context they were parsed with.
 */
#include "expression.h"

#include <cstring>

#include "names.h"

namespace zv::kelq {
namespace {

// Token types; masks of them say what may come next.
enum TokenType : int { kSign = 1, kProduct = 2, kName = 4, kNumber = 8, kOpen = 16, kClose = 32 };
// Also the mask after a binary operator, which is why a*-b and a - -b are accepted.
constexpr int kAfterStart = kOpen | kNumber | kName | kSign;   // 29
// Without kSign here, two unary signs in a row, as in --a, are refused.
constexpr int kAfterLoneOperator = kOpen | kNumber | kName;     // 28
constexpr int kAfterOperand = kClose | kProduct | kSign;        // 35

constexpr size_t kWorkBuffer = 1000;     // longest token
constexpr size_t kNumberCapacity = 100;  // number text, terminator included

// `text` is a view into the caller's expression and must not outlive it.
struct Token {
  TokenType type;
  std::string_view text;
};

// Reads the next token; false at the end of the text or on a syntax error
// (`error` tells which).
bool NextToken(std::string_view& rest, Token& token, bool& error) {
  error = false;
  size_t i = 0;
  while (i < rest.size() && IsBlank(rest[i])) ++i;
  rest.remove_prefix(i);
  if (rest.empty()) return false;
  const char c = rest[0];
  size_t length = 1;
  switch (c) {
    case '(': token.type = kOpen; break;
    case ')': token.type = kClose; break;
    case '*':
    case '/': token.type = kProduct; break;
    case '+':
    case '-': token.type = kSign; break;
    default:
      // Digits with at most one point: 12. and 12.5 pass, 1.2.3 is an error, and .5 does not start
      // with a digit, so it is read as a name.
      if (IsDigit(c)) {
        token.type = kNumber;
        bool dot = false;
        while (length < rest.size() && (IsDigit(rest[length]) || rest[length] == '.')) {
          if (rest[length] == '.') {
            if (dot) {
              error = true;
              return false;
            }
            dot = true;
          }
          ++length;
        }
      } else {
        token.type = kName;
        // strchr also matches its own terminator, so a zero character ends a name too. An opening
        // parenthesis does not: a(b is a single name.
        while (length < rest.size() && !IsBlank(rest[length]) && std::strchr(")*-/+", rest[length]) == nullptr) {
          ++length;
        }
      }
  }
  if (length >= kWorkBuffer) {
    error = true;
    return false;
  }
  token.text = rest.substr(0, length);
  rest.remove_prefix(length);
  return true;
}

KelqExprToken OperatorToken(char op) {
  KelqExprToken t{};
  t.isOperator = 1;
  t.op = op;
  return t;
}

// A number operand: sign, then all digits without the point.
bool NumberToken(char sign, std::string_view digits, KelqExprToken& t) {
  t = KelqExprToken{};
  t.operandKind = 1;
  t.op = ' ';
  const size_t dot = digits.find('.');
  const size_t int_digits = dot == std::string_view::npos ? digits.size() : dot;
  const size_t frac_digits = dot == std::string_view::npos ? 0 : digits.size() - dot - 1;
  // Sign and terminator leave room for 98 digits; the terminator comes from zeroing the token
  // above. 12.50 becomes +1250 with 2 integer and 2 fraction digits, so the counts tell where the
  // point was.
  if (1 + int_digits + frac_digits + 1 > kNumberCapacity) return false;
  size_t n = 0;
  t.number[n++] = sign;
  for (char c : digits) {
    if (c != '.') t.number[n++] = c;
  }
  t.intDigits = static_cast<int16_t>(int_digits);
  t.fracDigits = static_cast<int16_t>(frac_digits);
  return true;
}

// The digit counts of a column operand are its declared size and scale, not digits counted in a
// text.
KelqExprToken ColumnToken(const ColumnMatch& match) {
  KelqExprToken t{};
  t.operandKind = 0;
  t.op = ' ';
  t.column = match.index;
  t.intDigits = static_cast<int16_t>(match.column->size);
  t.fracDigits = static_cast<int16_t>(match.column->scale);
  return t;
}

bool IsParenthesis(const KelqExprToken& t, char which) { return t.isOperator && t.op == which; }

// Precedence: true when the operator on top of the stack must be output
// before `incoming` is pushed.
bool TopGoesFirst(char top, char incoming) {
  // Operators of equal precedence leave the stack first, which groups them from the left: a-b-c
  // becomes a b - c -. With + on top and * incoming the + waits, so a+b*c becomes a b c * +.
  if (incoming == '(' || top == '(') return false;
  if (top == '*' || top == '/') return true;
  return incoming == '+' || incoming == '-';  // top is + or -
}

}  // namespace

// `out` is written only once the whole text has passed, so a syntax error or unknown name leaves
// it as it was. The working lists share the memory resource of out.postfix.
int ParseExpression(std::string_view text, const ParseContext& context, ParsedExpression& out) {
  std::pmr::memory_resource* memory = out.postfix.get_allocator().resource();
  WVector<KelqExprToken> infix(memory);
  // For every open group: does a unary sign wrap it, so that its ')' needs a
  // second ')'?
  WVector<bool> wrapped_groups(memory);
  int mask = kAfterStart;
  bool previous_is_operand = false;  // an operand or ')'
  bool unary_pending = false;        // "(+0 sign" added, its ')' not yet
  bool any = false;
  TokenType last = kSign;
  std::string_view rest = text;
  Token token;
  bool error;
  while (NextToken(rest, token, error)) {
    if ((token.type & mask) == 0) return kExpressionSyntaxError;
    any = true;
    last = token.type;
    switch (token.type) {
      case kSign:
        // With no operand to its left the sign is unary: -a becomes ( +0 - a ), five tokens. The
        // added group keeps the sign with its operand, so a*-b becomes a * ( +0 - b ).
        if (!previous_is_operand) {
          infix.push_back(OperatorToken('('));
          KelqExprToken zero;
          NumberToken('+', "0", zero);
          infix.push_back(zero);
          unary_pending = true;
        }
        infix.push_back(OperatorToken(token.text[0]));
        mask = previous_is_operand ? kAfterStart : kAfterLoneOperator;
        previous_is_operand = false;
        break;
      case kProduct:
        infix.push_back(OperatorToken(token.text[0]));
        mask = previous_is_operand ? kAfterStart : kAfterLoneOperator;
        previous_is_operand = false;
        break;
      case kName:
      case kNumber: {
        if (token.type == kName) {
          const std::pmr::string name(token.text, memory);
          const auto match = context.FindColumn(name);
          if (!match) return kExpressionUnknownName;
          if (!IsNumericType(match->column->type)) return kExpressionSyntaxError;
          infix.push_back(ColumnToken(*match));
        } else {
          KelqExprToken number;
          if (!NumberToken('+', token.text, number)) return kExpressionSyntaxError;
          infix.push_back(number);
        }
        // The mask after a unary sign admits only an operand or '(', so the added group is either
        // closed here at once or rewritten in the kOpen case.
        if (unary_pending) {
          infix.push_back(OperatorToken(')'));
          unary_pending = false;
        }
        mask = kAfterOperand;
        previous_is_operand = true;
        break;
      }
      case kOpen: {
        bool wrapped = false;
        if (unary_pending) {
          // "(+0 sign (" becomes "(±1 * (": the sign applies to the whole
          // group, whose ')' then closes the wrapper too.
          const char sign = infix.back().op;
          // Drops the sign and the zero but keeps the added parenthesis: -(a+b) ends as ( -1 * ( a
          // + b ) ).
          infix.pop_back();
          infix.pop_back();
          KelqExprToken one;
          NumberToken(sign == '-' ? '-' : '+', "1", one);
          infix.push_back(one);
          infix.push_back(OperatorToken('*'));
          unary_pending = false;
          wrapped = true;
        }
        infix.push_back(OperatorToken('('));
        wrapped_groups.push_back(wrapped);
        mask = kAfterStart;
        previous_is_operand = false;
        break;
      }
      case kClose:
        // The mask cannot count groups: in "a)" the ')' is allowed after an operand, yet nothing
        // is open.
        if (wrapped_groups.empty()) return kExpressionSyntaxError;
        infix.push_back(OperatorToken(')'));
        if (wrapped_groups.back()) infix.push_back(OperatorToken(')'));
        wrapped_groups.pop_back();
        mask = kAfterOperand;
        previous_is_operand = true;
        break;
    }
  }
  // The loop ends on a bad token as well as at the end of the text, so the two must be told apart
  // first.
  if (error) return kExpressionSyntaxError;
  // Blank text, an open group and a trailing operator get past the mask, which only compares a
  // token with the one before it.
  if (!any || !wrapped_groups.empty() || last == kSign || last == kProduct || last == kOpen) {
    return kExpressionSyntaxError;
  }

  out.infix_count = infix.size();
  out.postfix.clear();
  WVector<KelqExprToken> stack(memory);
  for (const KelqExprToken& t : infix) {
    if (!t.isOperator) {
      out.postfix.push_back(t);
    } else if (t.op == ')') {
      // Outputs the operators of the group, then drops its '(', since postfix order needs no
      // parentheses.
      while (!stack.empty() && !IsParenthesis(stack.back(), '(')) {
        out.postfix.push_back(stack.back());
        stack.pop_back();
      }
      if (!stack.empty()) stack.pop_back();
    } else {
      while (!stack.empty() && TopGoesFirst(stack.back().op, t.op)) {
        out.postfix.push_back(stack.back());
        stack.pop_back();
      }
      stack.push_back(t);
    }
  }
  while (!stack.empty()) {
    if (!IsParenthesis(stack.back(), '(')) out.postfix.push_back(stack.back());
    stack.pop_back();
  }
  return 1;
}

// Read `column` only when the result is 1: an earlier candidate may already be stored there when a
// later column turns out not to be numeric.
int ChooseTargetColumn(const WVector<KelqExprToken>& postfix, const ParseContext& context, uint16_t& column) {
  const ContextColumn* best = nullptr;
  for (const KelqExprToken& t : postfix) {
    if (t.isOperator || t.operandKind != 0) continue;
    const ContextColumn& candidate = context.columns()[t.column];
    if (!IsNumericType(candidate.type)) return kTargetNotNumeric;
    // Strict comparisons keep the first of equals: with size and scale (9,2), (9,4), (9,4) the
    // second column is chosen.
    if (best == nullptr || candidate.size > best->size ||
        (candidate.size == best->size && candidate.scale > best->scale)) {
      best = &candidate;
      column = t.column;
    }
  }
  return best == nullptr ? kTargetNoColumn : 1;
}

}  // namespace zv::kelq
