/*
 * Encodes a string behind a length prefix that grows with it and decodes it again; the write path
 * and the size functions use the same two limits, 255 and 32768.
 */
#include "format/counted_string.h"

namespace zv::trans {

size_t CountedPrefixSize(size_t length) {
  // Length 255 already takes 3 bytes, because a first byte of 0xFF announces a longer prefix.
  if (length < 255) return 1;
  if (length < 32768) return 3;
  return 5;
}

size_t CountedStringSize(size_t length) { return CountedPrefixSize(length) + length; }

bool WriteCountedString(ByteWriter& out, std::string_view text) {
  const size_t length = text.size();
  if (length > kMaxCountedLength) return false;
  if (length < 255) {
    out(static_cast<uint8_t>(length));
  } else if (length < 32768) {
    out(static_cast<uint8_t>(0xFF));
    out(static_cast<uint16_t>(length));
  } else {
    out(static_cast<uint8_t>(0xFF));
    // The high half goes first, its top bit marking the 5-byte form: 100000 (0x186A0) becomes FF,
    // word 0x8001, word 0x86A0.
    out(static_cast<uint16_t>((length >> 16) | 0x8000));
    out(static_cast<uint16_t>(length & 0xFFFF));
  }
  out.Bytes(text);
  return true;
}

bool ReadCountedString(ByteReader& in, std::string_view* text) {
  uint8_t first = 0;
  in(first);
  size_t length = first;
  if (first == 0xFF) {
    uint16_t word = 0;
    in(word);
    if (word & 0x8000) {
      uint16_t low = 0;
      in(low);
      length = static_cast<size_t>(word & 0x7FFF) << 16 | low;
    } else {
      length = word;
    }
  }
  const std::span<const uint8_t> bytes = in.Bytes(length);
  if (!in.ok()) return false;
  *text = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return true;
}

}  // namespace zv::trans
