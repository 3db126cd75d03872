/*
 * Looks up aggregate names and date column shapes in small constant tables, where 0 means that no
 * entry matched.
 */
#include "names.h"

#include "zv/platform/fold.h"

namespace zv::kelq {

int AggregateCodeOf(std::string_view name) {
  struct Entry {
    std::string_view name;
    int code;
  };
  static constexpr Entry kAggregates[] = {
      {"SUM", 2},  {"AVG", 3},   {"MAX", 4},    {"MIN", 5},   {"COUNT", 6},   {"SUMP", 7},
      {"SUMN", 8}, {"SUMAP", 9}, {"SUMAN", 10}, {"TOP", 11},  {"BOTTOM", 12},
  };
  // These bounds are the shortest and longest table names; a name outside 3 to 6 characters needs
  // them changed too.
  if (name.size() < 3 || name.size() > 6) return 0;
  for (const Entry& entry : kAggregates) {
    if (zv::platform::FoldEquals(name, entry.name)) return entry.code;
  }
  return 0;
}

// Both numbers must match exactly: (8,6) gives 105, while (8,5) gives 0.
int DateFormCode(int size, int scale) {
  struct Entry {
    int size, scale, code;
  };
  static constexpr Entry kForms[] = {
      {4, 0, 101}, {8, 0, 103}, {8, 4, 104}, {8, 6, 105}, {8, 9, 106}, {0, 4, 108}, {0, 6, 109}, {0, 9, 110},
  };
  for (const Entry& entry : kForms) {
    if (entry.size == size && entry.scale == scale) return entry.code;
  }
  return 0;
}

}  // namespace zv::kelq
