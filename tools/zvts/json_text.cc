/*
 * Turns raw bytes into text that can be printed or parsed. JsonString and PrintableText walk the
 * bytes once by the same scheme: ASCII is decided byte by byte, and from 0x80 up Utf8Length says
 * whether a whole sequence is copied or a single byte is escaped. No state is kept between calls.
 */
#include "json_text.h"

#include <cstdint>
#include <cstdio>

namespace zvts {
namespace {

// The length of the valid UTF-8 sequence at text[at] (0 when there is none):
// no overlong forms, no surrogates, nothing above U+10FFFF.
size_t Utf8Length(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(at);
  size_t length = 0;
  // Only the second byte's range depends on the lead: after 0xE0 it starts at 0xA0 and after 0xF0
  // at 0x90, to bar overlong forms; after 0xED it ends at 0x9F, to bar surrogates; after 0xF4 it
  // ends at 0x8F, since F4 90 80 80 would be U+110000.
  uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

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
    } else if (const size_t n = Utf8Length(bytes, i); n != 0) {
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

std::string PrintableText(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size();) {
    const auto c = static_cast<uint8_t>(bytes[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else if (const size_t n = c >= 0x80 ? Utf8Length(bytes, i) : 0; n != 0) {
      out.append(bytes.substr(i, n));
      i += n;
      continue;
    } else {
      out += Escaped("\\x%02x", c);
    }
    ++i;
  }
  return out;
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // The cast keeps a negative char from indexing before the table.
    out += kDigits[static_cast<uint8_t>(c) >> 4];
    out += kDigits[static_cast<uint8_t>(c) & 15];
  }
  return out;
}

}  // namespace zvts
