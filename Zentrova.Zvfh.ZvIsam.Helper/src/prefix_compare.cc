/*
 * Compares two equally sized columns in two steps, letting the first two bytes decide before the
 * remaining bytes are looked at.
 */
#include "prefix_compare.h"

#include "Zentrova/Zvfh/ZvIsam/Helper/BinaryHelper.h"
#include "Zentrova/Zvfh/ZvIsam/Helper/NumberHelper.h"
#include "zv/managed/exceptions.h"

namespace Zentrova::Zvfh::ZvIsam::Helper {

int32_t ComparePrefixed(Bytes buf1, int32_t pos1, int32_t size1, Bytes buf2, int32_t pos2, int32_t size2) {
  // Sizes below 2 are refused because the head takes two bytes and size1 - 2 would otherwise turn
  // negative.
  if (size1 != size2 || size1 < 2) {
    throw zv::managed::FormatException("Can't compare two dateTimes because sizes are different");
  }
  detail::CheckRange(buf1.size(), pos1, size1);
  detail::CheckRange(buf2.size(), pos2, size2);
  const int32_t head = NumberHelper::Compare(buf1, pos1, 2, buf2, pos2, 2);
  if (head != 0 || size1 == 2) return head;
  return BinaryHelper::Compare(buf1, pos1 + 2, size1 - 2, buf2, pos2 + 2, size2 - 2);
}

}  // namespace Zentrova::Zvfh::ZvIsam::Helper
