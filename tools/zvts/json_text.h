// Text a Ts file holds, made safe for JSON: strings that are valid UTF-8
// whatever bytes the file holds (plain text lines use zv::tools::Printable).
#pragma once

#include <string>
#include <string_view>

namespace zvts {

// A JSON string literal of the bytes: valid UTF-8 sequences are kept, quotes,
// backslashes and control characters escaped, and every byte that is not
// part of a valid UTF-8 sequence written as \u00XX (its Latin-1 reading), so
// the output is always valid UTF-8 JSON.
std::string JsonString(std::string_view bytes);

// Bytes as lowercase hexadecimal.
std::string Hex(std::string_view bytes);

}  // namespace zvts
