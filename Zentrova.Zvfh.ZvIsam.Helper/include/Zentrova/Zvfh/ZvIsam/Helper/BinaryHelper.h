// Raw bytes of a row buffer: copies, ordered comparison, difference size, and
// plain values copied in the machine's byte order.
#pragma once

#include <any>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "Zentrova/Zvfh/ZvIsam/Helper/Bytes.h"
#include "zv/managed/exceptions.h"
#include "zv/platform/export.h"

namespace Zentrova::Zvfh::ZvIsam::Helper {

// A fixed-size value that may be copied byte for byte.
template <typename T>
concept PlainValue = std::is_trivially_copyable_v<T> && !std::is_pointer_v<T>;

class ZV_EXPORT BinaryHelper {
 public:
  BinaryHelper() = delete;

  // -1 unless data holds a std::vector<uint8_t>; else 1 when it is longer
  // than size, 0 when it fits.
  static int32_t Validate(const std::any& data, int32_t size);

  // Bytes from pos to the end of binaryStream.
  static uint32_t CalculateSize(Bytes binaryStream, int32_t pos);

  // size bytes from src at srcPos to dst at dstPos; false (nothing copied)
  // when they do not fit from dstPos to the end of dst. The ranges may
  // overlap.
  static bool Copy(Bytes src, int32_t srcPos, int32_t size, MutableBytes dst, int32_t dstPos);
  // All of src into the native buffer dest of destSize bytes; on success
  // *rtnOffset = dest + src.size(). An empty src succeeds at once and leaves
  // *rtnOffset as it was; false when src does not fit.
  static bool Copy(Bytes src, uint8_t* dest, uint32_t destSize, uint8_t** rtnOffset);
  // All of src into dst at dstPos; false when it does not fit.
  static bool Copy(Bytes src, MutableBytes dst, int32_t dstPos);
  // src onto dst; false (nothing copied) when the lengths differ.
  static bool Copy(Bytes src, MutableBytes dst);
  // As the first Copy; overlapping ranges are expected.
  static bool Move(Bytes src, int32_t srcPos, int32_t size, MutableBytes dst, int32_t dstPos);

  // Unsigned bytes from the first on; equal prefixes order by length.
  static int32_t Compare(Bytes buf1, int32_t pos1, int32_t size1, Bytes buf2, int32_t pos2, int32_t size2);
  // Whole arrays of equal length; unequal lengths raise Exception
  // "The length of two arrays is not equal".
  static int32_t Compare(Bytes buf1, Bytes buf2);
  // Bytes from the first difference to the end of the longer range; 0 for
  // equal ranges; the difference of the sizes when one is a prefix.
  static int32_t GetDifferenceSize(Bytes buf1, int32_t pos1, int32_t size1, Bytes buf2, int32_t pos2,
                                   int32_t size2);

  // The first 8 bytes of src, in native order; FormatException
  // "dst size is greater than src size " when T is smaller than 8 bytes.
  template <PlainValue T>
  static void Convert(const T& src, uint64_t& dst) {
    if constexpr (sizeof(T) < sizeof(uint64_t)) {
      throw zv::managed::FormatException("dst size is greater than src size ");
    } else {
      std::memcpy(&dst, &src, sizeof dst);
    }
  }

  // sizeof(T) bytes at srcPos, native order; false (dst unchanged) when
  // fewer remain.
  template <PlainValue T>
  static bool Read(T& dst, Bytes src, int32_t srcPos) {
    detail::CheckRange(src.size(), srcPos, 0);
    if (src.size() - static_cast<size_t>(srcPos) < sizeof(T)) return false;
    std::memcpy(&dst, src.data() + srcPos, sizeof(T));
    return true;
  }

  // The sizeof(T) bytes of src at dstPos; false (nothing written) when they
  // do not fit.
  template <PlainValue T>
  static bool Write(const T& src, MutableBytes dst, int32_t dstPos) {
    detail::CheckRange(dst.size(), dstPos, 0);
    if (dst.size() - static_cast<size_t>(dstPos) < sizeof(T)) return false;
    std::memcpy(dst.data() + dstPos, &src, sizeof(T));
    return true;
  }

  // Advance or step back a position over one value: number +/- sizeof(T).
  // OverflowException where the result leaves int32.
  template <PlainValue T>
  static void Add(int32_t& number, const T& /*elements*/) {
    number = CheckedPosition(static_cast<int64_t>(number) + static_cast<int64_t>(sizeof(T)));
  }
  template <PlainValue T>
  static void Minus(int32_t& number, const T& /*elements*/) {
    number = CheckedPosition(static_cast<int64_t>(number) - static_cast<int64_t>(sizeof(T)));
  }

 private:
  static int32_t CheckedPosition(int64_t value);
};

}  // namespace Zentrova::Zvfh::ZvIsam::Helper
