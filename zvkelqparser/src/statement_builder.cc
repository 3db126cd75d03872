/*
 * Copies working statements into zero-filled C records on the runtime heap, links them into a
 * chain and frees such chains. Append has BuildStatement copy the aggregates and conditions first,
 * then derive the key ranges, because those are computed from the copied values. A step that fails
 * returns false and leaves its record half built; Append then frees that record whole. This works
 * because pointers not yet set are null and each count is stored only after its array exists, an
 * order that new fields must keep.
 */
#include "statement_builder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string_view>

#include "key_ranges.h"

namespace zv::kelq {
namespace {

// calloc'ed arrays; an empty array is a null pointer, which is not a failure.
template <class T>
bool AllocateArray(T*& array, size_t count) {
  array = nullptr;
  if (count == 0) return true;
  // The zero fill matters beyond the array itself: nested pointers start as null and nested counts
  // as 0, so FreeStatement can walk elements that were never filled.
  array = static_cast<T*>(std::calloc(count, sizeof(T)));
  return array != nullptr;
}

bool Duplicate(std::string_view text, char*& copy, int32_t* length = nullptr) {
  // The extra byte stays zero and terminates the copy, so an empty text yields an empty string
  // rather than null.
  copy = static_cast<char*>(std::calloc(text.size() + 1, 1));
  if (copy == nullptr) return false;
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!text.empty()) std::memcpy(copy, text.data(), text.size());
  if (length != nullptr) *length = static_cast<int32_t>(text.size());
  return true;
}

// A present value is duplicated; an absent one stays null with length 0.
bool DuplicateValue(std::string_view text, char*& copy, int32_t& length) {
  copy = nullptr;
  length = 0;
  return text.empty() || Duplicate(text, copy, &length);
}

bool CopyTokens(const WVector<KelqExprToken>& tokens, KelqExprToken*& copy, uint16_t& count) {
  if (!AllocateArray(copy, tokens.size())) return false;
  count = static_cast<uint16_t>(tokens.size());
  for (size_t i = 0; i < tokens.size(); ++i) {
    copy[i] = tokens[i];
    // The reserved bytes are cleared in the copy, so whatever the working token holds there does
    // not reach the caller.
    copy[i].reserved110[0] = copy[i].reserved110[1] = 0;
  }
  return true;
}

bool CopySegments(std::span<const KelqPatternSegment> segments, KelqPatternSegment*& copy, uint16_t& count) {
  if (!AllocateArray(copy, segments.size())) return false;
  count = static_cast<uint16_t>(segments.size());
  std::copy(segments.begin(), segments.end(), copy);
  return true;
}

bool CopyAggregate(const WorkingAggregate& from, KelqAggregate& to) {
  to.code = from.code;
  to.targetColumn = from.target_column;
  to.argumentKind = from.argument_kind;
  to.negated = from.negated;
  to.rowCount = from.row_count;
  if (!CopyTokens(from.tokens, to.tokens, to.tokenCount)) return false;
  // The flag decides, not the length: has_text with an empty text gives an empty string, while
  // without the flag the pointer stays null.
  return !from.has_text || Duplicate(from.text, to.expressionText);
}

// Stops at the first failed copy; the parts already copied stay in the record and are released by
// FreeValue.
bool CopyValue(const WorkingValue& from, KelqConditionValue& to) {
  to.ePrefix3 = from.e_prefix3 ? 1 : 0;
  to.ePrefix4 = from.e_prefix4 ? 1 : 0;
  to.conjunction = from.conjunction;
  to.comparison = from.comparison;
  return DuplicateValue(from.text(0), to.value1, to.length1) && DuplicateValue(from.text(1), to.value2, to.length2) &&
         DuplicateValue(from.text(2), to.value3, to.length3) && DuplicateValue(from.text(3), to.value4, to.length4) &&
         CopySegments(from.segments3(), to.segments3, to.segmentCount3) &&
         CopySegments(from.segments4(), to.segments4, to.segmentCount4);
}

bool CopyCondition(const WorkingCondition& from, KelqCondition& to) {
  to.column = from.column;
  to.negated = from.negated;
  to.formCode = from.form_code;
  to.columnType = from.type;
  to.columnSize = from.size;
  to.columnScale = from.scale;
  to.columnLength = from.length;
  to.tag2 = from.tag2;
  to.tag3 = from.tag3;
  to.atOffset = from.at_offset;
  to.atLength = from.at_length;
  to.tilde = from.tilde;
  if (!AllocateArray(to.values, from.values.size())) return false;
  // Stored before the values are filled, so that after a failure in the loop the values copied so
  // far are still found and freed.
  to.valueCount = static_cast<uint16_t>(from.values.size());
  for (size_t i = 0; i < from.values.size(); ++i) {
    if (!CopyValue(from.values[i], to.values[i])) return false;
  }
  return true;
}

// Building a string_view from a null pointer is undefined, and absent values are stored as null,
// so they are read here as empty text.
std::string_view Text(const char* s) { return s == nullptr ? std::string_view() : std::string_view(s); }

// The key range one value allows.
bool RangeOfValue(const KelqConditionValue& value, const KeyLimits& limits, std::string_view& lower,
                  std::string_view& upper) {
  // The bounds are views into the limits or the value's own strings, so both must outlive their
  // use; BuildGroups duplicates the final bounds.
  switch (value.comparison) {
    case KELQ_CMP_NONE: lower = limits.lowest; upper = limits.highest; return true;
    case KELQ_CMP_EQUAL: lower = upper = Text(value.value1); return true;
    case KELQ_CMP_BETWEEN: lower = Text(value.value1); upper = Text(value.value2); return true;
    // Both kinds end at value2, so the range alone does not tell them apart; the value's
    // comparison field still does.
    case KELQ_CMP_UP_TO:
    case KELQ_CMP_BELOW: lower = limits.lowest; upper = Text(value.value2); return true;
    case KELQ_CMP_FROM:
    case KELQ_CMP_ABOVE: lower = Text(value.value1); upper = limits.highest; return true;
    default: return false;
  }
}

// Splits the values into groups, intersects the ranges inside each group and orders the groups by
// their bounds. A condition without values succeeds with no groups, before the key limits are
// looked up, so a column type without keys fails only when it has values.
bool BuildGroups(const KelqCondition& condition, KelqColumnRange& range) {
  const size_t count = condition.valueCount;
  if (count == 0) return true;
  const std::optional<KeyLimits> limits = KeyLimitsOf(condition.columnType, condition.columnSize,
                                                      condition.columnScale);
  if (!limits) return false;
  const int type = condition.columnType;

  // Values joined by AND stay in one group; OR and the last value close it.
  size_t group_count = 0;
  // A value's conjunction links it to the next value. With AND, OR, last the count is 2: values 0
  // and 1 form one group, value 2 the other. The final value closes its group even if it carries
  // AND.
  for (size_t i = 0; i < count; ++i) {
    if (condition.values[i].conjunction != KELQ_CONJ_AND || i + 1 == count) ++group_count;
  }
  if (!AllocateArray(range.groups, group_count)) return false;
  range.groupCount = static_cast<uint16_t>(group_count);

  size_t first = 0;
  for (size_t g = 0; g < group_count; ++g) {
    // Must split exactly as the counting loop above does, since range.groups was sized from that
    // count.
    size_t last = first;
    while (last + 1 < count && condition.values[last].conjunction == KELQ_CONJ_AND) ++last;
    KelqRangeGroup& group = range.groups[g];
    if (!AllocateArray(group.valueIndices, last - first + 1)) return false;
    group.valueCount = static_cast<uint16_t>(last - first + 1);
    std::string_view lower, upper;
    for (size_t i = first; i <= last; ++i) {
      group.valueIndices[i - first] = static_cast<uint16_t>(i);
      std::string_view value_lower, value_upper;
      if (!RangeOfValue(condition.values[i], *limits, value_lower, value_upper)) return false;
      if (i == first) {
        lower = value_lower;
        upper = value_upper;
        continue;
      }
      // ANDed values that cannot both hold fail the whole statement.
      if (CompareKeys(type, value_lower, upper) > 0 || CompareKeys(type, value_upper, lower) < 0) return false;
      // The group keeps the overlap: 10 to 50 AND 30 to 90 gives 30 to 50. Ranges that only touch
      // pass the test above, so 10 to 20 AND 20 to 30 gives 20 to 20.
      if (CompareKeys(type, value_lower, lower) > 0) lower = value_lower;
      if (CompareKeys(type, value_upper, upper) < 0) upper = value_upper;
    }
    if (!Duplicate(lower, group.lowerBound, &group.lowerLength) ||
        !Duplicate(upper, group.upperBound, &group.upperLength)) {
      return false;
    }
    first = last + 1;
  }

  // Both arrays hold group indices and leave the groups in place: lowerOrder ascends by lower
  // bound, upperOrder descends by upper bound. For groups 10 to 90 and 5 to 40 they are 1, 0 and
  // 0, 1. Equal bounds keep their group order.
  if (!AllocateArray(range.lowerOrder, group_count) || !AllocateArray(range.upperOrder, group_count)) return false;
  std::iota(range.lowerOrder, range.lowerOrder + group_count, 0);
  std::iota(range.upperOrder, range.upperOrder + group_count, 0);
  const KelqRangeGroup* groups = range.groups;
  std::stable_sort(range.lowerOrder, range.lowerOrder + group_count, [&](int32_t a, int32_t b) {
    return CompareKeys(type, Text(groups[a].lowerBound), Text(groups[b].lowerBound)) < 0;
  });
  std::stable_sort(range.upperOrder, range.upperOrder + group_count, [&](int32_t a, int32_t b) {
    return CompareKeys(type, Text(groups[a].upperBound), Text(groups[b].upperBound)) > 0;
  });
  return true;
}

// Makes one range per catalogue column, indexed by column number; -1 marks a column without a
// condition. It expects at most one condition per column, because a second would replace the
// groups of the first.
bool BuildSummaries(KelqStatement& statement, uint16_t column_count) {
  if (!AllocateArray(statement.columnRanges, column_count)) return false;
  statement.columnRangeCount = column_count;
  for (size_t i = 0; i < column_count; ++i) statement.columnRanges[i].conditionIndex = -1;
  for (size_t j = 0; j < statement.conditionCount; ++j) {
    KelqCondition& condition = statement.conditions[j];
    if (condition.column >= column_count) return false;
    KelqColumnRange& range = statement.columnRanges[condition.column];
    range.conditionIndex = static_cast<int16_t>(j);
    range.columnType = condition.columnType;
    if (!BuildGroups(condition, range)) return false;
    // A borrowed pointer into columnRanges, which owns the range; FreeStatement therefore does not
    // free it through the condition.
    condition.range = &range;
  }
  return true;
}

// The first aggregate is stored twice, in the statement's own fields and as aggregates[0]. Each
// has its own tokens and text, so both are freed separately. A statement without aggregates fails.
bool BuildStatement(const WorkingStatement& from, uint16_t column_count, KelqStatement& to) {
  to.percent = from.percent;
  to.percentPosition = from.percent_position;
  if (from.aggregates.empty()) return false;
  const WorkingAggregate& head = from.aggregates.front();
  to.aggregateCode = head.code;
  to.targetColumn = head.target_column;
  to.negated = head.negated;
  to.argumentKind = head.argument_kind;
  to.rowCount = head.row_count;
  if (!CopyTokens(head.tokens, to.tokens, to.tokenCount)) return false;
  if (head.has_text && !Duplicate(head.text, to.expressionText)) return false;

  if (!AllocateArray(to.aggregates, from.aggregates.size())) return false;
  to.aggregateCount = static_cast<uint16_t>(from.aggregates.size());
  for (size_t i = 0; i < from.aggregates.size(); ++i) {
    if (!CopyAggregate(from.aggregates[i], to.aggregates[i])) return false;
  }
  if (!AllocateArray(to.conditions, from.conditions.size())) return false;
  to.conditionCount = static_cast<uint16_t>(from.conditions.size());
  for (size_t i = 0; i < from.conditions.size(); ++i) {
    if (!CopyCondition(from.conditions[i], to.conditions[i])) return false;
  }
  return BuildSummaries(to, column_count);
}

void FreeValue(KelqConditionValue& value) {
  std::free(value.value1);
  std::free(value.value2);
  std::free(value.value3);
  std::free(value.value4);
  std::free(value.segments3);
  std::free(value.segments4);
}

// Frees nested arrays before the arrays that hold their pointers, and leaves the next statement
// alone. Any pointer newly allocated by the copy functions needs its free here.
void FreeStatement(KelqStatement* statement) {
  for (size_t i = 0; statement->conditions != nullptr && i < statement->conditionCount; ++i) {
    KelqCondition& condition = statement->conditions[i];
    for (size_t v = 0; condition.values != nullptr && v < condition.valueCount; ++v) FreeValue(condition.values[v]);
    std::free(condition.values);
  }
  std::free(statement->conditions);
  for (size_t i = 0; statement->aggregates != nullptr && i < statement->aggregateCount; ++i) {
    std::free(statement->aggregates[i].tokens);
    std::free(statement->aggregates[i].expressionText);
  }
  std::free(statement->aggregates);
  std::free(statement->tokens);
  std::free(statement->expressionText);
  for (size_t i = 0; statement->columnRanges != nullptr && i < statement->columnRangeCount; ++i) {
    KelqColumnRange& range = statement->columnRanges[i];
    for (size_t g = 0; range.groups != nullptr && g < range.groupCount; ++g) {
      std::free(range.groups[g].valueIndices);
      std::free(range.groups[g].lowerBound);
      std::free(range.groups[g].upperBound);
    }
    std::free(range.groups);
    std::free(range.lowerOrder);
    std::free(range.upperOrder);
  }
  std::free(statement->columnRanges);
  std::free(statement);
}

}  // namespace

// After Release the head is null, so nothing the caller owns is freed here.
OutputChain::~OutputChain() { FreeStatementChain(head_); }

bool OutputChain::Append(const WorkingStatement& working) {
  auto* statement = static_cast<KelqStatement*>(std::calloc(1, sizeof(KelqStatement)));
  if (statement == nullptr) return false;
  if (!BuildStatement(working, column_count_, *statement)) {
    // The new record is not linked yet and its next is null, so this frees just that record and
    // the chain stays as it was.
    FreeStatementChain(statement);
    return false;
  }
  *tail_ = statement;
  // The tail is the address of the link to fill next: head_ at first, then the last statement's
  // next field, so the first append needs no special case.
  tail_ = &statement->next;
  return true;
}

KelqStatement* OutputChain::Release() {
  KelqStatement* head = head_;
  head_ = nullptr;
  // Without this reset, a later Append would write into a record that now belongs to the caller.
  tail_ = &head_;
  return head;
}

void FreeStatementChain(KelqStatement* head) {
  while (head != nullptr) {
    // The link is read first because FreeStatement releases the record that holds it.
    KelqStatement* next = head->next;
    FreeStatement(head);
    head = next;
  }
}

}  // namespace zv::kelq

// Frees the whole chain from the given head and nulls the caller's pointer, so a second call
// through the same pointer returns 0 and does nothing. Pass the head: a record from the middle
// would leave its predecessor pointing at freed memory.
extern "C" ZVKELQ_API int32_t FreeKelqStatement(KelqStatement** statement) noexcept {
  if (statement == nullptr || *statement == nullptr) return 0;
  zv::kelq::FreeStatementChain(*statement);
  *statement = nullptr;
  return 1;
}
