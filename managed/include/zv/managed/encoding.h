// Text encodings of the managed runtime, named by Windows code page numbers.
//
// Strings are UTF-8 std::string; ill-formed UTF-8 reads as U+FFFD. Encoding a
// character the target cannot represent gives that encoding's '?'; decoding
// bytes that are not valid in it gives U+FFFD (for ASCII: '?'). No encoding
// writes or skips a byte-order mark.
//
// ASCII (20127), UTF-8 (65001) and UTF-16 in both byte orders (1200 little-
// endian, 1201 big-endian) are built in; the other code pages go through the
// C library's iconv. An iconv handle is not thread-safe, so each thread keeps
// its own per code page and direction.
//
// The system default code page is a setting: the environment variable
// ZV_DEFAULT_CODE_PAGE, overridden by SetDefaultCodePage; 65001 when neither
// is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zv/platform/export.h"

namespace zv::managed {

class ZV_EXPORT Encoding {
 public:
  static constexpr int kAscii = 20127;
  static constexpr int kUtf8 = 65001;
  static constexpr int kUtf16LittleEndian = 1200;
  static constexpr int kUtf16BigEndian = 1201;

  virtual ~Encoding();
  Encoding(const Encoding&) = delete;
  Encoding& operator=(const Encoding&) = delete;

  int CodePage() const { return code_page_; }

  std::vector<uint8_t> GetBytes(std::string_view text) const;
  // Appends the bytes of text to out.
  virtual void AppendBytes(std::string_view text, std::vector<uint8_t>& out) const = 0;
  virtual size_t GetByteCount(std::string_view text) const;

  std::string GetString(std::span<const uint8_t> bytes) const;
  std::string GetString(const uint8_t* bytes, size_t count) const { return GetString({bytes, count}); }
  // Appends the text of bytes to out.
  virtual void AppendString(std::span<const uint8_t> bytes, std::string& out) const = 0;

  static const Encoding& ASCII();
  static const Encoding& UTF8();
  static const Encoding& Unicode();           // UTF-16, little-endian
  static const Encoding& BigEndianUnicode();  // UTF-16, big-endian

  // The encoding of a code page; NotSupportedException for a number this
  // system does not map, or that the C library cannot convert.
  static const Encoding& GetEncoding(int code_page);

  // The system default code page and its encoding. NotSupportedException when
  // the setting names no supported code page.
  static int DefaultCodePage();
  static const Encoding& Default();
  // Changes the default for the whole process; NotSupportedException (and no
  // change) for an unsupported code page.
  static void SetDefaultCodePage(int code_page);

 protected:
  explicit Encoding(int code_page) : code_page_(code_page) {}

 private:
  int code_page_;
};

}  // namespace zv::managed
