// Reading a handle's header from its file: what every opener, the header
// stream and the header reader start from.
#pragma once

#include <cstdint>

#include "file/ts_handle.h"
#include "format/header_format.h"

namespace zv::trans {

// Reads the header at offset 0 (up to its first 1024 bytes) into *image:
// 0, the read's operating-system error, or 171 when it is malformed. An
// empty file gives an image without header.
uint32_t ReadHeader(TsHandle& handle, TsHeaderImage* image);

}  // namespace zv::trans
