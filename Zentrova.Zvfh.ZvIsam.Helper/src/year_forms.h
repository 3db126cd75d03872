// The two year forms at a raw address, for the year, date-time and period
// codecs. The Check functions raise ArgumentOutOfRangeException for a year
// the form cannot hold; the Put functions expect a checked year.
#pragma once

#include <cstdint>

namespace Zentrova::Zvfh::ZvIsam::Helper {

void CheckFourByteYear(int32_t year);
void CheckTwoByteYear(int32_t year);
void PutFourByteYear(int32_t year, uint8_t* at);
void PutTwoByteYear(int32_t year, uint8_t* at);
int32_t GetFourByteYear(const uint8_t* at);
int32_t GetTwoByteYear(const uint8_t* at);

// The same by the width of the form, 2 or 4 bytes.
void CheckYear(int32_t year, int width);
void PutYear(int32_t year, int width, uint8_t* at);
int32_t GetYear(const uint8_t* at, int width);

}  // namespace Zentrova::Zvfh::ZvIsam::Helper
