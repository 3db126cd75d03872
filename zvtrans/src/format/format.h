// The Ts formats, all of them: for code that reads or writes more than one
// kind of record (tools, tests). The library's sources include the part
// they use.
#pragma once

#include "format/failure_format.h"
#include "format/header_format.h"
#include "format/item_format.h"
#include "format/snapshot_format.h"
