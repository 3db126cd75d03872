// What the grammar keeps about the argument it is reading: up to four
// values and everything said about them.
#pragma once

#include <array>
#include <cstdint>

#include "working_records.h"

namespace zv::kelq {

struct ArgumentState {
  explicit ArgumentState(std::pmr::memory_resource* memory)
      : values{WString(memory), WString(memory), WString(memory), WString(memory)},
        segments3(memory),
        segments4(memory) {}

  std::array<WString, 4> values;   // values 1 to 4
  std::array<bool, 4> quoted{};    // the value was written in quotes
  bool e_prefix3 = false;
  bool e_prefix4 = false;
  uint8_t conjunction = kConjunctionLast;
  uint8_t comparison = 0;
  bool range = false;    // written a..b (value 2 may follow)
  bool literal = false;  // the values came from a date or time literal
  uint8_t form_code = 0;
  bool has_at = false;   // an '@' qualifier was given
  int32_t at_offset = 0;
  int32_t at_length = 0;
  SegmentTable segments3;
  SegmentTable segments4;

  bool Present(int i) const { return !values[static_cast<size_t>(i)].empty(); }
  bool AllEmpty() const { return !Present(0) && !Present(1) && !Present(2) && !Present(3); }
};

}  // namespace zv::kelq
