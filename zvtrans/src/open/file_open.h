// Opening Ts files: reading the header a handle works from.
#pragma once

#include <cstdint>

#include "file/ts_handle.h"

namespace zv::trans {

// Reads the header at offset 0 (up to its first 1024 bytes) into *image:
// 0, the read's operating-system error, or 171 when it is malformed. An
// empty file gives an image without header.
uint32_t ReadHeader(TsHandle& handle, TsHeaderImage* image);

// What an opener does once the file has a header (under the exclusive
// lock): keep the path when the schema caches want it, link the automatic
// log, cache block A's schemas and attach the file's interlock (none of
// these for the automatic log), and clear the pending statistics.
uint32_t CompleteAttach(TsHandle& handle, const char* path);

}  // namespace zv::trans
