// String services of the managed runtime on UTF-8 text: Unicode white space,
// trimming, and the length of a string as the runtime counts it (UTF-16 code
// units, so a character outside the Basic Multilingual Plane counts 2).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "zv/platform/export.h"

namespace zv::managed {

// The Unicode White_Space characters: tab to carriage return, space, U+0085,
// no-break space, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F
// and U+3000. NUL is not white space.
ZV_EXPORT bool IsWhiteSpace(char32_t c);

// Removes every trailing white-space character.
ZV_EXPORT void TrimEndWhiteSpace(std::string& text);

// UTF-16 code units of text; ill-formed bytes count as one U+FFFD each.
ZV_EXPORT size_t Utf16Length(std::string_view text);

}  // namespace zv::managed
