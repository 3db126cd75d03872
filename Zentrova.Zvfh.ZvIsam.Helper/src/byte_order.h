// Comparisons of byte ranges shared by the codecs. Callers have checked the
// ranges.
#pragma once

#include <cstdint>

namespace Zentrova::Zvfh::ZvIsam::Helper {

// 0 when size1 = size2, 1 when size1 is larger, -1 when smaller.
inline int32_t LengthVerdict(int32_t size1, int32_t size2) { return size1 == size2 ? 0 : (size1 > size2 ? 1 : -1); }

// The first min(size1, size2) bytes from the front; the length verdict when
// they are all equal.
inline int32_t CompareForward(const uint8_t* a, int32_t size1, const uint8_t* b, int32_t size2) {
  const int32_t n = size1 < size2 ? size1 : size2;
  for (int32_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return LengthVerdict(size1, size2);
}

// The ranges aligned at their ends, min(size1, size2) bytes compared from
// the last byte backwards; the length verdict when they are all equal.
inline int32_t CompareBackward(const uint8_t* a, int32_t size1, const uint8_t* b, int32_t size2) {
  const int32_t n = size1 < size2 ? size1 : size2;
  const uint8_t* pa = a + size1;
  const uint8_t* pb = b + size2;
  for (int32_t i = 0; i < n; ++i) {
    --pa;
    --pb;
    if (*pa != *pb) return *pa < *pb ? -1 : 1;
  }
  return LengthVerdict(size1, size2);
}

}  // namespace Zentrova::Zvfh::ZvIsam::Helper
