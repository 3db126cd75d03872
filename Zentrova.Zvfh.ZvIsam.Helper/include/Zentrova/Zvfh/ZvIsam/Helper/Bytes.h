// How the codecs see row buffers: a column is a position and a size inside a
// byte array. Positions and sizes are signed 32-bit, as the engine passes
// them; every range is checked against the array before a byte is touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "zv/platform/export.h"

namespace Zentrova::Zvfh::ZvIsam::Helper {

using Bytes = std::span<const uint8_t>;
using MutableBytes = std::span<uint8_t>;

// Validate results shared by the codecs.
inline constexpr int32_t kNotOfColumnType = -1;
inline constexpr int32_t kFits = 0;
inline constexpr int32_t kTooLong = 1;

namespace detail {

// Raises IndexOutOfRangeException unless pos and size are not negative and
// [pos, pos + size) lies within an array of `length` bytes. Computed in 64
// bits, so no sum wraps.
ZV_EXPORT void CheckRange(size_t length, int64_t pos, int64_t size);

}  // namespace detail
}  // namespace Zentrova::Zvfh::ZvIsam::Helper
