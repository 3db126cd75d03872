#include "user_name.h"

#include <locale.h>
#include <wctype.h>

namespace Zentrova::Security::detail {
namespace {

// The C.UTF-8 locale's character classes: Unicode's case mapping whatever
// locale the host process runs in. Null when the system lacks it, in which
// case only ASCII letters are lowered.
locale_t CaseLocale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

char32_t Lower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  const locale_t locale = CaseLocale();
  if (locale == nullptr) return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale));
}

// The well-formed UTF-8 sequence at text[pos], its length in *length; 0
// when the bytes there are not one.
char32_t Decode(std::string_view text, size_t pos, size_t* length) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  size_t n;
  char32_t c;
  char32_t smallest;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2, c = lead & 0x1F, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3, c = lead & 0x0F, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4, c = lead & 0x07, smallest = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - pos < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(pos + i) & 0x3F);
  }
  if (c < smallest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *length = n;
  return c;
}

void Append(std::string& out, char32_t c) {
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

}  // namespace

std::string LowerUserName(std::string_view name) {
  std::string lowered;
  lowered.reserve(name.size());
  size_t pos = 0;
  while (pos < name.size()) {
    const unsigned char lead = static_cast<unsigned char>(name[pos]);
    if (lead < 0x80) {
      lowered.push_back(static_cast<char>(Lower(lead)));
      ++pos;
      continue;
    }
    size_t length = 0;
    const char32_t c = Decode(name, pos, &length);
    if (length == 0) {
      lowered.push_back(name[pos]);
      ++pos;
      continue;
    }
    Append(lowered, Lower(c));
    pos += length;
  }
  return lowered;
}

}  // namespace Zentrova::Security::detail
