// CountedString, the encoding of every variable string in Ts files: a length
// prefix of 1, 3 or 5 bytes, then that many bytes (zvtrans/FORMAT.md,
// "Conventions"). An absent string is the single byte 0, like an empty one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "format/byte_codec.h"

namespace zv::trans {

// The longest length the 5-byte prefix can carry (15 + 16 bits).
inline constexpr size_t kMaxCountedLength = 0x7FFFFFFF;

size_t CountedPrefixSize(size_t length);
// Prefix plus bytes.
size_t CountedStringSize(size_t length);

// Appends text (its bytes, NULs included); false, with nothing appended,
// when it is longer than kMaxCountedLength.
bool WriteCountedString(ByteWriter& out, std::string_view text);

// Reads one CountedString, checking its length against the bytes that are
// there; false (reader failed) when the prefix or the bytes run past them.
bool ReadCountedString(ByteReader& in, std::string_view* text);

}  // namespace zv::trans
