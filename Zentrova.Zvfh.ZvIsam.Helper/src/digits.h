// ASCII digits of the character column forms: the digit d is the byte
// 0x30 + d, and a digit byte is read from its low four bits only, so a space
// reads as 0.
#pragma once

#include <cstdint>

namespace Zentrova::Zvfh::ZvIsam::Helper {

inline uint8_t DigitByte(int digit) { return static_cast<uint8_t>(0x30 + digit); }
inline int DigitOf(uint8_t byte) { return byte & 0x0F; }

inline void WriteTwoDigits(int value, uint8_t* at) {
  at[0] = DigitByte(value / 10);
  at[1] = DigitByte(value % 10);
}

inline int ReadTwoDigits(const uint8_t* at) { return 10 * DigitOf(at[0]) + DigitOf(at[1]); }

}  // namespace Zentrova::Zvfh::ZvIsam::Helper
