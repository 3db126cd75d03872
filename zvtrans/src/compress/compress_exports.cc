// The exports of the page compressor.
#include "compress/compressor.h"
#include "zvtrans.h"

using namespace zv::trans;

extern "C" {

ZVTRANS_API uint32_t zvZipInitial(void) { return BindDefaultCompressor() ? 1 : 0; }

ZVTRANS_API void zvZipRelease(void) { UnbindCompressor(); }

}  // extern "C"
