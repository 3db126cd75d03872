// The exports of the base layer: the names of results (an extension).
#include "base/export_guard.h"
#include "base/result_names.h"
#include "zvtrans_ext.h"

using namespace zv::trans;

extern "C" {

ZVTRANS_API uint32_t zvTsGetResultText(uint32_t code, char* out, uint32_t capacity, uint32_t* needed) {
  return GuardedCode([&] { return GetResultText(code, out, capacity, needed); });
}

}  // extern "C"
