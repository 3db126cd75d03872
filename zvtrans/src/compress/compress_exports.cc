// The exports of the page compressor.
#include "base/export_guard.h"
#include "compress/compressor.h"
#include "zvtrans.h"

using namespace zv::trans;

extern "C" {

ZVTRANS_API uint32_t zvZipInitial(void) noexcept { return BindDefaultCompressor() ? 1 : 0; }

ZVTRANS_API void zvZipRelease(void) noexcept {
  GuardedValue(false, [] {
    UnbindCompressor();
    return true;
  });
}

}  // extern "C"
