// Text a Ts file holds, made safe to print: JSON strings that are valid
// UTF-8 whatever bytes the file holds, and plain text without control bytes.
#pragma once

#include <string>
#include <string_view>

namespace zvts {

// A JSON string literal of the bytes: valid UTF-8 sequences are kept, quotes,
// backslashes and control characters escaped, and every byte that is not
// part of a valid UTF-8 sequence written as \u00XX (its Latin-1 reading), so
// the output is always valid UTF-8 JSON.
std::string JsonString(std::string_view bytes);

// The bytes for a text line: printable ASCII and valid UTF-8 as they are,
// every other byte as \xHH (and a backslash as \\).
std::string PrintableText(std::string_view bytes);

// Bytes as lowercase hexadecimal.
std::string Hex(std::string_view bytes);

}  // namespace zvts
