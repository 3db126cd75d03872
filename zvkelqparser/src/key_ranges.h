// Key limits and key order per column type, for the key ranges of the
// statement records.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zv::kelq {

struct KeyLimits {
  std::string lowest;
  std::string highest;
};

// The lowest and highest key of a column type; none for a type that has
// no keys (anything but 12, 15, 16, 17, 18 and 19).
std::optional<KeyLimits> KeyLimitsOf(int type, int size, int scale);

// Compares two keys of a column type: numeric keys as signed keys, all
// others as unsigned bytes. -1, 0 or 1.
int CompareKeys(int type, std::string_view a, std::string_view b);

}  // namespace zv::kelq
