// A page cursor whose buffers the test owns (from the C run-time allocator,
// which the library may replace by larger ones), freed with the object.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "zvtrans.h"

namespace zv::trans::testing {

struct OwnedCursor {
  explicit OwnedCursor(uint32_t capacity) {
    cursor.buffer = static_cast<uint8_t*>(std::malloc(capacity));
    cursor.bufferCapacity = capacity;
    cursor.offsetTable = static_cast<uint64_t*>(std::malloc(64));
    cursor.offsetTableCapacity = 64;
  }
  ~OwnedCursor() {
    std::free(cursor.buffer);
    std::free(cursor.offsetTable);
  }
  OwnedCursor(const OwnedCursor&) = delete;
  OwnedCursor& operator=(const OwnedCursor&) = delete;
  PageCursor cursor{};
};

}  // namespace zv::trans::testing
