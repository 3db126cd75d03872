// UTF-8 and UTF-16 at the code-point level. Strings are UTF-8 throughout the
// system; malformed input is never rejected but read as U+FFFD, one
// replacement character per maximal ill-formed subsequence, as the Unicode
// standard recommends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "zv/platform/export.h"

namespace zv::managed::utf {

inline constexpr char32_t kReplacement = 0xFFFD;

// The code point starting at text[pos] (pos < size), advancing pos past it.
ZV_EXPORT char32_t DecodeUtf8(std::string_view text, size_t& pos);
ZV_EXPORT void AppendUtf8(std::string& out, char32_t code_point);
ZV_EXPORT bool IsValidUtf8(std::string_view text);
// text with every ill-formed subsequence replaced by U+FFFD.
ZV_EXPORT std::string SanitizeUtf8(std::string_view text);

inline bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

}  // namespace zv::managed::utf
