// Bytes made safe for a line of text: what a tool prints of a file name, an
// argument or a file's contents never holds a control byte or invalid UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zv::tools {

// The length of the valid UTF-8 sequence at text[at] (0 when there is none):
// no overlong forms, no surrogates, nothing above U+10FFFF.
size_t Utf8Length(std::string_view text, size_t at);

// Printable ASCII and valid UTF-8 as they are, every other byte as \xHH and
// a backslash as \\ (so the text can be read back byte for byte).
std::string Printable(std::string_view bytes);

}  // namespace zv::tools
