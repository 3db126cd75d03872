// The exports of the base layer: the names of results and the codes of
// system errors (extensions).
#include "base/export_guard.h"
#include "base/result_names.h"
#include "zv/platform/win_error.h"
#include "zvtrans_ext.h"

using namespace zv::trans;

extern "C" {

ZVTRANS_API uint32_t zvTsGetResultText(uint32_t code, char* out, uint32_t capacity, uint32_t* needed) noexcept {
  return GuardedCode([&] { return GetResultText(code, out, capacity, needed); });
}

ZVTRANS_API uint32_t zvTsSystemResult(int32_t error) noexcept { return zv::platform::win_error::FromErrno(error); }

}  // extern "C"
