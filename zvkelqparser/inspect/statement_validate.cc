/*
 * Walks a chain and checks that the counts, pointers, strings and cross references of each
 * statement agree, stopping at the first mismatch. Each statement gets a fresh checker, whose
 * checks return true when a part holds and otherwise store one message, prefixed with the place
 * last set, and return false so that the callers unwind. Later checks build on earlier ones:
 * segments are measured against a length already compared with its string, and groups are read
 * only after the values they index. The order of the calls is therefore part of the logic.
 */
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "statement_inspect.h"

namespace zv::kelq::inspect {
namespace {

// Serves one statement: problem keeps its first message and is not cleared, so reusing an object
// after a failure would report the old one.
class Checker {
 public:
  explicit Checker(uint16_t column_count) : column_count_(column_count) {}
  std::string problem;

  // Returns false in each case, so a check can end with return Fail(...) or be written as
  // condition || Fail(...). Only the first message is kept, since it is nearest to the cause.
  bool Fail(const std::string& what) {
    if (problem.empty()) problem = where_ + what;
    return false;
  }
  // The place stays in force until the next call, so helpers that know only a field name still
  // report, for example, "condition 2: value3 segment outside its pattern".
  void At(const std::string& where) { where_ = where + ": "; }

  bool String(const char* text, int32_t length, const char* name) {
    if (text == nullptr) return length == 0 || Fail(std::string(name) + " is null with length " + std::to_string(length));
    // A negative length turns into a huge size_t here and so fails as a mismatch. A zero byte
    // inside the text also fails, because strlen stops at it.
    if (static_cast<size_t>(length) != std::strlen(text)) {
      return Fail(std::string(name) + " length " + std::to_string(length) + " != strlen " +
                  std::to_string(std::strlen(text)));
    }
    return true;
  }

  // A numeric column keys every value in exactly size + scale bytes: digits,
  // the last one possibly carrying the negative mark ('p' to 'y'). Patterns
  // (values 3 and 4) have the same width; they may also hold wildcards.
  static bool IsNumericType(uint16_t type) { return type >= 17 && type <= 19; }

  // With size 3 and scale 2 the width is 5: "00123" and "0012p" pass, "001p2" fails because the
  // mark is not in the last byte, and "123" fails on its width. A null key passes here; whether a
  // value is required depends on the comparison.
  bool NumericKey(const char* key, size_t width, const char* name) {
    if (key == nullptr) return true;
    const std::string_view k(key);
    if (k.size() != width) {
      return Fail(std::string(name) + " key of " + std::to_string(k.size()) + " bytes, not " + std::to_string(width));
    }
    for (size_t i = 0; i < k.size(); ++i) {
      const bool digit = k[i] >= '0' && k[i] <= '9';
      const bool marked = i + 1 == k.size() && k[i] >= 'p' && k[i] <= 'y';
      if (!digit && !marked) return Fail(std::string(name) + " key holds a byte that is not a digit");
    }
    return true;
  }

  bool NumericPatternWidth(const char* pattern, size_t width, const char* name) {
    if (pattern == nullptr || std::strlen(pattern) == width) return true;
    return Fail(std::string(name) + " numeric pattern of " + std::to_string(std::strlen(pattern)) + " bytes, not " +
                std::to_string(width));
  }

  // Needs a pattern length that String has already checked. A null pattern has length 0, so any
  // segment on it fails the bounds test. Gaps and overlaps between segments are not reported.
  bool Segments(const KelqPatternSegment* segments, uint16_t count, int32_t pattern_length, const char* name) {
    if (count > 0 && segments == nullptr) return Fail(std::string(name) + " segments missing");
    for (uint16_t i = 0; i < count; ++i) {
      const KelqPatternSegment& s = segments[i];
      if (s.kind < 1 || s.kind > 3) return Fail(std::string(name) + " segment kind " + std::to_string(s.kind));
      if (s.offset < 0 || s.length < 1 || s.offset + s.length > pattern_length) {
        return Fail(std::string(name) + " segment outside its pattern");
      }
      if (s.kind == 3 && s.length != 1) return Fail(std::string(name) + " '*' segment longer than 1");
    }
    return true;
  }

  // Runs the postfix form with a counter in place of a value stack: an operand adds one, an
  // operator takes two and puts one back. For two operands and + the depth goes 1, 2, 1. An empty
  // list passes.
  bool Tokens(const KelqExprToken* tokens, uint16_t count) {
    if (count > 0 && tokens == nullptr) return Fail("tokens missing");
    int depth = 0;
    for (uint16_t i = 0; i < count; ++i) {
      const KelqExprToken& t = tokens[i];
      if (t.reserved110[0] != 0 || t.reserved110[1] != 0) return Fail("token reserved bytes set");
      if (t.isOperator == 1) {
        // strchr also finds the terminator of its string, so an op of zero needs its own test.
        if (std::strchr("+-*/", t.op) == nullptr || t.op == 0) return Fail("bad operator");
        if (depth < 2) return Fail("operator without two operands");
        --depth;
      } else if (t.isOperator == 0) {
        if (t.operandKind == 0) {
          if (t.column >= column_count_) return Fail("token column out of range");
        } else if (t.operandKind == 1) {
          // The terminator is checked first because strlen is used below. The sign check then
          // guarantees at least one character, so strlen minus 1 cannot wrap.
          if (strnlen(t.number, sizeof t.number) == sizeof t.number) return Fail("number not terminated");
          if (t.number[0] != '+' && t.number[0] != '-') return Fail("number without sign");
          // The digit counts cover everything after the sign: "+125" with 1 integer and 2 fraction
          // digits gives 3 on both sides.
          if (static_cast<size_t>(t.intDigits + t.fracDigits) != std::strlen(t.number) - 1) {
            return Fail("number digit counts");
          }
        } else {
          return Fail("bad operand kind");
        }
        ++depth;
      } else {
        return Fail("bad token type");
      }
    }
    // Operands left over, as in two columns without an operator, end with a depth of 2.
    if (count > 0 && depth != 1) return Fail("postfix does not reduce to one value");
    return true;
  }

  bool Aggregate(const KelqAggregate& a) {
    if (a.code < 1 || a.code > 12) return Fail("aggregate code");
    if (a.argumentKind > 3) return Fail("argument kind");
    if (!Tokens(a.tokens, a.tokenCount)) return false;
    // Tokens and text belong to argument kind 1 alone: that kind needs both, and the other kinds
    // must have neither.
    if (a.argumentKind == 1) {
      if (a.tokenCount == 0 || a.expressionText == nullptr) return Fail("expression without tokens or text");
    } else if (a.tokenCount != 0 || a.expressionText != nullptr) {
      return Fail("tokens kept for a non-expression argument");
    }
    // Only codes 11 and 12 carry a row count, which must be at least 1; for the other codes it
    // must be 0.
    if ((a.code == 11 || a.code == 12) ? a.rowCount < 1 : a.rowCount != 0) return Fail("row count");
    return true;
  }

  bool Statement(const KelqStatement& s) {
    if (s.aggregateCount < 1 || s.aggregates == nullptr) return Fail("no aggregate");
    for (uint16_t i = 0; i < s.aggregateCount; ++i) {
      At("aggregate " + std::to_string(i));
      if (!Aggregate(s.aggregates[i])) return false;
    }
    At("statement");
    const KelqAggregate& first = s.aggregates[0];
    // The token counts are compared here, before the memcmp below uses the count for both arrays.
    if (s.aggregateCode != first.code || s.targetColumn != first.targetColumn || s.negated != first.negated ||
        s.argumentKind != first.argumentKind || s.rowCount != first.rowCount || s.tokenCount != first.tokenCount) {
      return Fail("first-aggregate fields differ from the first aggregate");
    }
    // The copy must have its own storage, so a shared pointer fails even though the contents are
    // equal. memcmp compares whole records, including the bytes behind a number's terminator.
    if (s.tokenCount > 0 && (s.tokens == first.tokens ||
                             std::memcmp(s.tokens, first.tokens, s.tokenCount * sizeof(KelqExprToken)) != 0)) {
      return Fail("statement tokens are not a copy of the first aggregate's");
    }
    // Both texts are null or neither is; this is settled first so that strcmp gets two real
    // strings.
    if ((s.expressionText == nullptr) != (first.expressionText == nullptr) ||
        (s.expressionText && (s.expressionText == first.expressionText ||
                              std::strcmp(s.expressionText, first.expressionText) != 0))) {
      return Fail("statement text is not a copy of the first aggregate's");
    }
    if (s.percent > 1) return Fail("percent flag");
    // The summaries are indexed by column number below, so their count and pointer must be right
    // before any condition is looked at.
    if (s.columnRangeCount != column_count_) return Fail("summaries are not one per column");
    if (column_count_ > 0 && s.columnRanges == nullptr) return Fail("summaries missing");
    if (s.conditionCount > 0 && s.conditions == nullptr) return Fail("conditions missing");

    // Marks the columns that have a condition. It exposes a second condition on the same column,
    // and the last loop uses it to find the summaries that must be empty.
    std::vector<bool> constrained(column_count_, false);
    for (uint16_t j = 0; j < s.conditionCount; ++j) {
      At("condition " + std::to_string(j));
      const KelqCondition& c = s.conditions[j];
      if (c.column >= column_count_) return Fail("column out of range");
      if (constrained[c.column]) return Fail("two conditions on one column");
      constrained[c.column] = true;
      const KelqColumnRange& range = s.columnRanges[c.column];
      // Compares addresses, so a summary with equal contents in another place fails. The next
      // check follows the link back from the summary to this condition.
      if (c.range != &range) return Fail("range pointer is not the column's summary");
      if (range.conditionIndex != j || range.columnType != c.columnType) return Fail("summary does not point back");
      if (c.reserved36 != 0 || c.reserved28 != 0) return Fail("reserved field set");
      // Condition comes before Range, which reads the values without testing their pointer again.
      if (!Condition(c)) return false;
      if (!Range(c, range)) return false;
    }
    for (uint16_t r = 0; r < column_count_; ++r) {
      if (constrained[r]) continue;
      const KelqColumnRange& range = s.columnRanges[r];
      At("range " + std::to_string(r));
      if (range.conditionIndex != -1 || range.columnType != 0 || range.groupCount != 0 || range.groups != nullptr ||
          range.lowerOrder != nullptr || range.upperOrder != nullptr) {
        return Fail("summary of an unconstrained column is not empty");
      }
    }
    return true;
  }

  // Checks the flags and codes of one condition and then each of its values. A condition without
  // values passes; Range then requires its summary to have no groups.
  bool Condition(const KelqCondition& c) {
    if (c.valueCount > 0 && c.values == nullptr) return Fail("values missing");
    if (c.valueCount > 0 && c.values[c.valueCount - 1].conjunction != 255) return Fail("last conjunction is not 255");
    if (c.negated > 1 || (c.tilde != 0 && c.tilde != 1)) return Fail("flags");
    if (c.formCode != 0 && (c.formCode < 100 || c.formCode > 115)) return Fail("form code");
    for (uint16_t v = 0; v < c.valueCount; ++v) {
      const KelqConditionValue& x = c.values[v];
      // Between values the conjunction must be 0 or 1; 255 is reserved for the last one, tested
      // above.
      if (v + 1 < c.valueCount && x.conjunction != 0 && x.conjunction != 1) return Fail("conjunction");
      if (x.comparison > 6) return Fail("comparison kind");
      if (!String(x.value1, x.length1, "value1") || !String(x.value2, x.length2, "value2") ||
          !String(x.value3, x.length3, "value3") || !String(x.value4, x.length4, "value4")) {
        return false;
      }
      if (!Segments(x.segments3, x.segmentCount3, x.length3, "value3") ||
          !Segments(x.segments4, x.segmentCount4, x.length4, "value4")) {
        return false;
      }
      if (IsNumericType(c.columnType)) {
        // Widening before the addition keeps the sum of the two 16-bit fields in size_t.
        const size_t width = size_t{c.columnSize} + c.columnScale;
        if (!NumericKey(x.value1, width, "value1") || !NumericKey(x.value2, width, "value2") ||
            !NumericPatternWidth(x.value3, width, "value3") || !NumericPatternWidth(x.value4, width, "value4")) {
          return false;
        }
      }
      const bool has1 = x.value1 != nullptr, has2 = x.value2 != nullptr;
      // States which values a comparison cannot do without. A value it does not need may still be
      // present, and kind 0 needs none.
      switch (x.comparison) {
        case 1: case 4: case 6:
          if (!has1) return Fail("comparison needs value 1");
          break;
        case 2:
          if (!has1 || !has2) return Fail("range needs both values");
          break;
        case 3: case 5:
          if (!has2) return Fail("comparison needs value 2");
          break;
        default: break;
      }
    }
    return true;
  }

  // Returns a negative, zero or positive result in key order. Bytes compare as unsigned and a key
  // that is a prefix of another comes first, so "ab" sorts before "abc".
  static int CompareKeys(uint16_t type, const char* a, const char* b) {
    const std::string_view x(a), y(b);
    auto unsigned_bytes = [&](std::string_view p, std::string_view q) {
      for (size_t i = 0; i < p.size() && i < q.size(); ++i) {
        const auto m = static_cast<unsigned char>(p[i]), n = static_cast<unsigned char>(q[i]);
        if (m != n) return m < n ? -1 : 1;
      }
      return p.size() < q.size() ? -1 : p.size() > q.size() ? 1 : 0;
    };
    if (type < 17 || type > 19) return unsigned_bytes(x, y);
    // A last byte above '9' is the negative mark, so the sign is read from the end of the key.
    const bool xn = !x.empty() && static_cast<unsigned char>(x.back()) > '9';
    const bool yn = !y.empty() && static_cast<unsigned char>(y.back()) > '9';
    if (xn != yn) return xn ? -1 : 1;
    // Negative keys sort in reverse, since more digits' worth of magnitude means a smaller value:
    // "0013p" comes before "0012p". This relies on equal widths, which Range checks before it
    // calls Order.
    return xn ? -unsigned_bytes(x, y) : unsigned_bytes(x, y);
  }

  // Lower bounds must ascend and upper bounds descend, with ties in group order. For bounds b, a,
  // a in groups 0, 1, 2 the lower order is [1,2,0] and the upper order [0,1,2].
  bool Order(const KelqColumnRange& range, const int32_t* order, bool by_lower) {
    if (order == nullptr) return Fail("order missing");
    std::vector<bool> seen(range.groupCount, false);
    for (uint16_t i = 0; i < range.groupCount; ++i) {
      // As many entries as groups, each in range and none repeated, make a permutation. The range
      // tests come first because the entry then indexes seen and the groups.
      if (order[i] < 0 || order[i] >= range.groupCount || seen[static_cast<size_t>(order[i])]) {
        return Fail("order is not a permutation");
      }
      seen[static_cast<size_t>(order[i])] = true;
      if (i == 0) continue;
      const KelqRangeGroup& a = range.groups[order[i - 1]];
      const KelqRangeGroup& b = range.groups[order[i]];
      // Swapping the arguments for upper bounds turns the ascending test into a descending one.
      // Comparing neighbours is enough, as the ordering is transitive.
      const int c = by_lower ? CompareKeys(range.columnType, a.lowerBound, b.lowerBound)
                             : CompareKeys(range.columnType, b.upperBound, a.upperBound);
      if (c > 0 || (c == 0 && order[i - 1] > order[i])) return Fail("order is not sorted stably");
    }
    return true;
  }

  // Checks that the groups split the values into consecutive runs joined by conjunction 1.
  // Conjunctions 1, 0, 255 on three values give the groups {0,1} and {2}.
  bool Range(const KelqCondition& c, const KelqColumnRange& range) {
    if (c.valueCount == 0) {
      if (range.groupCount != 0 || range.groups || range.lowerOrder || range.upperOrder) {
        return Fail("groups without values");
      }
      return true;
    }
    if (range.groupCount == 0 || range.groups == nullptr) return Fail("values without groups");
    // Declared outside the loop so that numbering continues from one group to the next.
    uint16_t next = 0;
    for (uint16_t g = 0; g < range.groupCount; ++g) {
      const KelqRangeGroup& group = range.groups[g];
      if (group.valueCount == 0 || group.valueIndices == nullptr) return Fail("empty group");
      for (uint16_t i = 0; i < group.valueCount; ++i) {
        if (group.valueIndices[i] != next++) return Fail("group indices are not consecutive");
        const uint8_t conjunction = c.values[group.valueIndices[i]].conjunction;
        // Inside a group each value but the last must have conjunction 1, and the last must not.
        // Both a group cut too early and one that runs on too long fail here.
        if ((i + 1 < group.valueCount) != (conjunction == 1)) return Fail("group cut against its conjunctions");
      }
      if (group.lowerBound == nullptr || group.upperBound == nullptr) return Fail("bound missing");
      if (!String(group.lowerBound, group.lowerLength, "lower bound") ||
          !String(group.upperBound, group.upperLength, "upper bound")) {
        return false;
      }
      if (IsNumericType(c.columnType)) {
        const size_t width = size_t{c.columnSize} + c.columnScale;
        if (!NumericKey(group.lowerBound, width, "lower bound") || !NumericKey(group.upperBound, width, "upper bound")) {
          return false;
        }
      }
    }
    // Indices count up from 0, so next equals the number of values placed in groups.
    if (next != c.valueCount) return Fail("groups do not cover the values");
    // Order compares bounds as strings, so it runs after the loop has ruled out null bounds and
    // wrong key widths.
    return Order(range, range.lowerOrder, true) && Order(range, range.upperOrder, false);
  }

 private:
  uint16_t column_count_;
  std::string where_;
};

}  // namespace

// A null chain counts as a failure, so an empty result means at least one statement was checked.
// Messages nest from the outside in, as in "statement 0: aggregate 1: argument kind".
std::string Validate(const KelqStatement* chain, uint16_t column_count) {
  if (chain == nullptr) return "empty chain";
  int number = 0;
  for (const KelqStatement* s = chain; s != nullptr; s = s->next, ++number) {
    Checker checker(column_count);
    if (!checker.Statement(*s)) return "statement " + std::to_string(number) + ": " + checker.problem;
  }
  return {};
}

}  // namespace zv::kelq::inspect
