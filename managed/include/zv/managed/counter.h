// The runtime's high-resolution performance counter: a monotonic count and
// its frequency in counts per second.
#pragma once

#include <cstdint>

#include "zv/platform/export.h"

namespace zv::managed {

struct ZV_EXPORT PerformanceCounter {
  static int64_t Frequency();
  static int64_t Now();
};

}  // namespace zv::managed
