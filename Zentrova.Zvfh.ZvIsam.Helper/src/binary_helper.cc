/*
 * Checks, copies and compares byte ranges for binary columns. The methods that take a position
 * pass it through detail::CheckRange before touching a byte, so a bad position or size raises
 * IndexOutOfRangeException, while a destination that is too small makes Copy return false with
 * nothing written. Bytes are compared as unsigned values. The methods share no state and can be
 * called in any order.
 */
#include "Zentrova/Zvfh/ZvIsam/Helper/BinaryHelper.h"

#include <cstdlib>
#include <limits>
#include <vector>

#include "byte_order.h"
#include "zv/managed/any_value.h"

namespace Zentrova::Zvfh::ZvIsam::Helper {

using zv::managed::ArgumentNullException;

// The length is compared in 64 bits, so a negative size makes even an empty array kTooLong.
int32_t BinaryHelper::Validate(const std::any& data, int32_t size) {
  if (!zv::managed::IsOfType<std::vector<uint8_t>>(data)) return kNotOfColumnType;
  const auto& bytes = std::any_cast<const std::vector<uint8_t>&>(data);
  return static_cast<int64_t>(bytes.size()) > size ? kTooLong : kFits;
}

// A pos equal to the length is allowed and gives 0.
uint32_t BinaryHelper::CalculateSize(Bytes binaryStream, int32_t pos) {
  detail::CheckRange(binaryStream.size(), pos, 0);
  return static_cast<uint32_t>(binaryStream.size() - static_cast<size_t>(pos));
}

bool BinaryHelper::Copy(Bytes src, int32_t srcPos, int32_t size, MutableBytes dst, int32_t dstPos) {
  detail::CheckRange(src.size(), srcPos, size);
  detail::CheckRange(dst.size(), dstPos, 0);
  // CheckRange has shown that dstPos lies within dst, so this subtraction cannot wrap.
  if (static_cast<size_t>(size) > dst.size() - static_cast<size_t>(dstPos)) return false;
  if (size > 0) std::memmove(dst.data() + dstPos, src.data() + srcPos, static_cast<size_t>(size));
  return true;
}

bool BinaryHelper::Copy(Bytes src, uint8_t* dest, uint32_t destSize, uint8_t** rtnOffset) {
  // An empty source succeeds before the pointers are looked at and leaves *rtnOffset as it was.
  // After a copy *rtnOffset points just past the last byte written.
  if (src.empty()) return true;
  if (src.size() > destSize) return false;
  if (dest == nullptr) throw ArgumentNullException::ForParameter("dest");
  if (rtnOffset == nullptr) throw ArgumentNullException::ForParameter("rtnOffset");
  std::memmove(dest, src.data(), src.size());
  *rtnOffset = dest + src.size();
  return true;
}

bool BinaryHelper::Copy(Bytes src, MutableBytes dst, int32_t dstPos) {
  detail::CheckRange(dst.size(), dstPos, 0);
  if (src.size() > dst.size() - static_cast<size_t>(dstPos)) return false;
  if (!src.empty()) std::memmove(dst.data() + dstPos, src.data(), src.size());
  return true;
}

bool BinaryHelper::Copy(Bytes src, MutableBytes dst) {
  if (src.size() != dst.size()) return false;
  if (!src.empty()) std::memmove(dst.data(), src.data(), src.size());
  return true;
}

bool BinaryHelper::Move(Bytes src, int32_t srcPos, int32_t size, MutableBytes dst, int32_t dstPos) {
  return Copy(src, srcPos, size, dst, dstPos);
}

// {1, 2} against {1, 2, 0} has no unequal byte, so the shorter range sorts first and the result is
// -1.
int32_t BinaryHelper::Compare(Bytes buf1, int32_t pos1, int32_t size1, Bytes buf2, int32_t pos2, int32_t size2) {
  detail::CheckRange(buf1.size(), pos1, size1);
  detail::CheckRange(buf2.size(), pos2, size2);
  return CompareForward(buf1.data() + pos1, size1, buf2.data() + pos2, size2);
}

int32_t BinaryHelper::Compare(Bytes buf1, Bytes buf2) {
  if (buf1.size() != buf2.size()) throw zv::managed::Exception("The length of two arrays is not equal");
  for (size_t i = 0; i < buf1.size(); ++i) {
    if (buf1[i] != buf2[i]) return buf1[i] < buf2[i] ? -1 : 1;
  }
  return 0;
}

// The longer size less the count of equal leading bytes: sizes 5 and 3 that first differ at index
// 1 give 5 - 1 = 4, and with no difference 5 - 3 = 2.
int32_t BinaryHelper::GetDifferenceSize(Bytes buf1, int32_t pos1, int32_t size1, Bytes buf2, int32_t pos2,
                                        int32_t size2) {
  detail::CheckRange(buf1.size(), pos1, size1);
  detail::CheckRange(buf2.size(), pos2, size2);
  const int32_t n = size1 < size2 ? size1 : size2;
  for (int32_t k = 0; k < n; ++k) {
    if (buf1[static_cast<size_t>(pos1 + k)] != buf2[static_cast<size_t>(pos2 + k)]) {
      return (size1 >= size2 ? size1 : size2) - k;
    }
  }
  return size1 >= size2 ? size1 - size2 : size2 - size1;
}

int32_t BinaryHelper::CheckedPosition(int64_t value) {
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    throw zv::managed::OverflowException();
  }
  return static_cast<int32_t>(value);
}

}  // namespace Zentrova::Zvfh::ZvIsam::Helper
