// Aggregate expressions: postfix order, unary signs and target columns,
// checked against an independent evaluator of the infix text.
#include <gtest/gtest.h>

#include <cmath>
#include <memory_resource>
#include <random>
#include <string>
#include <vector>

#include "catalogue.h"
#include "expression.h"
#include "parse_context.h"

namespace {

using namespace zv::kelq;

// Checks expression parsing in two ways: fixed tables of texts with the postfix, error code or
// target column they must give, and random texts whose postfix must give the same number as a
// direct evaluation of the text. The fixture owns a heap, a catalogue of five columns and the
// context made from its snapshot, and every test parses against that context. In the random test
// the generator writes infix text, the parser turns it into tokens, and two evaluators that share
// only the column values are compared.
class ExpressionTest : public ::testing::Test {
 protected:
  // The snapshot is taken after the last Add, so the context knows all five columns. Their order
  // here is also their index, a = 0 to h = 4, which the target column table relies on.
  ExpressionTest() : heap_(WorkingHeap::Create()), catalogue_(*heap_) {
    catalogue_.Add("a", nullptr, 17, 5, 0, 0, 5, 0, 0, 0);
    catalogue_.Add("b", "bee", 18, 9, 0, 0, 9, 0, 0, 0);
    catalogue_.Add("c", nullptr, 19, 7, 2, 0, 7, 0, 0, 0);
    catalogue_.Add("t", nullptr, 12, 4, 0, 0, 4, 0, 0, 0);
    catalogue_.Add("h", nullptr, 17, 4, 0, 0, 4, 0, 0, 1);
    context_ = std::make_unique<ParseContext>(catalogue_.TakeSnapshot(), *heap_);
  }

  // The postfix tokens as text: columns by name, numbers as written.
  std::string Postfix(const char* text, int* result = nullptr) {
    ParsedExpression parsed(heap_.get());
    const int r = ParseExpression(text, *context_, parsed);
    if (result) *result = r;
    // A failed parse becomes text too, so one table can hold both outcomes: 0 gives "error 0" and
    // -1 gives "error -1".
    if (r != 1) return "error " + std::to_string(r);
    std::string out;
    for (const KelqExprToken& t : parsed.postfix) {
      if (!out.empty()) out += ' ';
      // A number is stored as a sign and digits without the point, so 12.50 prints as +1250; how
      // many digits are fractional is not visible in this text.
      if (t.isOperator) out += t.op;
      else if (t.operandKind == 0) out += context_->columns()[t.column].name;
      else out += t.number;
    }
    return out;
  }

  // Declared first because the catalogue is constructed from *heap_; members are destroyed in
  // reverse, so the heap also goes last.
  std::unique_ptr<WorkingHeap> heap_;
  ColumnCatalogue catalogue_;
  std::unique_ptr<ParseContext> context_;
};

TEST_F(ExpressionTest, PostfixTable) {
  // A sign before a column becomes a subtraction from zero, but before a parenthesis it becomes a
  // factor of -1 or +1. In a/-(b)*c that factor is applied before the division, giving (a / (-1 *
  // b)) * c. Names match without regard to case and an alias prints as its column name, so BEE
  // comes out as b.
  const std::pair<const char*, const char*> cases[] = {
      {"a*b+c", "a b * c +"},
      {"a+b*c", "a b c * +"},
      {"(a+b)*c", "a b + c *"},
      {"a-b-c", "a b - c -"},
      {"a/b*c", "a b / c *"},
      {"-a", "+0 a -"},
      {"-(a+b)", "-1 a b + *"},
      {"+(a)", "+1 a *"},
      {"a*-b", "a +0 b - *"},
      {"a--b", "a +0 b - -"},
      {"a/-(b)", "a -1 b * /"},
      {"a/-(b)*c", "a -1 b * / c *"},
      {"-(-(a))", "-1 -1 a * *"},
      {" A * BEE ", "a b *"},
      {"12.50*a", "+1250 a *"},
      {"a", "a"},
      {"(a)", "a"},
      {"a---b", "error 0"},
      {"(a))", "error 0"},
      {"(a", "error 0"},
      {"a+", "error 0"},
      {"", "error 0"},
      {"a b", "error 0"},
      {"1.2.3", "error 0"},
      {"x*unknown", "error -1"},
      {"a*t", "error 0"},
      {"a*h", "error -1"},
      {"a(b)", "error -1"},
  };
  for (const auto& [text, postfix] : cases) EXPECT_EQ(Postfix(text), postfix) << text;
}

TEST_F(ExpressionTest, LongNumbersAndTokensAreSyntaxErrors) {
  // The token's number field is 100 bytes by the layout checks: a sign, 98 digits and the
  // terminator fill it, and a 99th digit has no room.
  const std::string fits = "a*" + std::string(98, '7');
  const std::string too_long = "a*" + std::string(99, '7');
  EXPECT_EQ(Postfix(fits.c_str()).substr(0, 3), "a +");
  EXPECT_EQ(Postfix(too_long.c_str()), "error 0");
  // An overlong name gives 0, unlike a short unknown name, which gives -1 in the table above.
  const std::string long_name = "a*" + std::string(1000, 'x');
  EXPECT_EQ(Postfix(long_name.c_str()), "error 0");
}

TEST_F(ExpressionTest, TargetColumn) {
  struct Case {
    const char* text;
    int result;
    // The second and third cases swap the operands and must still choose c, index 2. The column of
    // the last case is a filler, as it is compared only when the result is 1.
    int column;
  } cases[] = {{"a*b+c", 1, 1}, {"a+c", 1, 2}, {"c+a", 1, 2}, {"2*3", kTargetNoColumn, 0}};
  for (const Case& c : cases) {
    ParsedExpression parsed(heap_.get());
    ASSERT_EQ(ParseExpression(c.text, *context_, parsed), 1) << c.text;
    // No column has index 99, so a call that returns 1 without setting the column fails the
    // comparison below.
    uint16_t column = 99;
    EXPECT_EQ(ChooseTargetColumn(parsed.postfix, *context_, column), c.result) << c.text;
    if (c.result == 1) {
      EXPECT_EQ(column, c.column) << c.text;
    }
  }
}

// --- Random expressions against an independent evaluator ------------------

struct Values {
  double a = 3.5, b = -7, c = 2.25;
  // Any name other than a or b reads as c, so the texts may use only these three columns.
  double Of(char name) const { return name == 'a' ? a : name == 'b' ? b : c; }
};

// Recursive descent over the infix text, with the usual precedence and
// unary signs binding to the factor they precede.
class InfixEvaluator {
 public:
  InfixEvaluator(const std::string& text, const Values& values) : text_(text), values_(values) {}
  double Evaluate() {
    const double v = Sum();
    Skip();
    // Text left after a complete sum means this evaluator and the parser disagree about where the
    // expression ends.
    if (pos_ != text_.size()) throw std::runtime_error("trailing text");
    return v;
  }

 private:
  void Skip() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }
  // Folding into v as it goes makes equal operators group to the left: a-b-c is (3.5 + 7) - 2.25 =
  // 8.25.
  double Sum() {
    double v = Product();
    for (;;) {
      Skip();
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
        const char op = text_[pos_++];
        const double r = Product();
        v = op == '+' ? v + r : v - r;
      } else {
        return v;
      }
    }
  }
  double Product() {
    double v = Factor();
    for (;;) {
      Skip();
      if (pos_ < text_.size() && (text_[pos_] == '*' || text_[pos_] == '/')) {
        const char op = text_[pos_++];
        const double r = Factor();
        v = op == '*' ? v * r : v / r;
      } else {
        return v;
      }
    }
  }
  // Takes at most one sign, since it goes on to Primary and not back to itself; RandomFactor never
  // writes more than one.
  double Factor() {
    Skip();
    if (text_[pos_] == '-' || text_[pos_] == '+') {
      const char sign = text_[pos_++];
      const double v = Primary();
      return sign == '-' ? -v : v;
    }
    return Primary();
  }
  double Primary() {
    Skip();
    if (text_[pos_] == '(') {
      ++pos_;
      const double v = Sum();
      Skip();
      // Skipped without a look, because the test evaluates a text only after the parser has
      // accepted it.
      ++pos_;  // ')'
      return v;
    }
    if (std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
      size_t end = pos_;
      while (end < text_.size() && (std::isdigit(static_cast<unsigned char>(text_[end])) || text_[end] == '.')) ++end;
      const double v = std::stod(text_.substr(pos_, end - pos_));
      pos_ = end;
      return v;
    }
    return values_.Of(text_[pos_++]);
  }
  // Both are references, so the text and the values must outlive the evaluator.
  const std::string& text_;
  const Values& values_;
  size_t pos_ = 0;
};

// Operands are pushed; an operator pops the right one and folds it into the left one in place. For
// "a b -" the stack goes from 3.5, -7 to 10.5.
double EvaluatePostfix(const WVector<KelqExprToken>& postfix, const Values& values,
                       const std::vector<ContextColumn>& columns) {
  std::vector<double> stack;
  for (const KelqExprToken& t : postfix) {
    if (!t.isOperator) {
      if (t.operandKind == 0) {
        stack.push_back(values.Of(columns[t.column].name[0]));
      } else {
        // Skips the sign and puts the point back by scaling: +1250 with two fractional digits is
        // 1250 / 100 = 12.5.
        double v = std::stod(std::string(t.number + 1));
        v /= std::pow(10.0, t.fracDigits);
        stack.push_back(t.number[0] == '-' ? -v : v);
      }
      continue;
    }
    const double r = stack.back();
    stack.pop_back();
    double& l = stack.back();
    switch (t.op) {
      case '+': l += r; break;
      case '-': l -= r; break;
      case '*': l *= r; break;
      default: l /= r; break;
    }
  }
  // NAN fails the later ASSERT_NEAR, so a postfix that leaves too many operands, or none, cannot
  // pass.
  return stack.size() == 1 ? stack[0] : NAN;
}

std::string RandomExpression(std::mt19937& random, int depth);

std::string RandomFactor(std::mt19937& random, int depth) {
  std::string sign;
  if (random() % 4 == 0) sign = random() % 2 ? "-" : "+";
  std::string primary;
  // At depth 0 the parenthesised choice is gone, which ends the mutual recursion; starting from 3,
  // parentheses nest at most three deep.
  const unsigned pick = depth <= 0 ? random() % 2 : random() % 3;
  if (pick == 0) {
    primary = std::string(1, "abc"[random() % 3]);
  } else if (pick == 1) {
    primary = std::to_string(1 + random() % 20);
    if (random() % 3 == 0) primary += "." + std::to_string(random() % 100);
  } else {
    primary = "(" + RandomExpression(random, depth - 1) + ")";
  }
  return sign + primary;
}

std::string RandomExpression(std::mt19937& random, int depth) {
  std::string text = RandomFactor(random, depth);
  const int terms = static_cast<int>(random() % 4);
  for (int i = 0; i < terms; ++i) {
    text += std::string(random() % 2 ? " " : "") + "+-*/"[random() % 4] + (random() % 2 ? " " : "");
    text += RandomFactor(random, depth);
  }
  return text;
}

TEST_F(ExpressionTest, RandomExpressionsEvaluateLikeTheirInfixText) {
  // The fixed seed keeps a failing text reproducible from run to run.
  std::mt19937 random(4242);
  const Values values;
  int checked = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::string text = RandomExpression(random, 3);
    ParsedExpression parsed(heap_.get());
    ASSERT_EQ(ParseExpression(text, *context_, parsed), 1) << text;
    const double expected = InfixEvaluator(text, values).Evaluate();
    const double actual = EvaluatePostfix(parsed.postfix, values, context_->columns());
    if (!std::isfinite(expected) || std::fabs(expected) > 1e12) continue;  // a division by (near) zero
    // The tolerance is relative for large results and absolute below 1: 2e-6 for 2000, but 1e-9
    // for 0.5.
    ASSERT_NEAR(actual, expected, 1e-9 * std::max(1.0, std::fabs(expected))) << text;
    ++checked;
  }
  // Skipped rounds are not counted, so this keeps the filter above from quietly emptying the test.
  EXPECT_GT(checked, 2500);
}

}  // namespace
