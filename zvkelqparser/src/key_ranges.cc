/*
 * Builds the extreme keys of a column from its type, size and scale, and orders two keys by the
 * rule of that type. Limits and comparison belong together, because numeric keys do not sort as
 * plain bytes.
 */
#include "key_ranges.h"

#include <algorithm>

#include "names.h"
#include "numeric_key.h"

namespace zv::kelq {

// Negative sizes and scales count as 0; converted directly to size_t they would ask for enormous
// strings.
std::optional<KeyLimits> KeyLimitsOf(int type, int size, int scale) {
  const auto s = static_cast<size_t>(std::max(size, 0));
  const auto d = static_cast<size_t>(std::max(scale, 0));
  switch (type) {
    case 12: return KeyLimits{"", std::string(s, '\xFF')};
    case 15: return KeyLimits{std::string("000101").substr(0, std::min<size_t>(s, 6)),
                              std::string("999999").substr(0, std::min<size_t>(s, 6))};
    case 16:
      if (size == 0 && d > 0) {
        // A time of day: the bounds of the day in the column's own precision.
        const size_t width = std::min<size_t>(d, 9);
        // Scale 4 gives 0000 to 2359, scale 6 gives 000000 to 235959.
        return KeyLimits{std::string(width, '0'), std::string("235959999").substr(0, width)};
      }
      return KeyLimits{std::string("00010101").substr(0, std::min<size_t>(s, 8)),
                       std::string("99991231").substr(0, std::min<size_t>(s, 8))};
    case 17:
    case 18:
    case 19: {
      KeyLimits limits{std::string(s + d, '9'), std::string(s + d, '9')};
      // The last character carries the sign, so size 3 and scale 2 give 9999y as lowest and 99999
      // as highest.
      if (!limits.lowest.empty()) limits.lowest.back() = 'y';
      return limits;
    }
    default: return std::nullopt;
  }
}

int CompareKeys(int type, std::string_view a, std::string_view b) {
  return IsNumericType(type) ? CompareSignedKeys(a, b) : CompareBytes(a, b);
}

}  // namespace zv::kelq
