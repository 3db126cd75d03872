/*
 * Reads at most kHeaderReadSize bytes from offset 0 and passes them to ParseHeader with the full
 * file size.
 */
#include "file/header_read.h"

#include <algorithm>
#include <vector>

namespace zv::trans {

uint32_t ReadHeader(TsHandle& handle, TsHeaderImage* image) {
  uint64_t size = 0;
  if (!handle.file.Size(&size)) return handle.last_os_error();
  std::vector<uint8_t> bytes(static_cast<size_t>(std::min<uint64_t>(size, kHeaderReadSize)));
  if (!bytes.empty()) {
    const int64_t got = handle.file.ReadAt(0, bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (got < 0) return handle.last_os_error();
    // A short read shrinks the buffer, so ParseHeader gets only bytes actually read.
    bytes.resize(static_cast<size_t>(got));
  }
  return ParseHeader(bytes, size, image);
}

}  // namespace zv::trans
