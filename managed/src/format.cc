/*
 * Expands a message pattern in one pass from left to right. Inserted arguments are not scanned
 * again, so braces inside them stay as they are, while "{{0}}" yields the literal text {0}.
 */
#include "zv/managed/format.h"

#include "zv/managed/exceptions.h"

namespace zv::managed {

std::string FormatMessage(std::string_view pattern, std::initializer_list<std::string_view> args) {
  const auto malformed = [] { return FormatException("Input string was not in a correct format."); };
  std::string out;
  size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '}') {
      if (i + 1 < pattern.size() && pattern[i + 1] == '}') {
        out.push_back('}');
        i += 2;
        continue;
      }
      throw malformed();
    }
    if (c != '{') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == '{') {
      out.push_back('{');
      i += 2;
      continue;
    }
    size_t j = i + 1;
    size_t index = 0;
    bool digits = false;
    // Stopping once index reaches the argument count keeps it from overflowing on long digit runs.
    // With three arguments, "{12}" ends with index 12 and is refused below; with none, the loop
    // never starts.
    while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9' && index < args.size()) {
      index = index * 10 + static_cast<size_t>(pattern[j] - '0');
      digits = true;
      ++j;
    }
    if (!digits || j >= pattern.size() || pattern[j] != '}' || index >= args.size()) throw malformed();
    out.append(*(args.begin() + index));
    i = j + 1;
  }
  return out;
}

}  // namespace zv::managed
