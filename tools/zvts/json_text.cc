/*
 * Turns arbitrary bytes into JSON string literals or lowercase hexadecimal; JsonString copies
 * whole UTF-8 sequences and plain ASCII, and sends control characters and stray bytes through
 * Escaped.
 */
#include "json_text.h"

#include <cstdint>
#include <cstdio>

#include "printable.h"

namespace zvts {
namespace {

std::string Escaped(const char* format, unsigned value) {
  char out[8];
  std::snprintf(out, sizeof out, format, value);
  return out;
}

}  // namespace

std::string JsonString(std::string_view bytes) {
  std::string out = "\"";
  for (size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<uint8_t>(bytes[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      out += Escaped("\\u%04x", c);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (const size_t n = zv::tools::Utf8Length(bytes, i); n != 0) {
      // n is the length of the whole sequence, so the continue must skip the ++i below, which
      // would drop the byte after it.
      out.append(bytes.substr(i, n));
      i += n;
      continue;
    } else {
      out += Escaped("\\u%04x", c);
    }
    ++i;
  }
  return out + "\"";
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    out += kDigits[static_cast<uint8_t>(c) >> 4];
    out += kDigits[static_cast<uint8_t>(c) & 15];
  }
  return out;
}

}  // namespace zvts
