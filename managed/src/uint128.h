// The 128-bit unsigned integer the decimal arithmetic is done in: a 96-bit
// magnitude and every power of ten up to 10^28 fit in it.
#pragma once

#include <cstdint>

namespace zv::managed {

__extension__ typedef unsigned __int128 Uint128;

constexpr Uint128 kMaxMagnitude = (static_cast<Uint128>(1) << 96) - 1;

// 10^n for n from 0 to 38.
inline Uint128 PowerOfTen(int n) {
  Uint128 result = 1;
  for (int i = 0; i < n; ++i) result *= 10;
  return result;
}

}  // namespace zv::managed
