// Texts and lengths of the native records: names are NUL-terminated ASCII,
// buffer lengths have fixed widths that a value must fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "native_memory.h"

namespace Zentrova::Zvfh::ZvIsam::detail {

// The ASCII bytes of text (a character outside ASCII becomes '?').
std::vector<uint8_t> AsciiBytes(std::string_view text);
// A C copy of the ASCII bytes of text with a NUL appended.
CBlock<char> CopyAsciiText(std::string_view text);
// The text of a NUL-terminated ASCII name; empty for null.
std::string ReadAsciiText(const char* name);
// count bytes decoded as ASCII.
std::string ReadAsciiText(const uint8_t* bytes, size_t count);

// Raises ArgumentException with message unless size fits Length.
template <typename Length>
Length CheckedLength(size_t size, const char* message);
void ThrowTooLong(const char* message);

template <typename Length>
Length CheckedLength(size_t size, const char* message) {
  if (size > static_cast<size_t>(std::numeric_limits<Length>::max())) ThrowTooLong(message);
  return static_cast<Length>(size);
}

// A buffer of a record that is being copied: the length its field gives,
// refused when negative (ArgumentOutOfRangeException naming field) before
// anything is allocated; 0 for an absent buffer.
size_t SourceLength(const void* buffer, int64_t length, const char* field);

}  // namespace Zentrova::Zvfh::ZvIsam::detail
