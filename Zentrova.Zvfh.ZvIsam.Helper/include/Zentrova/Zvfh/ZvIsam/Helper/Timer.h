// A stopwatch on the high-resolution performance counter, reading elapsed
// milliseconds or microseconds between Start and Stop.
#pragma once

#include <cstdint>

#include "zv/platform/export.h"

namespace Zentrova::Zvfh::ZvIsam::Helper {

class ZV_EXPORT Timer {
 public:
  Timer();
  ~Timer();
  Timer(const Timer&) = default;
  Timer& operator=(const Timer&) = default;

  void Start();
  // Stores the stop count and returns Milliseconds() or Microseconds().
  int32_t Stop(bool useMilliseconds);
  int32_t Stop() { return Stop(true); }
  // (stop - start) / counts per unit, truncated, narrowed to int32.
  int32_t Milliseconds() const;
  int32_t Microseconds() const;

 private:
  int64_t ticksPerMillisecond_;
  int64_t startCount_ = 0;
  int64_t stopCount_ = 0;
  int64_t ticksPerMicrosecond_;
};

}  // namespace Zentrova::Zvfh::ZvIsam::Helper
