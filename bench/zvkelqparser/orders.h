// The orders table both benchmark programs use: six columns described to
// a Kelq parser handle and created as an in-memory SQLite table.
#pragma once

#include <sqlite3.h>

#include "zvkelqparser.h"

namespace zv::bench {

KelqParserHandle* MakeOrdersHandle();
sqlite3* MakeOrdersDatabase();

}  // namespace zv::bench
