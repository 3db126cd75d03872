/*
 * Decodes, encodes, checks and repairs UTF-8. DecodeUtf8 is the core: it moves pos past one code
 * point, or past one malformed stretch that it reports as kReplacement, and the validity check and
 * the sanitizer loop on it to the end of the text.
 */
#include "zv/managed/utf.h"

namespace zv::managed::utf {
namespace {

bool InRange(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

}  // namespace

// Reads text[pos] unchecked, so pos must be below text.size(). Each call advances pos by at least
// one byte, which is what ends the callers' loops.
char32_t DecodeUtf8(std::string_view text, size_t& pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  int length;
  char32_t code_point;
  unsigned char second_low = 0x80, second_high = 0xBF;
  if (InRange(lead, 0xC2, 0xDF)) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (InRange(lead, 0xE0, 0xEF)) {
    length = 3;
    code_point = lead & 0x0F;
    // The raised lower limit refuses overlong forms: E0 80 80 would otherwise decode to U+0000.
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;  // no surrogates
  } else if (InRange(lead, 0xF0, 0xF4)) {
    length = 4;
    code_point = lead & 0x07;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;  // nothing above U+10FFFF
  } else {
    ++pos;
    return kReplacement;
  }
  size_t i = pos + 1;
  for (int k = 1; k < length; ++k, ++i) {
    const unsigned char low = k == 1 ? second_low : 0x80;
    const unsigned char high = k == 1 ? second_high : 0xBF;
    if (i >= text.size() || !InRange(byte(i), low, high)) {
      // The offending byte is not consumed: E2 82 41 yields one replacement and leaves pos on 41,
      // which then decodes as 'A'.
      pos = i;  // the maximal subpart read so far is one replacement
      return kReplacement;
    }
    code_point = (code_point << 6) | (byte(i) & 0x3F);
  }
  pos = i;
  return code_point;
}

void AppendUtf8(std::string& out, char32_t c) {
  // Replaced before the length is chosen, so the output stays well-formed for any value of c.
  if (c > 0x10FFFF || IsSurrogate(c)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool IsValidUtf8(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const size_t start = pos;
    // The length alone cannot settle it: the cut sequence F0 9F 98 also spans three bytes, hence
    // the comparison.
    if (DecodeUtf8(text, pos) == kReplacement) {
      // A well-formed U+FFFD in the input is three bytes EF BF BD.
      if (pos - start != 3 || text.substr(start, 3) != "\xEF\xBF\xBD") return false;
    }
  }
  return true;
}

std::string SanitizeUtf8(std::string_view text) {
  std::string out;
  // Only a starting size: a stray byte grows to the three bytes of U+FFFD.
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) AppendUtf8(out, DecodeUtf8(text, pos));
  return out;
}

}  // namespace zv::managed::utf
