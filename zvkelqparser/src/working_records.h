// The records the grammar fills while it reads a query. They hold the same
// fields as the statement records handed to the caller (zvkelqparser.h), in
// the parser's working memory; the statement builder turns a chain of them
// into the caller's records.
#pragma once

#include <array>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string_view>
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

// One value of a condition. A condition can hold tens of thousands of them,
// so the four texts share one buffer and the two pattern tables one array.
class WorkingValue {
 public:
  explicit WorkingValue(std::pmr::memory_resource* memory) : texts_(memory), segments_(memory) {}

  // Value i + 1 (i from 0 to 3); empty means absent.
  std::string_view text(size_t i) const {
    const uint32_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(texts_).substr(begin, ends_[i] - begin);
  }
  template <class Text>
  void SetTexts(const std::array<Text, 4>& texts) {
    WString joined(texts_.get_allocator());
    size_t length = 0;
    for (const auto& t : texts) length += std::string_view(t).size();
    joined.reserve(length);
    for (size_t i = 0; i < 4; ++i) {
      joined.append(std::string_view(texts[i]));
      ends_[i] = static_cast<uint32_t>(joined.size());
    }
    texts_.swap(joined);
  }
  bool AllEmpty() const { return texts_.empty(); }

  std::span<const KelqPatternSegment> segments3() const { return {segments_.data(), count3_}; }
  std::span<const KelqPatternSegment> segments4() const {
    return {segments_.data() + count3_, segments_.size() - count3_};
  }
  void SetSegments(const SegmentTable& segments3, const SegmentTable& segments4) {
    segments_.clear();
    segments_.reserve(segments3.size() + segments4.size());
    segments_.insert(segments_.end(), segments3.begin(), segments3.end());
    segments_.insert(segments_.end(), segments4.begin(), segments4.end());
    count3_ = segments3.size();
  }

  bool e_prefix3 = false;
  bool e_prefix4 = false;
  uint8_t conjunction = kConjunctionLast;
  uint8_t comparison = 0;

 private:
  WString texts_;                   // values 1 to 4, one after the other
  std::array<uint32_t, 4> ends_{};  // where each value ends in texts_
  SegmentTable segments_;           // those of value 3, then those of value 4
  size_t count3_ = 0;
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
