// The Ts formats, all of them: for code that reads or writes more than one
// kind of record (tools, tests). The library's sources include the part
// they use.
#pragma once

#include "failure_format.h"
#include "header_format.h"
#include "item_format.h"
#include "snapshot_format.h"
