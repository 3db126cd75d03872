// Small helpers for building and showing byte buffers in the codec tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace Zentrova::Zvfh::ZvIsam::Helper::testing {

// The view's length decides, so NUL bytes inside it are kept.
inline std::vector<uint8_t> Ascii(std::string_view text) { return {text.begin(), text.end()}; }

// Taking int lets numbers and character literals share a list; values are cut to their low eight
// bits.
inline std::vector<uint8_t> Hex(std::initializer_list<int> bytes) {
  std::vector<uint8_t> out;
  for (int b : bytes) out.push_back(static_cast<uint8_t>(b));
  return out;
}

// Bytes 0x0A and 0xFF give "0A FF"; an empty buffer gives an empty string.
inline std::string Show(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace Zentrova::Zvfh::ZvIsam::Helper::testing
