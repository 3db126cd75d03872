// The decorations of an item: the '@' qualifier of an argument and the
// markers '!', '~' and '%' of an item name.
#pragma once

#include <cstdint>

#include "text_util.h"

namespace zv::kelq {

// Parses the '@' qualifier of `text` and blanks it out: '@', the '?' right
// after it (counted) and the digits after those (the number, 1 to 99). Both
// outputs must be 0 on entry. True when the text has no '@' (outputs stay 0)
// or a valid qualifier (outputs set); false leaves the outputs unchanged.
bool ParseAtQualifier(WString& text, int32_t& question_marks, int32_t& number);

struct ItemMarkers {
  bool negated = false;
  bool tilde = false;
  bool percent = false;
};

// Applies the markers of a trimmed item name, blanking them, and trims the
// name again. False when the name is invalid: '<' or '>' after its first
// character, or a '%' when the statement already has a percent item or the
// '%' decorates an aggregate name.
bool ApplyItemMarkers(WString& name, bool statement_has_percent_item, ItemMarkers& markers);

}  // namespace zv::kelq
