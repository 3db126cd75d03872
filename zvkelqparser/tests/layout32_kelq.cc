// The 32-bit offsets of the statement records, the binary interface
// callers read directly (compiled with -m32 -fsyntax-only).
#include <stddef.h>

#include "zvkelqparser.h"

// Fixes the size and field offsets of each statement record for builds with 4-byte pointers.
// Everything is a static_assert, so a moved, resized or inserted field stops compilation and
// nothing has to run. This first check rejects a build for another pointer size, where the offsets
// below would not apply. Callers read the records by these offsets, so a failing line means that
// the binary interface has changed, not merely the source.
static_assert(sizeof(void*) == 4, "a 32-bit layout check");

// The size is checked as well as the offsets, because a field appended after next would move none
// of the others; next at 52 plus a 4-byte pointer ends at 56.
static_assert(sizeof(KelqStatement) == 56);
static_assert(offsetof(KelqStatement, aggregateCode) == 0);
static_assert(offsetof(KelqStatement, targetColumn) == 2);
static_assert(offsetof(KelqStatement, negated) == 4);
static_assert(offsetof(KelqStatement, percent) == 5);
static_assert(offsetof(KelqStatement, percentPosition) == 6);
static_assert(offsetof(KelqStatement, argumentKind) == 8);
static_assert(offsetof(KelqStatement, tokens) == 12);
static_assert(offsetof(KelqStatement, tokenCount) == 16);
static_assert(offsetof(KelqStatement, expressionText) == 20);
static_assert(offsetof(KelqStatement, conditions) == 24);
static_assert(offsetof(KelqStatement, conditionCount) == 28);
static_assert(offsetof(KelqStatement, rowCount) == 32);
static_assert(offsetof(KelqStatement, aggregates) == 36);
static_assert(offsetof(KelqStatement, aggregateCount) == 40);
static_assert(offsetof(KelqStatement, columnRanges) == 44);
static_assert(offsetof(KelqStatement, columnRangeCount) == 48);
static_assert(offsetof(KelqStatement, next) == 52);

// Similar fields do not sit where KelqStatement has them: negated is at 20 here but at 4 there,
// and tokens at 8 instead of 12. Code that handles both records cannot share offsets.
static_assert(sizeof(KelqAggregate) == 28);
static_assert(offsetof(KelqAggregate, code) == 0);
static_assert(offsetof(KelqAggregate, targetColumn) == 2);
static_assert(offsetof(KelqAggregate, argumentKind) == 4);
static_assert(offsetof(KelqAggregate, tokens) == 8);
static_assert(offsetof(KelqAggregate, tokenCount) == 12);
static_assert(offsetof(KelqAggregate, expressionText) == 16);
static_assert(offsetof(KelqAggregate, negated) == 20);
static_assert(offsetof(KelqAggregate, rowCount) == 24);

// The number text is held inside the token, from 6 up to 106, which gives it 100 bytes including
// its sign and terminator. Changing that length moves both digit counts and the size of every
// element in a token array.
static_assert(sizeof(KelqExprToken) == 112);
static_assert(offsetof(KelqExprToken, isOperator) == 0);
static_assert(offsetof(KelqExprToken, operandKind) == 1);
static_assert(offsetof(KelqExprToken, op) == 2);
static_assert(offsetof(KelqExprToken, column) == 4);
static_assert(offsetof(KelqExprToken, number) == 6);
static_assert(offsetof(KelqExprToken, intDigits) == 106);
static_assert(offsetof(KelqExprToken, fracDigits) == 108);

// negated and formCode are single bytes side by side at 10 and 11, directly before columnType at
// 12; widening either would shift what follows.
static_assert(sizeof(KelqCondition) == 56);
static_assert(offsetof(KelqCondition, column) == 0);
static_assert(offsetof(KelqCondition, values) == 4);
static_assert(offsetof(KelqCondition, valueCount) == 8);
static_assert(offsetof(KelqCondition, negated) == 10);
static_assert(offsetof(KelqCondition, formCode) == 11);
static_assert(offsetof(KelqCondition, columnType) == 12);
static_assert(offsetof(KelqCondition, columnSize) == 14);
static_assert(offsetof(KelqCondition, columnScale) == 16);
static_assert(offsetof(KelqCondition, columnLength) == 20);
static_assert(offsetof(KelqCondition, tag2) == 24);
// The reserved fields are part of the layout: reserved28 and reserved36 each keep four bytes, and
// without them tag3 and atOffset would move down.
static_assert(offsetof(KelqCondition, reserved28) == 28);
static_assert(offsetof(KelqCondition, tag3) == 32);
static_assert(offsetof(KelqCondition, reserved36) == 36);
static_assert(offsetof(KelqCondition, atOffset) == 40);
static_assert(offsetof(KelqCondition, atLength) == 44);
static_assert(offsetof(KelqCondition, tilde) == 48);
static_assert(offsetof(KelqCondition, range) == 52);

// Six pointers come first, from 0 to 20, then two 2-byte segment counts, then the four lengths
// from 28. The last named field is the byte at 53, and padding to a multiple of 4 brings the size
// to 56.
static_assert(sizeof(KelqConditionValue) == 56);
static_assert(offsetof(KelqConditionValue, value1) == 0);
static_assert(offsetof(KelqConditionValue, value2) == 4);
static_assert(offsetof(KelqConditionValue, value3) == 8);
static_assert(offsetof(KelqConditionValue, value4) == 12);
static_assert(offsetof(KelqConditionValue, segments3) == 16);
static_assert(offsetof(KelqConditionValue, segments4) == 20);
static_assert(offsetof(KelqConditionValue, segmentCount3) == 24);
static_assert(offsetof(KelqConditionValue, segmentCount4) == 26);
static_assert(offsetof(KelqConditionValue, length1) == 28);
static_assert(offsetof(KelqConditionValue, length2) == 32);
static_assert(offsetof(KelqConditionValue, length3) == 36);
static_assert(offsetof(KelqConditionValue, length4) == 40);
static_assert(offsetof(KelqConditionValue, ePrefix3) == 44);
static_assert(offsetof(KelqConditionValue, ePrefix4) == 48);
static_assert(offsetof(KelqConditionValue, conjunction) == 52);
static_assert(offsetof(KelqConditionValue, comparison) == 53);

// Segments refer to their text by offset and length instead of a pointer, so this record is 12
// bytes on 64-bit builds too.
static_assert(sizeof(KelqPatternSegment) == 12);
static_assert(offsetof(KelqPatternSegment, kind) == 0);
static_assert(offsetof(KelqPatternSegment, offset) == 4);
static_assert(offsetof(KelqPatternSegment, length) == 8);

// The two leading 2-byte fields share one 4-byte slot, which puts the groups pointer at 4 with no
// gap.
static_assert(sizeof(KelqColumnRange) == 20);
static_assert(offsetof(KelqColumnRange, conditionIndex) == 0);
static_assert(offsetof(KelqColumnRange, columnType) == 2);
static_assert(offsetof(KelqColumnRange, groups) == 4);
static_assert(offsetof(KelqColumnRange, groupCount) == 8);
static_assert(offsetof(KelqColumnRange, lowerOrder) == 12);
static_assert(offsetof(KelqColumnRange, upperOrder) == 16);

// Each of the six fields takes four bytes here, so 6 * 4 = 24 leaves no padding.
static_assert(sizeof(KelqRangeGroup) == 24);
static_assert(offsetof(KelqRangeGroup, valueIndices) == 0);
static_assert(offsetof(KelqRangeGroup, valueCount) == 4);
static_assert(offsetof(KelqRangeGroup, lowerBound) == 8);
static_assert(offsetof(KelqRangeGroup, upperBound) == 12);
static_assert(offsetof(KelqRangeGroup, lowerLength) == 16);
static_assert(offsetof(KelqRangeGroup, upperLength) == 20);
