// The exports of the table handles.
#include "base/export_guard.h"
#include "table/table_handle.h"
#include "zvtrans.h"

using namespace zv::trans;

extern "C" {

ZVTRANS_API uint32_t zvTsOpenTable(TsHandle* handle, TableOptions* options, TableHandle** out) noexcept {
  return GuardedCode([&] { return OpenTable(handle, options, out); });
}

// An exception leaving a noexcept function ends the process, so the call runs inside GuardedCode;
// CloseTable, unlike OpenTable, adds no such wrapper itself.
ZVTRANS_API uint32_t zvTsCloseTable(TableHandle** table) noexcept {
  return GuardedCode([&] { return CloseTable(table); });
}

}  // extern "C"
