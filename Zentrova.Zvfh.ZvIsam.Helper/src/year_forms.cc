/*
 * Converts years to and from two character forms: four decimal digits, or two bytes in which the
 * first stands for the decade and the second is the last digit. In the short form decades of the
 * 1900s are digits and those from 2000 on are letters.
 */
#include "year_forms.h"

#include "digits.h"
#include "zv/managed/exceptions.h"

namespace Zentrova::Zvfh::ZvIsam::Helper {

void CheckFourByteYear(int32_t year) {
  if (year < 0 || year > 9999) {
    throw zv::managed::ArgumentOutOfRangeException("Year must be between 0 and 9999 when converting to 4 digits year.",
                                                   "year");
  }
}

// The limit is the last year of decade Z, since 2259 / 10 - 200 is 25. There is no lower limit,
// because years before 1900 are written as blanks.
void CheckTwoByteYear(int32_t year) {
  if (year > 2259) {
    throw zv::managed::ArgumentOutOfRangeException("Year must less than 2259 when converting to 2 digits year.",
                                                   "year");
  }
}

void PutFourByteYear(int32_t year, uint8_t* at) {
  at[0] = DigitByte(year / 1000);
  at[1] = DigitByte(year / 100 % 10);
  at[2] = DigitByte(year / 10 % 10);
  at[3] = DigitByte(year % 10);
}

void PutTwoByteYear(int32_t year, uint8_t* at) {
  // Two spaces stand for every year before 1900 and read back as 0, so 1850 does not survive a
  // round trip.
  if (year < 1900) {
    at[0] = 0x20;
    at[1] = 0x20;
  } else if (year < 2000) {
    at[0] = DigitByte(year / 10 - 190);
    at[1] = DigitByte(year % 10);
  } else {
    // For 2024 the letter index is 202 - 200 = 2, which gives C4. Reading it back takes 10 * 67 +
    // 52 + 1302 = 2024.
    at[0] = static_cast<uint8_t>('A' + (year / 10 - 200));
    at[1] = DigitByte(year % 10);
  }
}

int32_t GetFourByteYear(const uint8_t* at) {
  return 1000 * DigitOf(at[0]) + 100 * DigitOf(at[1]) + 10 * DigitOf(at[2]) + DigitOf(at[3]);
}

int32_t GetTwoByteYear(const uint8_t* at) {
  const int b0 = at[0];
  const int b1 = at[1];
  if (b0 == 0x20 && b1 == 0x20) return 0;
  // From the raw bytes: '0' (48) gives 1900 + 10 * decade + digit, 'A' (65)
  // gives 2000 + 10 * letter index + digit.
  return b0 < 0x41 ? 10 * b0 + b1 + 1372 : 10 * b0 + b1 + 1302;
}

void CheckYear(int32_t year, int width) {
  // Every width other than 2 is handled as the four-byte form, here and in PutYear and GetYear.
  if (width == 2) {
    CheckTwoByteYear(year);
  } else {
    CheckFourByteYear(year);
  }
}

void PutYear(int32_t year, int width, uint8_t* at) {
  if (width == 2) {
    PutTwoByteYear(year, at);
  } else {
    PutFourByteYear(year, at);
  }
}

int32_t GetYear(const uint8_t* at, int width) { return width == 2 ? GetTwoByteYear(at) : GetFourByteYear(at); }

}  // namespace Zentrova::Zvfh::ZvIsam::Helper
