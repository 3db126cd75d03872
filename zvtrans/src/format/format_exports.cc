// The time stamp of Ts files: local wall-clock time in 100-nanosecond ticks
// since 0001-01-01 (zv/platform/local_time.h).
#include "zv/platform/local_time.h"
#include "zvtrans.h"

extern "C" {

ZVTRANS_API uint64_t zvTsGetCurrentTime(void) { return zv::platform::LocalTicksNow(); }

}  // extern "C"
