/*
 * Keeps name and replacement pairs in a linked list and answers a lookup by copying the matching
 * text into the caller's buffer.
 */
#include "alias_table.h"

#include <cstring>

#include "zv/platform/fold.h"

namespace zv::kelq {

void CAlias::AddPair(std::string name, std::optional<std::string> replacement) {
  // Adding at the front lets a later pair hide an earlier one of the same name, since the lookup
  // stops at its first match.
  pairs_.push_front({std::move(name), std::move(replacement)});
}

int CAlias::lookupAlias(const char* name, char* buffer, int32_t* length) {
  if (name == nullptr || length == nullptr) return kBadArgument;
  for (const Pair& pair : pairs_) {
    if (!zv::platform::FoldEquals(pair.name, name)) continue;
    const std::string_view text = pair.replacement ? std::string_view(*pair.replacement) : std::string_view();
    const auto needed = static_cast<int32_t>(text.size() + 1);
    // A null buffer acts as a size query: the length comes back and nothing is copied.
    if (buffer == nullptr || *length < needed) {
      *length = needed;
      return kBufferTooSmall;
    }
    if (!text.empty()) std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    *length = needed;
    return kFound;
  }
  return kNotFound;
}

}  // namespace zv::kelq
