/*
 * Trims white space and counts UTF-16 units in UTF-8 strings, stepping by utf::DecodeUtf8, so
 * malformed bytes count as U+FFFD, which is not white space.
 */
#include "zv/managed/text.h"

#include "zv/managed/utf.h"

namespace zv::managed {

bool IsWhiteSpace(char32_t c) {
  if (c <= 0xFF) return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0;
  return c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

void TrimEndWhiteSpace(std::string& text) {
  size_t end = text.size();
  while (end > 0) {
    // Start of the last code point: back over at most three continuation bytes.
    size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    size_t pos = start;
    const char32_t c = utf::DecodeUtf8(std::string_view(text).substr(0, end), pos);
    // When pos stops short of end, a stray byte follows the decoded character, as in 20 80;
    // trimming here would drop that byte with the space.
    if (pos != end || !IsWhiteSpace(c)) break;
    end = start;
  }
  text.resize(end);
}

size_t Utf16Length(std::string_view text) {
  size_t units = 0;
  size_t pos = 0;
  while (pos < text.size()) units += utf::DecodeUtf8(text, pos) >= 0x10000 ? 2 : 1;
  return units;
}

}  // namespace zv::managed
