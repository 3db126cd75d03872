#include "user_name.h"

#include <locale.h>
#include <wctype.h>

#include "zv/managed/utf.h"

namespace Zentrova::Security::detail {
namespace {

namespace utf = zv::managed::utf;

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

constexpr std::string_view kEncodedReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string LowerUserName(std::string_view name) {
  std::string lowered;
  lowered.reserve(name.size());
  size_t pos = 0;
  while (pos < name.size()) {
    const size_t start = pos;
    const char32_t c = utf::DecodeUtf8(name, pos);
    const std::string_view consumed = name.substr(start, pos - start);
    if (c == utf::kReplacement && consumed != kEncodedReplacement) {
      lowered.append(consumed);  // ill-formed: kept byte for byte
    } else {
      utf::AppendUtf8(lowered, Lower(c));
    }
  }
  return lowered;
}

}  // namespace Zentrova::Security::detail
