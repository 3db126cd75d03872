// A hand-written reference for UTF-8 and UTF-16, code point by code point,
// against which the encodings are checked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zv::managed::oracle {

inline std::string Utf8(const std::u32string& code_points) {
  std::string out;
  for (char32_t c : code_points) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 + c / 64);
      out += static_cast<char>(0x80 + c % 64);
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 + c / 4096);
      out += static_cast<char>(0x80 + c / 64 % 64);
      out += static_cast<char>(0x80 + c % 64);
    } else {
      out += static_cast<char>(0xF0 + c / 262144);
      out += static_cast<char>(0x80 + c / 4096 % 64);
      out += static_cast<char>(0x80 + c / 64 % 64);
      out += static_cast<char>(0x80 + c % 64);
    }
  }
  return out;
}

// UTF-16 code units of the code points (none of them a surrogate).
inline std::vector<uint16_t> Utf16Units(const std::u32string& code_points) {
  std::vector<uint16_t> units;
  for (char32_t c : code_points) {
    if (c < 0x10000) {
      units.push_back(static_cast<uint16_t>(c));
    } else {
      const char32_t v = c - 0x10000;
      units.push_back(static_cast<uint16_t>(0xD800 + v / 1024));
      units.push_back(static_cast<uint16_t>(0xDC00 + v % 1024));
    }
  }
  return units;
}

inline std::vector<uint8_t> Bytes(const std::vector<uint16_t>& units, bool big_endian) {
  std::vector<uint8_t> bytes;
  for (uint16_t u : units) {
    const auto high = static_cast<uint8_t>(u / 256);
    const auto low = static_cast<uint8_t>(u % 256);
    bytes.push_back(big_endian ? high : low);
    bytes.push_back(big_endian ? low : high);
  }
  return bytes;
}

// Code points of UTF-16 units: a high surrogate directly followed by a low
// one is a pair; any other surrogate stands alone and reads as U+FFFD.
inline std::u32string FromUnits(const std::vector<uint16_t>& units) {
  std::u32string out;
  for (size_t i = 0; i < units.size(); ++i) {
    const uint16_t u = units[i];
    const bool high = u >= 0xD800 && u < 0xDC00;
    const bool low = u >= 0xDC00 && u < 0xE000;
    if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      out += static_cast<char32_t>(0x10000 + (u - 0xD800) * 1024 + (units[i + 1] - 0xDC00));
      ++i;
    } else if (high || low) {
      out += U'\xFFFD';
    } else {
      out += u;
    }
  }
  return out;
}

}  // namespace zv::managed::oracle
