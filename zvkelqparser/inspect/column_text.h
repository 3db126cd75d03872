// Column descriptions written as text, name:type:size:scale:length
// [:alias[:hidden[:tag2[:tag3]]]] (an empty alias is none), as the kelq
// tool and the tests describe catalogues.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zvkelqparser.h"

namespace zv::kelq::inspect {

struct ColumnText {
  std::string name;
  std::optional<std::string> alias;
  uint16_t type = 0;
  uint16_t size = 0;
  uint16_t scale = 0;
  int32_t length = 0;
  uint8_t hidden = 0;
  int32_t tag2 = 0;
  int32_t tag3 = 0;
};

std::optional<ColumnText> ParseColumnText(std::string_view text);
// Blank-separated column texts; none when any of them is malformed.
std::optional<std::vector<ColumnText>> ParseColumnTexts(std::string_view texts);
// Adds the columns in order; false when AddColumnToParser refuses one.
bool AddColumns(KelqParserHandle* handle, const std::vector<ColumnText>& columns);

}  // namespace zv::kelq::inspect
