// The statement records keep one field order on every build: on 64-bit
// builds the pointers take their natural place, as asserted here (the
// 32-bit offsets are asserted in layout32_kelq.cc).
#include <gtest/gtest.h>

#include <cstddef>

#include "zvkelqparser.h"

namespace {

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
// Pins the record layout for 64-bit builds at compile time, then repeats three sizes in a test
// that runs on any build. Field order is the same as on 32-bit; offsets differ only because
// pointers take 8 bytes and must start at multiples of 8. Records without pointers, such as this
// token, keep their 32-bit size and offsets.
static_assert(sizeof(KelqExprToken) == 112);
static_assert(offsetof(KelqExprToken, column) == 4 && offsetof(KelqExprToken, number) == 6);
static_assert(offsetof(KelqExprToken, intDigits) == 106 && offsetof(KelqExprToken, fracDigits) == 108);

static_assert(sizeof(KelqPatternSegment) == 12);
static_assert(offsetof(KelqPatternSegment, offset) == 4 && offsetof(KelqPatternSegment, length) == 8);

// Six pointers fill 0 to 47, so the segment counts start at 48 and the lengths at 52. The two
// single bytes at 76 and 77 are followed by padding up to 80.
static_assert(sizeof(KelqConditionValue) == 80);
static_assert(offsetof(KelqConditionValue, value2) == 8 && offsetof(KelqConditionValue, segments3) == 32);
static_assert(offsetof(KelqConditionValue, segmentCount3) == 48 && offsetof(KelqConditionValue, length1) == 52);
static_assert(offsetof(KelqConditionValue, ePrefix3) == 68 && offsetof(KelqConditionValue, conjunction) == 76);
static_assert(offsetof(KelqConditionValue, comparison) == 77);

// valueCount at 8 is followed by a gap so that lowerBound can start at 16; the two lengths then
// share the last eight bytes, giving 40.
static_assert(sizeof(KelqRangeGroup) == 40);
static_assert(offsetof(KelqRangeGroup, valueCount) == 8 && offsetof(KelqRangeGroup, lowerBound) == 16);
static_assert(offsetof(KelqRangeGroup, lowerLength) == 32 && offsetof(KelqRangeGroup, upperLength) == 36);

static_assert(sizeof(KelqColumnRange) == 40);
static_assert(offsetof(KelqColumnRange, groups) == 8 && offsetof(KelqColumnRange, groupCount) == 16);
static_assert(offsetof(KelqColumnRange, lowerOrder) == 24 && offsetof(KelqColumnRange, upperOrder) == 32);

// The leading column index is padded to 8 for the values pointer, and a gap after tilde aligns
// range at 64. With its 8 bytes the record ends at 72.
static_assert(sizeof(KelqCondition) == 72);
static_assert(offsetof(KelqCondition, values) == 8 && offsetof(KelqCondition, valueCount) == 16);
static_assert(offsetof(KelqCondition, negated) == 18 && offsetof(KelqCondition, formCode) == 19);
static_assert(offsetof(KelqCondition, columnType) == 20 && offsetof(KelqCondition, columnLength) == 28);
static_assert(offsetof(KelqCondition, tag2) == 32 && offsetof(KelqCondition, tag3) == 40);
static_assert(offsetof(KelqCondition, atOffset) == 48 && offsetof(KelqCondition, tilde) == 56);
static_assert(offsetof(KelqCondition, range) == 64);

// negated at 32 and rowCount at 36 share the final eight bytes, so the record ends at 40 without
// further padding.
static_assert(sizeof(KelqAggregate) == 40);
static_assert(offsetof(KelqAggregate, tokens) == 8 && offsetof(KelqAggregate, tokenCount) == 16);
static_assert(offsetof(KelqAggregate, expressionText) == 24 && offsetof(KelqAggregate, negated) == 32);
static_assert(offsetof(KelqAggregate, rowCount) == 36);

// Offsets agree with the 32-bit layout up to argumentKind at 8; the first pointer then moves from
// 12 to 16, and everything after it shifts. next at 88 closes the record at 96.
static_assert(sizeof(KelqStatement) == 96);
static_assert(offsetof(KelqStatement, percentPosition) == 6 && offsetof(KelqStatement, argumentKind) == 8);
static_assert(offsetof(KelqStatement, tokens) == 16 && offsetof(KelqStatement, tokenCount) == 24);
static_assert(offsetof(KelqStatement, expressionText) == 32 && offsetof(KelqStatement, conditions) == 40);
static_assert(offsetof(KelqStatement, conditionCount) == 48 && offsetof(KelqStatement, rowCount) == 52);
static_assert(offsetof(KelqStatement, aggregates) == 56 && offsetof(KelqStatement, aggregateCount) == 64);
static_assert(offsetof(KelqStatement, columnRanges) == 72 && offsetof(KelqStatement, columnRangeCount) == 80);
static_assert(offsetof(KelqStatement, next) == 88);
#endif

// Still checks something when the preprocessor drops the block above, which is why the statement
// size is chosen by pointer width: 56 or 96.
TEST(LayoutTest, RecordsHaveTheirFixedSizes) {
  EXPECT_EQ(sizeof(KelqExprToken), 112u);
  EXPECT_EQ(sizeof(KelqPatternSegment), 12u);
  EXPECT_EQ(sizeof(KelqStatement), sizeof(void*) == 4 ? 56u : 96u);
}

}  // namespace
