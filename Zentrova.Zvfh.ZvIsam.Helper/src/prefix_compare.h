// The comparison of date-time and period columns: equal sizes of at least
// 2, the first 2 bytes compared last byte first (NumberHelper::Compare),
// then the rest from the front (BinaryHelper::Compare).
#pragma once

#include <cstdint>

#include "Zentrova/Zvfh/ZvIsam/Helper/Bytes.h"

namespace Zentrova::Zvfh::ZvIsam::Helper {

int32_t ComparePrefixed(Bytes buf1, int32_t pos1, int32_t size1, Bytes buf2, int32_t pos2, int32_t size2);

}  // namespace Zentrova::Zvfh::ZvIsam::Helper
