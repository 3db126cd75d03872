/*
 * Raises IndexOutOfRangeException unless pos and size are non-negative and their sum, taken in
 * unsigned 64 bits, is within length.
 */
#include "Zentrova/Zvfh/ZvIsam/Helper/Bytes.h"

#include "zv/managed/exceptions.h"

namespace Zentrova::Zvfh::ZvIsam::Helper::detail {

void CheckRange(size_t length, int64_t pos, int64_t size) {
  if (pos < 0 || size < 0 || static_cast<uint64_t>(pos) + static_cast<uint64_t>(size) > length) {
    throw zv::managed::IndexOutOfRangeException();
  }
}

}  // namespace Zentrova::Zvfh::ZvIsam::Helper::detail
