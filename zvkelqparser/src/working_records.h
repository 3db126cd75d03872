// The records the grammar fills while it reads a query. They hold the same
// fields as the statement records handed to the caller (zvkelqparser.h), in
// the parser's working memory; the statement builder turns a chain of them
// into the caller's records.
#pragma once

#include <array>
#include <cstdint>
#include <memory_resource>
#include <vector>

#include "text_util.h"
#include "zvkelqparser.h"

namespace zv::kelq {

template <class T>
using WVector = std::pmr::vector<T>;

using SegmentTable = WVector<KelqPatternSegment>;

inline constexpr uint8_t kConjunctionOr = 0;
inline constexpr uint8_t kConjunctionAnd = 1;
inline constexpr uint8_t kConjunctionLast = 255;

struct WorkingValue {
  explicit WorkingValue(std::pmr::memory_resource* memory)
      : text{WString(memory), WString(memory), WString(memory), WString(memory)},
        segments3(memory),
        segments4(memory) {}
  std::array<WString, 4> text;  // values 1 to 4; empty means absent
  SegmentTable segments3;
  SegmentTable segments4;
  bool e_prefix3 = false;
  bool e_prefix4 = false;
  uint8_t conjunction = kConjunctionLast;
  uint8_t comparison = 0;

  bool AllEmpty() const { return text[0].empty() && text[1].empty() && text[2].empty() && text[3].empty(); }
};

struct WorkingCondition {
  explicit WorkingCondition(std::pmr::memory_resource* memory) : values(memory) {}
  uint16_t column = 0;
  WVector<WorkingValue> values;
  uint8_t negated = 0;
  uint8_t form_code = 0;
  uint16_t type = 0;
  uint16_t size = 0;
  uint16_t scale = 0;
  int32_t length = 0;
  int32_t tag2 = 0;
  int32_t tag3 = 0;
  int32_t at_offset = 0;
  int32_t at_length = 0;
  uint8_t tilde = 0;
};

struct WorkingAggregate {
  explicit WorkingAggregate(std::pmr::memory_resource* memory) : tokens(memory), text(memory) {}
  uint8_t code = KELQ_AGG_NONE;
  uint16_t target_column = 0;
  uint8_t argument_kind = KELQ_ARG_COLUMN;
  WVector<KelqExprToken> tokens;  // postfix order
  WString text;                   // kept for argument kind 1 only
  bool has_text = false;
  uint8_t negated = 0;
  int32_t row_count = 0;
};

struct WorkingStatement {
  explicit WorkingStatement(std::pmr::memory_resource* memory) : conditions(memory), aggregates(memory) {}
  uint8_t percent = 0;
  uint16_t percent_position = 0;
  WVector<WorkingCondition> conditions;
  WVector<WorkingAggregate> aggregates;
};

}  // namespace zv::kelq
