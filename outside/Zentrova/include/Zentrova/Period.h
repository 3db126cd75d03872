// A period value: a year and the number of a period within that year (PP),
// as the ISAM period columns hold them.
#pragma once

#include <cstdint>

#include "zv/platform/export.h"

namespace Zentrova {

struct ZV_EXPORT Period {
  int32_t Year = 0;
  int32_t PP = 0;

  Period() = default;
  Period(int32_t year, int32_t pp);

  friend bool operator==(const Period&, const Period&) = default;
};

}  // namespace Zentrova
