// Table handles: opening a table (its class, its table id, the process-start
// and open events) and closing it (the close event); the functions behind
// zvTsOpenTable and zvTsCloseTable, which record their own failures.
#pragma once

#include <cstdint>

#include "zvtrans.h"

namespace zv::trans {

uint32_t OpenTable(TsHandle* handle, TableOptions* options, TableHandle** out);
uint32_t CloseTable(TableHandle** table);

}  // namespace zv::trans
