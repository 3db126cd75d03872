// Code pages converted by the C library's iconv.
#pragma once

#include <memory>
#include <string>

#include "zv/managed/encoding.h"

namespace zv::managed {

class IconvEncoding final : public Encoding {
 public:
  // Null when iconv cannot convert between UTF-8 and charset.
  static std::unique_ptr<IconvEncoding> Open(int code_page, const char* charset);

  void AppendBytes(std::string_view text, std::vector<uint8_t>& out) const override;
  void AppendString(std::span<const uint8_t> bytes, std::string& out) const override;

 private:
  IconvEncoding(int code_page, const char* charset) : Encoding(code_page), charset_(charset) {}

  std::string charset_;
};

// The iconv character set name of a Windows code page, or null when the code
// page is not mapped.
const char* IconvCharsetOf(int code_page);

}  // namespace zv::managed
