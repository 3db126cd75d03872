// Copies from the C run-time heap: the strings and bytes the exports hand
// out, which the caller frees with the library's free functions.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zv::trans {

// A NUL-terminated copy of text, or null when memory is short.
char* HeapCopy(std::string_view text);
// The same, throwing std::bad_alloc when memory is short.
char* HeapCopyOrThrow(std::string_view text);
// A copy of the bytes (one byte allocated for none), throwing std::bad_alloc
// when memory is short.
uint8_t* HeapCopyOrThrow(std::span<const uint8_t> bytes);

}  // namespace zv::trans
