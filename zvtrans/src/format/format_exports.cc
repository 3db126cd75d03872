// The exports of the format's rules: the time stamp of Ts files (local
// wall-clock time in 100-nanosecond ticks since 0001-01-01), which kinds are
// update items, and the table name of a path.
#include "base/export_guard.h"
#include "format/item_format.h"
#include "format/path_names.h"
#include "zv/platform/local_time.h"
#include "zvtrans.h"

using namespace zv::trans;

extern "C" {

ZVTRANS_API uint64_t zvTsGetCurrentTime(void) noexcept { return zv::platform::LocalTicksNow(); }

ZVTRANS_API uint32_t zvIsUpdateItem(int32_t kind) noexcept { return IsUpdateKind(static_cast<uint32_t>(kind)) ? 1 : 0; }

ZVTRANS_API uint32_t zvTsGetTableName(const char* path, uint16_t mode, char* out, int32_t capacity,
                                      uint32_t* needed) noexcept {
  return GuardedCode([&] { return GetTableName(path, mode, out, capacity, needed); });
}

}  // extern "C"
