/*
 * Reads and writes signed 16-, 32- and 64-bit integers in big-endian order, with division and
 * comparison helpers beside them. The signed overloads pass to one template per direction, which
 * calls CheckRange before it touches the buffer and then works byte by byte, so neither host byte
 * order nor alignment matters. The unsigned and floating-point overloads only throw.
 */
#include "Zentrova/Zvfh/ZvIsam/Helper/NumberHelper.h"

#include <limits>
#include <type_traits>

#include "byte_order.h"
#include "zv/managed/exceptions.h"

namespace Zentrova::Zvfh::ZvIsam::Helper {
namespace {

using zv::managed::Exception;

// The bytes gather in the unsigned twin of T so that shifting never meets a sign bit; the last
// cast restores the sign. For int16_t, the bytes FF FE build 0xFF, then 0xFFFE, which is -2.
template <typename T>
void ReadBigEndian(T& dst, Bytes src, int32_t srcPos) {
  detail::CheckRange(src.size(), srcPos, sizeof(T));
  std::make_unsigned_t<T> value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) {
    value = static_cast<std::make_unsigned_t<T>>((value << 8) | src[static_cast<size_t>(srcPos) + i]);
  }
  dst = static_cast<T>(value);
}

template <typename T>
void WriteBigEndian(T src, MutableBytes dst, int32_t dstPos) {
  detail::CheckRange(dst.size(), dstPos, sizeof(T));
  auto value = static_cast<std::make_unsigned_t<T>>(src);
  // Counts down from the last byte, so the lowest eight bits land at the highest offset: 0x1234 as
  // int16_t puts 34 at dstPos + 1, then 12 at dstPos.
  for (size_t i = sizeof(T); i-- > 0;) {
    dst[static_cast<size_t>(dstPos) + i] = static_cast<uint8_t>(value);
    value = static_cast<std::make_unsigned_t<T>>(value >> 8);
  }
}

void CheckDivision(int32_t dividend, int32_t divisor) {
  if (divisor == 0) throw zv::managed::DivideByZeroException();
  // The quotient 2147483648 does not fit int32_t, and both / and % are undefined for this pair.
  if (dividend == std::numeric_limits<int32_t>::min() && divisor == -1) throw zv::managed::OverflowException();
}

}  // namespace

bool NumberHelper::Read(int16_t& dst, Bytes src, int32_t srcPos) {
  ReadBigEndian(dst, src, srcPos);
  return true;
}

bool NumberHelper::Read(int32_t& dst, Bytes src, int32_t srcPos) {
  ReadBigEndian(dst, src, srcPos);
  return true;
}

bool NumberHelper::Read(int64_t& dst, Bytes src, int32_t srcPos) {
  ReadBigEndian(dst, src, srcPos);
  return true;
}

void NumberHelper::Read(uint16_t&, Bytes, int32_t) { throw Exception("Not supprt big endian unsigned short"); }
void NumberHelper::Read(uint32_t&, Bytes, int32_t) { throw Exception("Not support big endian unsigned int"); }
void NumberHelper::Read(uint64_t&, Bytes, int32_t) { throw Exception("Not support big endian unsigned __int64"); }
void NumberHelper::Read(double&, Bytes, int32_t) { throw Exception("Not support big endian double"); }
void NumberHelper::Read(float&, Bytes, int32_t) { throw Exception("Not support big endian float"); }

bool NumberHelper::Write(int16_t src, MutableBytes dst, int32_t dstPos) {
  WriteBigEndian(src, dst, dstPos);
  return true;
}

bool NumberHelper::Write(int32_t src, MutableBytes dst, int32_t dstPos) {
  WriteBigEndian(src, dst, dstPos);
  return true;
}

bool NumberHelper::Write(int64_t src, MutableBytes dst, int32_t dstPos) {
  WriteBigEndian(src, dst, dstPos);
  return true;
}

// Without this overload a uint16_t argument would be promoted and silently written by the int32_t
// overload as four bytes.
void NumberHelper::Write(uint16_t, MutableBytes, int32_t) { throw Exception("Not support big endian unsigned short"); }
void NumberHelper::Write(uint32_t, MutableBytes, int32_t) { throw Exception("Not support big endian unsigned int"); }
void NumberHelper::Write(uint64_t, MutableBytes, int32_t) {
  throw Exception("Not support big endian unsigned __int64");
}
void NumberHelper::Write(double, MutableBytes, int32_t) { throw Exception("Not support big endian double"); }
void NumberHelper::Write(float, MutableBytes, int32_t) { throw Exception("Not support big endian float"); }

int32_t NumberHelper::DivCeiling(int32_t dividend, int32_t divisor) {
  CheckDivision(dividend, divisor);
  // 7 / 2 gives 3 with remainder 1, hence 4; -7 / 2 gives -3 with remainder -1, which is already
  // the ceiling.
  return dividend / divisor + (dividend % divisor > 0 ? 1 : 0);
}

int32_t NumberHelper::DivFloor(int32_t dividend, int32_t divisor) {
  CheckDivision(dividend, divisor);
  return dividend / divisor;
}

int32_t NumberHelper::Compare(Bytes buf1, int32_t pos1, int32_t size1, Bytes buf2, int32_t pos2, int32_t size2) {
  detail::CheckRange(buf1.size(), pos1, size1);
  detail::CheckRange(buf2.size(), pos2, size2);
  return CompareBackward(buf1.data() + pos1, size1, buf2.data() + pos2, size2);
}

int32_t NumberHelper::GetDifferenceSize(Bytes, int32_t, int32_t, Bytes, int32_t, int32_t) { return 0; }

}  // namespace Zentrova::Zvfh::ZvIsam::Helper
