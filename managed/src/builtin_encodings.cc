#include "builtin_encodings.h"

#include "zv/managed/utf.h"
#include "zv/managed/text.h"

namespace zv::managed {

void AsciiEncoding::AppendBytes(std::string_view text, std::vector<uint8_t>& out) const {
  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = utf::DecodeUtf8(text, pos);
    out.push_back(c < 0x80 ? static_cast<uint8_t>(c) : uint8_t{'?'});
  }
}

// Each decoded character becomes one byte, replaced or not, so counting characters is enough: a
// two-byte UTF-8 letter counts 1, for its '?'.
size_t AsciiEncoding::GetByteCount(std::string_view text) const {
  size_t count = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    utf::DecodeUtf8(text, pos);
    ++count;
  }
  return count;
}

void AsciiEncoding::AppendString(std::span<const uint8_t> bytes, std::string& out) const {
  for (uint8_t b : bytes) out.push_back(b < 0x80 ? static_cast<char>(b) : '?');
}

void Utf8Encoding::AppendBytes(std::string_view text, std::vector<uint8_t>& out) const {
  if (utf::IsValidUtf8(text)) {
    out.insert(out.end(), text.begin(), text.end());
    return;
  }
  const std::string clean = utf::SanitizeUtf8(text);
  out.insert(out.end(), clean.begin(), clean.end());
}

size_t Utf8Encoding::GetByteCount(std::string_view text) const {
  return utf::IsValidUtf8(text) ? text.size() : utf::SanitizeUtf8(text).size();
}

void Utf8Encoding::AppendString(std::span<const uint8_t> bytes, std::string& out) const {
  const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (utf::IsValidUtf8(raw)) {
    out.append(raw);
  } else {
    out.append(utf::SanitizeUtf8(raw));
  }
}

void Utf16Encoding::AppendBytes(std::string_view text, std::vector<uint8_t>& out) const {
  const auto put = [&](char32_t unit) {
    const auto high = static_cast<uint8_t>(unit >> 8);
    const auto low = static_cast<uint8_t>(unit);
    out.push_back(big_endian_ ? high : low);
    out.push_back(big_endian_ ? low : high);
  };
  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = utf::DecodeUtf8(text, pos);
    if (c < 0x10000) {
      put(c);
    } else {
      // Splits a character above U+FFFF into a surrogate pair. U+1F600 less 0x10000 is 0xF600,
      // whose upper bits 0x3D give 0xD83D and lower ten bits 0x200 give 0xDE00.
      put(0xD800 + ((c - 0x10000) >> 10));
      put(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
}

size_t Utf16Encoding::GetByteCount(std::string_view text) const { return 2 * Utf16Length(text); }

void Utf16Encoding::AppendString(std::span<const uint8_t> bytes, std::string& out) const {
  const size_t units = bytes.size() / 2;
  const auto unit_at = [&](size_t i) -> char32_t {
    const uint8_t first = bytes[2 * i];
    const uint8_t second = bytes[2 * i + 1];
    return big_endian_ ? (char32_t{first} << 8 | second) : (char32_t{second} << 8 | first);
  };
  for (size_t i = 0; i < units; ++i) {
    const char32_t unit = unit_at(i);
    // The check on i + 1 keeps unit_at inside the buffer when a high surrogate is the last unit.
    // If the next unit is no low surrogate it is not consumed, and the following pass decodes it
    // by itself.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
      const char32_t next = unit_at(i + 1);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        utf::AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    // A lone surrogate becomes U+FFFD through AppendUtf8.
    utf::AppendUtf8(out, unit);
  }
  // An odd byte at the end is an incomplete unit.
  if (bytes.size() % 2 != 0) utf::AppendUtf8(out, utf::kReplacement);
}

}  // namespace zv::managed
