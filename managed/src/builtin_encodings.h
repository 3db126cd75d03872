// The encodings that need no conversion library: ASCII, UTF-8 and UTF-16.
#pragma once

#include "zv/managed/encoding.h"

namespace zv::managed {

// Output is one byte per decoded character, which lets GetByteCount work without building the
// bytes.
class AsciiEncoding final : public Encoding {
 public:
  AsciiEncoding() : Encoding(kAscii) {}
  void AppendBytes(std::string_view text, std::vector<uint8_t>& out) const override;
  size_t GetByteCount(std::string_view text) const override;
  void AppendString(std::span<const uint8_t> bytes, std::string& out) const override;
};

// Valid input passes through unchanged in both directions; only ill-formed input costs a sanitized
// copy.
class Utf8Encoding final : public Encoding {
 public:
  Utf8Encoding() : Encoding(kUtf8) {}
  void AppendBytes(std::string_view text, std::vector<uint8_t>& out) const override;
  size_t GetByteCount(std::string_view text) const override;
  void AppendString(std::span<const uint8_t> bytes, std::string& out) const override;
};

// Serves both byte orders. The constructor derives the code page and the byte order from the same
// flag, so CodePage() cannot disagree with the bytes written.
class Utf16Encoding final : public Encoding {
 public:
  explicit Utf16Encoding(bool big_endian)
      : Encoding(big_endian ? kUtf16BigEndian : kUtf16LittleEndian), big_endian_(big_endian) {}
  void AppendBytes(std::string_view text, std::vector<uint8_t>& out) const override;
  size_t GetByteCount(std::string_view text) const override;
  void AppendString(std::span<const uint8_t> bytes, std::string& out) const override;

 private:
  // Read for every unit, when writing and when reading.
  bool big_endian_;
};

}  // namespace zv::managed
